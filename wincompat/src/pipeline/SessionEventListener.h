// Listens to one event generator (a source, a stream or a stream sink) for the media session:
// each event is handed to the session on the thread that delivered it, and the listener asks
// for the next one only after the session has handled it, so one generator's events are handled
// one at a time and in order.
//
// Made as mf::ComObject<SessionEventListener>. The listener holds the session weakly and its generator strongly until forget(), so a session
// that goes away leaves no cycle between a generator's queue and a listener. The fields marked
// "session" are guarded by SessionCore's lock.
#pragma once

#include "Interfaces.h"
#include "SessionPlan.h"

#include <memory>
#include <mutex>

namespace wincompat::pipeline {

class SessionCore;

enum class ListenerKind { Source, Stream, StreamSink };

class SessionEventListener : public IMFAsyncCallback {
public:
    SessionEventListener(std::weak_ptr<SessionCore> core, ListenerKind kind, ComPtr<IMFMediaEventGenerator> generator,
                         IUnknown* identity);

    void* interfaceFor(REFIID riid);
    HRESULT STDMETHODCALLTYPE GetParameters(DWORD* pdwFlags, DWORD* pdwQueue) override;
    HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* pAsyncResult) override;

    // Asks the generator for its next event.
    HRESULT listen();
    // Drops the generator: no event reaches the session through this listener again.
    void forget();

    const ListenerKind kind;
    // The generator's identity, for comparison only: not referenced, since the listener may
    // outlive its generator once forgotten (the session drops forgotten listeners at once).
    IUnknown* const identity;

    // session: what the events are for (a source's index, or a stream's or stream sink's branch)
    bool attached = false;
    std::size_t source = 0;
    std::shared_ptr<SessionBranch> branch;
    // session: a request for the next event is outstanding
    bool armed = false;

private:
    const std::weak_ptr<SessionCore> core_;
    std::mutex mutex_; // guards generator_
    ComPtr<IMFMediaEventGenerator> generator_;
};

} // namespace wincompat::pipeline
