/*
 * Turns repeated failures into paced log lines and single notices to a listener. report finds the
 * failure's kind and decides under mutex_ what goes out, then logs and tells once the lock is
 * left. A later frameDone clears the fault, so the listener hears S_OK and the next failure is
 * told afresh.
 */
#include "FailureReporter.h"

QString FailureReporter::Failure::text() const
{
    const QString what = step + detail + QStringLiteral(" failed: 0x") +
                         QStringLiteral("%1").arg(static_cast<quint32>(result), 8, 16, QLatin1Char('0'));
    return object.isEmpty() ? what : object + QStringLiteral(": ") + what;
}

FailureReporter::FailureReporter(Category category, Now now) : category_(category), now_(std::move(now))
{
    kinds_.reserve(kKinds);
}

void FailureReporter::setListener(Listener listener)
{
    // Waits for a listener that is running, so the old one is not called again once this returns.
    // A listener that called this itself would lock the mutex twice.
    std::lock_guard lock(listenerMutex_);
    listener_ = std::move(listener);
}

QString FailureReporter::heldBackSuffix(int heldBack)
{
    return QStringLiteral(" (%1 more since the last line)").arg(heldBack);
}

FailureReporter::Kind& FailureReporter::kindOf(const Failure& failure)
{
    for (Kind& kind : kinds_)
        if (kind.result == failure.result && kind.step == failure.step && kind.object == failure.object)
            return kind;
    // The front is the kind made first, not the one least used. A kind dropped here comes back as
    // new: logged at once and told again.
    if (kinds_.size() == kKinds)
        kinds_.erase(kinds_.begin());
    kinds_.push_back(Kind{failure.step, failure.result, failure.object, {}, -1});
    return kinds_.back();
}

HRESULT FailureReporter::report(const Failure& failure)
{
    const Clock::time_point now = now_();
    bool log = false;
    bool told = false;
    int heldBack = 0;
    {
        std::lock_guard lock(mutex_);
        Kind& kind = kindOf(failure);
        // heldBack -1: no line of this kind yet.
        if (kind.heldBack < 0 || now - kind.lastLine >= std::chrono::seconds(1)) {
            log = true;
            // Failures at 0, 0.4, 0.8 and 1.2 s log at 0 and at 1.2, the second line with 2 held
            // back. The max turns a new kind's -1 into 0.
            heldBack = std::max(kind.heldBack, 0);
            kind.heldBack = 0;
            kind.lastLine = now;
        } else {
            ++kind.heldBack;
        }
        told = !std::exchange(kind.told, true);
        failing_.store(true, std::memory_order_release);
    }
    if (log) {
        if (!failure.fixedLine.isEmpty()) {
            const Category fixed = failure.fixedCategory ? failure.fixedCategory : category_;
            qCCritical(fixed).noquote() << failure.fixedLine;
        } else if (heldBack > 0) {
            qCWarning(category_).noquote() << failure.text() + heldBackSuffix(heldBack);
        } else {
            qCWarning(category_).noquote() << failure.text();
        }
    }
    if (told)
        tell(failure.result, failure.text());
    return failure.result;
}

void FailureReporter::frameDone()
{
    if (!failing_.load(std::memory_order_acquire))
        return;
    {
        std::lock_guard lock(mutex_);
        // Two threads can both pass the check above; the exchange under the lock lets one of them
        // tell the clearing.
        if (!failing_.exchange(false, std::memory_order_acq_rel))
            return;
        for (Kind& kind : kinds_)
            kind.told = false;
    }
    tell(S_OK, QString());
}

void FailureReporter::forgetTold()
{
    std::lock_guard lock(mutex_);
    for (Kind& kind : kinds_)
        kind.told = false;
}

void FailureReporter::tell(HRESULT hr, const QString& text)
{
    std::lock_guard lock(listenerMutex_);
    if (listener_)
        listener_(hr, text);
}
