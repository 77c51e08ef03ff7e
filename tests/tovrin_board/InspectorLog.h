#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects the critical and warning messages of the module's model category, from any thread,
// while it lives.
class InspectorLog {
public:
    InspectorLog();
    ~InspectorLog();
    QStringList criticals() const;
    QStringList warnings() const;

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message);
    QtMessageHandler previous_;
};
