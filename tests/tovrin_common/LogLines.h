#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects the lines logged in one logging category (and its sub-categories when the name ends in
// '*'), from any thread, while it lives; the lines of other categories go to the handler before.
class LogLines {
public:
    explicit LogLines(const char* category);
    ~LogLines();
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    // The texts of type (any type when none is given), in order.
    QStringList lines() const;
    QStringList lines(QtMsgType type) const;
    // How many lines contain `part`.
    int count(const QString& part) const;
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& text);
    QtMessageHandler previous_;
};
