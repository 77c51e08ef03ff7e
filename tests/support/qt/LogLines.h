#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstring>
#include <utility>
#include <vector>

// Collects the lines logged in one logging category (and its sub-categories when the name ends in
// '*'), from any thread, while it lives; the lines of other categories go on to the handler that
// was installed before. One at a time.
class LogLines {
public:
    explicit LogLines(const char* category)
    {
        QMutexLocker hold(&state().mutex);
        state().wanted = category;
        state().lines.clear();
        state().before = qInstallMessageHandler(&LogLines::handler);
    }
    ~LogLines() { qInstallMessageHandler(state().before); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    // The texts of one type, in order.
    QStringList lines(QtMsgType wanted) const
    {
        QMutexLocker hold(&state().mutex);
        QStringList out;
        for (const auto& [type, text] : state().lines)
            if (type == wanted)
                out.append(text);
        return out;
    }
    // How many lines of any type contain `part`.
    int count(const QString& part) const
    {
        QMutexLocker hold(&state().mutex);
        int n = 0;
        for (const auto& line : state().lines)
            n += line.second.contains(part) ? 1 : 0;
        return n;
    }
    void clear()
    {
        QMutexLocker hold(&state().mutex);
        state().lines.clear();
    }

private:
    struct State {
        QMutex mutex; // guards what follows
        QByteArray wanted;
        QtMessageHandler before = nullptr;
        std::vector<std::pair<QtMsgType, QString>> lines;
    };
    static State& state()
    {
        static State s;
        return s;
    }
    static bool matches(const char* category)
    {
        const QByteArray& wanted = state().wanted;
        if (!category)
            return false;
        if (wanted.endsWith('*'))
            return std::strncmp(category, wanted.constData(), static_cast<std::size_t>(wanted.size() - 1)) == 0;
        return wanted == category;
    }
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        QtMessageHandler other = nullptr;
        {
            QMutexLocker hold(&state().mutex);
            if (matches(context.category)) {
                state().lines.emplace_back(type, text);
                return;
            }
            other = state().before;
        }
        if (other)
            other(type, context, text);
    }
};
