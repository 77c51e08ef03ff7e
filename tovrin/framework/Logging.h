#pragma once

#include <QLoggingCategory>

// The module's logging categories; QT_LOGGING_RULES turns their levels on and off.
Q_DECLARE_LOGGING_CATEGORY(lcTovrin)       // "Multimedia.Tovrin": model objects and playout streams
Q_DECLARE_LOGGING_CATEGORY(lcTovrinSink)   // "Multimedia.Tovrin.FDSink": the playout sink
Q_DECLARE_LOGGING_CATEGORY(lcTovrinSource) // "Multimedia.Tovrin.source": capture
