#pragma once

#include <QLoggingCategory>

// The module's logging categories: info and above by default; QT_LOGGING_RULES turns debug on
// ("Multimedia.Tovrin*.debug=true").
Q_DECLARE_LOGGING_CATEGORY(lcTovrin)       // "Multimedia.Tovrin": model objects and playout streams
Q_DECLARE_LOGGING_CATEGORY(lcTovrinSink)   // "Multimedia.Tovrin.FDSink": the playout sink
Q_DECLARE_LOGGING_CATEGORY(lcTovrinSource) // "Multimedia.Tovrin.source": capture
