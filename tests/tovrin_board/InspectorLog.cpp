#include "InspectorLog.h"

#include <cstring>

namespace {
QMutex mutex;
QStringList collected;
} // namespace

InspectorLog::InspectorLog()
{
    QMutexLocker hold(&mutex);
    collected.clear();
    previous_ = qInstallMessageHandler(&InspectorLog::handler);
}

InspectorLog::~InspectorLog() { qInstallMessageHandler(previous_); }

QStringList InspectorLog::criticals() const
{
    QMutexLocker hold(&mutex);
    return collected;
}

void InspectorLog::handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtCriticalMsg || !context.category || std::strcmp(context.category, "Multimedia.Tovrin") != 0)
        return;
    QMutexLocker hold(&mutex);
    collected.append(message);
}
