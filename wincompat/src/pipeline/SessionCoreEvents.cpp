// The media session's handling of its sources', streams' and stream sinks' events.
#include "SessionCore.h"

#include <algorithm>
#include <array>

namespace wincompat::pipeline {
namespace {

// The session whose event the calling thread is handling, so that a Shutdown from inside a
// sink's callback does not wait for itself.
thread_local const SessionCore* handlingSession = nullptr;

// The IUnknown an event carries as its value, queried for I.
template <class I>
ComPtr<I> eventObject(IMFMediaEvent* event)
{
    // The caller gets its own reference through QueryInterface, so clearing the PROPVARIANT drops
    // only the event's. The result is null when the event carries no object or the object lacks
    // the interface.
    ComPtr<I> object;
    PROPVARIANT value;
    PropVariantInit(&value);
    if (SUCCEEDED(event->GetValue(&value)) && value.vt == VT_UNKNOWN && value.punkVal)
        value.punkVal->QueryInterface(__uuidof(I), reinterpret_cast<void**>(object.GetAddressOf()));
    PropVariantClear(&value);
    return object;
}

} // namespace

bool SessionCore::onEvent(SessionEventListener& listener, IMFMediaEvent* event)
{
    MediaEventType type = MEUnknown;
    HRESULT status = S_OK;
    event->GetType(&type);
    event->GetStatus(&status);
    {
        // Clearing `armed` in the same locked step that decides to stop means attachStream can see
        // that no request is outstanding and start the listener again.
        std::lock_guard lock(mutex_);
        if (closed_ || !listener.attached) {
            listener.armed = false;
            return false;
        }
        // Counted before the lock is released, so a thread in waitIdleLocked sees this handler for
        // as long as it runs unlocked.
        ++activeHandlers_;
    }
    // Saved and restored rather than cleared, because a handler's call into a sink or stream may
    // deliver another event on this same thread.
    const SessionCore* outer = handlingSession;
    handlingSession = this;
    switch (listener.kind) {
    case ListenerKind::Source:
        onSourceEvent(listener, type, status, event);
        break;
    case ListenerKind::Stream:
        onStreamEvent(listener, type, status, event);
        break;
    case ListenerKind::StreamSink:
        onSinkEvent(listener, type, status);
        break;
    }
    handlingSession = outer;
    std::lock_guard lock(mutex_);
    // The limit is 1, not 0, since a waiter that is itself handling an event counts as one. With
    // two handlers running and one of them waiting, the other's exit leaves 1 and must wake it. A
    // waiter that needs 0 tests its condition again and sleeps on.
    if (--activeHandlers_ <= 1 && idleWaiters_ > 0)
        idle_.notify_all();
    // Checked a second time because the session may have closed or detached this listener while
    // the event was handled unlocked.
    if (closed_ || !listener.attached) {
        listener.armed = false;
        return false;
    }
    return true;
}

void SessionCore::listenerEnded(SessionEventListener& listener)
{
    std::lock_guard lock(mutex_);
    listener.armed = false;
}

void SessionCore::waitIdleLocked(std::unique_lock<std::mutex>& lock, bool forOp)
{
    // The caller's own event can't finish while it waits here, so one active handler is allowed
    // for it.
    const unsigned own = handlingSession == this ? 1 : 0;
    const bool opIsCaller = executing_ && executingThread_ == std::this_thread::get_id();
    // A thread inside execute() would wait for itself. One handling an event skips the op too,
    // since that op may in turn be waiting for this handler to finish.
    const bool waitOp = forOp && !opIsCaller && own == 0;
    ++idleWaiters_;
    idle_.wait(lock, [&] { return activeHandlers_ <= own && (!waitOp || !executing_); });
    --idleWaiters_;
}

void SessionCore::onSourceEvent(SessionEventListener& listener, MediaEventType type, HRESULT status,
                                IMFMediaEvent* event)
{
    std::size_t source = 0;
    {
        std::lock_guard lock(mutex_);
        source = listener.source;
    }
    switch (type) {
    case MENewStream:
    case MEUpdatedStream:
        if (FAILED(status)) {
            queueEvent(MEError, status);
        } else if (ComPtr<IMFMediaStream> stream = eventObject<IMFMediaStream>(event)) {
            attachStream(source, stream.Get());
        }
        break;
    case MESourceStarted:
        sourceStartFinished(source, status);
        break;
    case MEError:
        forwardError(event, status);
        break;
    default:
        break;
    }
}

// Ties a stream the source announced to its branch and listens to it; requests the sink made
// before the stream was known are passed on once the session runs.
void SessionCore::attachStream(std::size_t source, IMFMediaStream* stream)
{
    ComPtr<IMFStreamDescriptor> descriptor;
    DWORD streamId = 0;
    if (FAILED(stream->GetStreamDescriptor(&descriptor)) || FAILED(descriptor->GetStreamIdentifier(&streamId)))
        return;
    ComPtr<SessionEventListener> listener = listenerFor(ListenerKind::Stream, stream);
    Flush flush;
    bool listen = false;
    {
        std::lock_guard lock(mutex_);
        // The stream was queried without the lock, so the plan may have gone in the meantime.
        if (!plan_ || closed_)
            return;
        // Every branch of the stream: one, or each of its tee's.
        std::shared_ptr<SessionBranch> first;
        for (const std::shared_ptr<SessionBranch>& each : plan_->branches) {
            if (each->source != source || each->streamId != streamId)
                continue;
            each->stream = stream;
            if (!first)
                first = each;
            // Through a tee the pending requests overlap. With nothing owed and two branches
            // holding 2 and 3, the first adds 2 and the second only 1, so the stream is asked for
            // 3 samples, not 5. Outside Started the requests stay pending.
            if (state_ == State::Started && each->pendingRequests > 0) {
                flush.count += askedOfStream(*each, each->pendingRequests);
                each->pendingRequests = 0;
            }
        }
        if (!first)
            return; // a stream no branch plays
        flush.stream = stream;
        listener->attached = true;
        // One branch is enough for the listener: onStreamEvent reaches the others through the tee
        // they share.
        listener->branch = first;
        // A stream announced again may find its listener still waiting for an event; a second
        // request would break the one-at-a-time order.
        if (!listener->armed)
            listener->armed = listen = true;
    }
    if (listen && FAILED(listener->listen())) {
        listenerEnded(*listener);
        queueEvent(MEError, MF_E_INVALIDREQUEST);
    }
    // Made after the lock is released, because the stream may call back into the session.
    for (unsigned i = 0; i < flush.count; ++i)
        flush.stream->RequestSample(nullptr);
}

void SessionCore::onStreamEvent(SessionEventListener& listener, MediaEventType type, HRESULT status,
                                IMFMediaEvent* event)
{
    // This reference keeps the branch alive once the lock is released, even if the listener lets
    // go of it.
    std::shared_ptr<SessionBranch> branch;
    {
        std::lock_guard lock(mutex_);
        branch = listener.branch;
    }
    if (!branch)
        return;
    switch (type) {
    case MEMediaSample:
        if (ComPtr<IMFSample> sample = eventObject<IMFSample>(event)) {
            if (!branch->tee) {
                branch->streamSink->ProcessSample(sample.Get());
                break;
            }
            // Each of the tee's sinks that asked gets the sample; the others go without it.
            std::array<ComPtr<IMFStreamSink>, SessionTee::kMaxOutputs> sinks;
            std::size_t count = 0;
            {
                std::lock_guard lock(mutex_);
                SessionTee& tee = *branch->tee;
                // Guards the unsigned count against wrapping when the stream delivers a sample
                // nobody asked for.
                if (tee.requested > 0)
                    --tee.requested;
                for (SessionBranch* each : tee.branches) {
                    if (each->wanted == 0)
                        continue;
                    --each->wanted;
                    sinks[count++] = each->streamSink;
                }
            }
            for (std::size_t i = 0; i < count; ++i)
                sinks[i]->ProcessSample(sample.Get());
        }
        break;
    case MEEndOfStream: {
        bool allEnded = false;
        std::array<ComPtr<IMFStreamSink>, SessionTee::kMaxOutputs> sinks;
        std::size_t count = 0;
        {
            std::lock_guard lock(mutex_);
            if (branch->tee) {
                for (SessionBranch* each : branch->tee->branches) {
                    each->ended = true;
                    sinks[count++] = each->streamSink;
                }
            } else {
                branch->ended = true;
                sinks[count++] = branch->streamSink;
            }
            // Tested under the same lock that sets `ended`, so when streams end on different
            // threads, whichever marks the last branch sees them all ended.
            allEnded = plan_ && std::all_of(plan_->branches.begin(), plan_->branches.end(),
                                            [](const auto& each) { return each->ended; });
        }
        // The sinks get their end markers before MESessionEnded is queued.
        for (std::size_t i = 0; i < count; ++i)
            sinks[i]->PlaceMarker(MFSTREAMSINK_MARKER_ENDOFSEGMENT, nullptr, nullptr);
        if (allEnded)
            queueEvent(MESessionEnded, S_OK);
        break;
    }
    case MEError:
        forwardError(event, status);
        break;
    default:
        break;
    }
}

unsigned SessionCore::askedOfStream(SessionBranch& branch, unsigned requests)
{
    if (!branch.tee)
        return requests;
    // Example with two branches and nothing owed: A asks for 1, so `requested` becomes 1 and 1 is
    // returned. B asks for 1 and gets 0, as the sample already due serves both. A asks again, its
    // `wanted` of 2 exceeds 1, and 1 more is returned.
    branch.wanted += requests;
    SessionTee& tee = *branch.tee;
    const unsigned more = branch.wanted > tee.requested ? branch.wanted - tee.requested : 0;
    tee.requested += more;
    return more;
}

void SessionCore::forwardError(IMFMediaEvent* event, HRESULT status)
{
    // The event goes on whole, with the value that says what failed.
    if (event)
        events_->QueueEvent(event);
    else
        queueEvent(MEError, status);
}

void SessionCore::onSinkEvent(SessionEventListener& listener, MediaEventType type, HRESULT status)
{
    switch (type) {
    case MEStreamSinkRequestSample: {
        ComPtr<IMFMediaStream> stream;
        unsigned asks = 0;
        {
            std::lock_guard lock(mutex_);
            SessionBranch* branch = listener.branch.get();
            if (!branch)
                return;
            // Decided under the lock attachStream takes to set the stream and collect pending
            // requests, so a request arriving meanwhile is either passed on here or counted there,
            // not lost or sent twice.
            if (state_ == State::Started && branch->stream) {
                stream = branch->stream;
                asks = askedOfStream(*branch, 1);
            } else {
                ++branch->pendingRequests;
            }
        }
        // `asks` is 0 when the tee's stream already owes enough samples to cover this request.
        for (unsigned i = 0; i < asks; ++i)
            stream->RequestSample(nullptr);
        break;
    }
    case MEError:
        queueEvent(MEError, status);
        break;
    default:
        break;
    }
}

} // namespace wincompat::pipeline
