/*
 * Turns the event stream of a media session into queued calls on the graph. begin() asks for the
 * first event; onEvent() completes that request, acts on the event and asks for the next, until
 * the session closes or detach() has emptied the session pointer. Results leave through post(),
 * which queues them to the graph's thread, and through closed_, which waitClosed() waits on. A
 * shared_ptr must own the watcher before begin() runs, because the callback finds it through
 * weak_from_this().
 */
#include "SessionWatcher.h"

#include "multimedia/AsyncCallbackFn.h"
#include "multimedia/MediaGraph.h"

#include <wincompat/Kernel.h>

#include <chrono>

namespace vorn {

SessionWatcher::SessionWatcher(IMFMediaSession* session, MediaGraph* graph) : session_(session), graph_(graph) {}

SessionWatcher::~SessionWatcher() = default;

HRESULT SessionWatcher::begin()
{
    // The watcher owns the callback, so a shared_ptr captured here would form a cycle and keep
    // both alive. With the weak one, an event that arrives after the watcher has gone is answered
    // with S_OK and ends the chain.
    std::weak_ptr<SessionWatcher> self = weak_from_this();
    callback_ = wincompat::Make<AsyncCallbackFn>(
        nullptr,
        [self](IMFAsyncResult* result) {
            if (auto watcher = self.lock())
                return watcher->onEvent(result);
            return S_OK;
        },
        MFASYNC_CALLBACK_QUEUE_STANDARD);
    if (!callback_)
        return E_OUTOFMEMORY;
    return session_->BeginGetEvent(callback_.Get(), nullptr);
}

bool SessionWatcher::waitClosed(int milliseconds)
{
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping, so a close that came before this call returns true
    // at once.
    return closedChanged_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return closed_; });
}

void SessionWatcher::detach()
{
    // Declared before the lock, so it is destroyed after it: the session's reference is released
    // with the mutex already free.
    ComPtr<IMFMediaSession> session;
    std::lock_guard lock(mutex_);
    session.Swap(session_);
    graph_ = nullptr;
}

namespace {

// What a session event that failed was about, in words.
QString eventWords(MediaEventType type)
{
    switch (type) {
    case MEError:
        return QStringLiteral("A media source or sink");
    case MESessionTopologySet:
        return QStringLiteral("Setting the topology");
    case MESessionStarted:
        return QStringLiteral("Starting the session");
    case MESessionPaused:
        return QStringLiteral("Pausing the session");
    case MESessionStopped:
        return QStringLiteral("Stopping the session");
    case MESessionClosed:
        return QStringLiteral("Closing the session");
    default:
        return QStringLiteral("Session event %1").arg(type);
    }
}

} // namespace

QString SessionWatcher::failureText(IMFMediaEvent* event, MediaEventType type, HRESULT status)
{
    // An error event may carry its own words: what failed, with the result.
    PROPVARIANT value;
    // Leaves the value empty, so that PropVariantClear() is valid even when GetValue() fails.
    PropVariantInit(&value);
    QString text;
    if (SUCCEEDED(event->GetValue(&value)) && value.vt == VT_LPWSTR && value.pwszVal)
        text = QString::fromUtf16(wincompat::asUtf16(value.pwszVal));
    PropVariantClear(&value);
    if (!text.isEmpty())
        return text;
    // For MEError with E_FAIL this gives "A media source or sink failed: 0x80004005".
    return QStringLiteral("%1 failed: 0x%2").arg(eventWords(type)).arg(static_cast<quint32>(status), 8, 16, QLatin1Char('0'));
}

void SessionWatcher::post(void (*what)(MediaGraph*, bool, const QString&), bool flag, const QString& text)
{
    // The caller holds mutex_, so detach() cannot clear the pointer between this test and the
    // queueing.
    if (!graph_)
        return;
    // The graph is the call's context: a graph gone before the call runs drops it.
    MediaGraph* graph = graph_;
    QMetaObject::invokeMethod(
        graph, [graph, what, flag, text] { what(graph, flag, text); }, Qt::QueuedConnection);
}

HRESULT SessionWatcher::onEvent(IMFAsyncResult* result)
{
    ComPtr<IMFMediaSession> session;
    {
        std::lock_guard lock(mutex_);
        // The copy keeps the session alive through the calls below, even if detach() runs
        // meanwhile.
        session = session_;
    }
    if (!session)
        return S_OK;
    ComPtr<IMFMediaEvent> event;
    HRESULT hr = session->EndGetEvent(result, &event);
    if (FAILED(hr))
        return hr;
    MediaEventType type = MEUnknown;
    HRESULT status = S_OK;
    event->GetType(&type);
    event->GetStatus(&status);

    bool again = true;
    {
        std::lock_guard lock(mutex_);
        // Neither lambda captures anything, which lets them convert to the plain function pointer
        // post() takes.
        const auto setActive = [](MediaGraph* graph, bool on, const QString&) { graph->setActive(on); };
        const auto error = [](MediaGraph* graph, bool, const QString& text) { graph->sessionError(text); };
        if (FAILED(status))
            post(error, false, failureText(event.Get(), type, status));
        switch (type) {
        case MESessionStarted:
            if (SUCCEEDED(status))
                post(setActive, true, QString());
            break;
        case MESessionStopped:
        case MESessionPaused:
            // Posted whatever the status, whereas a start counts only when it succeeded.
            post(setActive, false, QString());
            break;
        case MESessionClosed:
            closed_ = true;
            again = false;
            post(setActive, false, QString());
            closedChanged_.notify_all();
            break;
        default:
            break;
        }
        // detach() may have run since the copy was taken at the top.
        if (!session_)
            again = false;
    }
    if (again)
        session->BeginGetEvent(callback_.Get(), nullptr);
    return S_OK;
}

} // namespace vorn
