#include "multimedia/LiveSinkCycle.h"

#include "multimedia/BaseLiveSink.h"
#include "multimedia/HnsTime.h"

#include <algorithm>
#include <utility>

namespace {

bool hasHandle(HANDLE h) { return h && h != INVALID_HANDLE_VALUE; }

IUnknown* ownerOf(BaseLiveSink* sink) { return static_cast<IMFMediaSink*>(sink); }

} // namespace

LiveSinkCycle::LiveSinkCycle(BaseLiveSink* sink, std::function<HRESULT()> run, LONGLONG framePeriod, DWORD slots)
    : sink_(sink),
      run_(std::move(run)),
      framePeriod_(framePeriod),
      queue_(vorn::MFMessageQueue::PrivateSerial, slots),
      runCallback_(ownerOf(sink), [this](IMFAsyncResult*) { return runIfRunning(); }, queue_.getQueueId()),
      eventCallback_(ownerOf(sink), [this](IMFAsyncResult*) { return wake(Wake::FrameEvent); }, queue_.getQueueId()),
      watchdogCallback_(ownerOf(sink), [this](IMFAsyncResult*) { return onWatchdog(); }, queue_.getQueueId()),
      timerCallback_(ownerOf(sink), [this](IMFAsyncResult*) { return wake(Wake::Timer); }, queue_.getQueueId())
{
}

LiveSinkCycle::~LiveSinkCycle() { cancel(); }

void LiveSinkCycle::setFramePeriod(LONGLONG framePeriod)
{
    AutoLock lock(sink_->critSec());
    framePeriod_ = framePeriod;
}

void LiveSinkCycle::setFrameEvent(HANDLE event)
{
    AutoLock lock(sink_->critSec());
    frameEvent_ = hasHandle(event) ? event : nullptr;
}

bool LiveSinkCycle::hasFrameEvent() const
{
    AutoLock lock(sink_->critSec());
    return frameEvent_ != nullptr;
}

HRESULT LiveSinkCycle::requestRun()
{
    const HRESULT hr = queue_.push(&runCallback_);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT LiveSinkCycle::postStart(LONGLONG systemTime, LONGLONG clockStartOffset)
{
    {
        AutoLock lock(sink_->critSec());
        startPending_ = true;
        startSystemTime_ = systemTime;
        startOffset_ = clockStartOffset;
    }
    return requestRun();
}

bool LiveSinkCycle::pendingStart(LONGLONG* systemTime, LONGLONG* clockStartOffset) const
{
    AutoLock lock(sink_->critSec());
    if (!startPending_)
        return false;
    *systemTime = startSystemTime_;
    *clockStartOffset = startOffset_;
    return true;
}

void LiveSinkCycle::startMapped()
{
    AutoLock lock(sink_->critSec());
    startPending_ = false;
}

INT64 LiveSinkCycle::watchdogMilliseconds() const
{
    AutoLock lock(sink_->critSec());
    return std::max<INT64>(1000, 2 * framePeriod_ / HnsTime::perMillisecond);
}

HRESULT LiveSinkCycle::waitForFrameEvent()
{
    AutoLock lock(sink_->critSec());
    if (sink_->isShutdown())
        return MF_E_SHUTDOWN;
    if (pendingItem_)
        return 1;
    if (!frameEvent_) { // no frame event: one frame period on a timer
        pendingIsEvent_ = false;
        return queue_.schedule(&timerCallback_, std::max<INT64>(1, framePeriod_ / HnsTime::perMillisecond),
                               &pendingItem_);
    }
    const HRESULT hr = queue_.wait(frameEvent_, &eventCallback_, &pendingItem_);
    if (FAILED(hr))
        return hr;
    pendingIsEvent_ = true;
    ++waitCount_;
    return armWatchdog();
}

HRESULT LiveSinkCycle::armWatchdog()
{
    // An output that stops signalling (its board is gone or stalled) would leave the cycle waiting
    // without a word: a timer ticks beside the waits, every half of the watchdog's time, and a
    // wait that spans a whole tick runs the cycle. One tick is out at a time, never cancelled but
    // by cancel(), so the waits of a running output arm no timer of their own.
    if (pendingWatchdog_)
        return S_OK;
    waitsAtTick_ = waitCount_;
    const HRESULT hr = queue_.schedule(&watchdogCallback_, watchdogMilliseconds() / 2, &pendingWatchdog_);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT LiveSinkCycle::onWatchdog()
{
    MFWORKITEM_KEY wait = 0;
    {
        AutoLock lock(sink_->critSec());
        pendingWatchdog_ = 0;
        if (!pendingItem_ || !pendingIsEvent_)
            return S_OK; // not waiting on the frame event: the next wait arms the tick again
        if (waitCount_ != waitsAtTick_)
            return armWatchdog(); // the event came since the last tick; this wait is new
        wait = std::exchange(pendingItem_, 0);
        pendingIsEvent_ = false;
        wake_ = Wake::Watchdog;
    }
    MFCancelWorkItem(wait);
    return runIfRunning();
}

HRESULT LiveSinkCycle::scheduleRetry(INT64 milliseconds)
{
    AutoLock lock(sink_->critSec());
    if (sink_->isShutdown())
        return MF_E_SHUTDOWN;
    if (pendingItem_)
        return 1;
    pendingIsEvent_ = false;
    return queue_.schedule(&timerCallback_, milliseconds, &pendingItem_);
}

LiveSinkCycle::Wake LiveSinkCycle::takeWake()
{
    AutoLock lock(sink_->critSec());
    return std::exchange(wake_, Wake::Posted);
}

void LiveSinkCycle::takePending(MFWORKITEM_KEY* item, MFWORKITEM_KEY* watchdog)
{
    *item = std::exchange(pendingItem_, 0);
    *watchdog = std::exchange(pendingWatchdog_, 0);
    pendingIsEvent_ = false;
}

void LiveSinkCycle::cancel()
{
    MFWORKITEM_KEY item = 0, watchdog = 0;
    {
        AutoLock lock(sink_->critSec());
        takePending(&item, &watchdog);
    }
    // Cancelled without critSec: an item's release of the sink may be its last but one.
    if (item)
        MFCancelWorkItem(item);
    if (watchdog)
        MFCancelWorkItem(watchdog);
}

HRESULT LiveSinkCycle::wake(Wake why)
{
    {
        AutoLock lock(sink_->critSec());
        pendingItem_ = 0; // the item that ran is spent
        pendingIsEvent_ = false;
        wake_ = why;
    }
    return runIfRunning();
}

HRESULT LiveSinkCycle::runIfRunning()
{
    {
        AutoLock lock(sink_->critSec());
        if (sink_->isShutdown() || sink_->getClockState() != MFCLOCK_STATE_RUNNING)
            return 1;
    }
    run_();
    return 0;
}

bool LiveSinkCycle::hasPendingItem() const
{
    AutoLock lock(sink_->critSec());
    return pendingItem_ != 0;
}

bool LiveSinkCycle::waitsForFrameEvent() const
{
    AutoLock lock(sink_->critSec());
    return pendingItem_ != 0 && pendingIsEvent_;
}
