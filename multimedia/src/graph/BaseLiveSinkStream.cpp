/*
 * Holds the samples and markers a live sink's stream receives until an output frame takes them,
 * and keeps upstream supplied with sample requests. ProcessSample and PlaceMarker fill the queue.
 * The frame side empties it through takeSampleLocked and dropSampleLocked, then FrameCompleted
 * reports the markers that have reached the front and asks for more. Requests go out only while
 * the clock runs and a media type is set. One mutex guards state, queue and counters, and methods
 * ending in Locked expect it to be held. Samples leaving the queue are collected in an
 * ExpiredSamples so that they are released after unlocking.
 */
#include "multimedia/BaseLiveSinkStream.h"

#include "LiveSinkQueue.h"
#include "multimedia/BaseLiveSink.h"
#include "multimedia/ComException.h"

#include <algorithm>

namespace {

// Called from the constructor's initialiser list, so a null sink throws before the queues are
// created.
BaseLiveSink* checkedSink(BaseLiveSink* sink)
{
    if (!sink)
        throw ComException(E_POINTER, "Null pointer");
    return sink;
}

DWORD sampleLength(IMFSample* sample)
{
    DWORD length = 0;
    sample->GetTotalLength(&length);
    return length;
}

} // namespace

// The depth is clamped to at least 1: with 0, the full-queue test in ProcessSample would hold on
// an empty queue and try to drop a sample that is not there. queue_ is sized from depth_, so
// depth_ must stay declared before it.
BaseLiveSinkStream::BaseLiveSinkStream(const wchar_t* name, DWORD id, BaseLiveSink* sink, DWORD queueDepth)
    : CUnknown(name, nullptr),
      id_(id),
      sink_(checkedSink(sink)),
      depth_(std::clamp<DWORD>(queueDepth, 1, kMaxQueueDepth)),
      queue_(std::make_unique<LiveSinkQueue>(depth_))
{
    const HRESULT hr = MFCreateEventQueue(&events_);
    if (FAILED(hr))
        throw ComException(hr, "Error");
}

BaseLiveSinkStream::~BaseLiveSinkStream()
{
    if (events_)
        events_->Shutdown();
}

// The stream is not counted on its own: references go to the sink's owner, so a client that holds
// just the stream still keeps that owner alive. AddRef and Release must go to the same object to
// stay balanced.
ULONG STDMETHODCALLTYPE BaseLiveSinkStream::NonDelegatingAddRef()
{
    return sink_->GetOwner()->AddRef();
}

ULONG STDMETHODCALLTYPE BaseLiveSinkStream::NonDelegatingRelease()
{
    return sink_->GetOwner()->Release();
}

HRESULT STDMETHODCALLTYPE BaseLiveSinkStream::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    // IMFStreamSink derives from IMFMediaEventGenerator, so one pointer serves both interfaces.
    if (riid == IID_IMFStreamSink || riid == IID_IMFMediaEventGenerator)
        return GetInterface(static_cast<IMFStreamSink*>(this), ppv);
    if (riid == vorn::IID_IOutputFrameStatisticsProvider)
        return GetInterface(static_cast<vorn::IOutputFrameStatisticsProvider*>(this), ppv);
    if (riid == IID_IMFQualityAdvise)
        return GetInterface(static_cast<IMFQualityAdvise*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT STDMETHODCALLTYPE BaseLiveSinkStream::GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent)
{
    // Called without mutex_ because GetEvent may block until an event arrives, and the methods
    // that queue events need that mutex. After Shutdown the event queue itself answers
    // MF_E_SHUTDOWN.
    return events_->GetEvent(dwFlags, ppEvent);
}

HRESULT STDMETHODCALLTYPE BaseLiveSinkStream::BeginGetEvent(IMFAsyncCallback* pCallback, IUnknown* punkState)
{
    return events_->BeginGetEvent(pCallback, punkState);
}

HRESULT STDMETHODCALLTYPE BaseLiveSinkStream::EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent)
{
    return events_->EndGetEvent(pResult, ppEvent);
}

HRESULT STDMETHODCALLTYPE BaseLiveSinkStream::QueueEvent(MediaEventType met, REFGUID guidExtendedType,
                                                         HRESULT hrStatus, const PROPVARIANT* pvValue)
{
    return events_->QueueEventParamVar(met, guidExtendedType, hrStatus, pvValue);
}

HRESULT STDMETHODCALLTYPE BaseLiveSinkStream::GetMediaSink(IMFMediaSink** ppMediaSink)
{
    if (!ppMediaSink)
        return E_POINTER;
    *ppMediaSink = nullptr;
    {
        std::lock_guard guard(mutex_);
        if (state_ == State::Shutdown)
            return MF_E_SHUTDOWN;
    }
    *ppMediaSink = sink_;
    // The caller receives its own reference and must release it.
    sink_->AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BaseLiveSinkStream::GetIdentifier(DWORD* pdwIdentifier)
{
    if (!pdwIdentifier)
        return E_POINTER;
    std::lock_guard guard(mutex_);
    if (state_ == State::Shutdown)
        return MF_E_SHUTDOWN;
    *pdwIdentifier = id_;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BaseLiveSinkStream::ProcessSample(IMFSample* pSample)
{
    if (!pSample)
        return E_POINTER;
    // Its arrival on the output's clock, before the stream's lock (the sink reads its output).
    LONGLONG arrived = 0;
    if (SUCCEEDED(pSample->GetSampleTime(&arrived)))
        sink_->noteArrival(this, arrived);
    ExpiredSamples expired;
    {
        std::lock_guard guard(mutex_);
        if (state_ == State::Shutdown)
            return MF_E_SHUTDOWN;
        // Only Stopped refuses samples. A paused stream still accepts the answers to requests sent
        // before the pause.
        if (state_ == State::Stopped)
            return MF_E_INVALIDREQUEST;
        // A sample may arrive without a request; the test keeps the count from going below zero.
        if (requested_ > 0)
            --requested_;
        ++counters_.received;
        segmentEnded_ = false;
        LONGLONG time = 0;
        // Walks from the back because removing an item shifts only those behind it, which were
        // already visited. With 100, 200 and 300 queued, a sample at 150 drops 300, then 200, and
        // keeps 100. Equal times stay, and so do markers and untimed samples.
        if (SUCCEEDED(pSample->GetSampleTime(&time))) {
            // Time went back: what was queued after this time belongs to the old timeline.
            for (std::size_t i = queue_->size(); i-- > 0;) {
                const LiveSinkItem& item = queue_->at(i);
                if (!item.isMarker() && item.hasTime && item.time > time)
                    dropSampleLocked(i, expired);
            }
        }
        // Still full after that: the oldest sample makes room, so the newest is always kept.
        if (queue_->samples() >= depth_)
            dropSampleLocked(queue_->nextSample(0), expired);
        queue_->pushSample(pSample);
        requestSamplesLocked();
    }
    // Runs after unlocking, so ProcessExpiredSample may call methods that take the mutex.
    expire(expired);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BaseLiveSinkStream::PlaceMarker(MFSTREAMSINK_MARKER_TYPE eMarkerType,
                                                          const PROPVARIANT*, const PROPVARIANT* pvarContextValue)
{
    std::lock_guard guard(mutex_);
    if (state_ == State::Shutdown)
        return MF_E_SHUTDOWN;
    // Stays set until the next sample arrives or the clock stops.
    if (eMarkerType == MFSTREAMSINK_MARKER_ENDOFSEGMENT)
        segmentEnded_ = true;
    // With no sample queued the marker has nothing to wait for and is answered at once. Otherwise
    // it waits its turn, and FrameCompleted reports it when the samples before it are gone.
    if (queue_->samples() == 0)
        return events_->QueueEventParamVar(MEStreamSinkMarker, GUID_NULL, S_OK, pvarContextValue);
    return queue_->pushMarker(eMarkerType, pvarContextValue);
}

HRESULT STDMETHODCALLTYPE BaseLiveSinkStream::Flush()
{
    ExpiredSamples released;
    {
        std::lock_guard guard(mutex_);
        if (state_ == State::Shutdown)
            return MF_E_SHUTDOWN;
        // Flushed samples are not counted as dropped and do not pass through ProcessExpiredSample.
        // Requests already sent stay counted, since upstream may still answer them.
        clearQueueLocked(released);
        requestSamplesLocked();
    }
    return S_OK; // the samples go back upstream here, with the lock released
}

HRESULT STDMETHODCALLTYPE BaseLiveSinkStream::GetOutputFrameStatistics(OutputFrameStatistics* statistics)
{
    if (!statistics)
        return E_POINTER;
    std::lock_guard guard(mutex_);
    *statistics = counters_;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BaseLiveSinkStream::ResetOutputFrameStatistics()
{
    std::lock_guard guard(mutex_);
    counters_ = OutputFrameStatistics{};
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BaseLiveSinkStream::SetDropMode(MF_QUALITY_DROP_MODE eDropMode)
{
    if (eDropMode < MF_DROP_MODE_NONE || eDropMode >= MF_NUM_DROP_MODES)
        return E_INVALIDARG;
    std::lock_guard guard(mutex_);
    dropMode_ = eDropMode;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BaseLiveSinkStream::SetQualityLevel(MF_QUALITY_LEVEL eQualityLevel)
{
    if (eQualityLevel < MF_QUALITY_NORMAL || eQualityLevel >= MF_NUM_QUALITY_LEVELS)
        return E_INVALIDARG;
    std::lock_guard guard(mutex_);
    qualityLevel_ = eQualityLevel;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BaseLiveSinkStream::GetDropMode(MF_QUALITY_DROP_MODE* peDropMode)
{
    if (!peDropMode)
        return E_POINTER;
    std::lock_guard guard(mutex_);
    *peDropMode = dropMode_;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BaseLiveSinkStream::GetQualityLevel(MF_QUALITY_LEVEL* peQualityLevel)
{
    if (!peQualityLevel)
        return E_POINTER;
    std::lock_guard guard(mutex_);
    *peQualityLevel = qualityLevel_;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BaseLiveSinkStream::DropTime(LONGLONG)
{
    return E_NOTIMPL;
}

HRESULT BaseLiveSinkStream::MediaTypeResolved(IMFMediaType* type)
{
    if (!type)
        return E_POINTER;
    std::lock_guard guard(mutex_);
    if (state_ == State::Shutdown)
        return MF_E_SHUTDOWN;
    type_ = type;
    // Requests need both a type and a running clock. This method and OnClockStart each try, so the
    // two may come in either order.
    requestSamplesLocked();
    return S_OK;
}

HRESULT BaseLiveSinkStream::OnClockStart()
{
    std::lock_guard guard(mutex_);
    if (state_ == State::Shutdown)
        return MF_E_SHUTDOWN;
    state_ = State::Running;
    // Queued before the first requests, so that the listener sees the start ahead of them.
    const HRESULT hr = events_->QueueEventParamVar(MEStreamSinkStarted, GUID_NULL, S_OK, nullptr);
    requestSamplesLocked();
    return hr;
}

HRESULT BaseLiveSinkStream::OnClockStop()
{
    // Declared before the guard, so it is destroyed after it: the samples are released with the
    // mutex already free.
    ExpiredSamples released;
    std::lock_guard guard(mutex_);
    if (state_ == State::Shutdown)
        return MF_E_SHUTDOWN;
    state_ = State::Stopped;
    clearQueueLocked(released);
    // Forgets unanswered requests; otherwise they would still fill places in the queue's budget
    // after a restart.
    requested_ = 0;
    segmentEnded_ = false;
    return events_->QueueEventParamVar(MEStreamSinkStopped, GUID_NULL, S_OK, nullptr);
}

HRESULT BaseLiveSinkStream::OnClockPause()
{
    std::lock_guard guard(mutex_);
    if (state_ == State::Shutdown)
        return MF_E_SHUTDOWN;
    // Queue and request count are kept, so OnClockStart resumes where the pause left off.
    state_ = State::Paused;
    return events_->QueueEventParamVar(MEStreamSinkPaused, GUID_NULL, S_OK, nullptr);
}

HRESULT BaseLiveSinkStream::Shutdown()
{
    // Both locals outlive the guarded block, so the samples and the media type are released
    // without the mutex.
    ExpiredSamples released;
    ComPtr<IMFMediaType> type;
    {
        std::lock_guard guard(mutex_);
        // A repeated call succeeds and does nothing.
        if (state_ == State::Shutdown)
            return S_OK;
        state_ = State::Shutdown;
        while (!queue_->empty()) {
            LiveSinkItem item = queue_->take(0);
            if (!item.isMarker())
                released.samples[released.count++] = std::move(item.sample);
        }
        headConsumed_ = 0;
        type.Swap(type_);
    }
    events_->Shutdown();
    return S_OK;
}

// Hook that expire() calls for each dropped sample just before letting go of it, without the mutex
// held.
void BaseLiveSinkStream::ProcessExpiredSample(IMFSample*) {}

void BaseLiveSinkStream::FrameCompleted()
{
    std::lock_guard guard(mutex_);
    if (state_ == State::Shutdown)
        return;
    // The frame may have taken the samples in front of a marker, which makes that marker due now.
    reportMarkersLocked(false);
    // While a request is out, the sample that answers it tops up the requests in ProcessSample.
    if (requested_ == 0)
        requestSamplesLocked();
}

void BaseLiveSinkStream::dropSampleLocked(std::size_t index, ExpiredSamples& expired)
{
    // Must be worked out before take(), after which the index names another item.
    const bool head = index == queue_->nextSample(0);
    LiveSinkItem item = queue_->take(index);
    ++counters_.dropped;
    // Counts only the audio frames not yet read. A head sample of 4096 bytes with 1024 consumed
    // and 4 bytes per frame adds (4096 - 1024) / 4 = 768. The min keeps the unsigned subtraction
    // from wrapping.
    if (frameBytes_ > 0) {
        const DWORD length = sampleLength(item.sample.Get());
        const DWORD read = head ? std::min(headConsumed_, length) : 0;
        counters_.audioSamplesDiscarded += (length - read) / frameBytes_;
    }
    if (head)
        headConsumed_ = 0;
    if (expired.count < std::size(expired.samples))
        expired.samples[expired.count++] = std::move(item.sample);
}

ComPtr<IMFSample> BaseLiveSinkStream::takeSampleLocked(std::size_t index)
{
    // headConsumed_ describes the oldest sample only, so it restarts when that one leaves.
    if (index == queue_->nextSample(0))
        headConsumed_ = 0;
    return std::move(queue_->take(index).sample);
}

void BaseLiveSinkStream::expire(ExpiredSamples& expired)
{
    for (std::size_t i = 0; i < expired.count; ++i) {
        ProcessExpiredSample(expired.samples[i].Get());
        expired.samples[i].Reset();
    }
    expired.count = 0;
}

void BaseLiveSinkStream::requestSamplesLocked()
{
    // With depth 3, one sample queued and one request out, a single new request is sent. With
    // three queued, none out and the oldest past its window, one goes out and the loop ends,
    // because requested_ is no longer 0.
    if (state_ != State::Running || !type_)
        return;
    // One request stays out even with the queue full while its oldest sample has passed its
    // window (it goes at the next frame anyway): a live upstream is never held back, and that
    // sample makes room when the answer comes. An upstream far ahead of the output still waits.
    while (queue_->samples() + requested_ < depth_ || (requested_ == 0 && oldestPassedLocked())) {
        // A request that could not be queued is not counted, so no place is held for an answer
        // that will not come.
        if (FAILED(events_->QueueEventParamVar(MEStreamSinkRequestSample, GUID_NULL, S_OK, nullptr)))
            return;
        ++requested_;
    }
}

bool BaseLiveSinkStream::oldestPassedLocked() const
{
    const std::size_t head = queue_->nextSample(0);
    // nextSample gives the queue's size when it finds no sample.
    if (head == queue_->size())
        return false;
    const LiveSinkItem& item = queue_->at(head);
    return item.hasTime && sink_->correctedTime(item.time) < sink_->windowPassed();
}

void BaseLiveSinkStream::reportMarkersLocked(bool abort)
{
    // Stops at the first sample: the markers behind it are not due yet.
    while (!queue_->empty() && queue_->at(0).isMarker()) {
        LiveSinkItem marker = queue_->take(0);
        events_->QueueEventParamVar(MEStreamSinkMarker, GUID_NULL, abort ? E_ABORT : S_OK, &marker.context);
    }
}

void BaseLiveSinkStream::clearQueueLocked(ExpiredSamples& released)
{
    for (std::size_t i = 0; i < queue_->size();) {
        if (queue_->at(i).isMarker()) {
            ++i;
            continue;
        }
        // take() moves the next item into this index, so i does not advance.
        LiveSinkItem item = queue_->take(i);
        if (released.count < std::size(released.samples))
            released.samples[released.count++] = std::move(item.sample);
    }
    headConsumed_ = 0;
    // Only markers are left by now, so this empties the queue, reporting each with E_ABORT.
    reportMarkersLocked(true);
}
