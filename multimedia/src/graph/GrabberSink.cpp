/*
 * Implements a Media Foundation sink with one video and one audio stream that renders nothing and
 * hands its samples to a shared collector. Clock callbacks reach the sink, which passes them to
 * its streams; a starting stream asks for a few samples, and each one processed while it runs
 * brings a new request, which keeps the data flowing. A stream needs its media type before it
 * starts, as no samples are requested without one. Sink and streams hold references to each other,
 * so Shutdown() must be called to free them. Each has its own mutex, and neither calls the
 * collector or the clock with it held.
 */
#include "GrabberSink.h"

#include <wincompat/MFGuids.h>

#include <algorithm>
#include <new>

namespace vorn {

namespace {

// Requests each stream keeps out while it runs, so that the source can deliver the next sample
// while the last one is processed.
constexpr int kRequestsAhead = 3;

} // namespace

GrabberStreamSink::GrabberStreamSink(GrabberSink* sink, DWORD id, REFGUID majorType, std::vector<GUID> subtypes,
                                     std::shared_ptr<GrabberCollector> collector)
    : id_(id), majorType_(majorType), subtypes_(std::move(subtypes)), collector_(std::move(collector)), sink_(sink)
{
    // A constructor returns no result, so a failure shows only as a null queue, which the event
    // methods below report as E_OUTOFMEMORY.
    MFCreateEventQueue(&events_);
}

HRESULT GrabberStreamSink::QueryInterface(REFIID riid, void** ppv)
{
    void* found = nullptr;
    // IUnknown must give the same pointer on every query, so it goes through one fixed base.
    // IMFStreamSink derives from IMFMediaEventGenerator, so one pointer serves both.
    if (riid == IID_IUnknown || riid == IID_IMFStreamSink || riid == IID_IMFMediaEventGenerator)
        found = static_cast<IMFStreamSink*>(this);
    else if (riid == IID_IMFMediaTypeHandler)
        found = static_cast<IMFMediaTypeHandler*>(this);
    return wincompat::answerQuery(ppv, found, this);
}

HRESULT GrabberStreamSink::GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent)
{
    // Called without mutex_, because GetEvent may block until an event comes, and ProcessSample()
    // needs that mutex to queue one.
    return events_ ? events_->GetEvent(dwFlags, ppEvent) : E_OUTOFMEMORY;
}

HRESULT GrabberStreamSink::BeginGetEvent(IMFAsyncCallback* pCallback, IUnknown* punkState)
{
    return events_ ? events_->BeginGetEvent(pCallback, punkState) : E_OUTOFMEMORY;
}

HRESULT GrabberStreamSink::EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent)
{
    return events_ ? events_->EndGetEvent(pResult, ppEvent) : E_OUTOFMEMORY;
}

HRESULT GrabberStreamSink::QueueEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                                      const PROPVARIANT* pvValue)
{
    return events_ ? events_->QueueEventParamVar(met, guidExtendedType, hrStatus, pvValue) : E_OUTOFMEMORY;
}

HRESULT GrabberStreamSink::GetMediaSink(IMFMediaSink** ppMediaSink)
{
    if (!ppMediaSink)
        return E_POINTER;
    std::lock_guard lock(mutex_);
    *ppMediaSink = nullptr;
    // shutdown() has given up the reference to the sink by then, so there is nothing to return.
    if (state_ == State::Shutdown)
        return MF_E_STREAMSINK_REMOVED;
    return sink_.CopyTo(ppMediaSink);
}

HRESULT GrabberStreamSink::GetIdentifier(DWORD* pdwIdentifier)
{
    if (!pdwIdentifier)
        return E_POINTER;
    *pdwIdentifier = id_;
    return S_OK;
}

HRESULT GrabberStreamSink::GetMediaTypeHandler(IMFMediaTypeHandler** ppHandler)
{
    // The stream is its own type handler; the caller gets a counted reference to the same object.
    if (!ppHandler)
        return E_POINTER;
    *ppHandler = this;
    AddRef();
    return S_OK;
}

// Checks the state, lets the collector measure the sample on the calling thread, then asks for the
// next one.
HRESULT GrabberStreamSink::ProcessSample(IMFSample* pSample)
{
    if (!pSample)
        return E_POINTER;
    {
        // Held only for the check. The collector may copy a frame or run an observer, and stop()
        // or shutdown() need not wait for that.
        std::lock_guard lock(mutex_);
        if (state_ == State::Shutdown)
            return MF_E_STREAMSINK_REMOVED;
        if (state_ == State::Stopped)
            return MF_E_INVALIDREQUEST;
    }
    // The stream serves a single major type, fixed at construction, so anything that is not video
    // is audio.
    if (majorType_ == MFMediaType_Video)
        collector_->addVideo(pSample);
    else
        collector_->addAudio(pSample);
    // The state may have changed while the lock was free, so it is read again, and only a running
    // stream asks for more. One request per sample keeps the number that start() sent out level.
    std::lock_guard lock(mutex_);
    if (state_ != State::Started)
        return S_OK;
    return events_->QueueEventParamVar(MEStreamSinkRequestSample, GUID_NULL, S_OK, nullptr);
}

// The context value goes back in the event, which lets the caller tell its markers apart.
HRESULT GrabberStreamSink::PlaceMarker(MFSTREAMSINK_MARKER_TYPE, const PROPVARIANT*, const PROPVARIANT* pvarContextValue)
{
    std::lock_guard lock(mutex_);
    if (state_ == State::Shutdown)
        return MF_E_STREAMSINK_REMOVED;
    // Nothing is queued inside the sink, so every marker is reached at once.
    return events_->QueueEventParamVar(MEStreamSinkMarker, GUID_NULL, S_OK, pvarContextValue);
}

HRESULT GrabberStreamSink::Flush()
{
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::Shutdown)
            return MF_E_STREAMSINK_REMOVED;
    }
    // The collector keeps the samples of both streams in one queue, so this drops the other
    // stream's held samples too.
    collector_->releaseHeld();
    return S_OK;
}

HRESULT GrabberStreamSink::IsMediaTypeSupported(IMFMediaType* pMediaType, IMFMediaType** ppMediaType)
{
    // No nearest match is ever offered; the output is only cleared.
    if (ppMediaType)
        *ppMediaType = nullptr;
    if (!pMediaType)
        return E_POINTER;
    GUID major = GUID_NULL;
    GUID subtype = GUID_NULL;
    if (FAILED(pMediaType->GetGUID(MF_MT_MAJOR_TYPE, &major)) || major != majorType_)
        return MF_E_INVALIDMEDIATYPE;
    // Only the subtypes given at construction pass, so that list decides which formats the
    // collector has to read.
    if (FAILED(pMediaType->GetGUID(MF_MT_SUBTYPE, &subtype)) ||
        std::find(subtypes_.begin(), subtypes_.end(), subtype) == subtypes_.end())
        return MF_E_INVALIDMEDIATYPE;
    if (majorType_ == MFMediaType_Video) {
        // A picture without a size could not be stored, as the collector works out its rows and
        // pitch from the frame size.
        UINT32 width = 0, height = 0;
        if (FAILED(MFGetAttributeSize(pMediaType, MF_MT_FRAME_SIZE, &width, &height)) || width == 0 || height == 0)
            return MF_E_INVALIDMEDIATYPE;
    } else if (subtype == MFAudioFormat_PCM && MFGetAttributeUINT32(pMediaType, MF_MT_AUDIO_BITS_PER_SAMPLE, 0) != 16) {
        // The level meter reads integer audio as 16-bit only. A missing bit depth reads as 0 and
        // is refused as well.
        return MF_E_INVALIDMEDIATYPE;
    }
    return S_OK;
}

HRESULT GrabberStreamSink::GetMediaTypeCount(DWORD* pdwTypeCount)
{
    if (!pdwTypeCount)
        return E_POINTER;
    *pdwTypeCount = static_cast<DWORD>(subtypes_.size());
    return S_OK;
}

// The types offered are partial, holding only major type and subtype. A video one fails
// IsMediaTypeSupported() until a frame size is added, and a PCM one until its bit depth is.
HRESULT GrabberStreamSink::GetMediaTypeByIndex(DWORD dwIndex, IMFMediaType** ppType)
{
    if (!ppType)
        return E_POINTER;
    *ppType = nullptr;
    if (dwIndex >= subtypes_.size())
        return MF_E_NO_MORE_TYPES;
    // Held in a smart pointer until complete, so that an early return frees the half-built type.
    ComPtr<IMFMediaType> type;
    HRESULT hr = MFCreateMediaType(&type);
    if (SUCCEEDED(hr))
        hr = type->SetGUID(MF_MT_MAJOR_TYPE, majorType_);
    if (SUCCEEDED(hr))
        hr = type->SetGUID(MF_MT_SUBTYPE, subtypes_[dwIndex]);
    if (FAILED(hr))
        return hr;
    *ppType = type.Detach();
    return S_OK;
}

HRESULT GrabberStreamSink::SetCurrentMediaType(IMFMediaType* pMediaType)
{
    // This also refuses null, so a type once set can be replaced but not cleared through this
    // call.
    HRESULT hr = IsMediaTypeSupported(pMediaType, nullptr);
    if (FAILED(hr))
        return hr;
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::Shutdown)
            return MF_E_STREAMSINK_REMOVED;
        current_ = pMediaType;
    }
    // The collector needs the type before the first sample, since it reads sample bytes by it. It
    // is told after the unlock, so its lock is not taken inside this one.
    if (majorType_ == MFMediaType_Video)
        collector_->setVideoType(pMediaType);
    else
        collector_->setAudioType(pMediaType);
    return S_OK;
}

HRESULT GrabberStreamSink::GetCurrentMediaType(IMFMediaType** ppMediaType)
{
    if (!ppMediaType)
        return E_POINTER;
    std::lock_guard lock(mutex_);
    *ppMediaType = nullptr;
    if (!current_)
        return MF_E_NOT_INITIALIZED;
    return current_.CopyTo(ppMediaType);
}

HRESULT GrabberStreamSink::GetMajorType(GUID* pguidMajorType)
{
    if (!pguidMajorType)
        return E_POINTER;
    *pguidMajorType = majorType_;
    return S_OK;
}

// Serves both a start and a restart of the clock. A repeated call while running does nothing, so
// requests are not sent twice.
void GrabberStreamSink::start()
{
    std::lock_guard lock(mutex_);
    if (state_ == State::Shutdown || state_ == State::Started)
        return;
    // Has to be read before the state is overwritten.
    const bool resumed = state_ == State::Paused;
    state_ = State::Started;
    // Queued under the lock, so the events come out in the order of the state changes, with
    // Started ahead of the first request.
    events_->QueueEventParamVar(MEStreamSinkStarted, GUID_NULL, S_OK, nullptr);
    // A resumed stream still has its requests out.
    if (!resumed && current_)
        for (int i = 0; i < kRequestsAhead; ++i)
            events_->QueueEventParamVar(MEStreamSinkRequestSample, GUID_NULL, S_OK, nullptr);
}

void GrabberStreamSink::stop()
{
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::Shutdown || state_ == State::Stopped)
            return;
        state_ = State::Stopped;
        events_->QueueEventParamVar(MEStreamSinkStopped, GUID_NULL, S_OK, nullptr);
    }
    // Held samples are given back at once, since they may belong to a limited pool of the source.
    collector_->releaseHeld();
}

void GrabberStreamSink::pause()
{
    std::lock_guard lock(mutex_);
    // A stopped stream stays stopped, so that a later start() still sends its first requests.
    if (state_ != State::Started)
        return;
    state_ = State::Paused;
    events_->QueueEventParamVar(MEStreamSinkPaused, GUID_NULL, S_OK, nullptr);
}

void GrabberStreamSink::shutdown()
{
    // Takes over the reference so that it is dropped after the unlock. If it is the last one, the
    // sink is destroyed by it, which must not happen under this mutex.
    ComPtr<IMFMediaSink> sink;
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::Shutdown)
            return;
        state_ = State::Shutdown;
        // Ends the reference cycle between stream and sink.
        sink.Swap(sink_);
        current_.Reset();
    }
    // Shutting the queue down ends waits for events; later calls on it fail with MF_E_SHUTDOWN.
    if (events_)
        events_->Shutdown();
    collector_->releaseHeld();
}

GrabberSink::GrabberSink(std::vector<GUID> videoSubtypes, std::vector<GUID> audioSubtypes,
                         std::shared_ptr<GrabberCollector> collector)
    : collector_(std::move(collector))
{
    // The ids 0 and 1 must match the order of the push_back calls below, because
    // GetStreamSinkById() uses the id as an index. Each stream takes a reference to this sink.
    auto video = wincompat::Make<GrabberStreamSink>(this, 0, MFMediaType_Video, std::move(videoSubtypes), collector_);
    auto audio = wincompat::Make<GrabberStreamSink>(this, 1, MFMediaType_Audio, std::move(audioSubtypes), collector_);
    if (!video || !audio)
        throw std::bad_alloc(); // as any other allocation of the graph's topology building fails
    streams_.push_back(video);
    streams_.push_back(audio);
}

HRESULT GrabberSink::QueryInterface(REFIID riid, void** ppv)
{
    void* found = nullptr;
    // IMFMediaSink and IMFClockStateSink each bring their own IUnknown, so identity always goes
    // through the first.
    if (riid == IID_IUnknown || riid == IID_IMFMediaSink)
        found = static_cast<IMFMediaSink*>(this);
    else if (riid == IID_IMFClockStateSink)
        found = static_cast<IMFClockStateSink*>(this);
    return wincompat::answerQuery(ppv, found, this);
}

HRESULT GrabberSink::GetCharacteristics(DWORD* pdwCharacteristics)
{
    if (!pdwCharacteristics)
        return E_POINTER;
    if (isShutdown())
        return MF_E_SHUTDOWN;
    *pdwCharacteristics = MEDIASINK_FIXED_STREAMS | MEDIASINK_RATELESS;
    return S_OK;
}

// The two streams made in the constructor are all there will be, as the fixed-streams flag above
// announces.
HRESULT GrabberSink::AddStreamSink(DWORD, IMFMediaType*, IMFStreamSink** ppStreamSink)
{
    if (ppStreamSink)
        *ppStreamSink = nullptr;
    return isShutdown() ? MF_E_SHUTDOWN : MF_E_STREAMSINKS_FIXED;
}

HRESULT GrabberSink::RemoveStreamSink(DWORD)
{
    return isShutdown() ? MF_E_SHUTDOWN : MF_E_STREAMSINKS_FIXED;
}

HRESULT GrabberSink::GetStreamSinkCount(DWORD* pcStreamSinkCount)
{
    if (!pcStreamSinkCount)
        return E_POINTER;
    std::lock_guard lock(mutex_);
    if (shutdown_)
        return MF_E_SHUTDOWN;
    *pcStreamSinkCount = static_cast<DWORD>(streams_.size());
    return S_OK;
}

HRESULT GrabberSink::GetStreamSinkByIndex(DWORD dwIndex, IMFStreamSink** ppStreamSink)
{
    if (!ppStreamSink)
        return E_POINTER;
    // The reference is added under the lock, before a concurrent Shutdown() can take the streams
    // away.
    std::lock_guard lock(mutex_);
    *ppStreamSink = nullptr;
    if (shutdown_)
        return MF_E_SHUTDOWN;
    if (dwIndex >= streams_.size())
        return MF_E_INVALIDINDEX;
    *ppStreamSink = streams_[dwIndex].Get();
    (*ppStreamSink)->AddRef();
    return S_OK;
}

HRESULT GrabberSink::GetStreamSinkById(DWORD dwStreamSinkIdentifier, IMFStreamSink** ppStreamSink)
{
    if (!ppStreamSink)
        return E_POINTER;
    std::lock_guard lock(mutex_);
    *ppStreamSink = nullptr;
    if (shutdown_)
        return MF_E_SHUTDOWN;
    if (dwStreamSinkIdentifier >= streams_.size())
        return MF_E_INVALIDSTREAMNUMBER;
    *ppStreamSink = streams_[dwStreamSinkIdentifier].Get();
    (*ppStreamSink)->AddRef();
    return S_OK;
}

// Null is allowed and just detaches the sink from its clock.
HRESULT GrabberSink::SetPresentationClock(IMFPresentationClock* pPresentationClock)
{
    // Keeps the former clock alive until the sink has been removed from it outside the lock.
    ComPtr<IMFPresentationClock> old;
    {
        std::lock_guard lock(mutex_);
        if (shutdown_)
            return MF_E_SHUTDOWN;
        old = clock_;
        clock_ = pPresentationClock;
    }
    // The clock calls back: its state sinks are changed with no lock of ours held.
    if (old)
        old->RemoveClockStateSink(this);
    if (pPresentationClock)
        return pPresentationClock->AddClockStateSink(this);
    return S_OK;
}

HRESULT GrabberSink::GetPresentationClock(IMFPresentationClock** ppPresentationClock)
{
    if (!ppPresentationClock)
        return E_POINTER;
    std::lock_guard lock(mutex_);
    *ppPresentationClock = nullptr;
    if (shutdown_)
        return MF_E_SHUTDOWN;
    if (!clock_)
        return MF_E_NO_CLOCK;
    return clock_.CopyTo(ppPresentationClock);
}

// Only the first call does the work; a later one gets MF_E_SHUTDOWN. The members are swapped into
// locals so that the clock and the streams are called with no lock held.
HRESULT GrabberSink::Shutdown()
{
    std::vector<ComPtr<GrabberStreamSink>> streams;
    ComPtr<IMFPresentationClock> clock;
    {
        std::lock_guard lock(mutex_);
        if (shutdown_)
            return MF_E_SHUTDOWN;
        shutdown_ = true;
        streams.swap(streams_);
        clock.Swap(clock_);
    }
    // The sink leaves the clock first, then the streams close. A callback already under way does
    // no harm, since a shut down stream ignores start, stop and pause.
    if (clock)
        clock->RemoveClockStateSink(this);
    for (auto& stream : streams)
        stream->shutdown();
    return S_OK;
}

bool GrabberSink::isShutdown()
{
    std::lock_guard lock(mutex_);
    return shutdown_;
}

// Copies the list with its references, so the clock callbacks can call the streams unlocked. After
// Shutdown() it is empty, and the callbacks do nothing and return S_OK.
std::vector<ComPtr<GrabberStreamSink>> GrabberSink::streamsSnapshot()
{
    std::lock_guard lock(mutex_);
    return streams_;
}

HRESULT GrabberSink::OnClockStart(MFTIME, LONGLONG)
{
    for (auto& stream : streamsSnapshot())
        stream->start();
    return S_OK;
}

HRESULT GrabberSink::OnClockStop(MFTIME)
{
    for (auto& stream : streamsSnapshot())
        stream->stop();
    return S_OK;
}

HRESULT GrabberSink::OnClockPause(MFTIME)
{
    for (auto& stream : streamsSnapshot())
        stream->pause();
    return S_OK;
}

HRESULT GrabberSink::OnClockRestart(MFTIME)
{
    // Uses the same start() as OnClockStart(); the stream tells a resume from a fresh start by its
    // own Paused state.
    for (auto& stream : streamsSnapshot())
        stream->start();
    return S_OK;
}

HRESULT GrabberSink::OnClockSetRate(MFTIME, float)
{
    // Samples are measured as they arrive and never scheduled against the clock, so a rate change
    // needs no work here.
    return S_OK;
}

} // namespace vorn
