#pragma once

#include "board/PtrGuard.h"
#include "framework/FailureLog.h"

#include <fdsdk/FDSdk.h>
#include <multimedia/BaseLiveSink.h>
#include <multimedia/ClockConverter.h>
#include <multimedia/LiveSinkCycle.h>
#include <multimedia/SampleCountSequence.h>

#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

class FDOutputLedger;
class FDSinkAudioStream;
class FDSinkVideoStream;

// The media sink of one board output: a video stream sink (id 0) and an audio stream sink
// (id 1), either of which may be left out, and an output cycle that numbers the board's output
// frames, keeps at most aheadLimit of them prepared ahead of the board, times each from the
// board's own frame clock and is the graph's presentation time source.
//
// The cycle runs on the sink's own serial work queue (LiveSinkCycle): again at once after each
// completed frame, on the board's frame event while the board has no room (or its counters
// cannot be read, or it refused to allocate the frame), and every 5 ms while the streams have
// nothing due. A wait on the frame event is backed by a timer (a second, or two frames), so a
// board that goes away or stalls is reported; a board without a frame event is waited for on a
// one-frame timer instead. A clock start is posted to the queue and mapped by the next step, so
// the clock's thread never runs the cycle. At most one waiting or scheduled item exists at a time.
//
// Locks: the base's critSec guards the timing fields, frameClock, the cycle's pending items and
// the aspect. The output guard's lock serialises every call into the output with the streams'
// writes; it is taken after critSec (the start's mapping and the stop read the counters so, and
// the base's dispatch allocates and completes frames so) or alone, never the other way round.
// Threads: the session's queues call the IMFMediaSink and clock operations, the cycle runs on
// the cycle's queue, setAspect comes from the QML engine's thread.
class FDSinkMF : public BaseLiveSink {
public:
    // Throws ComException: E_POINTER ("Null pointer") for a null guard, the query's result
    // ("Error") when the output's formats or the board's frame-event name cannot be read, and
    // E_UNEXPECTED when the output reports no frame rate.
    FDSinkMF(PtrGuard<IFDVideoOut>* output, PtrGuard<IFDBoard>* board, bool video, bool audio);
    ~FDSinkMF() override;

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    // Stops the cycle (a waiting or scheduled item is cancelled), then the base's.
    HRESULT STDMETHODCALLTYPE Shutdown() override;

    HRESULT GetNextFrameTime(LONGLONG* time) override;
    HRESULT GetAverageFrameRate(INT64* numerator, INT64* denominator) override;
    HRESULT RequestProcessing() override;
    bool HasQueuedFrames() override;
    HRESULT AllocateFrame() override;
    HRESULT CompleteFrame() override;
    LONGLONG GetFrameDuration() override;
    // Posts the start to the cycle's queue; its first step maps the clocks (see mapStart).
    HRESULT ProcessStart(LONGLONG systemTime, LONGLONG clockStartOffset) override;
    HRESULT ProcessStop() override;
    // The presentation time of the frame the board is on, from its counters and the times the
    // cycle gave the frames it prepared (E_FAIL before the first frame after a start).
    HRESULT GetOutputPosition(LONGLONG* presentationTime) override;
    // One step of the output cycle: maps a start posted since the last step, reads the board's
    // counters and readies the next frame's number and times. E_FAIL when the board has no room
    // for another frame; a failed read's result (the start stays posted for the next step).
    virtual HRESULT ProcessFrame();
    // The cycle's driver: a step, then the dispatch of the due samples; what comes next is
    // arranged from their results. Always S_OK.
    virtual HRESULT ProcessOutput();

    HRESULT setAspect(UINT32 width, UINT32 height);
    // A failure of the output (or of a sample it was given) other than the cycle's normal waits:
    // logged at most once a second, and each kind (what, hr) told once to the failure handler.
    // The first frame after it that goes out without a failure tells the handler that the fault
    // has cleared; a failure after that is told again.
    void reportFailure(const char* what, HRESULT hr);
    // Hears, in words, what failed, and an empty text when the output delivers again; called from
    // the sink's threads, possibly under critSec, so it only passes the text on. Null: nobody
    // hears.
    using FailureHandler = std::function<void(const QString&)>;
    void setFailureHandler(FailureHandler handler);
    // The output's name, which the failure handler's texts begin with, and its ledger: the sink
    // numbers its frames after the last one queued there and notes each one it allocates. Before
    // the clock starts.
    void setOutput(const QString& name, std::shared_ptr<FDOutputLedger> ledger);
    PtrGuard<IFDVideoOut>* outputGuard() const { return output_.Get(); }
    FDVideoOutputFormat videoFormat() const { return videoFormat_; }
    FDAudioOutputFormat audioFormat() const { return audioFormat_; }

    const std::shared_ptr<FDSinkVideoStream>& videoStream() const { return videoStream_; }
    const std::shared_ptr<FDSinkAudioStream>& audioStream() const { return audioStream_; }

    // For tests and diagnostics, read under critSec.
    UINT64 currentFrame() const;
    UINT64 lastCompletedFrame() const;
    std::size_t frameClockSize() const;
    bool hasPendingWorkItem() const;
    // The pending item waits for the board's frame event (not on a timer).
    bool waitsForFrameEvent() const;
    bool hasFrameEvent() const;
    vorn::MFMessageQueue& messageQueue() { return cycle_.queue(); }

    static constexpr UINT32 aheadLimit = 8;
    static constexpr std::size_t frameClockLimit = 1000;
    static constexpr INT64 retryMilliseconds = 5;
    INT64 watchdogMilliseconds() const { return cycle_.watchdogMilliseconds(); }

private:
    struct Counters {
        UINT32 ringDepth = 0;
        UINT64 latestFrame = 0;
        UINT64 latestTime = 0;
        LONGLONG readAt = 0; // the system time (QPC) right after the read
    };

    HRESULT readCounters(Counters* counters) const;
    // With critSec held.
    UINT64 framesAhead(const Counters& c) const;
    // A counter that went back further than the board holds frames ahead: the cycle goes on from
    // the board's frame (logged), instead of waiting for it to come back.
    void rebaseIfBack(const Counters& c);
    LONGLONG frameTime(const Counters& c, UINT64 frame) const;
    // Ties the board's clock to the system's from a board frame read on its frame event.
    void tieClocks(LONGLONG boardTime, LONGLONG readAt);
    // The presentation time at which a board time goes to air.
    LONGLONG presentationOf(LONGLONG boardTime) const;
    LONGLONG nominalFrameDuration() const;
    // The start posted last, if any: maps the board's clock to presentation time so that output
    // begins aheadLimit - 1 frames after the clock's start. A failed read keeps it posted.
    HRESULT mapStart();

    std::shared_ptr<FDSinkVideoStream> videoStream_;
    std::shared_ptr<FDSinkAudioStream> audioStream_;
    ComPtr<PtrGuard<IFDVideoOut>> output_;
    ComPtr<PtrGuard<IFDBoard>> board_;
    FDVideoOutputFormat videoFormat_ = {};
    FDAudioOutputFormat audioFormat_ = {};
    // Guarded by critSec from here on.
    LONGLONG nextPresentationTime_ = 0;
    LONGLONG frameDuration_ = 0;
    UINT64 currentFrame_ = 0;
    UINT64 lastCompletedFrame_ = 0;
    bool starting_ = true; // no frame prepared since the construction or the last start
    LONGLONG nextSystemTime_ = 0;
    // From the board's frame clock to system time: taken to be the wall clock until the board's
    // frames, read on their frame events, tie the two (and follow a drift of their rates).
    ClockConverter boardToSystem_;
    bool boardPaired_ = false;
    LONGLONG windowStart_ = 0;              // board time the current spacing of the map began
    std::pair<LONGLONG, LONGLONG> best_{};  // its read that came soonest after its frame
    LONGLONG bestDelay_ = 0;
    bool haveBest_ = false;
    UINT64 observedFrame_ = ~UINT64{0}; // the board frame the last read found
    // From the system time a board time maps to, to presentation time: set at each start, so that
    // presentation time runs with the system's clock, as the upstream's sample times do, and at the
    // board's first tie, so that the frames keep their presentation times across it.
    ClockConverter boardToPresentation_;
    bool eventWake_ = false;    // the cycle running now was woken by the frame event
    bool watchdogWake_ = false; // ... by the timer beside the wait on it
    bool stalled_ = false;      // the step found no room and the board's frame standing still
    bool allocationRefused_ = false; // the dispatch's allocation failed
    std::shared_ptr<FDOutputLedger> ledger_;
    FailureLog failures_;
    FailureLog jumps_; // paces the line of a jump of the board's frame counter
    const char* reportedWhat_ = nullptr; // the kind of failure the handler heard of last; none once cleared
    HRESULT reportedResult_ = S_OK;
    bool frameFaulted_ = false; // a failure since the frame being prepared was allocated
    std::mutex handlerMutex_; // guards handler_ and outputName_ only; a leaf
    FailureHandler handler_;
    QString outputName_;
    LiveSinkCycle cycle_;
    HANDLE frameEvent_ = INVALID_HANDLE_VALUE;
    UINT32 aspectWidth_ = 16;
    UINT32 aspectHeight_ = 9;
    // (board frame, board time) pairs, oldest first: a fixed ring, so that the cycle allocates nothing.
    std::array<std::pair<UINT64, UINT64>, frameClockLimit> frameClock_{};
    std::size_t frameClockFirst_ = 0;
    std::size_t frameClockCount_ = 0;
    std::unique_ptr<SampleCountSequence> audioSamples_;
    // The frame whose sound count was drawn last, and that count: a frame tried again keeps it.
    UINT64 countedFrame_ = 0;
    UINT32 frameSamples_ = 0;
};
