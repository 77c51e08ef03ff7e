#include "FDSinkMF.h"

#include "FDOutputLedger.h"
#include "FDSinkAudioStream.h"
#include "FDSinkVideoStream.h"
#include "framework/Logging.h"

#include <multimedia/ComException.h>
#include <multimedia/HnsTime.h>
#include <wincompat/Kernel.h>

#include <cmath>
#include <cstdlib>
#include <utility>

namespace {

constexpr LONGLONG kSecond = HnsTime::perSecond;

bool hasHandle(HANDLE h) { return h && h != INVALID_HANDLE_VALUE; }

} // namespace

FDSinkMF::FDSinkMF(PtrGuard<IFDVideoOut>* output, PtrGuard<IFDBoard>* board, bool video, bool audio)
    : BaseLiveSink(MEDIASINK_FIXED_STREAMS),
      output_(output),
      board_(board),
      boardToSystem_(HnsTime::systemTime(), HnsTime::QPCTime()),
      boardToPresentation_(HnsTime::QPCTime(), 0),
      cycle_(this, [this] { return ProcessOutput(); }, 0)
{
    if (!output_ || !board_)
        throw ComException(E_POINTER, "Null pointer");
    {
        GuardedCall<IFDVideoOut> out(output_.Get());
        if (!out.get())
            throw ComException(E_POINTER, "Null pointer");
        HRESULT hr = out->GetVideoFormat(&videoFormat_);
        if (SUCCEEDED(hr))
            hr = out->GetAudioFormat(&audioFormat_);
        if (FAILED(hr))
            throw ComException(hr, "Error");
    }
    // Every frame time divides by the rate.
    if (!(videoFormat_.frameRate > 0 && std::isfinite(videoFormat_.frameRate)))
        throw ComException(E_UNEXPECTED, "The output reports no video frame rate");
    audioSamples_ = std::make_unique<SampleCountSequence>(audioFormat_.frameRate, audioFormat_.sampleRate);
    cycle_.setFramePeriod(nominalFrameDuration());

    if (video) {
        videoStream_ = std::make_shared<FDSinkVideoStream>(0, this);
        const HRESULT hr = addStream(videoStream_);
        if (FAILED(hr))
            throw ComException(hr, "Error");
    }
    if (audio) {
        audioStream_ = std::make_shared<FDSinkAudioStream>(1, this);
        const HRESULT hr = addStream(audioStream_);
        if (FAILED(hr))
            throw ComException(hr, "Error");
    }

    GuardedCall<IFDBoard> b(board_.Get());
    if (b.get()) {
        BSTR name = nullptr;
        const HRESULT hr = b->GetFrameEventName(&name);
        if (FAILED(hr)) {
            SysFreeString(name);
            throw ComException(hr, "Error");
        }
        frameEvent_ = OpenEventW(SYNCHRONIZE, TRUE, reinterpret_cast<LPCWSTR>(name));
        SysFreeString(name);
        if (!frameEvent_) // no such event: the cycle waits a frame period on a timer instead
            frameEvent_ = INVALID_HANDLE_VALUE;
        cycle_.setFrameEvent(frameEvent_);
    }
}

FDSinkMF::~FDSinkMF()
{
    if (hasHandle(frameEvent_)) {
        PulseEvent(frameEvent_);
        cycle_.setFrameEvent(nullptr);
        CloseHandle(frameEvent_);
        frameEvent_ = INVALID_HANDLE_VALUE;
    }
    cycle_.cancel();
    BaseLiveSink::Shutdown();
}

HRESULT FDSinkMF::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IMFMediaSink)
        return GetInterface(static_cast<IMFMediaSink*>(this), ppv);
    if (riid == IID_IMFClockStateSink)
        return GetInterface(static_cast<IMFClockStateSink*>(this), ppv);
    return BaseLiveSink::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT FDSinkMF::Shutdown()
{
    // The caller holds a reference, so an item's release of the sink is not the last.
    cycle_.cancel();
    return BaseLiveSink::Shutdown();
}

HRESULT FDSinkMF::readCounters(Counters* c) const
{
    GuardedCall<IFDVideoOut> out(output_.Get());
    if (!out.get())
        return E_POINTER;
    const HRESULT hr = out->GetFrameCounters(nullptr, &c->ringDepth, &c->latestFrame, &c->latestTime);
    c->readAt = HnsTime::QPCTime();
    return hr;
}

void FDSinkMF::tieClocks(LONGLONG boardTime, LONGLONG readAt)
{
    if (!boardPaired_) { // the first: the wall-clock assumption is dropped
        boardToSystem_ = ClockConverter(boardTime, readAt);
        boardPaired_ = true;
        windowStart_ = boardTime;
        return;
    }
    // A read comes some time after its frame's event; of the reads of one spacing of the map, the
    // one that came soonest after its frame is the truest, and only that one is kept.
    const LONGLONG delay = readAt - boardToSystem_.getCorrelatedTime(boardTime);
    if (!haveBest_ || delay < bestDelay_) {
        best_ = {boardTime, readAt};
        bestDelay_ = delay;
        haveBest_ = true;
    }
    if (boardTime - windowStart_ >= ClockConverter::pairSpacing) {
        boardToSystem_.addReferenceData(best_.first, best_.second);
        windowStart_ = boardTime;
        haveBest_ = false;
    }
}

LONGLONG FDSinkMF::presentationOf(LONGLONG boardTime) const
{
    return boardToPresentation_.getCorrelatedTime(boardToSystem_.getCorrelatedTime(boardTime));
}

UINT64 FDSinkMF::framesAhead(const Counters& c) const
{
    const auto ahead = static_cast<INT64>(lastCompletedFrame_ - c.latestFrame);
    if (ahead <= 0)
        return 0;
    return std::min<UINT64>(static_cast<UINT64>(ahead), c.ringDepth);
}

void FDSinkMF::rebaseIfBack(const Counters& c)
{
    // More frames queued than the board can hold ahead: its counter went back (it was set, or the
    // board restarted). Within that reach the cycle waits until the counter passes the frames
    // queued again; beyond it, it goes on from the board's frame, or it would wait for good.
    const UINT64 reach = std::max<UINT64>(c.ringDepth, aheadLimit);
    if (lastCompletedFrame_ <= c.latestFrame + reach)
        return;
    qCInfo(lcTovrinSink, "FD frame counter went back from %llu to %llu: going on at %llu",
           static_cast<unsigned long long>(lastCompletedFrame_), static_cast<unsigned long long>(c.latestFrame),
           static_cast<unsigned long long>(c.latestFrame + 1));
    lastCompletedFrame_ = c.latestFrame;
    currentFrame_ = c.latestFrame;
    starting_ = true; // the frames from here take their times afresh
    if (ledger_)
        ledger_->noteFrame(c.latestFrame);
}

LONGLONG FDSinkMF::frameTime(const Counters& c, UINT64 frame) const
{
    const double frames = static_cast<double>(frame) - static_cast<double>(c.latestFrame);
    const double t = static_cast<double>(c.latestTime) + frames * (static_cast<double>(kSecond) / videoFormat_.frameRate);
    return static_cast<LONGLONG>(static_cast<UINT64>(t));
}

LONGLONG FDSinkMF::nominalFrameDuration() const
{
    return static_cast<LONGLONG>(static_cast<double>(kSecond) / videoFormat_.frameRate);
}

HRESULT FDSinkMF::ProcessFrame()
{
    HRESULT hr = mapStart();
    Counters c;
    if (SUCCEEDED(hr))
        hr = readCounters(&c);
    if (FAILED(hr)) {
        // Said here: the board's own result may be E_FAIL, the cycle's normal wait.
        reportFailure("Reading the output's frame counters", hr);
        return hr;
    }

    UINT32 count = 0;
    {
        AutoLock lock(critSec());
        rebaseIfBack(c);
        const std::size_t newest = (frameClockFirst_ + frameClockCount_ + frameClockLimit - 1) % frameClockLimit;
        if (frameClockCount_ == 0 || frameClock_[newest].first != c.latestFrame) {
            if (frameClockCount_ == frameClockLimit) {
                frameClockFirst_ = (frameClockFirst_ + 1) % frameClockLimit;
                --frameClockCount_;
            }
            frameClock_[(frameClockFirst_ + frameClockCount_) % frameClockLimit] = {c.latestFrame, c.latestTime};
            ++frameClockCount_;
        }
        // A board frame first seen on its frame event ties the board's clock to the system's, to
        // within the wake-up's delay: the map follows a board whose clock runs apart.
        const bool onEvent = std::exchange(eventWake_, false);
        // The frame event stayed away for the watchdog's time and the board's frame stood still:
        // the board is stalled (one that went away fails its read, said above).
        const bool stalled = std::exchange(watchdogWake_, false) && c.latestFrame == observedFrame_;
        if (c.latestFrame != observedFrame_) {
            observedFrame_ = c.latestFrame;
            if (onEvent) {
                const bool first = !boardPaired_;
                // The frame after the one prepared last, and the presentation time the map so far gave it.
                const LONGLONG after = frameTime(c, currentFrame_ + 1);
                const LONGLONG kept = currentFrame_ != 0 && !starting_ ? nextPresentationTime_ : presentationOf(after);
                tieClocks(static_cast<LONGLONG>(c.latestTime), c.readAt);
                // The first tie replaces the start's guess at the board's clock (the wall clock, or the
                // read of the frame the board was on, whatever its age): the frames go on from their
                // presentation times without a gap or an overlap, and only the system time at which they
                // go to air, which the presentation clock follows, moves.
                if (first) {
                    nextSystemTime_ = boardToSystem_.getCorrelatedTime(after);
                    boardToPresentation_ = ClockConverter(nextSystemTime_, kept);
                }
            }
        }
        const UINT64 ahead = framesAhead(c);
        const UINT64 next = std::max(c.latestFrame + 1, lastCompletedFrame_ + 1);
        if (ahead >= aheadLimit || next - c.latestFrame >= aheadLimit) {
            stalled_ = stalled;
            return E_FAIL;
        }
        if (ahead > 0 && next == currentFrame_ && !starting_)
            return S_OK; // that frame is still being filled
        // The first frame after a start follows no frame of this run: its distance from the last
        // one prepared (or from 0) is no jump of the board's counter. A board that jumps on every
        // frame gets a line a second.
        if (next - currentFrame_ > 1 && !starting_ && jumps_.admit(FailureLog::Clock::now(), nullptr))
            qCInfo(lcTovrinSink, "FD frame number diff = %lld", static_cast<long long>(next - currentFrame_));
        currentFrame_ = next;
        // The board has caught up, or a start mapped the clocks anew: frames prepared ahead
        // before a stop do not carry the old presentation's times into the new one.
        if (ahead == 0 || starting_) {
            nextPresentationTime_ = presentationOf(frameTime(c, currentFrame_));
            nextSystemTime_ = boardToSystem_.getCorrelatedTime(frameTime(c, currentFrame_));
        }
        starting_ = false;
        LONGLONG following = presentationOf(frameTime(c, currentFrame_ + 1));
        frameDuration_ = following - nextPresentationTime_;
        if (frameDuration_ <= 0) {
            // The map stepped back under frames prepared ahead (the board's clock was set, or its
            // tie to the system's moved): presentation times still only go forward.
            frameDuration_ = nominalFrameDuration();
            following = nextPresentationTime_ + frameDuration_;
        }
        if (audioStream_) {
            // One count per frame: a frame tried again (nothing was due yet) keeps its count, so
            // the cadence follows the frames that go out.
            if (countedFrame_ != currentFrame_) {
                countedFrame_ = currentFrame_;
                frameSamples_ = audioSamples_->next();
            }
            count = frameSamples_;
        }
        setCorelatedTime(nextPresentationTime_, nextSystemTime_);
        nextPresentationTime_ = following;
        nextSystemTime_ = boardToSystem_.getCorrelatedTime(frameTime(c, currentFrame_ + 1));
    }
    if (audioStream_)
        audioStream_->SetDesiredAudioSamples(count);
    return S_OK;
}

HRESULT FDSinkMF::ProcessOutput()
{
    const LiveSinkCycle::Wake wake = cycle_.takeWake();
    {
        AutoLock lock(critSec());
        eventWake_ = wake == LiveSinkCycle::Wake::FrameEvent;
        watchdogWake_ = wake == LiveSinkCycle::Wake::Watchdog;
    }
    const HRESULT step = ProcessFrame();
    if (FAILED(step)) { // no room on the board yet, or its counters cannot be read
        bool stalled = false;
        {
            AutoLock lock(critSec());
            stalled = std::exchange(stalled_, false);
        }
        if (stalled)
            reportFailure("Waiting for the output's next frame", HRESULT_FROM_WIN32(ERROR_TIMEOUT));
        cycle_.waitForFrameEvent();
        return S_OK;
    }
    const HRESULT hr = DispatchSamples();
    bool refused = false;
    {
        AutoLock lock(critSec());
        refused = std::exchange(allocationRefused_, false);
    }
    if (refused) {
        // The output refused the frame, whatever its result (E_PENDING, MF_E_INVALIDREQUEST and
        // MF_E_SHUTDOWN included): said, and tried again on the board's next frame.
        reportFailure("Allocating the output frame", hr);
        cycle_.waitForFrameEvent();
    } else if (hr == E_PENDING) { // nothing is due yet
        cycle_.scheduleRetry(retryMilliseconds);
    } else if (FAILED(hr)) { // the sink is shut down or its clock no longer runs
        cycle_.waitForFrameEvent();
    }
    return S_OK;
}

void FDSinkMF::reportFailure(const char* what, HRESULT hr)
{
    int heldBack = 0;
    bool log = false;
    bool tell = false;
    {
        AutoLock lock(critSec());
        log = failures_.admit(FailureLog::Clock::now(), &heldBack);
        frameFaulted_ = true;
        if (reportedWhat_ != what || reportedResult_ != hr) {
            reportedWhat_ = what;
            reportedResult_ = hr;
            tell = true;
        }
    }
    if (!log && !tell)
        return;
    const QString text =
        QStringLiteral("%1 failed: 0x%2").arg(QLatin1String(what)).arg(static_cast<quint32>(hr), 8, 16, QLatin1Char('0'));
    if (log) {
        if (heldBack > 0)
            qCWarning(lcTovrinSink).noquote() << text + QStringLiteral(" (%1 more failures since the last report)").arg(heldBack);
        else
            qCWarning(lcTovrinSink).noquote() << text;
    }
    if (tell) {
        std::lock_guard lock(handlerMutex_);
        if (handler_)
            handler_(outputName_.isEmpty() ? text : outputName_ + QStringLiteral(": ") + text);
    }
}

void FDSinkMF::setOutput(const QString& name, std::shared_ptr<FDOutputLedger> ledger)
{
    {
        std::lock_guard lock(handlerMutex_);
        outputName_ = name;
    }
    AutoLock lock(critSec());
    ledger_ = std::move(ledger);
    if (ledger_) // after the frames earlier sinks queued there
        lastCompletedFrame_ = std::max(lastCompletedFrame_, ledger_->lastFrame());
}

void FDSinkMF::setFailureHandler(FailureHandler handler)
{
    std::lock_guard lock(handlerMutex_);
    handler_ = std::move(handler);
}

HRESULT FDSinkMF::RequestProcessing() { return cycle_.requestRun(); }

HRESULT FDSinkMF::AllocateFrame()
{
    double ratio = 0;
    UINT64 frame = 0;
    {
        AutoLock lock(critSec());
        ratio = static_cast<double>(aspectWidth_) / static_cast<double>(aspectHeight_);
        frame = currentFrame_;
        frameFaulted_ = false;
    }
    HRESULT hr = E_POINTER;
    {
        GuardedCall<IFDVideoOut> out(output_.Get());
        if (out.get())
            hr = out->AllocateFrame(frame, ratio > 1.3333333333333333 ? TRUE : FALSE);
    }
    if (FAILED(hr)) {
        AutoLock lock(critSec());
        allocationRefused_ = true;
        return hr;
    }
    // Queued on the output from now on: a later sink there starts after it.
    if (ledger_)
        ledger_->noteFrame(frame);
    qCDebug(lcTovrinSink, "FD frame allocated: %lld", static_cast<long long>(frame));
    return S_OK;
}

HRESULT FDSinkMF::CompleteFrame()
{
    HRESULT hr = S_OK;
    {
        GuardedCall<IFDVideoOut> out(output_.Get());
        if (!out.get())
            return E_POINTER;
        hr = out->CompleteFrame();
    }
    // The board has the frame or not; the cycle goes on with the next one either way.
    if (FAILED(hr))
        reportFailure("Completing the output frame", hr);
    UINT64 frame = 0;
    {
        AutoLock lock(critSec());
        frame = currentFrame_;
        // A whole frame went out after a failure was told: the fault has cleared. Told before
        // the frame counts as completed, so that whoever sees it completed has heard.
        if (SUCCEEDED(hr) && !frameFaulted_ && reportedWhat_) {
            reportedWhat_ = nullptr;
            reportedResult_ = S_OK;
            std::lock_guard hold(handlerMutex_);
            if (handler_)
                handler_(QString());
        }
        lastCompletedFrame_ = currentFrame_;
    }
    qCDebug(lcTovrinSink, "FD frame completed: %lld", static_cast<long long>(frame));
    RequestProcessing();
    return S_OK;
}

bool FDSinkMF::HasQueuedFrames()
{
    Counters c;
    if (FAILED(readCounters(&c)))
        return false;
    AutoLock lock(critSec());
    return framesAhead(c) > 0;
}

LONGLONG FDSinkMF::GetFrameDuration()
{
    AutoLock lock(critSec());
    return frameDuration_;
}

HRESULT FDSinkMF::GetNextFrameTime(LONGLONG* time)
{
    if (!time)
        return E_POINTER;
    AutoLock lock(critSec());
    if (getClockState() != MFCLOCK_STATE_RUNNING)
        return E_FAIL;
    LONGLONG clockTime = 0;
    MFTIME systemTime = 0;
    const HRESULT hr = GetCorrelatedTime(0, &clockTime, &systemTime);
    if (FAILED(hr))
        return hr;
    *time = clockTime + nominalFrameDuration();
    return S_OK;
}

HRESULT FDSinkMF::GetAverageFrameRate(INT64* numerator, INT64* denominator)
{
    if (!numerator || !denominator)
        return E_INVALIDARG;
    AutoLock lock(critSec());
    if (getClockState() != MFCLOCK_STATE_RUNNING)
        return E_FAIL;
    const auto& oldest = frameClock_[frameClockFirst_];
    const auto& newest = frameClock_[(frameClockFirst_ + frameClockCount_ + frameClockLimit - 1) % frameClockLimit];
    if (frameClockCount_ < 10 || newest.second <= oldest.second) {
        // Too few pairs, or a board whose times stand still: the output's own rate.
        *numerator = static_cast<INT64>(static_cast<double>(kSecond) * videoFormat_.frameRate);
        *denominator = kSecond;
    } else {
        *numerator = kSecond * static_cast<INT64>(newest.first - oldest.first);
        *denominator = static_cast<INT64>(newest.second - oldest.second);
    }
    if (lcTovrinSink().isDebugEnabled())
        qCDebug(lcTovrinSink, "FD average frame rate = %lf",
                static_cast<double>(*numerator) / static_cast<double>(*denominator));
    return S_OK;
}

HRESULT FDSinkMF::ProcessStart(LONGLONG systemTime, LONGLONG clockStartOffset)
{
    return cycle_.postStart(systemTime, clockStartOffset);
}

HRESULT FDSinkMF::mapStart()
{
    AutoLock lock(critSec());
    LONGLONG systemTime = 0;
    LONGLONG clockStartOffset = 0;
    if (!cycle_.pendingStart(&systemTime, &clockStartOffset))
        return S_OK;
    Counters c;
    const HRESULT hr = readCounters(&c);
    if (FAILED(hr))
        return hr;
    cycle_.startMapped();
    starting_ = true;
    rebaseIfBack(c);
    // Until the board's own frames have tied its clock to the system's, its clock is taken to be
    // the wall clock, as a board's is; a board whose clock is plainly not (more than a second
    // off) is tied by the frame it is on now, to within that frame's age.
    if (!boardPaired_) {
        const LONGLONG wall = HnsTime::systemTime();
        if (std::llabs(static_cast<LONGLONG>(c.latestTime) - wall) > kSecond)
            boardToSystem_ = ClockConverter(static_cast<LONGLONG>(c.latestTime), c.readAt);
        else
            boardToSystem_.addReferenceData(wall, HnsTime::QPCTime());
    }
    // The presentation clock takes its start's system time from its time source, this sink, which
    // has no frame on air before its first start and reports 0 then: a start time that is not
    // about now is taken as now.
    const LONGLONG qpcNow = HnsTime::QPCTime();
    if (systemTime <= 0 || std::llabs(systemTime - qpcNow) > kSecond)
        systemTime = qpcNow;
    // The frame of the board's grid nearest to the start, and output aheadLimit - 1 frames after
    // it: presentation times then fall on the board's frames, half a frame from either side of
    // the window in which a sample of a frame on the same grid is due.
    const LONGLONG period = nominalFrameDuration();
    const double sinceLatest = static_cast<double>(boardToSystem_.getBaseTime(systemTime)) - static_cast<double>(c.latestTime);
    const auto gridFrames = static_cast<LONGLONG>(std::llround(sinceLatest / (static_cast<double>(kSecond) / videoFormat_.frameRate)));
    LONGLONG startBoardTime = frameTime(c, c.latestFrame + gridFrames) + (aheadLimit - 1) * period;
    // Frames completed before a stop are the board's: a new start's presentation begins after them.
    if (lastCompletedFrame_ != 0)
        startBoardTime = std::max(startBoardTime, frameTime(c, lastCompletedFrame_ + 1));
    LONGLONG startPresentation = clockStartOffset;
    if (clockStartOffset == PRESENTATION_CURRENT_POSITION) {
        // Without a presentation clock the start is time 0.
        startPresentation = 0;
        ComPtr<IMFPresentationClock> clock;
        MFTIME now = 0;
        if (SUCCEEDED(GetPresentationClock(&clock)) && clock && SUCCEEDED(clock->GetTime(&now)))
            startPresentation = now;
    }
    const LONGLONG startSystem = boardToSystem_.getCorrelatedTime(startBoardTime);
    boardToPresentation_ = ClockConverter(startSystem, startPresentation);
    setCorelatedTime(presentationOf(startBoardTime), startSystem);
    return S_OK;
}

HRESULT FDSinkMF::ProcessStop()
{
    AutoLock lock(critSec());
    Counters c;
    const HRESULT hr = readCounters(&c);
    if (FAILED(hr))
        return hr;
    setCorelatedTime(0, boardToSystem_.getCorrelatedTime(static_cast<LONGLONG>(c.latestTime)));
    return S_OK;
}

HRESULT FDSinkMF::GetOutputPosition(LONGLONG* presentationTime)
{
    if (!presentationTime)
        return E_POINTER;
    Counters c;
    const HRESULT hr = readCounters(&c);
    if (FAILED(hr))
        return hr;
    AutoLock lock(critSec());
    if (starting_ || currentFrame_ == 0)
        return E_FAIL;
    // The board's frame, counted from the one after the frame prepared last, whose presentation
    // time the cycle set: deterministic on the board's own counter, whatever the clock.
    const auto frames = static_cast<INT64>(c.latestFrame - (currentFrame_ + 1));
    *presentationTime = nextPresentationTime_ + frames * frameDuration_;
    return S_OK;
}

HRESULT FDSinkMF::setAspect(UINT32 width, UINT32 height)
{
    AutoLock lock(critSec());
    aspectWidth_ = width;
    aspectHeight_ = height;
    return S_OK;
}

UINT64 FDSinkMF::currentFrame() const
{
    AutoLock lock(critSec());
    return currentFrame_;
}

UINT64 FDSinkMF::lastCompletedFrame() const
{
    AutoLock lock(critSec());
    return lastCompletedFrame_;
}

std::size_t FDSinkMF::frameClockSize() const
{
    AutoLock lock(critSec());
    return frameClockCount_;
}

bool FDSinkMF::hasPendingWorkItem() const { return cycle_.hasPendingItem(); }

bool FDSinkMF::waitsForFrameEvent() const { return cycle_.waitsForFrameEvent(); }

bool FDSinkMF::hasFrameEvent() const { return cycle_.hasFrameEvent(); }
