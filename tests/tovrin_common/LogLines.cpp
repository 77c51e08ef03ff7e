/*
 * Gathers log texts of one category by putting a Qt message handler in front of the current one.
 * The wanted category, the earlier handler and the collected lines are file-wide, guarded by one
 * mutex, since Qt calls a plain function without an object. A newer LogLines therefore replaces
 * the category and empties the list for an older one still alive.
 */
#include "LogLines.h"

#include <QMutex>

#include <cstring>
#include <utility>
#include <vector>

namespace {

QMutex mutex; // guards what follows
QByteArray wanted;
QtMessageHandler before = nullptr;
std::vector<std::pair<QtMsgType, QString>> collected;

bool matches(const char* category)
{
    if (!category)
        return false;
    // With "app.*" the first four characters, "app.", are compared, so "app.video" matches and
    // "app" does not.
    if (wanted.endsWith('*'))
        return std::strncmp(category, wanted.constData(), static_cast<std::size_t>(wanted.size() - 1)) == 0;
    return wanted == category;
}

} // namespace

LogLines::LogLines(const char* category)
{
    QMutexLocker hold(&mutex);
    wanted = category;
    collected.clear();
    previous_ = qInstallMessageHandler(&LogLines::handler);
    before = previous_;
}

LogLines::~LogLines() { qInstallMessageHandler(previous_); }

QStringList LogLines::lines() const
{
    QMutexLocker hold(&mutex);
    QStringList out;
    for (const auto& [type, text] : collected)
        out.append(text);
    return out;
}

QStringList LogLines::lines(QtMsgType wantedType) const
{
    QMutexLocker hold(&mutex);
    QStringList out;
    for (const auto& [type, text] : collected)
        if (type == wantedType)
            out.append(text);
    return out;
}

int LogLines::count(const QString& part) const
{
    QMutexLocker hold(&mutex);
    int n = 0;
    for (const auto& entry : collected)
        n += entry.second.contains(part) ? 1 : 0;
    return n;
}

void LogLines::clear()
{
    QMutexLocker hold(&mutex);
    collected.clear();
}

void LogLines::handler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    QtMessageHandler other = nullptr;
    {
        QMutexLocker hold(&mutex);
        if (matches(context.category)) {
            collected.emplace_back(type, text);
            return;
        }
        // Copied out so the call below runs unlocked; a handler that logs would otherwise block on
        // this non-recursive mutex.
        other = before;
    }
    if (other)
        other(type, context, text);
}
