/*
 * Swaps in a Qt message handler that files one category's critical and warning texts into two
 * lists shared by the whole process under a mutex, so each new instance starts with both lists
 * empty.
 */
#include "InspectorLog.h"

#include <cstring>

namespace {
QMutex mutex;
QStringList collected;
QStringList warned;
} // namespace

InspectorLog::InspectorLog()
{
    QMutexLocker hold(&mutex);
    collected.clear();
    warned.clear();
    previous_ = qInstallMessageHandler(&InspectorLog::handler);
}

InspectorLog::~InspectorLog() { qInstallMessageHandler(previous_); }

QStringList InspectorLog::criticals() const
{
    QMutexLocker hold(&mutex);
    return collected;
}

QStringList InspectorLog::warnings() const
{
    QMutexLocker hold(&mutex);
    return warned;
}

void InspectorLog::handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Messages of other categories are dropped here, not passed on to the previous handler.
    if (!context.category || std::strcmp(context.category, "Multimedia.Tovrin") != 0)
        return;
    QMutexLocker hold(&mutex);
    if (type == QtCriticalMsg)
        collected.append(message);
    else if (type == QtWarningMsg)
        warned.append(message);
}
