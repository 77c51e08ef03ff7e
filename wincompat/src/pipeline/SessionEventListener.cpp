/*
 * Pulls events from one generator and feeds them to the session in order. A request made by listen
 * completes in Invoke, which passes the event to the session's onEvent and asks for another only
 * if that returns true. The lock covers just the generator pointer: calls go through a copy taken
 * under it, and once forget has cleared the pointer, Invoke returns without touching the session.
 */
#include "SessionEventListener.h"

#include "SessionCore.h"

namespace wincompat::pipeline {
namespace {

constexpr int kDrainLimit = 64;

} // namespace

SessionEventListener::SessionEventListener(std::weak_ptr<SessionCore> core, ListenerKind kind,
                                           ComPtr<IMFMediaEventGenerator> generator, IUnknown* identity)
    : kind(kind), identity(identity), core_(std::move(core)), generator_(std::move(generator))
{
}

void* SessionEventListener::interfaceFor(REFIID riid)
{
    return interfaceFrom(riid, {{IID_IMFAsyncCallback, this}});
}

HRESULT SessionEventListener::GetParameters(DWORD* pdwFlags, DWORD* pdwQueue)
{
    if (!pdwFlags || !pdwQueue)
        return E_POINTER;
    *pdwFlags = 0;
    *pdwQueue = MFASYNC_CALLBACK_QUEUE_STANDARD;
    return S_OK;
}

HRESULT SessionEventListener::listen()
{
    ComPtr<IMFMediaEventGenerator> generator;
    {
        std::lock_guard lock(mutex_);
        generator = generator_;
    }
    if (!generator)
        return MF_E_SHUTDOWN;
    return generator->BeginGetEvent(this, nullptr);
}

void SessionEventListener::forget()
{
    // Declared before the lock, so it is destroyed after it and the generator's last release never
    // runs under mutex_.
    ComPtr<IMFMediaEventGenerator> released;
    std::lock_guard lock(mutex_);
    released.Swap(generator_);
}

HRESULT SessionEventListener::Invoke(IMFAsyncResult* pAsyncResult)
{
    ComPtr<IMFMediaEventGenerator> generator;
    {
        std::lock_guard lock(mutex_);
        generator = generator_;
    }
    if (!generator)
        return S_OK;
    std::shared_ptr<SessionCore> core = core_.lock();
    ComPtr<IMFMediaEvent> event;
    HRESULT hr = generator->EndGetEvent(pAsyncResult, &event);
    if (!core)
        return S_OK;
    if (FAILED(hr)) {
        core->listenerEnded(*this);
        return S_OK;
    }
    // Events already waiting are taken here, without a trip through the work queue for each;
    // a bounded number, so that one busy generator does not hold this thread for ever.
    for (int taken = 0; core->onEvent(*this, event.Get()); ++taken) {
        event.Reset();
        // Event 1 comes from EndGetEvent with taken at 0. If more keep waiting, the 65th is
        // handled with taken at 64, and the rest are left to a new BeginGetEvent.
        if (taken == kDrainLimit || FAILED(generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event))) {
            hr = generator->BeginGetEvent(this, nullptr);
            if (FAILED(hr))
                core->listenerEnded(*this);
            break;
        }
    }
    return S_OK;
}

} // namespace wincompat::pipeline
