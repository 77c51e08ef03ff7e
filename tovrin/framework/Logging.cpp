/*
 * Defines the categories once; other sources only declare them through the header.
 */
#include "Logging.h"

Q_LOGGING_CATEGORY(lcTovrin, "Multimedia.Tovrin", QtInfoMsg)
Q_LOGGING_CATEGORY(lcTovrinSink, "Multimedia.Tovrin.FDSink", QtInfoMsg)
Q_LOGGING_CATEGORY(lcTovrinSource, "Multimedia.Tovrin.source", QtInfoMsg)
