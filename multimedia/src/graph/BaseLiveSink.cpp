/*
 * Implements the parts of a Media Foundation sink that do not depend on the output, leaving frame
 * allocation, completion, start and stop to hooks. Streams come in through addStream and the time
 * through setCorelatedTime; DispatchSamples then asks the streams whether they are ready and has
 * them fill one output frame. The clock callbacks set the state that DispatchSamples checks, so
 * frames go out only while the clock runs. critSec_ guards streams, clock and state and is taken
 * again by nested calls; timelineMutex_ guards the timeline alone and may be taken while critSec_
 * is held.
 */
#include "multimedia/BaseLiveSink.h"

#include "multimedia/BaseLiveSinkStream.h"
#include "multimedia/ComException.h"

#include <algorithm>

BaseLiveSink::BaseLiveSink(DWORD characteristics)
    : CUnknown(L"BaseLiveSink", nullptr), characteristics_(characteristics)
{
    // The event methods use events_ without a check, so the constructor throws rather than leave a
    // sink without a queue.
    const HRESULT hr = MFCreateEventQueue(&events_);
    if (FAILED(hr))
        throw ComException(hr, "Error");
}

BaseLiveSink::~BaseLiveSink()
{
    // After an explicit Shutdown this returns MF_E_SHUTDOWN and changes nothing. Overrides in a
    // derived class are no longer reached from here.
    Shutdown();
}

// Each interface has its own base subobject, so the pointer is cast to the very interface asked
// for.
HRESULT STDMETHODCALLTYPE BaseLiveSink::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IMFMediaSink)
        return GetInterface(static_cast<IMFMediaSink*>(this), ppv);
    if (riid == IID_IMFClockStateSink)
        return GetInterface(static_cast<IMFClockStateSink*>(this), ppv);
    if (riid == IID_IMFGetService)
        return GetInterface(static_cast<IMFGetService*>(this), ppv);
    if (riid == IID_IMFQualityAdvise)
        return GetInterface(static_cast<IMFQualityAdvise*>(this), ppv);
    if (riid == IID_IMFRateSupport)
        return GetInterface(static_cast<IMFRateSupport*>(this), ppv);
    // IMFPresentationTimeSource derives from IMFClock, so one pointer answers for both.
    if (riid == IID_IMFPresentationTimeSource || riid == IID_IMFClock)
        return GetInterface(static_cast<IMFPresentationTimeSource*>(this), ppv);
    if (riid == IID_IMFMediaEventGenerator)
        return GetInterface(static_cast<IMFMediaEventGenerator*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// ---------------------------------------------------------------------------------------------
// IMFMediaSink

HRESULT STDMETHODCALLTYPE BaseLiveSink::GetCharacteristics(DWORD* pdwCharacteristics)
{
    if (!pdwCharacteristics)
        return E_POINTER;
    if (isShutdown())
        return MF_E_SHUTDOWN;
    *pdwCharacteristics = characteristics_;
    return S_OK;
}

// Refuses even when MEDIASINK_FIXED_STREAMS is not set, since streams are added through addStream.
HRESULT STDMETHODCALLTYPE BaseLiveSink::AddStreamSink(DWORD, IMFMediaType*, IMFStreamSink** ppStreamSink)
{
    if (ppStreamSink)
        *ppStreamSink = nullptr;
    return isShutdown() ? MF_E_SHUTDOWN : MF_E_STREAMSINKS_FIXED;
}

HRESULT STDMETHODCALLTYPE BaseLiveSink::RemoveStreamSink(DWORD dwStreamSinkIdentifier)
{
    AutoLock lock(critSec_);
    if (shutdown_)
        return MF_E_SHUTDOWN;
    if (characteristics_ & MEDIASINK_FIXED_STREAMS)
        return MF_E_STREAMSINKS_FIXED;
    const auto found = findStream(dwStreamSinkIdentifier);
    if (found == streams_.end())
        return MF_E_INVALIDSTREAMNUMBER;
    (*found)->Shutdown();
    // The stream's count is ours: it stays alive with the sink for whoever still holds it.
    retired_.push_back(std::move(*found));
    // The move left an empty pointer in this slot, and findStream dereferences the entries it
    // passes, so the slot must go before the lock is released. Later streams move down one index
    // but keep their identifiers.
    streams_.erase(found);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BaseLiveSink::GetStreamSinkCount(DWORD* pcStreamSinkCount)
{
    if (!pcStreamSinkCount)
        return E_POINTER;
    AutoLock lock(critSec_);
    if (shutdown_)
        return MF_E_SHUTDOWN;
    *pcStreamSinkCount = static_cast<DWORD>(streams_.size());
    return S_OK;
}

// An index is a position in streams_ and can change after a removal. The caller owns the reference
// it gets.
HRESULT STDMETHODCALLTYPE BaseLiveSink::GetStreamSinkByIndex(DWORD dwIndex, IMFStreamSink** ppStreamSink)
{
    if (!ppStreamSink)
        return E_POINTER;
    *ppStreamSink = nullptr;
    AutoLock lock(critSec_);
    if (shutdown_)
        return MF_E_SHUTDOWN;
    if (dwIndex >= streams_.size())
        return MF_E_INVALIDINDEX;
    *ppStreamSink = streams_[dwIndex].get();
    (*ppStreamSink)->AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BaseLiveSink::GetStreamSinkById(DWORD dwStreamSinkIdentifier, IMFStreamSink** ppStreamSink)
{
    if (!ppStreamSink)
        return E_POINTER;
    *ppStreamSink = nullptr;
    AutoLock lock(critSec_);
    if (shutdown_)
        return MF_E_SHUTDOWN;
    const auto found = findStream(dwStreamSinkIdentifier);
    if (found == streams_.end())
        return MF_E_INVALIDSTREAMNUMBER;
    *ppStreamSink = found->get();
    (*ppStreamSink)->AddRef();
    return S_OK;
}

// Callers hold critSec_, and the iterator is good only until streams_ next changes.
BaseLiveSink::Streams::iterator BaseLiveSink::findStream(DWORD identifier)
{
    return std::find_if(streams_.begin(), streams_.end(),
                        [&](const auto& stream) { return stream->identifier() == identifier; });
}

// Replaces the clock, or clears it when given null. Setting the same clock again takes this sink
// off it and adds it back.
HRESULT STDMETHODCALLTYPE BaseLiveSink::SetPresentationClock(IMFPresentationClock* pPresentationClock)
{
    ComPtr<IMFPresentationClock> old;
    {
        AutoLock lock(critSec_);
        if (shutdown_)
            return MF_E_SHUTDOWN;
        // The local reference keeps the previous clock alive until the sink has been taken off it.
        old = clock_;
        clock_ = pPresentationClock;
    }
    // The clock calls its state sinks back: they are changed with critSec not held.
    if (old)
        old->RemoveClockStateSink(this);
    if (pPresentationClock)
        return pPresentationClock->AddClockStateSink(this);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BaseLiveSink::GetPresentationClock(IMFPresentationClock** ppPresentationClock)
{
    if (!ppPresentationClock)
        return E_POINTER;
    *ppPresentationClock = nullptr;
    AutoLock lock(critSec_);
    if (shutdown_)
        return MF_E_SHUTDOWN;
    if (!clock_)
        return MF_E_NO_CLOCK;
    return clock_.CopyTo(ppPresentationClock);
}

// Shutdown is final. The flag is tested and set under one lock, so of two concurrent calls one
// does the work and the other gets MF_E_SHUTDOWN.
HRESULT STDMETHODCALLTYPE BaseLiveSink::Shutdown()
{
    ComPtr<IMFPresentationClock> clock;
    {
        AutoLock lock(critSec_);
        if (shutdown_)
            return MF_E_SHUTDOWN;
        shutdown_ = true;
        state_ = MFCLOCK_STATE_INVALID;
        // The swap empties clock_ and takes over its reference, so the clock can be called once
        // the lock is released.
        clock.Swap(clock_);
        for (const auto& stream : streams_)
            stream->Shutdown();
    }
    if (clock)
        clock->RemoveClockStateSink(this);
    // The queue is shut down but kept, because the event methods go on forwarding to it and leave
    // it to answer MF_E_SHUTDOWN.
    events_->Shutdown();
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// What the base does for a concrete sink.

HRESULT BaseLiveSink::PrepareNextOutputFrame(const OutputFrameInfo& frame)
{
    // DispatchSamples already holds critSec_ here, so the lock must be one that a thread can take
    // twice.
    AutoLock lock(critSec_);
    // The picture first: the sound goes with the picture the frame shows.
    OutputFrameInfo filled = frame;
    // CheckReadiness gets a writable frame and may have left a picture state in it. Starting from
    // None, the sound follows only what a picture stream writes during this pass.
    filled.picture = OutputFrameInfo::Picture::None;
    for (const bool pictures : {true, false})
        for (const auto& stream : streams_)
            if (stream->carriesPictures() == pictures)
                stream->PresentFrame(filled); // a stream that could not present has counted it
    return S_OK;
}

// While this default stands, noteArrival gives up early and the timeline observes nothing.
HRESULT BaseLiveSink::GetOutputPosition(LONGLONG*)
{
    return E_NOTIMPL;
}

void BaseLiveSink::noteArrival(const BaseLiveSinkStream* stream, LONGLONG sampleTime)
{
    // A single stream feeds the timeline. The pointer is loaded atomically, so this test needs no
    // critSec_.
    if (stream != timingStream_.load())
        return;
    LONGLONG position = 0;
    // Derived classes can override this call, so it is made before timelineMutex_ is taken.
    if (FAILED(GetOutputPosition(&position)))
        return;
    std::lock_guard guard(timelineMutex_);
    timeline_.observe(sampleTime, position);
}

// The audio stream calls this with its own lock held, so nothing that needs a stream's lock may
// run under timelineMutex_.
LONGLONG BaseLiveSink::correctedTime(LONGLONG sampleTime) const
{
    std::lock_guard guard(timelineMutex_);
    return timeline_.corrected(sampleTime);
}

unsigned BaseLiveSink::timelineEpoch() const
{
    std::lock_guard guard(timelineMutex_);
    return timeline_.epoch();
}

void BaseLiveSink::resetTimeline()
{
    // The lowest value means that no window has passed yet. The clock callbacks hold critSec_
    // here, as DispatchSamples does when it writes this field.
    windowPassed_ = std::numeric_limits<LONGLONG>::min();
    std::lock_guard guard(timelineMutex_);
    timeline_.reset();
}

// On start and stop the clock callback tells the streams itself; on pause that is left to this
// method. An override that does not call it leaves the streams untold.
HRESULT BaseLiveSink::ProcessPause()
{
    AutoLock lock(critSec_);
    for (const auto& stream : streams_)
        stream->OnClockPause();
    return S_OK;
}

// The rate is only recorded for rate(); DispatchSamples does not use it.
HRESULT BaseLiveSink::RateChanged(float rate)
{
    AutoLock lock(critSec_);
    rate_ = rate;
    return S_OK;
}

HRESULT BaseLiveSink::addStream(std::shared_ptr<BaseLiveSinkStream> stream)
{
    // A stream made for another sink is refused. So, below, is an identifier already in use, since
    // findStream would reach only the first of the two.
    if (!stream || stream->sink() != this)
        return E_INVALIDARG;
    AutoLock lock(critSec_);
    if (shutdown_)
        return MF_E_SHUTDOWN;
    if (findStream(stream->identifier()) != streams_.end())
        return E_INVALIDARG;
    // The first stream becomes the one noteArrival listens to. This must come before the move
    // below, which leaves the local pointer empty.
    if (streams_.empty())
        timingStream_ = stream.get();
    streams_.push_back(std::move(stream));
    return S_OK;
}

MFCLOCK_STATE BaseLiveSink::getClockState() const
{
    AutoLock lock(critSec_);
    return state_;
}

// Both times change under one lock, so GetCorrelatedTime and DispatchSamples read a matching pair.
// Call this before DispatchSamples, which stamps its frame with them.
void BaseLiveSink::setCorelatedTime(LONGLONG presentationTime, LONGLONG systemTime)
{
    AutoLock lock(critSec_);
    presentationTime_ = presentationTime;
    systemTime_ = systemTime;
}

float BaseLiveSink::rate() const
{
    AutoLock lock(critSec_);
    return rate_;
}

// The answer can be out of date once the lock is released, so methods that go on to use streams_
// or clock_ test shutdown_ under their own lock instead.
bool BaseLiveSink::isShutdown() const
{
    AutoLock lock(critSec_);
    return shutdown_;
}

// Sends at most one frame per call. E_PENDING means that none was sent and its sequence number is
// still free, so the caller can try again.
HRESULT BaseLiveSink::DispatchSamples()
{
    AutoLock lock(critSec_);
    if (shutdown_)
        return MF_E_SHUTDOWN;
    if (state_ != MFCLOCK_STATE_RUNNING)
        return MF_E_INVALIDREQUEST;
    OutputFrameInfo frame;
    frame.presentationTime = presentationTime_;
    frame.systemTime = systemTime_;
    frame.duration = GetFrameDuration();
    // Stored in sequence_ only after AllocateFrame succeeds, so a pending or failed attempt reuses
    // the number.
    frame.sequence = sequence_ + 1;

    bool something = false;
    bool waiting = false;
    // The picture first: the sound's readiness depends on the picture the frame would show.
    for (const bool pictures : {true, false}) {
        for (const auto& stream : streams_) {
            if (stream->carriesPictures() != pictures)
                continue;
            switch (stream->CheckReadiness(frame)) {
            case BaseLiveSinkStream::Readiness::Due:
            // A stream whose next sample belongs to a later time does not hold this frame back.
            case BaseLiveSinkStream::Readiness::Ahead:
                something = true;
                break;
            case BaseLiveSinkStream::Readiness::Waiting:
                waiting = true;
                break;
            // An idle stream neither holds the frame back nor is a reason to send one.
            case BaseLiveSinkStream::Readiness::Idle:
                break;
            }
        }
    }
    // A frame with data and no waiting stream goes out at once. Otherwise it is put off while the
    // output still has queued frames, and sent as urgent when it has none. With startTime_
    // 10,000,000 and duration 400,000, a frame at 9,800,000 ends its window at 10,000,000 and
    // stays pending; one at 9,900,000 ends at 10,100,000 and can become urgent.
    if (!something || waiting) {
        // Before the presentation begins nothing is ever urgent: the output shows what it has.
        if (frame.presentationTime + frame.duration / 2 <= startTime_ || HasQueuedFrames())
            return E_PENDING;
        frame.urgent = true;
    }

    // On failure nothing has been presented yet, and sequence_ and windowPassed_ are unchanged.
    HRESULT hr = AllocateFrame();
    if (FAILED(hr))
        return hr;
    sequence_ = frame.sequence;
    // This is where the frame's window begins: time 10,000,000 with duration 400,000 gives
    // 9,800,000.
    windowPassed_ = frame.presentationTime - frame.duration / 2;
    PrepareNextOutputFrame(frame);
    hr = CompleteFrame();
    // The streams are told even if CompleteFrame failed, as they have already been asked to
    // present; the caller still gets its error.
    for (const auto& stream : streams_)
        stream->FrameCompleted();
    return hr;
}

// ---------------------------------------------------------------------------------------------
// IMFClockStateSink

HRESULT STDMETHODCALLTYPE BaseLiveSink::OnClockStart(MFTIME hnsSystemTime, LONGLONG llClockStartOffset)
{
    AutoLock lock(critSec_);
    if (shutdown_)
        return MF_E_SHUTDOWN;
    state_ = MFCLOCK_STATE_RUNNING;
    // The first frame after a start is number 1, whereas OnClockRestart lets the count run on.
    sequence_ = 0;
    resetTimeline();
    // PRESENTATION_CURRENT_POSITION is a marker and not a time, so the last time from
    // setCorelatedTime replaces it.
    startTime_ = llClockStartOffset == PRESENTATION_CURRENT_POSITION ? presentationTime_ : llClockStartOffset;
    for (const auto& stream : streams_)
        stream->OnClockStart();
    // The streams hear of the start first, so they have been told by the time ProcessStart runs.
    return ProcessStart(hnsSystemTime, llClockStartOffset);
}

HRESULT STDMETHODCALLTYPE BaseLiveSink::OnClockStop(MFTIME)
{
    AutoLock lock(critSec_);
    if (shutdown_)
        return MF_E_SHUTDOWN;
    state_ = MFCLOCK_STATE_STOPPED;
    resetTimeline();
    for (const auto& stream : streams_)
        stream->OnClockStop();
    return ProcessStop();
}

HRESULT STDMETHODCALLTYPE BaseLiveSink::OnClockPause(MFTIME)
{
    AutoLock lock(critSec_);
    if (shutdown_)
        return MF_E_SHUTDOWN;
    // startTime_ and the timeline stay as they are during a pause; OnClockRestart renews both.
    state_ = MFCLOCK_STATE_PAUSED;
    return ProcessPause();
}

HRESULT STDMETHODCALLTYPE BaseLiveSink::OnClockRestart(MFTIME hnsSystemTime)
{
    AutoLock lock(critSec_);
    if (shutdown_)
        return MF_E_SHUTDOWN;
    state_ = MFCLOCK_STATE_RUNNING;
    // A restart brings no offset, so the presentation resumes from the last time set.
    startTime_ = presentationTime_;
    resetTimeline();
    for (const auto& stream : streams_)
        stream->OnClockStart();
    return ProcessStart(hnsSystemTime, PRESENTATION_CURRENT_POSITION);
}

HRESULT STDMETHODCALLTYPE BaseLiveSink::OnClockSetRate(MFTIME, float flRate)
{
    AutoLock lock(critSec_);
    if (shutdown_)
        return MF_E_SHUTDOWN;
    return RateChanged(flRate);
}

// ---------------------------------------------------------------------------------------------
// IMFGetService, IMFQualityAdvise, IMFRateSupport

HRESULT STDMETHODCALLTYPE BaseLiveSink::GetService(REFGUID guidService, REFIID riid, LPVOID* ppvObject)
{
    if (!ppvObject)
        return E_POINTER;
    *ppvObject = nullptr;
    // Rate support is the one service offered; for others the result stays null.
    if (guidService == MF_RATE_CONTROL_SERVICE && riid == IID_IMFRateSupport)
        return GetInterface(static_cast<IMFRateSupport*>(this), ppvObject);
    return MF_E_UNSUPPORTED_SERVICE;
}

HRESULT STDMETHODCALLTYPE BaseLiveSink::SetDropMode(MF_QUALITY_DROP_MODE eDropMode)
{
    // MF_NUM_DROP_MODES is one past the last mode, so it is refused too.
    if (eDropMode < MF_DROP_MODE_NONE || eDropMode >= MF_NUM_DROP_MODES)
        return E_INVALIDARG;
    AutoLock lock(critSec_);
    dropMode_ = eDropMode;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BaseLiveSink::SetQualityLevel(MF_QUALITY_LEVEL eQualityLevel)
{
    if (eQualityLevel < MF_QUALITY_NORMAL || eQualityLevel >= MF_NUM_QUALITY_LEVELS)
        return E_INVALIDARG;
    AutoLock lock(critSec_);
    qualityLevel_ = eQualityLevel;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BaseLiveSink::GetDropMode(MF_QUALITY_DROP_MODE* peDropMode)
{
    if (!peDropMode)
        return E_POINTER;
    AutoLock lock(critSec_);
    *peDropMode = dropMode_;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BaseLiveSink::GetQualityLevel(MF_QUALITY_LEVEL* peQualityLevel)
{
    if (!peQualityLevel)
        return E_POINTER;
    AutoLock lock(critSec_);
    *peQualityLevel = qualityLevel_;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BaseLiveSink::DropTime(LONGLONG)
{
    return E_NOTIMPL;
}

// Slowest and fastest are both 1.0, so the range is a single forward rate, with or without
// thinning.
HRESULT STDMETHODCALLTYPE BaseLiveSink::GetSlowestRate(MFRATE_DIRECTION eDirection, BOOL, float* pflRate)
{
    if (!pflRate)
        return E_POINTER;
    if (eDirection != MFRATE_FORWARD)
        return MF_E_UNSUPPORTED_RATE;
    *pflRate = 1.0f;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BaseLiveSink::GetFastestRate(MFRATE_DIRECTION eDirection, BOOL, float* pflRate)
{
    if (!pflRate)
        return E_POINTER;
    if (eDirection != MFRATE_FORWARD)
        return MF_E_UNSUPPORTED_RATE;
    *pflRate = 1.0f;
    return S_OK;
}

// The nearest rate is written on success as well, and its pointer may be null. The comparison is
// exact: 0.999, 0 and reverse rates are refused.
HRESULT STDMETHODCALLTYPE BaseLiveSink::IsRateSupported(BOOL, float flRate, float* pflNearestSupportedRate)
{
    if (pflNearestSupportedRate)
        *pflNearestSupportedRate = 1.0f;
    return flRate == 1.0f ? S_OK : MF_E_UNSUPPORTED_RATE;
}

// ---------------------------------------------------------------------------------------------
// IMFClock, IMFPresentationTimeSource

HRESULT STDMETHODCALLTYPE BaseLiveSink::GetClockCharacteristics(DWORD* pdwCharacteristics)
{
    if (!pdwCharacteristics)
        return E_POINTER;
    *pdwCharacteristics = MFCLOCK_CHARACTERISTICS_FLAG_FREQUENCY_10MHZ;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BaseLiveSink::GetCorrelatedTime(DWORD, LONGLONG* pllClockTime, MFTIME* phnsSystemTime)
{
    if (!pllClockTime || !phnsSystemTime)
        return E_POINTER;
    AutoLock lock(critSec_);
    *pllClockTime = presentationTime_;
    *phnsSystemTime = systemTime_;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BaseLiveSink::GetContinuityKey(DWORD* pdwContinuityKey)
{
    if (!pdwContinuityKey)
        return E_POINTER;
    *pdwContinuityKey = 0;
    return S_OK;
}

// After Shutdown this still succeeds and reports MFCLOCK_STATE_INVALID.
HRESULT STDMETHODCALLTYPE BaseLiveSink::GetState(DWORD, MFCLOCK_STATE* peClockState)
{
    if (!peClockState)
        return E_POINTER;
    *peClockState = getClockState();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BaseLiveSink::GetProperties(MFCLOCK_PROPERTIES* pClockProperties)
{
    if (!pClockProperties)
        return E_POINTER;
    *pClockProperties = MFCLOCK_PROPERTIES{};
    pClockProperties->qwCorrelationRate = MFCLOCK_FREQUENCY_HNS;
    // Times count 100-nanosecond units, 10,000,000 a second, in agreement with the 10 MHz flag
    // from GetClockCharacteristics.
    pClockProperties->qwClockFrequency = MFCLOCK_FREQUENCY_HNS;
    pClockProperties->dwClockTolerance = MFCLOCK_TOLERANCE_UNKNOWN;
    pClockProperties->dwClockJitter = MFCLOCK_JITTER_PASSIVE;
    return S_OK;
}

// The sink is itself the time source, with no other clock to give out.
HRESULT STDMETHODCALLTYPE BaseLiveSink::GetUnderlyingClock(IMFClock** ppClock)
{
    if (!ppClock)
        return E_POINTER;
    *ppClock = nullptr;
    return MF_E_NO_CLOCK;
}

// ---------------------------------------------------------------------------------------------
// IMFMediaEventGenerator

HRESULT STDMETHODCALLTYPE BaseLiveSink::GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent)
{
    // critSec_ is not taken: GetEvent can block until an event arrives, and would keep out the
    // methods that need the lock.
    return events_->GetEvent(dwFlags, ppEvent);
}

HRESULT STDMETHODCALLTYPE BaseLiveSink::BeginGetEvent(IMFAsyncCallback* pCallback, IUnknown* punkState)
{
    return events_->BeginGetEvent(pCallback, punkState);
}

HRESULT STDMETHODCALLTYPE BaseLiveSink::EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent)
{
    return events_->EndGetEvent(pResult, ppEvent);
}

// The queue builds the event object from these values.
HRESULT STDMETHODCALLTYPE BaseLiveSink::QueueEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                                                   const PROPVARIANT* pvValue)
{
    return events_->QueueEventParamVar(met, guidExtendedType, hrStatus, pvValue);
}
