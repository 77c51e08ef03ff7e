// The event queue of MFCreateEventQueue.
//
// Thread-safety: `mutex_` guards the queued events, the pending BeginGetEvent, the count of
// delivered events not yet taken and the shutdown flag; `ready_` wakes blocking GetEvent calls. A
// BeginGetEvent callback is handed an async result whose object is the event, and is invoked
// through MFInvokeCallback (on the callback's work queue) after `mutex_` is released; EndGetEvent
// takes the event of that result once (another result, or the same one again, gives E_FAIL).
// Until it has, the callback is still the queue's reader: GetEvent, waiting or not, is refused
// with MF_E_MULTIPLE_SUBSCRIBERS, as the platform does. A result let go of without EndGetEvent
// (a listener that no longer wants the event) ends that reading too. Each result holds its queue,
// which holds no result.
#include "../workqueue/AsyncResult.h"
#include "ComObject.h"
#include "wincompat/ComPtr.h"
#include "wincompat/MFObjects.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <atomic>
#include <new>

namespace wincompat::mf {
namespace {

class EventQueue;

// The result a queue hands to a BeginGetEvent callback: its object is the event, which
// EndGetEvent of the same queue takes once.
class EventResult final : public workqueue::AsyncResult {
public:
    EventResult(IMFMediaEvent* event, IMFAsyncCallback* callback, IUnknown* state, EventQueue* owner);
    ~EventResult() override;

    EventQueue* const queue;
    std::atomic<bool> taken{false};

private:
    ComPtr<IMFMediaEventQueue> keep_;  // the queue, for the reading this result ends
};

class EventQueue : public IMFMediaEventQueue {
public:
    HRESULT STDMETHODCALLTYPE GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) override
    {
        if (!ppEvent)
            return E_POINTER;
        *ppEvent = nullptr;
        std::unique_lock lock(mutex_);
        if (shutdown_)
            return MF_E_SHUTDOWN;
        if (pendingCallback_ || awaitingEnd_ > 0)
            return MF_E_MULTIPLE_SUBSCRIBERS;
        if (events_.empty()) {
            if (dwFlags & MF_EVENT_FLAG_NO_WAIT)
                return MF_E_NO_EVENTS_AVAILABLE;
            ready_.wait(lock, [&] { return shutdown_ || !events_.empty(); });
            if (shutdown_)
                return MF_E_SHUTDOWN;
        }
        *ppEvent = events_.front().Detach();
        events_.pop_front();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* pCallback, IUnknown* punkState) override
    {
        if (!pCallback)
            return E_INVALIDARG;
        ComPtr<IMFMediaEvent> event;
        {
            std::lock_guard lock(mutex_);
            if (shutdown_)
                return MF_E_SHUTDOWN;
            if (pendingCallback_) {
                // The platform tells a repeated request apart from a rival one.
                if (pendingCallback_.Get() != pCallback)
                    return MF_E_MULTIPLE_SUBSCRIBERS;
                return pendingState_.Get() == punkState ? MF_S_MULTIPLE_BEGIN : MF_E_MULTIPLE_BEGIN;
            }
            if (events_.empty()) {
                pendingCallback_ = pCallback;
                pendingState_ = punkState;
                return S_OK;
            }
            event.Swap(events_.front());
            events_.pop_front();
            ++awaitingEnd_;
        }
        HRESULT hr = deliver(event.Get(), pCallback, punkState, this);
        if (FAILED(hr))
            putBack(event.Get(), nullptr, nullptr);
        return hr;
    }

    HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent) override
    {
        if (!pResult || !ppEvent)
            return E_POINTER;
        *ppEvent = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (shutdown_)
                return MF_E_SHUTDOWN;
        }
        // Only a result this queue handed out, and only once.
        auto* own = dynamic_cast<EventResult*>(pResult);
        if (!own || own->queue != this || own->taken.exchange(true))
            return E_FAIL;
        readingEnded();
        ComPtr<IUnknown> object;
        HRESULT hr = pResult->GetObject(&object);
        if (FAILED(hr))
            return E_FAIL;
        return object->QueryInterface(IID_PPV_ARGS(ppEvent));
    }

    HRESULT STDMETHODCALLTYPE QueueEvent(IMFMediaEvent* pEvent) override
    {
        if (!pEvent)
            return E_POINTER;
        ComPtr<IMFAsyncCallback> callback;
        ComPtr<IUnknown> state;
        {
            std::lock_guard lock(mutex_);
            if (shutdown_)
                return MF_E_SHUTDOWN;
            if (!pendingCallback_) {
                events_.emplace_back(pEvent);
                ready_.notify_one();
                return S_OK;
            }
            callback.Swap(pendingCallback_);
            state.Swap(pendingState_);
            ++awaitingEnd_;
        }
        HRESULT hr = deliver(pEvent, callback.Get(), state.Get(), this);
        if (FAILED(hr))
            putBack(pEvent, &callback, &state);
        return hr;
    }

    HRESULT STDMETHODCALLTYPE QueueEventParamVar(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                                                 const PROPVARIANT* pvValue) override
    {
        if (isShutdown())
            return MF_E_SHUTDOWN;
        ComPtr<IMFMediaEvent> event;
        HRESULT hr = MFCreateMediaEvent(met, guidExtendedType, hrStatus, pvValue, &event);
        if (FAILED(hr))
            return hr;
        return QueueEvent(event.Get());
    }

    HRESULT STDMETHODCALLTYPE QueueEventParamUnk(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                                                 IUnknown* pUnk) override
    {
        PROPVARIANT value;
        PropVariantInit(&value);
        value.vt = VT_UNKNOWN;
        value.punkVal = pUnk;  // borrowed: MFCreateMediaEvent takes its own reference
        return QueueEventParamVar(met, guidExtendedType, hrStatus, &value);
    }

    // Drops the queued events and a pending BeginGetEvent (its callback is not invoked) and wakes
    // blocked GetEvent calls, which fail with MF_E_SHUTDOWN.
    HRESULT STDMETHODCALLTYPE Shutdown() override
    {
        std::deque<ComPtr<IMFMediaEvent>> dropped;  // released after the lock
        ComPtr<IMFAsyncCallback> callback;
        ComPtr<IUnknown> state;
        {
            std::lock_guard lock(mutex_);
            shutdown_ = true;
            dropped.swap(events_);
            callback.Swap(pendingCallback_);
            state.Swap(pendingState_);
            ready_.notify_all();
        }
        return S_OK;
    }

protected:
    ~EventQueue() = default;

    void* interfaceFor(REFIID riid)
    {
        if (riid == IID_IUnknown || riid == IID_IMFMediaEventQueue)
            return static_cast<IMFMediaEventQueue*>(this);
        return nullptr;
    }

public:
    // A delivered event was taken, or its result let go of untaken.
    void readingEnded()
    {
        std::lock_guard lock(mutex_);
        --awaitingEnd_;
    }

private:

    bool isShutdown()
    {
        std::lock_guard lock(mutex_);
        return shutdown_;
    }

    // An event that could not be delivered goes back to the head of the queue, and the callback
    // that waited for it waits again, so that nothing is lost.
    void putBack(IMFMediaEvent* event, ComPtr<IMFAsyncCallback>* callback, ComPtr<IUnknown>* state)
    {
        std::lock_guard lock(mutex_);
        if (shutdown_)
            return;
        events_.emplace_front(event);
        ready_.notify_one();
        if (callback && !pendingCallback_) {
            pendingCallback_.Swap(*callback);
            pendingState_.Swap(*state);
        }
    }

    static HRESULT deliver(IMFMediaEvent* event, IMFAsyncCallback* callback, IUnknown* state, EventQueue* queue)
    {
        // The reading begun for this event ends with the result (taken or let go of).
        auto result = Make<EventResult>(event, callback, state, queue);
        if (!result) {
            queue->readingEnded();
            return E_OUTOFMEMORY;
        }
        return MFInvokeCallback(result.Get());
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<ComPtr<IMFMediaEvent>> events_;
    ComPtr<IMFAsyncCallback> pendingCallback_;
    ComPtr<IUnknown> pendingState_;
    int awaitingEnd_ = 0;  // events handed to a callback whose EndGetEvent has not come yet
    bool shutdown_ = false;
};

EventResult::EventResult(IMFMediaEvent* event, IMFAsyncCallback* callback, IUnknown* state, EventQueue* owner)
    : AsyncResult(event, callback, state), queue(owner), keep_(owner)
{
}

EventResult::~EventResult()
{
    if (!taken.exchange(true))
        queue->readingEnded();
}

} // namespace
} // namespace wincompat::mf

HRESULT MFCreateEventQueue(IMFMediaEventQueue** ppMediaEventQueue)
{
    if (!ppMediaEventQueue)
        return E_POINTER;
    *ppMediaEventQueue = wincompat::Make<wincompat::mf::ComObject<wincompat::mf::EventQueue>>().Detach();
    return *ppMediaEventQueue ? S_OK : E_OUTOFMEMORY;
}
