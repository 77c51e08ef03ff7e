// LiveSinkCycle: the machinery of a live sink's output cycle, which runs on the sink's own serial
// work queue. The concrete sink supplies the cycle's driver (run: prepare a frame, dispatch it,
// arrange what comes next); the helper gets it run, one run at a time, never on the caller's
// thread:
//   requestRun()         a run as soon as the queue gets to it (after a completed frame);
//   postStart(sys, off)  the same, for a clock start: the start is kept for the driver to map
//                        (pendingStart, then startMapped), so the clock's thread never runs the
//                        cycle and a run already on the queue and the start's never dispatch one
//                        frame twice;
//   waitForFrameEvent()  one run when the output's frame event is signalled, backed by a timer: a
//                        wait that lasts the watchdog's time (a second, or two frame periods when
//                        they are longer; a tick every half of it, one tick out at a time) is
//                        ended by a run that says so (Wake::Watchdog), so an output that stops
//                        signalling is noticed; an output without a frame event is waited for one
//                        frame period;
//   scheduleRetry(ms)    one run after ms milliseconds.
// At most one wait or retry is pending at a time (another is not armed while one is); posted runs
// are not counted against it. Every run is made only while the sink's clock is running and the
// sink is not shut down (run-if-running). cancel() (the sink's Shutdown) cancels the pending wait
// or retry.
//
// Its queue holds `slots` items without allocating (MFMessageQueue): a cycle keeps within a
// posted run, a start, and a wait with its timer.
//
// Locks: the sink's critSec guards the pending items, the wake and the start; the helper takes it
// around them only, and calls the driver with it released. The queue's own lock is taken inside.
// Threads: every method may be called from any thread; the driver runs on the queue.
#pragma once

#include "multimedia/AsyncCallbackFn.h"
#include "multimedia/MFMessageQueue.h"

#include <wincompat/MFAsync.h>

#include <functional>

class BaseLiveSink;

class LiveSinkCycle {
public:
    // What started the run now going.
    enum class Wake { Posted, FrameEvent, Watchdog, Timer };

    // The callbacks count on the sink's IMFMediaSink face, so a queued item keeps it alive.
    // framePeriod: 100 ns. Throws ComException when the queue cannot be made.
    LiveSinkCycle(BaseLiveSink* sink, std::function<HRESULT()> run, LONGLONG framePeriod, DWORD slots = 8);
    LiveSinkCycle(const LiveSinkCycle&) = delete;
    LiveSinkCycle& operator=(const LiveSinkCycle&) = delete;
    ~LiveSinkCycle();

    // The output's frame period, 100 ns, for the timers; set before the first wait.
    void setFramePeriod(LONGLONG framePeriod);
    // The output's frame event (the helper does not own it); without one, waits are timers.
    void setFrameEvent(HANDLE event);
    bool hasFrameEvent() const;

    HRESULT requestRun();
    HRESULT postStart(LONGLONG systemTime, LONGLONG clockStartOffset);
    // The start posted last and not yet mapped; with critSec held.
    bool pendingStart(LONGLONG* systemTime, LONGLONG* clockStartOffset) const;
    void startMapped();
    // 1 when a wait or retry is pending already (nothing armed), MF_E_SHUTDOWN after Shutdown.
    HRESULT waitForFrameEvent();
    HRESULT scheduleRetry(INT64 milliseconds);
    // What started this run; the next run is Posted unless a wait or timer wakes it.
    Wake takeWake();
    void cancel();

    bool hasPendingItem() const;
    bool waitsForFrameEvent() const;
    INT64 watchdogMilliseconds() const;
    vorn::MFMessageQueue& queue() { return queue_; }

private:
    HRESULT wake(Wake why);
    // With critSec held: schedules the watchdog's tick unless one is out.
    HRESULT armWatchdog();
    HRESULT onWatchdog();
    HRESULT runIfRunning();
    // With critSec held: the pending items' keys, cleared.
    void takePending(MFWORKITEM_KEY* item, MFWORKITEM_KEY* watchdog);

    BaseLiveSink* const sink_;
    const std::function<HRESULT()> run_;
    // Guarded by the sink's critSec.
    LONGLONG framePeriod_;
    HANDLE frameEvent_ = nullptr;
    MFWORKITEM_KEY pendingItem_ = 0;     // the wait on the frame event, or the timer
    MFWORKITEM_KEY pendingWatchdog_ = 0; // the watchdog's tick
    bool pendingIsEvent_ = false;
    ULONGLONG waitCount_ = 0;   // waits on the frame event armed so far
    ULONGLONG waitsAtTick_ = 0; // that count when the tick out now was armed
    Wake wake_ = Wake::Posted;
    bool startPending_ = false;
    LONGLONG startSystemTime_ = 0;
    LONGLONG startOffset_ = 0;

    vorn::MFMessageQueue queue_;
    vorn::AsyncCallbackFn runCallback_;
    vorn::AsyncCallbackFn eventCallback_;
    vorn::AsyncCallbackFn watchdogCallback_;
    vorn::AsyncCallbackFn timerCallback_;
};
