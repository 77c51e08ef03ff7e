#include "Logging.h"

Q_LOGGING_CATEGORY(lcTovrin, "Multimedia.Tovrin")
Q_LOGGING_CATEGORY(lcTovrinSink, "Multimedia.Tovrin.FDSink")
Q_LOGGING_CATEGORY(lcTovrinSource, "Multimedia.Tovrin.source")
