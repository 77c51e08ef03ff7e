// The media session's state and work. MediaSession (the COM object) owns one core through a
// shared pointer; listeners and work items hold it weakly, so the core goes when the session
// does.
//
// Threads: the session's calls come from any thread. Start, Pause, Stop, Close,
// ClearTopologies (and SetTopology while others wait) run one at a time, in order, on the
// standard work queue; a Start is complete once every source has sent MESourceStarted, which
// arrives on an event thread. Events of sources, streams and stream sinks are handled on the
// threads that deliver them (SessionEventListener).
//
// Lock: `mutex_` guards every field below it and the session fields of the plan and of the
// listeners. It is never held while a source, stream, sink, the clock or an event queue is
// called (they call back), and no other lock is taken while holding it. The two waits on
// `idle_` (for handlers and for running work to finish) are the only waits under it.
#pragma once

#include "SessionEventListener.h"
#include "SessionPlan.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace wincompat::pipeline {

class SessionCore : public std::enable_shared_from_this<SessionCore> {
public:
    static HRESULT create(std::shared_ptr<SessionCore>* core);
    SessionCore(ComPtr<IMFMediaEventQueue> events, ComPtr<IMFPresentationClock> clock);
    ~SessionCore();

    IMFMediaEventQueue* events() const { return events_.Get(); }

    HRESULT setTopology(DWORD flags, IMFTopology* topology);
    HRESULT clearTopologies();
    HRESULT start(const GUID* timeFormat, const PROPVARIANT* startPosition);
    HRESULT pause();
    HRESULT stop();
    HRESULT close();
    HRESULT shutdown();
    HRESULT getCapabilities(DWORD* caps);
    HRESULT getClock(IMFClock** clock);
    HRESULT getFullTopology(DWORD flags, TOPOID id, IMFTopology** topology);

    // From listeners: handles one event; true while the listener should go on listening.
    bool onEvent(SessionEventListener& listener, IMFMediaEvent* event);
    // From listeners: the generator gave no more events (it shut down).
    void listenerEnded(SessionEventListener& listener);
    // From the work queue.
    void runOps();

private:
    enum class State { Stopped, Starting, Started, Paused };
    enum class OpKind { SetTopology, ClearTopologies, Start, Pause, Stop, Close };
    struct Op {
        Op() = default;
        explicit Op(OpKind k, ComPtr<IMFTopology> t = nullptr) : kind(k), topology(std::move(t)) {}

        OpKind kind = OpKind::Stop;
        ComPtr<IMFTopology> topology;
        LONGLONG startOffset = PRESENTATION_CURRENT_POSITION;
    };
    struct StartWait {
        bool active = false;
        std::vector<bool> waiting; // per source: MESourceStarted not yet seen
        HRESULT status = S_OK;
        LONGLONG clockOffset = 0;
    };
    struct Flush {
        ComPtr<IMFMediaStream> stream;
        unsigned count = 0;
    };

    HRESULT enqueue(Op op);
    // Runs one op on the calling thread; false when it completes later (a Start).
    bool execute(const Op& op);
    // The op in progress is over: the next one runs on the work queue.
    void opDone();
    HRESULT postRunner();

    HRESULT doSetTopology(IMFTopology* topology);
    HRESULT installPlan(const std::shared_ptr<SessionPlan>& plan);
    void retirePlan(const SessionPlan& plan, const SessionPlan* next, bool forShutdown);
    HRESULT doClearTopologies();
    bool doStart(LONGLONG offset);
    void sourceStartFinished(std::size_t source, HRESULT status);
    void completeStart(HRESULT status, LONGLONG clockOffset);
    void startFinished();
    HRESULT doPause();
    HRESULT stopRunning();
    void finishClose();

    void onSourceEvent(SessionEventListener& listener, MediaEventType type, HRESULT status, IMFMediaEvent* event);
    void onStreamEvent(SessionEventListener& listener, MediaEventType type, HRESULT status, IMFMediaEvent* event);
    void onSinkEvent(SessionEventListener& listener, MediaEventType type, HRESULT status);
    void attachStream(std::size_t source, IMFMediaStream* stream);
    // How many of a sink's new requests go on to its stream (lock held): all of them, or through
    // a tee those beyond what the stream already owes the tee.
    unsigned askedOfStream(SessionBranch& branch, unsigned requests);
    ComPtr<SessionEventListener> listenerFor(ListenerKind kind, IMFMediaEventGenerator* generator);
    // Detaches every listener; those with no outstanding request (or all, with forgetAll) leave
    // the list into *forgotten, for forget() after the lock.
    void detachAllLocked(bool forgetAll, std::vector<ComPtr<SessionEventListener>>* forgotten);
    // Waits until no other thread is handling an event and, with forOp, none runs an op.
    void waitIdleLocked(std::unique_lock<std::mutex>& lock, bool forOp);

    void queueEvent(MediaEventType type, HRESULT status, IUnknown* value = nullptr);
    // A source's or stream's MEError as the session's own.
    void forwardError(IMFMediaEvent* event, HRESULT status);
    void queueTopologyReady(IMFTopology* topology);

    const ComPtr<IMFMediaEventQueue> events_;
    const ComPtr<IMFPresentationClock> clock_;

    std::mutex mutex_;
    std::condition_variable idle_;
    std::shared_ptr<SessionPlan> plan_;
    State state_ = State::Stopped;
    bool clockStarted_ = false;
    bool closed_ = false;
    bool closing_ = false; // a Close is queued: no further op is taken
    bool shutdown_ = false;
    std::deque<Op> ops_;
    bool busy_ = false;          // an op is in progress (running, or a Start waiting for sources)
    bool executing_ = false;     // a thread is inside execute()
    std::thread::id executingThread_;
    bool startDoneEarly_ = false; // a Start completed before its execute() returned
    unsigned activeHandlers_ = 0;
    unsigned idleWaiters_ = 0; // threads in waitIdleLocked
    StartWait startWait_;
    std::vector<ComPtr<SessionEventListener>> listeners_;
    ComPtr<IMFAsyncCallback> runner_; // set once by create(), before any use; not guarded
};

} // namespace wincompat::pipeline
