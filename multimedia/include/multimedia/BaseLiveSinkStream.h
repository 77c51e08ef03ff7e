// BaseLiveSinkStream: what the two stream sinks of a BaseLiveSink share. A stream sink asks the
// session for samples (MEStreamSinkRequestSample), keeps what arrives in a small queue of
// samples and markers, and presents into each output frame the sink dispatches (the video and
// audio bases say how). A concrete stream supplies the media type handler and the output write.
//
// Requests and the queue. While running, a stream keeps queued samples plus outstanding requests
// at its queue depth: it asks for the rest when it starts and again each time a sample arrives
// (ProcessSample, on the session's thread), and asks from the dispatch only when no request is
// out at all; so in the steady state a frame's dispatch queues no event. One request stays out
// beyond the depth while the oldest queued sample's window has passed, so that a live upstream
// is never held back by samples that go at the next frame anyway. A sample that arrives
// with the queue full pushes the oldest out (counted dropped): the queue depth bounds how old a
// waiting sample can get. A sample whose time lies before a queued one's (time went back) cuts
// the queued samples after it off (counted dropped) and starts the stream's timeline anew.
//
// Markers (PlaceMarker) wait in the queue behind the samples before them and are reported with
// MEStreamSinkMarker (their context value, S_OK) once those samples have been consumed by a
// completed frame; a marker placed on an empty queue is reported at once. An end-of-segment
// marker also ends the segment: the dispatch no longer waits for this stream until a sample
// arrives again. Flush drops the queued samples (not counted) and reports the waiting markers
// with E_ABORT. Stop does what Flush does and forgets the outstanding requests (the session drops
// them too); Pause keeps everything; Shutdown releases everything, ends the event queue, and every
// later call is MF_E_SHUTDOWN.
//
// ProcessSample: E_POINTER for null, MF_E_SHUTDOWN after shutdown, MF_E_INVALIDREQUEST while the
// stream is stopped (a late sample of a stopped session); else S_OK, the sample queued.
//
// Lifetime: the stream lives inside its sink (shared ownership) and its COM count is the sink's:
// AddRef and Release of every face reach the sink's, QueryInterface is the stream's own.
//
// Threads and locks. The session calls the IMFStreamSink operations from its work queues; the
// sink calls start/stop/pause/shutdown and the presentation with its critSec held. The stream's
// lock guards the queue, the state, the counters and the type; it is taken after the sink's
// critSec, never held while the stream calls out (PresentSample, WriteSoundData,
// ProcessExpiredSample, the sink), and held while events are queued (the event queue never calls
// back on the queueing thread).
#pragma once

#include "multimedia/CUnknown.h"
#include "multimedia/IOutputFrameStatisticsProvider.h"
#include "multimedia/OutputFrameInfo.h"

#include <wincompat/ComPtr.h>
#include <wincompat/MFPipeline.h>

#include <memory>
#include <mutex>
#include <vector>

class BaseLiveSink;
class LiveSinkQueue;

class BaseLiveSinkStream : public CUnknown,
                           public IMFStreamSink,
                           public vorn::IOutputFrameStatisticsProvider,
                           public IMFQualityAdvise {
public:
    // What a stream has for the frame being prepared.
    enum class Readiness {
        Waiting, // its part of the frame has not arrived yet
        Due,     // it has the frame's own data
        Ahead,   // it has data for later frames only: the frame repeats / gets silence
        Idle,    // nothing to wait for: not running, no type, or its segment ended with nothing left
    };

    // name: the object's name (CUnknown). queueDepth: samples queued plus requests outstanding.
    // Throws ComException with E_POINTER ("Null pointer") for a null sink, or with the result
    // when the event queue cannot be made.
    BaseLiveSinkStream(const wchar_t* name, DWORD id, BaseLiveSink* sink, DWORD queueDepth);
    ~BaseLiveSinkStream() override;

    DECLARE_IUNKNOWN
    // The count is the sink's.
    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;
    // IMFStreamSink, IMFMediaEventGenerator, vorn::IOutputFrameStatisticsProvider, IMFQualityAdvise.
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMFMediaEventGenerator
    HRESULT STDMETHODCALLTYPE GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) override;
    HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* pCallback, IUnknown* punkState) override;
    HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent) override;
    HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                                         const PROPVARIANT* pvValue) override;
    // IMFStreamSink (GetMediaTypeHandler is the concrete stream's)
    HRESULT STDMETHODCALLTYPE GetMediaSink(IMFMediaSink** ppMediaSink) override;
    HRESULT STDMETHODCALLTYPE GetIdentifier(DWORD* pdwIdentifier) override;
    HRESULT STDMETHODCALLTYPE ProcessSample(IMFSample* pSample) override;
    HRESULT STDMETHODCALLTYPE PlaceMarker(MFSTREAMSINK_MARKER_TYPE eMarkerType, const PROPVARIANT* pvarMarkerValue,
                                          const PROPVARIANT* pvarContextValue) override;
    HRESULT STDMETHODCALLTYPE Flush() override;
    // vorn::IOutputFrameStatisticsProvider
    HRESULT STDMETHODCALLTYPE GetOutputFrameStatistics(OutputFrameStatistics* statistics) override;
    HRESULT STDMETHODCALLTYPE ResetOutputFrameStatistics() override;
    // IMFQualityAdvise: kept and reported; DropTime is E_NOTIMPL (a live output cannot skip ahead).
    HRESULT STDMETHODCALLTYPE SetDropMode(MF_QUALITY_DROP_MODE eDropMode) override;
    HRESULT STDMETHODCALLTYPE SetQualityLevel(MF_QUALITY_LEVEL eQualityLevel) override;
    HRESULT STDMETHODCALLTYPE GetDropMode(MF_QUALITY_DROP_MODE* peDropMode) override;
    HRESULT STDMETHODCALLTYPE GetQualityLevel(MF_QUALITY_LEVEL* peQualityLevel) override;
    HRESULT STDMETHODCALLTYPE DropTime(LONGLONG hnsAmountToDrop) override;

    // The stream's own operations, in this order after the interfaces'.
    //
    // The type the session settled on; a concrete stream's handler calls it from its
    // SetCurrentMediaType (also when the type did not change). The base keeps it (audio: its
    // rate and block alignment; video: its interlace mode). E_POINTER for null, MF_E_SHUTDOWN
    // after shutdown.
    virtual HRESULT MediaTypeResolved(IMFMediaType* type);
    // Clock handling, from the sink with its critSec held (see BaseLiveSink). Start (also from
    // pause) sends MEStreamSinkStarted and asks for samples; stop empties the queue (as Flush)
    // and sends MEStreamSinkStopped; pause sends MEStreamSinkPaused. An override calls the base.
    virtual HRESULT OnClockStart();
    virtual HRESULT OnClockStop();
    virtual HRESULT OnClockPause();
    // Ends the stream (from the sink's Shutdown): the queue and the type are released, the event
    // queue ends. A second call does nothing. An override calls the base.
    virtual HRESULT Shutdown();
    // For the sink's dispatch, with its critSec held and the stream's lock not held: what the
    // stream has for the frame (see Readiness), and its part of the allocated frame. The video
    // and audio bases supply them.
    // A stream that carries pictures says in the frame which picture it would show (check) and
    // shows (presentation); the others read it there.
    virtual Readiness CheckReadiness(OutputFrameInfo& frame) = 0;
    virtual HRESULT PresentFrame(OutputFrameInfo& frame) = 0;
    // Video: the dispatch asks it before the others.
    virtual bool carriesPictures() const { return false; }
    // Writes one sample into the output frame being prepared (video: the due sample, or the last
    // picture again; audio: the block the base gathered, whose current length is the block's
    // size). Video: the concrete stream's; audio: the base's, which calls WriteSoundData. Called
    // from the dispatch with the sink's critSec held and the stream's lock not held. A failure is
    // counted (the sample as dropped) and the frame goes on.
    virtual HRESULT PresentSample(IMFSample* sample, const OutputFrameInfo& frame) = 0;
    // A queued sample that will never be presented leaves the stream (overtaken, pushed out of a
    // full queue, cut off by a time that went back); the base has counted it as dropped and
    // lets it go when this returns. Called with the stream's lock not held. The base's does
    // nothing more; an override may look at the sample.
    virtual void ProcessExpiredSample(IMFSample* sample);

    DWORD identifier() const { return id_; }
    BaseLiveSink* sink() const { return sink_; }
    DWORD queueDepth() const { return depth_; }
    // For the sink, after a completed frame: reports the markers the frame's samples uncovered
    // and asks for samples when no request is out.
    void FrameCompleted();

protected:
    enum class State { Stopped, Running, Paused, Shutdown };
    static constexpr DWORD kMaxQueueDepth = 8;

    // Samples leaving the queue for good without going out; ProcessExpiredSample sees each once
    // the stream's lock is released (expire).
    struct ExpiredSamples {
        ComPtr<IMFSample> samples[kMaxQueueDepth + 1];
        std::size_t count = 0;
    };

    // The stream's lock (see above) and what it guards, for the video and audio bases.
    std::mutex& lock() const { return mutex_; }
    LiveSinkQueue& queue() const { return *queue_; }
    OutputFrameStatistics& counters() { return counters_; }
    State state() const { return state_; }
    // An end-of-segment marker came and no sample after it.
    bool segmentEnded() const { return segmentEnded_; }
    IMFMediaType* currentType() const { return type_.Get(); }
    // Audio: the bytes of one sample frame (0 for video), so that samples leaving unplayed are
    // also counted in audioSamplesDiscarded; and the bytes already read of the first queued sample.
    void setFrameBytesLocked(UINT32 bytes) { frameBytes_ = bytes; }
    DWORD& headConsumedLocked() { return headConsumed_; }

    // With lock() held: takes the queued sample at index out unplayed, counts it and keeps it in
    // expired.
    void dropSampleLocked(std::size_t index, ExpiredSamples& expired);
    // With lock() held: takes the queued sample at index out after it was played (or wholly read).
    ComPtr<IMFSample> takeSampleLocked(std::size_t index);
    // With the lock not held: ProcessExpiredSample for each, then lets them go.
    void expire(ExpiredSamples& expired);

private:
    void requestSamplesLocked();
    // The oldest queued sample's window has passed (the sink's latest frame is after it).
    bool oldestPassedLocked() const;
    // Reports the markers at the head of the queue (all of them with abort).
    void reportMarkersLocked(bool abort);
    // Empties the queue: samples into `released` (not counted), markers reported as aborted.
    void clearQueueLocked(ExpiredSamples& released);

    const DWORD id_;
    BaseLiveSink* const sink_; // not counted: the sink owns the stream
    const DWORD depth_;
    ComPtr<IMFMediaEventQueue> events_; // set once in the constructor

    mutable std::mutex mutex_;
    std::unique_ptr<LiveSinkQueue> queue_; // made once in the constructor
    OutputFrameStatistics counters_;
    ComPtr<IMFMediaType> type_;
    State state_ = State::Stopped;
    DWORD requested_ = 0; // requests out and not yet answered
    bool segmentEnded_ = false;
    UINT32 frameBytes_ = 0;
    DWORD headConsumed_ = 0;
    MF_QUALITY_DROP_MODE dropMode_ = MF_DROP_MODE_NONE;
    MF_QUALITY_LEVEL qualityLevel_ = MF_QUALITY_NORMAL;
};
