/*
 * Runs a media session as a queue of ops: the public calls check their arguments, put an Op in
 * ops_ and return, and a work item on the standard queue runs the ops in order and reports each
 * outcome as an event. A SetTopology on an idle session is the exception and runs on the calling
 * thread. busy_ marks that a chain of ops is under way; a Start keeps it set after its code has
 * returned, until the last source has reported or the Start is cancelled. mutex_ guards the shared
 * state, and calls into sources, sinks, clock and listeners are made after it is released.
 * shutdown() cuts across the queue from outside and tears down the plan.
 */
#include "SessionCore.h"

#include <algorithm>
#include <new>

namespace wincompat::pipeline {
namespace {

// Runs the session's ops on the standard work queue.
class OpRunner : public IMFAsyncCallback {
public:
    // Weak because the core owns this object through runner_: a shared_ptr here would close a
    // cycle and neither would ever be destroyed.
    explicit OpRunner(std::weak_ptr<SessionCore> core) : core_(std::move(core)) {}

    void* interfaceFor(REFIID riid) { return interfaceFrom(riid, {{IID_IMFAsyncCallback, this}}); }
    HRESULT STDMETHODCALLTYPE GetParameters(DWORD* pdwFlags, DWORD* pdwQueue) override
    {
        if (!pdwFlags || !pdwQueue)
            return E_POINTER;
        *pdwFlags = 0;
        *pdwQueue = MFASYNC_CALLBACK_QUEUE_STANDARD;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult*) override
    {
        // A work item that fires after the core is gone does nothing. Otherwise the local
        // shared_ptr keeps the core alive until runOps() has returned.
        if (std::shared_ptr<SessionCore> core = core_.lock())
            core->runOps();
        return S_OK;
    }

private:
    const std::weak_ptr<SessionCore> core_;
};

// The position as a source's Start() takes it: an offset of 50000000 (5 s in 100 ns units) becomes
// VT_I8 with that value, while PRESENTATION_CURRENT_POSITION stays VT_EMPTY, which tells the
// source to go on from where it is. Neither form owns memory, so callers need no
// PropVariantClear().
PROPVARIANT positionOf(LONGLONG offset)
{
    PROPVARIANT position;
    PropVariantInit(&position);
    if (offset != PRESENTATION_CURRENT_POSITION) {
        position.vt = VT_I8;
        position.hVal.QuadPart = offset;
    }
    return position;
}

// Pointers to different interfaces of one COM object may differ, so only the IUnknown identities
// can be compared. Two nulls count as the same.
bool sameObject(IUnknown* a, IUnknown* b) { return identityOf(a) == identityOf(b); }

} // namespace

HRESULT SessionCore::create(std::shared_ptr<SessionCore>* core)
{
    ComPtr<IMFMediaEventQueue> events;
    ComPtr<IMFPresentationClock> clock;
    HRESULT hr = MFCreateEventQueue(&events);
    if (SUCCEEDED(hr))
        hr = MFCreatePresentationClock(&clock);
    if (FAILED(hr))
        return hr;
    // Built in two steps, since the runner needs a weak pointer to the core and that exists only
    // once a shared_ptr owns it; the constructor could not make it.
    auto made = std::make_shared<SessionCore>(std::move(events), std::move(clock));
    made->runner_ = Make<mf::ComObject<OpRunner>>(made);
    if (!made->runner_)
        return E_OUTOFMEMORY;
    *core = std::move(made);
    return S_OK;
}

SessionCore::SessionCore(ComPtr<IMFMediaEventQueue> events, ComPtr<IMFPresentationClock> clock)
    : events_(std::move(events)), clock_(std::move(clock))
{
}

// Tears down a session whose owner never called shutdown(); after an explicit one this returns at
// its first check.
SessionCore::~SessionCore() { shutdown(); }

// ---------------------------------------------------------------------------------------------
// Calls.

HRESULT SessionCore::setTopology(DWORD, IMFTopology* topology)
{
    if (!topology)
        return E_POINTER;
    {
        std::lock_guard lock(mutex_);
        if (shutdown_)
            return MF_E_SHUTDOWN;
        if (closed_ || closing_)
            return MF_E_INVALIDREQUEST;
        // With ops ahead of it the topology has to wait its turn. S_OK then means only "queued",
        // and the real outcome comes in MESessionTopologySet.
        if (busy_ || !ops_.empty()) {
            ops_.emplace_back(OpKind::SetTopology, ComPtr<IMFTopology>(topology));
            return S_OK;
        }
        if (state_ != State::Stopped)
            return MF_E_INVALIDREQUEST;
        // Claims the session just as the runner would: with busy_ set, calls arriving now queue
        // their ops without posting a runner, and executing_ with the thread id marks the op as in
        // progress.
        busy_ = true;
        executing_ = true;
        executingThread_ = std::this_thread::get_id();
    }
    const HRESULT hr = doSetTopology(topology);
    {
        std::lock_guard lock(mutex_);
        executing_ = false;
        idle_.notify_all();
    }
    // Ops queued while this thread was at work posted no runner because busy_ was set, so one has
    // to be posted for them here.
    opDone();
    return hr;
}

HRESULT SessionCore::clearTopologies() { return enqueue(Op(OpKind::ClearTopologies)); }

HRESULT SessionCore::start(const GUID* timeFormat, const PROPVARIANT* startPosition)
{
    // The arguments are checked before the session's state, so a shut-down session still says so.
    if (!startPosition)
        return E_POINTER;
    // Only the default time format, offsets in 100 ns units, is taken; a null pointer means the
    // same as GUID_NULL.
    if (timeFormat && *timeFormat != GUID_NULL)
        return E_INVALIDARG;
    Op op(OpKind::Start);
    // VT_I8 carries an explicit offset, VT_EMPTY leaves the op's default in place, and other types
    // are refused.
    if (startPosition->vt == VT_I8)
        op.startOffset = startPosition->hVal.QuadPart;
    else if (startPosition->vt != VT_EMPTY)
        return E_INVALIDARG;
    return enqueue(std::move(op));
}

HRESULT SessionCore::pause() { return enqueue(Op(OpKind::Pause)); }

HRESULT SessionCore::stop() { return enqueue(Op(OpKind::Stop)); }

HRESULT SessionCore::close() { return enqueue(Op(OpKind::Close)); }

HRESULT SessionCore::shutdown()
{
    std::shared_ptr<SessionPlan> plan;
    std::vector<ComPtr<SessionEventListener>> forgotten;
    bool running = false;
    bool clockStarted = false;
    {
        // A unique_lock, because the wait below must be able to let go of mutex_: the executing
        // thread needs it to clear executing_.
        std::unique_lock lock(mutex_);
        if (shutdown_)
            return MF_E_SHUTDOWN;
        // Set before the wait, so that no new op gets in and runOps() stops after the op it is
        // running, since it checks closed_ before taking another.
        shutdown_ = closed_ = closing_ = true;
        ops_.clear();
        // Reports from sources still starting are now ignored by sourceStartFinished().
        startWait_.active = false;
        detachAllLocked(true, &forgotten);
        waitIdleLocked(lock, true);
        // Taken after the wait, because the op waited for may be a SetTopology that installs a
        // plan in the meantime.
        plan = std::move(plan_);
        running = state_ != State::Stopped;
        clockStarted = clockStarted_;
        state_ = State::Stopped;
        clockStarted_ = false;
    }
    for (const ComPtr<SessionEventListener>& listener : forgotten)
        listener->forget();
    if (plan) {
        // Same order as stopRunning(): the sources stop producing before the clock stops, and only
        // then are sinks and sources shut down.
        if (running) {
            for (const SessionSource& source : plan->sources)
                source.source->Stop();
        }
        if (clockStarted)
            clock_->Stop();
        retirePlan(*plan, nullptr, true);
    }
    clock_->SetTimeSource(nullptr);
    // Last, as the queue refuses events from here on.
    events_->Shutdown();
    return S_OK;
}

HRESULT SessionCore::getCapabilities(DWORD* caps)
{
    if (!caps)
        return E_POINTER;
    std::lock_guard lock(mutex_);
    if (shutdown_)
        return MF_E_SHUTDOWN;
    *caps = MFSESSIONCAP_START | MFSESSIONCAP_PAUSE;
    return S_OK;
}

HRESULT SessionCore::getClock(IMFClock** clock)
{
    if (!clock)
        return E_POINTER;
    *clock = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (shutdown_)
            return MF_E_SHUTDOWN;
    }
    // Needs no lock: clock_ is set by the constructor and not replaced afterwards.
    return clock_.CopyTo(IID_IMFClock, reinterpret_cast<void**>(clock));
}

HRESULT SessionCore::getFullTopology(DWORD, TOPOID id, IMFTopology** topology)
{
    if (!topology)
        return E_POINTER;
    *topology = nullptr;
    ComPtr<IMFTopology> current;
    {
        std::lock_guard lock(mutex_);
        if (shutdown_)
            return MF_E_SHUTDOWN;
        if (!plan_)
            return MF_E_INVALIDREQUEST;
        // A reference of its own lets the topology be called after the lock is released, even if
        // the plan is replaced meanwhile.
        current = plan_->topology;
    }
    TOPOID currentId = 0;
    current->GetTopologyID(&currentId);
    // An id of 0 asks for the current topology whatever its id. With a current id of 7, both 0 and
    // 7 return it and 8 gives MF_E_NOT_FOUND.
    if (id != 0 && id != currentId)
        return MF_E_NOT_FOUND;
    *topology = current.Detach();
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Ops.

HRESULT SessionCore::enqueue(Op op)
{
    bool post = false;
    bool cancelStart = false;
    {
        std::lock_guard lock(mutex_);
        if (shutdown_)
            return MF_E_SHUTDOWN;
        // ClearTopologies after Close is accepted and refused in its event, as on the platform:
        // at once when closed, after MESessionClosed while the Close runs.
        if (op.kind == OpKind::ClearTopologies && closing_ && !closed_) {
            // No runner is posted: the Close that set closing_ is still queued or running, and
            // finishClose() counts these entries and answers each one.
            ops_.push_back(std::move(op));
            return S_OK;
        }
        if (op.kind == OpKind::ClearTopologies && closed_)
            post = true;
        else if (closed_ || closing_)
            return MF_E_INVALIDREQUEST;
    }
    if (post) {
        queueEvent(MESessionTopologiesCleared, MF_E_INVALIDREQUEST);
        return S_OK;
    }
    {
        // The lock was released in between, so the state is checked afresh before anything is
        // changed.
        std::lock_guard lock(mutex_);
        if (shutdown_)
            return MF_E_SHUTDOWN;
        if (closed_ || closing_)
            return MF_E_INVALIDREQUEST;
        // A Start still waiting for its sources gives way to a Stop or Close, so a source that never
        // reports MESourceStarted cannot hold the session.
        if ((op.kind == OpKind::Stop || op.kind == OpKind::Close) && startWait_.active) {
            // Whoever clears active takes over finishing the Start. Later reports from its sources
            // find it false and return, so MESessionStarted is not sent twice.
            startWait_.active = false;
            cancelStart = true;
        }
        if (op.kind == OpKind::Close)
            closing_ = true;
        // When busy_ is already set, the chain under way will reach this op; only an idle session
        // needs a new work item.
        ops_.push_back(std::move(op));
        if (!busy_)
            busy_ = post = true;
    }
    if (cancelStart) {
        // The waiting Start still gets its event, and before the event of the Stop or Close.
        // startFinished() then sets the queue moving again, as the last source would have done.
        queueEvent(MESessionStarted, MF_E_OPERATION_CANCELLED);
        startFinished();
    }
    if (!post)
        return S_OK;
    const HRESULT hr = postRunner();
    if (FAILED(hr)) {
        std::lock_guard lock(mutex_);
        busy_ = false;
        ops_.pop_back();
    }
    return hr;
}

HRESULT SessionCore::postRunner() { return MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, runner_.Get(), nullptr); }

// Runs ops until the queue is empty, the session is closed, or a Start has to wait for its
// sources. In the last case it returns with busy_ still set, and startFinished() resumes the queue
// through opDone().
void SessionCore::runOps()
{
    for (;;) {
        Op op;
        {
            std::lock_guard lock(mutex_);
            // Testing for an empty queue and clearing busy_ must happen under one lock. Otherwise
            // an op queued between the two would see busy_ set, post no runner and be stranded.
            if (closed_ || ops_.empty()) {
                busy_ = false;
                return;
            }
            op = std::move(ops_.front());
            ops_.pop_front();
            executing_ = true;
            executingThread_ = std::this_thread::get_id();
        }
        bool done = execute(op);
        bool cancelStart = false;
        {
            std::lock_guard lock(mutex_);
            executing_ = false;
            idle_.notify_all();
            // The sources may all have reported before execute() returned, on this thread or
            // another. startFinished() then left this flag rather than post a second runner, so
            // the loop goes on itself.
            if (!done && startDoneEarly_)
                done = true;
            // Cleared after every op, so that it cannot be taken for the completion of a later
            // Start.
            startDoneEarly_ = false;
            // A Stop or Close that came while this Start was being begun is not kept waiting.
            if (!done && startWait_.active && std::any_of(ops_.begin(), ops_.end(), [](const Op& queued) {
                    return queued.kind == OpKind::Stop || queued.kind == OpKind::Close;
                })) {
                // state_ stays Starting here. The queued Stop or Close therefore does not take the
                // session for stopped, and stopRunning() stops the sources already begun.
                startWait_.active = false;
                cancelStart = done = true;
            }
        }
        if (cancelStart)
            queueEvent(MESessionStarted, MF_E_OPERATION_CANCELLED);
        // The Start is still waiting for its sources: busy_ remains set, so new ops queue up
        // behind it.
        if (!done)
            return;
    }
}

// True when the op is finished and the next may run. Only a Start returns false, when its
// completion comes through startFinished().
bool SessionCore::execute(const Op& op)
{
    switch (op.kind) {
    case OpKind::SetTopology:
        // The result can be dropped, since doSetTopology() has put it in its event.
        doSetTopology(op.topology.Get());
        return true;
    case OpKind::ClearTopologies:
        queueEvent(MESessionTopologiesCleared, doClearTopologies());
        return true;
    case OpKind::Start:
        return doStart(op.startOffset);
    case OpKind::Pause:
        queueEvent(MESessionPaused, doPause());
        return true;
    case OpKind::Stop:
        queueEvent(MESessionStopped, stopRunning());
        return true;
    case OpKind::Close:
        stopRunning();
        finishClose();
        return true;
    }
    return true;
}

// Passes the queue on after an op that ended outside runOps(). The remaining ops go to a new work
// item instead of running on this thread, which may be the application's or one delivering a
// source's report.
void SessionCore::opDone()
{
    {
        std::lock_guard lock(mutex_);
        if (closed_ || ops_.empty()) {
            busy_ = false;
            return;
        }
    }
    if (FAILED(postRunner())) {
        std::lock_guard lock(mutex_);
        busy_ = false;
    }
}

void SessionCore::startFinished()
{
    {
        std::lock_guard lock(mutex_);
        if (executing_) {
            // The runner still inside this Start's execute() goes on with the next op.
            startDoneEarly_ = true;
            return;
        }
    }
    opDone();
}

// ---------------------------------------------------------------------------------------------
// Topologies.

HRESULT SessionCore::doSetTopology(IMFTopology* topology)
{
    HRESULT hr = S_OK;
    {
        // Checked again here, because a queued topology skipped the state check in setTopology()
        // and the session may have been started since.
        std::lock_guard lock(mutex_);
        if (state_ != State::Stopped)
            hr = MF_E_INVALIDREQUEST;
    }
    auto plan = std::make_shared<SessionPlan>();
    if (SUCCEEDED(hr))
        hr = resolveTopology(topology, plan.get());
    if (SUCCEEDED(hr))
        hr = installPlan(plan);
    // Sent on failure too, with the topology attached; the ready status follows only a success.
    queueEvent(MESessionTopologySet, hr, topology);
    if (SUCCEEDED(hr))
        queueTopologyReady(topology);
    return hr;
}

// Replaces the current plan in stages: detach the listeners, retire the old plan, put the new
// sinks on the clock, then attach and start the listeners. The old plan is gone before the new one
// is known to work, so a failure leaves the session without any topology.
HRESULT SessionCore::installPlan(const std::shared_ptr<SessionPlan>& plan)
{
    std::shared_ptr<SessionPlan> old;
    std::vector<ComPtr<SessionEventListener>> forgotten;
    {
        std::lock_guard lock(mutex_);
        old = std::move(plan_);
        detachAllLocked(false, &forgotten);
    }
    for (const ComPtr<SessionEventListener>& listener : forgotten)
        listener->forget();
    // Given the new plan, so that sources and sinks used by both are not shut down between the
    // two.
    if (old)
        retirePlan(*old, plan.get(), false);

    HRESULT hr = clock_->SetTimeSource(plan->timeSource.Get());
    // Each sink puts itself on the clock it is given (a second AddClockStateSink is refused).
    for (const SessionSink& sink : plan->sinks) {
        if (SUCCEEDED(hr))
            hr = sink.sink->SetPresentationClock(clock_.Get());
    }

    // Collected before the lock is taken, because listenerFor() locks mutex_ itself.
    std::vector<ComPtr<SessionEventListener>> sourceListeners;
    std::vector<ComPtr<SessionEventListener>> sinkListeners;
    for (const SessionSource& source : plan->sources)
        sourceListeners.push_back(listenerFor(ListenerKind::Source, source.source.Get()));
    for (const std::shared_ptr<SessionBranch>& branch : plan->branches)
        sinkListeners.push_back(listenerFor(ListenerKind::StreamSink, branch->streamSink.Get()));

    std::vector<ComPtr<SessionEventListener>> toListen;
    if (SUCCEEDED(hr)) {
        std::lock_guard lock(mutex_);
        plan_ = plan;
        for (std::size_t i = 0; i < sourceListeners.size(); ++i) {
            SessionEventListener& listener = *sourceListeners[i];
            listener.attached = true;
            // The index into plan->sources, which is also the order of startWait_.waiting.
            listener.source = i;
            listener.branch.reset();
        }
        for (std::size_t i = 0; i < sinkListeners.size(); ++i) {
            SessionEventListener& listener = *sinkListeners[i];
            listener.attached = true;
            listener.branch = plan->branches[i];
        }
        for (const ComPtr<SessionEventListener>& listener : listeners_) {
            // A listener carried over from the last plan may still be armed; it goes on with the
            // listen it has and must not begin a second one.
            if (listener->attached && !listener->armed) {
                listener->armed = true;
                toListen.push_back(listener);
            }
        }
    }
    for (const ComPtr<SessionEventListener>& listener : toListen) {
        // Called without the lock. One failure does not end the loop: the other listeners were
        // already marked armed, so each must either listen or have its mark taken back.
        const HRESULT began = listener->listen();
        if (FAILED(began)) {
            std::lock_guard lock(mutex_);
            listener->armed = false;
            if (SUCCEEDED(hr))
                hr = began;
        }
    }
    if (SUCCEEDED(hr))
        return S_OK;
    {
        // Undoes the installation: the plan is withdrawn, its listeners are detached, and its
        // sinks leave the clock.
        std::lock_guard lock(mutex_);
        plan_.reset();
        detachAllLocked(false, &forgotten);
    }
    for (const ComPtr<SessionEventListener>& listener : forgotten)
        listener->forget();
    retirePlan(*plan, nullptr, false);
    return hr;
}

// Takes a plan's sinks off the clock and shuts down what the plan says is to be shut down; what
// the next plan uses again is kept.
void SessionCore::retirePlan(const SessionPlan& plan, const SessionPlan* next, bool forShutdown)
{
    for (const SessionSink& sink : plan.sinks) {
        // Compared by identity, as the two plans may hold different interface pointers to one
        // object.
        const bool kept = next && std::any_of(next->sinks.begin(), next->sinks.end(), [&](const SessionSink& other) {
                              return sameObject(other.sink.Get(), sink.sink.Get());
                          });
        if (kept)
            continue;
        if (sink.stateSink)
            clock_->RemoveClockStateSink(sink.stateSink.Get());
        // Shutdown always shuts the sinks down; a topology change only when the node asks for it.
        if (forShutdown || sink.noShutdownOnRemove == false)
            sink.sink->Shutdown();
    }
    for (const SessionSource& source : plan.sources) {
        const bool kept =
            next && std::any_of(next->sources.begin(), next->sources.end(), [&](const SessionSource& other) {
                return sameObject(other.source.Get(), source.source.Get());
            });
        if (kept)
            continue;
        // The two tests differ for a flag that is neither true nor false: shutdown then shuts the
        // source down, while a topology change leaves it alone. An explicit true spares the source
        // in both cases.
        if (forShutdown ? source.noShutdownOnRemove != true : source.noShutdownOnRemove == false)
            source.source->Shutdown();
    }
}

HRESULT SessionCore::doClearTopologies()
{
    std::shared_ptr<SessionPlan> old;
    std::vector<ComPtr<SessionEventListener>> forgotten;
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::Stopped)
            return MF_E_INVALIDREQUEST;
        // Clearing a session that has no plan is not an error; it succeeds with nothing to retire.
        old = std::move(plan_);
        detachAllLocked(false, &forgotten);
    }
    for (const ComPtr<SessionEventListener>& listener : forgotten)
        listener->forget();
    if (old)
        retirePlan(*old, nullptr, false);
    // The time source belonged to the plan just retired, so the clock has to let go of it.
    clock_->SetTimeSource(nullptr);
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Start, pause, stop, close.

bool SessionCore::doStart(LONGLONG offset)
{
    // Begins the sources and returns false; the Start is completed later by the last call of
    // sourceStartFinished(). True means it was answered at once. S_FALSE serves only as an
    // internal mark for "already started", which is reported as S_OK.
    std::vector<SessionSource> sources;
    HRESULT refused = S_OK;
    {
        std::lock_guard lock(mutex_);
        if (!plan_)
            refused = MF_E_INVALIDREQUEST;
        else if (state_ == State::Started)
            refused = S_FALSE;
        else {
            // From pause the clock goes on where it stood; from stop "now" means the beginning.
            const LONGLONG clockOffset =
                offset == PRESENTATION_CURRENT_POSITION && state_ == State::Stopped ? 0 : offset;
            // Must come after clockOffset, which depends on the state being left.
            // PRESENTATION_CURRENT_POSITION becomes 0 from Stopped but is kept from Paused; an
            // offset of 50000000 is used as it is from both.
            state_ = State::Starting;
            for (const std::shared_ptr<SessionBranch>& branch : plan_->branches)
                branch->ended = false;
            sources = plan_->sources;
            // The wait is set up in full before the first source is started, because a source may
            // report while the loop below is still starting the others.
            startWait_.active = true;
            startWait_.waiting.assign(sources.size(), true);
            startWait_.status = S_OK;
            startWait_.clockOffset = clockOffset;
        }
    }
    if (refused != S_OK) {
        queueEvent(MESessionStarted, refused == S_FALSE ? S_OK : refused);
        return true;
    }
    // The sources get the caller's offset, not clockOffset: "now" reaches them as VT_EMPTY even
    // when the clock is to start at 0.
    PROPVARIANT position = positionOf(offset);
    for (std::size_t i = 0; i < sources.size(); ++i) {
        // A source that refuses will not report MESourceStarted, so its failure is reported in its
        // place; otherwise the wait would not end.
        const HRESULT hr = sources[i].source->Start(sources[i].descriptor.Get(), &GUID_NULL, &position);
        if (FAILED(hr))
            sourceStartFinished(i, hr);
    }
    return false;
}

void SessionCore::sourceStartFinished(std::size_t source, HRESULT status)
{
    HRESULT result = S_OK;
    LONGLONG clockOffset = 0;
    {
        std::lock_guard lock(mutex_);
        // Drops reports that are late, repeated or out of range, so that each Start is completed
        // at most once.
        if (!startWait_.active || source >= startWait_.waiting.size() || !startWait_.waiting[source])
            return;
        startWait_.waiting[source] = false;
        // The first failure is kept, but the rest are still waited for, so that completion finds
        // no source half started.
        if (FAILED(status) && SUCCEEDED(startWait_.status))
            startWait_.status = status;
        // Example with three sources reporting in the order 2, 0, 1: waiting goes to {1,1,0},
        // {0,1,0}, {0,0,0}, and only the third call gets past this line.
        if (std::find(startWait_.waiting.begin(), startWait_.waiting.end(), true) != startWait_.waiting.end())
            return;
        startWait_.active = false;
        result = startWait_.status;
        clockOffset = startWait_.clockOffset;
    }
    completeStart(result, clockOffset);
}

void SessionCore::completeStart(HRESULT status, LONGLONG clockOffset)
{
    // The clock, and with it the sinks, starts only after every source has. If either fails,
    // stopRunning() below takes the session back to Stopped, including the sources that did start.
    if (SUCCEEDED(status))
        status = clock_->Start(clockOffset);
    std::vector<Flush> flushes;
    if (SUCCEEDED(status)) {
        std::lock_guard lock(mutex_);
        state_ = State::Started;
        clockStarted_ = true;
        if (plan_) {
            for (const std::shared_ptr<SessionBranch>& branch : plan_->branches) {
                // Sample requests held back until the session runs are taken out under the lock,
                // and the streams are asked afterwards without it.
                if (branch->stream && branch->pendingRequests > 0) {
                    flushes.push_back({branch->stream, askedOfStream(*branch, branch->pendingRequests)});
                    branch->pendingRequests = 0;
                }
            }
        }
    } else {
        stopRunning();
    }
    for (const Flush& flush : flushes) {
        for (unsigned i = 0; i < flush.count; ++i)
            flush.stream->RequestSample(nullptr);
    }
    // Queued before startFinished(), so that this event precedes those of the next op.
    queueEvent(MESessionStarted, status);
    startFinished();
}

HRESULT SessionCore::doPause()
{
    std::vector<SessionSource> sources;
    {
        std::lock_guard lock(mutex_);
        // Pausing twice succeeds without touching the sources again.
        if (state_ == State::Paused)
            return S_OK;
        if (state_ != State::Started)
            return MF_E_INVALIDREQUEST;
        state_ = State::Paused;
        sources = plan_->sources;
    }
    HRESULT hr = S_OK;
    // A source that fails does not keep the others or the clock from pausing. The first failure is
    // returned, yet the session stays Paused.
    for (const SessionSource& source : sources) {
        const HRESULT paused = source.source->Pause();
        if (FAILED(paused) && SUCCEEDED(hr))
            hr = paused;
    }
    const HRESULT clockPaused = clock_->Pause();
    if (FAILED(clockPaused) && SUCCEEDED(hr))
        hr = clockPaused;
    return hr;
}

// Sources first, then the clock (the sinks' OnClockStop). Sample requests not yet passed on
// are dropped: the sinks ask again when they start.
HRESULT SessionCore::stopRunning()
{
    std::vector<SessionSource> sources;
    bool clockStarted = false;
    {
        std::lock_guard lock(mutex_);
        // A session already stopped gives S_OK, so Close and a failed Start can call this without
        // checking the state.
        if (state_ == State::Stopped)
            return S_OK;
        state_ = State::Stopped;
        // Kept apart from state_, since Starting does not tell whether the clock runs: it has not
        // been started when coming from Stopped, but has when coming from Paused.
        clockStarted = clockStarted_;
        clockStarted_ = false;
        if (plan_) {
            sources = plan_->sources;
            for (const std::shared_ptr<SessionBranch>& branch : plan_->branches) {
                branch->pendingRequests = 0;
                branch->wanted = 0;
                if (branch->tee)
                    branch->tee->requested = 0;
            }
        }
    }
    HRESULT hr = S_OK;
    for (const SessionSource& source : sources) {
        const HRESULT stopped = source.source->Stop();
        if (FAILED(stopped) && SUCCEEDED(hr))
            hr = stopped;
    }
    if (clockStarted)
        clock_->Stop();
    return hr;
}

void SessionCore::finishClose()
{
    std::vector<ComPtr<SessionEventListener>> forgotten;
    std::size_t refusedClears = 0;
    {
        std::unique_lock lock(mutex_);
        // Ends the loop in runOps() and makes further calls fail. The plan stays in place: its
        // sources and sinks are stopped by now, but only shutdown() retires them.
        closed_ = true;
        // Counted before the queue is cleared. With two ClearTopologies waiting, MESessionClosed
        // is followed by two refusals; other ops still queued are dropped without an event.
        refusedClears = static_cast<std::size_t>(std::count_if(
            ops_.begin(), ops_.end(), [](const Op& queued) { return queued.kind == OpKind::ClearTopologies; }));
        ops_.clear();
        detachAllLocked(true, &forgotten);
        waitIdleLocked(lock, false);
    }
    for (const ComPtr<SessionEventListener>& listener : forgotten)
        listener->forget();
    queueEvent(MESessionClosed, S_OK);
    for (std::size_t i = 0; i < refusedClears; ++i)
        queueEvent(MESessionTopologiesCleared, MF_E_INVALIDREQUEST);
}

// ---------------------------------------------------------------------------------------------
// Helpers.

void SessionCore::detachAllLocked(bool forgetAll, std::vector<ComPtr<SessionEventListener>>* forgotten)
{
    // Needs mutex_ held. Listeners in forgotten are only handed over: the caller calls forget() on
    // them after unlocking. Without forgetAll, armed ones stay in listeners_, where listenerFor()
    // can find them for the next plan.
    std::vector<ComPtr<SessionEventListener>> kept;
    for (ComPtr<SessionEventListener>& listener : listeners_) {
        listener->attached = false;
        listener->branch.reset();
        if (forgetAll || !listener->armed)
            forgotten->push_back(std::move(listener));
        else
            kept.push_back(std::move(listener));
    }
    listeners_.swap(kept);
}

ComPtr<SessionEventListener> SessionCore::listenerFor(ListenerKind kind, IMFMediaEventGenerator* generator)
{
    ComPtr<IUnknown> identity = identityOf(generator);
    {
        std::lock_guard lock(mutex_);
        for (const ComPtr<SessionEventListener>& listener : listeners_) {
            // The kind counts as well as the object, so one object in both roles gets a listener
            // for each.
            if (listener->identity == identity.Get() && listener->kind == kind)
                return listener;
        }
    }
    ComPtr<SessionEventListener> made = Make<mf::ComObject<SessionEventListener>>(
        weak_from_this(), kind, ComPtr<IMFMediaEventGenerator>(generator), identity.Get());
    if (!made)
        throw std::bad_alloc(); // as every other allocation on this path fails
    std::lock_guard lock(mutex_);
    listeners_.push_back(made);
    return made;
}

// The queue's answer is not looked at, so an event that comes after shutdown() is lost without a
// trace.
void SessionCore::queueEvent(MediaEventType type, HRESULT status, IUnknown* value)
{
    if (value)
        events_->QueueEventParamUnk(type, GUID_NULL, status, value);
    else
        events_->QueueEventParamVar(type, GUID_NULL, status, nullptr);
}

void SessionCore::queueTopologyReady(IMFTopology* topology)
{
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_UNKNOWN;
    // Borrowed from the caller without AddRef(), so value must not be cleared: PropVariantClear()
    // would release a reference this function does not own.
    value.punkVal = topology;
    ComPtr<IMFMediaEvent> event;
    // The status travels as an attribute, which the queueEvent() helper cannot set, so the event
    // is built by hand. If that fails, no event is sent and the topology stays set.
    if (SUCCEEDED(MFCreateMediaEvent(MESessionTopologyStatus, GUID_NULL, S_OK, &value, &event)) &&
        SUCCEEDED(event->SetUINT32(MF_EVENT_TOPOLOGY_STATUS, MF_TOPOSTATUS_READY)))
        events_->QueueEvent(event.Get());
}

} // namespace wincompat::pipeline
