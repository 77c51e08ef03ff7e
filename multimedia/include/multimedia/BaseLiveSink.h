// BaseLiveSink: the framework's media sink for a live output that takes one frame at a time on
// its own clock (a board output). It keeps the stream sinks (BaseLiveSinkVideoStream,
// BaseLiveSinkAudioStream), is the session's presentation time source, and dispatches the due
// samples of its streams into each output frame. A concrete sink adds the output: it numbers the
// output's frames, decides when the next one can be prepared (its own cycle, driven on its own
// work queue), tells the base the frame's time (setCorelatedTime) and calls DispatchSamples.
//
// Faces: IMFMediaSink (primary), IMFClockStateSink, IMFGetService, IMFQualityAdvise,
// IMFRateSupport, IMFPresentationTimeSource with IMFClock, IMFMediaEventGenerator, CUnknown.
// characteristics: what GetCharacteristics reports (MEDIASINK_* flags; 1 is
// MEDIASINK_FIXED_STREAMS: the concrete sink makes its streams, the session adds none).
//
// The clock. As time source the sink reports, through IMFClock::GetCorrelatedTime, the pair that
// setCorelatedTime set last: the presentation time of the frame being prepared and the system
// time at which it goes to air. The session's presentation clock therefore reads the output's
// time. The clock state is the sink's own, changed by the presentation clock's calls of
// IMFClockStateSink (the sink hears them once, first, as the clock's time source):
//   OnClockStart(system, offset): state running; every stream starts (MEStreamSinkStarted and
//     its sample requests); then ProcessStart(system, offset).
//   OnClockRestart(system): state running; every stream resumes; then
//     ProcessStart(system, PRESENTATION_CURRENT_POSITION).
//   OnClockStop(system): state stopped; every stream stops (queue dropped, MEStreamSinkStopped);
//     then ProcessStop().
//   OnClockPause(system): state paused; then ProcessPause() (the base's pauses every stream).
//   OnClockSetRate(system, rate): RateChanged(rate).
// After Shutdown each of them (and every IMFMediaSink operation but Shutdown) is MF_E_SHUTDOWN.
//
// DispatchSamples (called by the concrete sink's cycle once the frame's time is set):
//   T = the presentation time set last, D = GetFrameDuration().
//   1. Every running stream says whether it has what the frame needs: video, a queued sample
//      with a time before T + D/2 (or one for a later frame: this frame then repeats); audio, the
//      desired count of sample frames from the point where the frame's sound starts (or sound for
//      a later frame only: this frame then gets silence). A stream at the end of its segment has
//      all it will get.
//   2. Nothing due yet (no stream has anything of its own for the frame, or one still waits for
//      its part) and the frame not urgent: E_PENDING, nothing allocated, nothing consumed; the
//      concrete sink tries again later (after 5 ms, say). Urgent: HasQueuedFrames() is false (the
//      output has no prepared frame left ahead) and the frame lies within the presentation
//      (T + D/2 after the time the clock started from).
//   3. AllocateFrame(); its failure is returned and nothing is consumed.
//   4. PrepareNextOutputFrame(frame): the base's has each stream present into the frame, the
//      streams that carry pictures first (video: the due sample, stale ones dropped, no sample of
//      its own repeats the last picture; the frame then says which picture it shows), then the
//      others (audio: the sound of that picture, silence with a repeat; without a picture stream
//      exactly the desired count from where the sound stands, older sound discarded, gaps silence).
//   Times are compared as corrected by the upstream's timeline (see correctedTime).
//   5. CompleteFrame(); its result is DispatchSamples' result.
//   Every stream's markers that were waiting behind the consumed samples are reported
//   (MEStreamSinkMarker) once the frame is complete.
// The whole of it runs under critSec, so dispatches of one sink never overlap.
//
// Lifetime: the streams live inside the sink (shared ownership, addStream); their COM count is
// the sink's, so a session holding a stream sink holds the sink. Shutdown shuts the streams
// down, lets the clock go and ends the event queue; the concrete sink's destructor calls it
// again (harmless) after stopping its own cycle. A new sink's count is 0 until its creator takes
// the first reference (ComPtr); nothing may AddRef and Release it, or one of its streams, before.
//
// Threads and locks. The session calls the IMFMediaSink operations from its work queues; the
// presentation clock calls the clock-state operations from the session's work queue; the
// concrete sink's cycle calls DispatchSamples from its own queue. critSec (re-entrant) guards
// the clock state and times, the streams list, the presentation clock and the quality settings;
// it is held while the base calls any of the virtual operations below and around each stream's
// start, stop, pause and presentation. Order, outermost first: critSec, then a stream's lock
// (held only around its queue, never while calling out), then the output's own lock (the
// concrete sink's and streams' board calls). The event queue never calls back on the queueing
// thread, so events are queued under these locks.
#pragma once

#include "multimedia/CUnknown.h"
#include "multimedia/CriticalSection.h"
#include "multimedia/OutputFrameInfo.h"
#include "multimedia/UpstreamTimeline.h"

#include <wincompat/ComPtr.h>
#include <wincompat/MFPipeline.h>

#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

class BaseLiveSinkStream;

class BaseLiveSink : public IMFMediaSink,
                     public IMFClockStateSink,
                     public IMFGetService,
                     public IMFQualityAdvise,
                     public IMFRateSupport,
                     public IMFPresentationTimeSource,
                     public IMFMediaEventGenerator,
                     public CUnknown {
public:
    // Throws ComException when the event queue cannot be made.
    explicit BaseLiveSink(DWORD characteristics);
    ~BaseLiveSink() override;

    DECLARE_IUNKNOWN
    // IMFMediaSink, IMFClockStateSink, IMFGetService, IMFQualityAdvise, IMFRateSupport,
    // IMFPresentationTimeSource, IMFClock, IMFMediaEventGenerator; the rest goes to CUnknown.
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMFMediaSink. AddStreamSink is MF_E_STREAMSINKS_FIXED (streams come from addStream);
    // RemoveStreamSink too when the characteristics say so, else it shuts the stream down and
    // drops it (MF_E_INVALIDSTREAMNUMBER for an unknown id).
    HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* pdwCharacteristics) override;
    HRESULT STDMETHODCALLTYPE AddStreamSink(DWORD dwStreamSinkIdentifier, IMFMediaType* pMediaType,
                                            IMFStreamSink** ppStreamSink) override;
    HRESULT STDMETHODCALLTYPE RemoveStreamSink(DWORD dwStreamSinkIdentifier) override;
    HRESULT STDMETHODCALLTYPE GetStreamSinkCount(DWORD* pcStreamSinkCount) override;
    HRESULT STDMETHODCALLTYPE GetStreamSinkByIndex(DWORD dwIndex, IMFStreamSink** ppStreamSink) override;
    HRESULT STDMETHODCALLTYPE GetStreamSinkById(DWORD dwStreamSinkIdentifier, IMFStreamSink** ppStreamSink) override;
    // Keeps the clock and adds the sink to it as a state sink (the old clock loses it); the
    // clock is called with critSec not held.
    HRESULT STDMETHODCALLTYPE SetPresentationClock(IMFPresentationClock* pPresentationClock) override;
    // MF_E_NO_CLOCK when none was set.
    HRESULT STDMETHODCALLTYPE GetPresentationClock(IMFPresentationClock** ppPresentationClock) override;
    // Stops and shuts down every stream, leaves the clock, ends the event queue. A second call
    // is MF_E_SHUTDOWN.
    HRESULT STDMETHODCALLTYPE Shutdown() override;

    // The operations a concrete sink supplies, in this order after IMFMediaSink's. The base calls
    // them with critSec held, on the thread named; none may throw.
    //
    // The presentation time of the frame after the one being prepared (E_FAIL while the clock
    // is not running). For the framework's users; the base does not call it.
    virtual HRESULT GetNextFrameTime(LONGLONG* time) = 0;
    // The output's frame rate as numerator / denominator frames per second (E_FAIL while the
    // clock is not running). For the framework's users; the base does not call it.
    virtual HRESULT GetAverageFrameRate(INT64* numerator, INT64* denominator) = 0;
    // Has the sink's cycle run again soon (posts it to the sink's queue); never runs it inline.
    virtual HRESULT RequestProcessing() = 0;
    // True when the output holds prepared frames it has not yet aired (DispatchSamples, to tell
    // whether the frame is urgent; it may read the output's counters).
    virtual bool HasQueuedFrames() = 0;
    // Gets the output's frame ready to be written (DispatchSamples, before any stream presents).
    virtual HRESULT AllocateFrame() = 0;
    // Hands the written frame to the output (DispatchSamples, after every stream presented).
    virtual HRESULT CompleteFrame() = 0;
    // Fills the allocated frame: the base's has each running stream present its part (see the
    // streams). An override adds its own work and calls the base. Its result is not failed on:
    // a stream that could not present has counted it.
    virtual HRESULT PrepareNextOutputFrame(const OutputFrameInfo& frame);
    // The frame's length, 100 ns (DispatchSamples reads it for every frame).
    virtual LONGLONG GetFrameDuration() = 0;
    // The clock started or restarted (OnClockStart, OnClockRestart; the streams are running
    // already): map the output's clock to presentation time from clockStartOffset (or, for
    // PRESENTATION_CURRENT_POSITION, from the presentation clock's time) and start the cycle.
    virtual HRESULT ProcessStart(LONGLONG systemTime, LONGLONG clockStartOffset) = 0;
    // The clock stopped (OnClockStop; the streams are stopped and empty already).
    virtual HRESULT ProcessStop() = 0;
    // The clock paused (OnClockPause): the base's pauses every stream (they keep their queues);
    // an override calls it.
    virtual HRESULT ProcessPause();
    // The clock's rate changed (OnClockSetRate): the base's keeps it (rate()). A live output
    // plays at rate 1 only (IMFRateSupport says so), so the dispatch does not look at it.
    virtual HRESULT RateChanged(float rate);
    // The presentation time now on air by the output's own clock (the frame it shows, by its
    // counters; deterministic under a manual clock), for the upstream's timeline: the stream that
    // times the sink (the first added) stamps each sample's arrival with it. Called from the
    // session's thread with no lock of the sink or its streams held. The base's is E_NOTIMPL: the
    // samples' own times are then taken as they are.
    virtual HRESULT GetOutputPosition(LONGLONG* presentationTime);

    // Streams. Takes a stream made by the concrete sink (std::make_shared<Concrete>(id, this)),
    // usually in the concrete sink's constructor. E_INVALIDARG for a null stream, one of another
    // sink or a second stream with its id; MF_E_SHUTDOWN after Shutdown.
    HRESULT addStream(std::shared_ptr<BaseLiveSinkStream> stream);
    // The lock that guards the sink's state (see above); a concrete sink guards its own fields
    // with it too.
    CriticalSection& critSec() const { return critSec_; }
    MFCLOCK_STATE getClockState() const;
    // The frame being prepared: its presentation time and the system time it goes to air. What
    // IMFClock::GetCorrelatedTime reports from now on.
    void setCorelatedTime(LONGLONG presentationTime, LONGLONG systemTime);
    // Dispatches the due samples into the output frame being prepared (see above). S_OK once the
    // frame is complete; E_PENDING with nothing due and the frame not urgent; MF_E_SHUTDOWN after
    // Shutdown; MF_E_INVALIDREQUEST while the clock is not running; else the failing step's result.
    HRESULT DispatchSamples();

    // The clock's rate as last set (1 at first).
    float rate() const;
    // Shutdown has run.
    bool isShutdown() const;

    // The upstream's timeline against the output's clock (UpstreamTimeline): the stream that
    // times the sink reports each sample's arrival; every stream reads its samples' corrected
    // times and the epoch of the anchor they belong to. Any thread; a leaf lock of its own.
    void noteArrival(const BaseLiveSinkStream* stream, LONGLONG sampleTime);
    LONGLONG correctedTime(LONGLONG sampleTime) const;
    unsigned timelineEpoch() const;
    // The start of the window of the frame dispatched last (T - D/2): a sample corrected to before
    // it has passed its window. The lowest time before the first frame after a start. Any thread.
    LONGLONG windowPassed() const { return windowPassed_.load(); }

    // IMFClockStateSink
    HRESULT STDMETHODCALLTYPE OnClockStart(MFTIME hnsSystemTime, LONGLONG llClockStartOffset) override;
    HRESULT STDMETHODCALLTYPE OnClockStop(MFTIME hnsSystemTime) override;
    HRESULT STDMETHODCALLTYPE OnClockPause(MFTIME hnsSystemTime) override;
    HRESULT STDMETHODCALLTYPE OnClockRestart(MFTIME hnsSystemTime) override;
    HRESULT STDMETHODCALLTYPE OnClockSetRate(MFTIME hnsSystemTime, float flRate) override;
    // IMFGetService: MF_RATE_CONTROL_SERVICE gives IMFRateSupport; any other is MF_E_UNSUPPORTED_SERVICE.
    HRESULT STDMETHODCALLTYPE GetService(REFGUID guidService, REFIID riid, LPVOID* ppvObject) override;
    // IMFQualityAdvise: drop mode and quality level are kept and reported; a live output cannot
    // skip ahead, so DropTime is E_NOTIMPL.
    HRESULT STDMETHODCALLTYPE SetDropMode(MF_QUALITY_DROP_MODE eDropMode) override;
    HRESULT STDMETHODCALLTYPE SetQualityLevel(MF_QUALITY_LEVEL eQualityLevel) override;
    HRESULT STDMETHODCALLTYPE GetDropMode(MF_QUALITY_DROP_MODE* peDropMode) override;
    HRESULT STDMETHODCALLTYPE GetQualityLevel(MF_QUALITY_LEVEL* peQualityLevel) override;
    HRESULT STDMETHODCALLTYPE DropTime(LONGLONG hnsAmountToDrop) override;
    // IMFRateSupport: rate 1 forward only (slowest and fastest 1; reverse MF_E_UNSUPPORTED_RATE;
    // IsRateSupported gives MF_E_UNSUPPORTED_RATE and 1 as nearest for any other rate).
    HRESULT STDMETHODCALLTYPE GetSlowestRate(MFRATE_DIRECTION eDirection, BOOL fThin, float* pflRate) override;
    HRESULT STDMETHODCALLTYPE GetFastestRate(MFRATE_DIRECTION eDirection, BOOL fThin, float* pflRate) override;
    HRESULT STDMETHODCALLTYPE IsRateSupported(BOOL fThin, float flRate, float* pflNearestSupportedRate) override;
    // IMFClock / IMFPresentationTimeSource. GetCorrelatedTime reports setCorelatedTime's pair
    // (0 and 0 before the first); GetState the sink's clock state; no underlying clock
    // (MF_E_NO_CLOCK).
    HRESULT STDMETHODCALLTYPE GetClockCharacteristics(DWORD* pdwCharacteristics) override;
    HRESULT STDMETHODCALLTYPE GetCorrelatedTime(DWORD dwReserved, LONGLONG* pllClockTime,
                                                MFTIME* phnsSystemTime) override;
    HRESULT STDMETHODCALLTYPE GetContinuityKey(DWORD* pdwContinuityKey) override;
    HRESULT STDMETHODCALLTYPE GetState(DWORD dwReserved, MFCLOCK_STATE* peClockState) override;
    HRESULT STDMETHODCALLTYPE GetProperties(MFCLOCK_PROPERTIES* pClockProperties) override;
    HRESULT STDMETHODCALLTYPE GetUnderlyingClock(IMFClock** ppClock) override;
    // IMFMediaEventGenerator: the sink's own queue (MEError goes out here).
    HRESULT STDMETHODCALLTYPE GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) override;
    HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* pCallback, IUnknown* punkState) override;
    HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent) override;
    HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                                         const PROPVARIANT* pvValue) override;

protected:
    // The streams, in the order they were added (guarded by critSec).
    const std::vector<std::shared_ptr<BaseLiveSinkStream>>& streams() const { return streams_; }

private:
    using Streams = std::vector<std::shared_ptr<BaseLiveSinkStream>>;
    // The stream of that identifier, or the end of streams_; critSec held.
    Streams::iterator findStream(DWORD identifier);
    // A start or stop: the upstream's next sample anchors its timeline.
    void resetTimeline();

    const DWORD characteristics_;
    ComPtr<IMFMediaEventQueue> events_; // set once in the constructor

    mutable CriticalSection critSec_;
    Streams streams_;
    Streams retired_; // removed, kept alive with the sink
    ComPtr<IMFPresentationClock> clock_;
    MFCLOCK_STATE state_ = MFCLOCK_STATE_INVALID;
    LONGLONG presentationTime_ = 0;
    LONGLONG systemTime_ = 0;
    LONGLONG startTime_ = 0;  // presentation time the clock last started from
    UINT64 sequence_ = 0;     // frames dispatched since the last start
    float rate_ = 1.0f;
    MF_QUALITY_DROP_MODE dropMode_ = MF_DROP_MODE_NONE;
    MF_QUALITY_LEVEL qualityLevel_ = MF_QUALITY_NORMAL;
    bool shutdown_ = false;
    std::atomic<const BaseLiveSinkStream*> timingStream_{nullptr}; // the first stream added
    std::atomic<LONGLONG> windowPassed_{std::numeric_limits<LONGLONG>::min()};
    mutable std::mutex timelineMutex_; // guards timeline_ only; a leaf
    UpstreamTimeline timeline_;
};
