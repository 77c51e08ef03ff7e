// SessionWatcher: reads one media session's events on the work queue and posts what matters to
// its MediaGraph. Its lock guards the session pointer, the graph pointer and the flags; it is
// held while posting to the graph's thread (posting never calls back) and never while calling
// the session.
#pragma once

#include <wincompat/ComPtr.h>
#include <wincompat/MFPipeline.h>

#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>

class MediaGraph;

namespace vorn {

class AsyncCallbackFn;

class SessionWatcher : public std::enable_shared_from_this<SessionWatcher> {
public:
    SessionWatcher(IMFMediaSession* session, MediaGraph* graph);
    ~SessionWatcher();

    // Starts reading events.
    HRESULT begin();
    // Waits until MESessionClosed came (or the time ran out); true when it came.
    bool waitClosed(int milliseconds);
    // No more posts to the graph, no more reads; the session is let go.
    void detach();

    // The graph's error text for a failed event: the event's own text (a VT_LPWSTR value), else
    // what the event was about and the result.
    static QString failureText(IMFMediaEvent* event, MediaEventType type, HRESULT status);

private:
    HRESULT onEvent(IMFAsyncResult* result);
    void post(void (*what)(MediaGraph*, bool, const QString&), bool flag, const QString& text);

    std::mutex mutex_;
    std::condition_variable closedChanged_;
    ComPtr<IMFMediaSession> session_;
    MediaGraph* graph_; // cleared by detach(), which the graph calls before it goes
    ComPtr<AsyncCallbackFn> callback_;
    bool closed_ = false;
};

} // namespace vorn
