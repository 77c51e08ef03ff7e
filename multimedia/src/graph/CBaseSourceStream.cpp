/*
 * Implements one stream of a media source, with its own event queue, state and active flag, all of
 * the latter guarded by mutex_. Sample requests pass from RequestSample to the request manager,
 * and finished samples come back through sendSample, which queues them as MEMediaSample events.
 * The source selects the stream with activate and then drives it with start, pause and stop. Calls
 * into the manager are made with mutex_ released. References taken on the stream are counted on
 * the source, so the stream object must live as long as the source does.
 */
#include "multimedia/CBaseSourceStream.h"

#include "multimedia/ComException.h"

#include <utility>

// Throws ComException on a null argument or when the queue cannot be made. source is kept as a
// plain pointer, so it has to outlive the stream.
CBaseSourceStream::CBaseSourceStream(vorn::ISource* source, DWORD id,
                                     std::shared_ptr<vorn::ISampleRequestManager> manager, DWORD queueDepth)
    : CUnknown(L"CBaseSourceStream", nullptr), source_(source), id_(id), manager_(std::move(manager))
{
    if (!source_ || !manager_)
        throw ComException(E_POINTER, "Null pointer");
    const HRESULT hr = MFCreateEventQueue(&events_);
    if (FAILED(hr))
        throw ComException(hr, "Error");
    // Binding comes after the event queue exists, because a bound manager knows this stream and
    // sendSample needs the queue.
    manager_->bindStream(this);
    manager_->setQueueDepth(queueDepth);
}

CBaseSourceStream::~CBaseSourceStream()
{
    // The manager goes first, as it was given a plain pointer to this stream, which is about to
    // vanish.
    manager_->shutdown();
    events_->Shutdown();
}

HRESULT CBaseSourceStream::QueryInterface(REFIID riid, void** ppv)
{
    return NonDelegatingQueryInterface(riid, ppv);
}

// Counting on the source means that a client holding only the stream keeps the source alive too.
// Release here never deletes the stream itself.
ULONG CBaseSourceStream::AddRef()
{
    return source_->sourceUnknown()->AddRef();
}

ULONG CBaseSourceStream::Release()
{
    return source_->sourceUnknown()->Release();
}

HRESULT CBaseSourceStream::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    IUnknown* found = nullptr;
    // IUnknown is answered with the IMFMediaStream pointer each time, as COM compares IUnknown
    // pointers to tell whether two interfaces belong to one object.
    if (riid == IID_IUnknown || riid == IID_IMFMediaStream)
        found = static_cast<IMFMediaStream*>(this);
    else if (riid == IID_IMFMediaEventGenerator)
        found = static_cast<IMFMediaEventGenerator*>(this);
    else if (riid == IID_IMFShutdown)
        found = static_cast<IMFShutdown*>(this);
    return GetInterface(found, ppv);
}

HRESULT CBaseSourceStream::GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent)
{
    return events_->GetEvent(dwFlags, ppEvent);
}

HRESULT CBaseSourceStream::BeginGetEvent(IMFAsyncCallback* pCallback, IUnknown* punkState)
{
    return events_->BeginGetEvent(pCallback, punkState);
}

HRESULT CBaseSourceStream::EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent)
{
    return events_->EndGetEvent(pResult, ppEvent);
}

HRESULT CBaseSourceStream::QueueEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                                      const PROPVARIANT* pvValue)
{
    return events_->QueueEventParamVar(met, guidExtendedType, hrStatus, pvValue);
}

HRESULT CBaseSourceStream::GetMediaSource(IMFMediaSource** ppMediaSource)
{
    if (!ppMediaSource)
        return E_POINTER;
    std::lock_guard lock(mutex_);
    if (state_ == State::Shutdown) {
        *ppMediaSource = nullptr;
        return MF_E_SHUTDOWN;
    }
    *ppMediaSource = source_->mediaSource();
    (*ppMediaSource)->AddRef();
    return S_OK;
}

HRESULT CBaseSourceStream::GetStreamDescriptor(IMFStreamDescriptor** ppStreamDescriptor)
{
    if (!ppStreamDescriptor)
        return E_POINTER;
    std::lock_guard lock(mutex_);
    *ppStreamDescriptor = nullptr;
    if (state_ == State::Shutdown)
        return MF_E_SHUTDOWN;
    if (!descriptor_)
        return MF_E_NOT_INITIALIZED;
    // The caller shares this descriptor rather than getting a copy, so a media type set through
    // its handler is the one GetCurrentMediaType reads.
    return descriptor_.CopyTo(ppStreamDescriptor);
}

// Checks the state, then leaves the request to the manager. A shut down stream, an unselected one
// and a stopped one each give a different error; a paused stream still takes requests.
HRESULT CBaseSourceStream::RequestSample(IUnknown* pToken)
{
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::Shutdown)
            return MF_E_SHUTDOWN;
        if (!active_)
            return MF_E_INVALIDREQUEST;
        if (state_ == State::Stopped)
            return MF_E_MEDIA_SOURCE_WRONGSTATE;
    }
    // The lock is already released: should the manager answer from within this call, sendSample
    // would want mutex_ itself.
    return manager_->requestSample(pToken);
}

HRESULT CBaseSourceStream::Shutdown()
{
    return shutdownStream();
}

HRESULT CBaseSourceStream::GetShutdownStatus(MFSHUTDOWN_STATUS* pStatus)
{
    if (!pStatus)
        return E_POINTER;
    std::lock_guard lock(mutex_);
    // Asking before Shutdown is an error by the contract of IMFShutdown, not a status of its own.
    if (state_ != State::Shutdown)
        return MF_E_INVALIDREQUEST;
    *pStatus = MFSHUTDOWN_COMPLETED;
    return S_OK;
}

HRESULT CBaseSourceStream::GetCurrentMediaType(IMFMediaType** type)
{
    if (!type)
        return E_POINTER;
    *type = nullptr;
    ComPtr<IMFStreamDescriptor> descriptor;
    {
        std::lock_guard lock(mutex_);
        // Only the pointer is taken under the lock; the extra reference keeps the descriptor alive
        // while its handler is asked outside it.
        descriptor = descriptor_;
    }
    if (!descriptor)
        return MF_E_NOT_INITIALIZED;
    ComPtr<IMFMediaTypeHandler> handler;
    HRESULT hr = descriptor->GetMediaTypeHandler(&handler);
    if (FAILED(hr))
        return hr;
    return handler->GetCurrentMediaType(type);
}

ComPtr<IUnknown> CBaseSourceStream::GetD3DManager() const
{
    ComPtr<IUnknown> manager;
    // The result can be ignored: without a manager the pointer stays null and the caller gets an
    // empty ComPtr.
    source_->getD3DManager(&manager);
    return manager;
}

HRESULT CBaseSourceStream::sendSample(IMFSample* sample, IUnknown* token)
{
    if (!sample)
        return E_POINTER;
    // A sample without a token has any old one removed, so a reused sample does not appear to
    // answer an earlier request.
    HRESULT hr = token ? sample->SetUnknown(MFSampleExtension_Token, token) : sample->DeleteItem(MFSampleExtension_Token);
    if (FAILED(hr))
        return hr;
    // Queued under the lock, so that no sample follows the stream's MEStreamStopped.
    std::lock_guard lock(mutex_);
    if (state_ == State::Shutdown)
        return MF_E_SHUTDOWN;
    if (state_ == State::Stopped || !active_)
        return MF_E_MEDIA_SOURCE_WRONGSTATE;
    return events_->QueueEventParamUnk(MEMediaSample, GUID_NULL, S_OK, sample);
}

// Appends one type per entry of subtypes_, in that order, without clearing the vector. After a
// failure the types made so far remain in it.
HRESULT CBaseSourceStream::GetAvailableMediaTypes(std::vector<ComPtr<IMFMediaType>>* types)
{
    if (!types)
        return E_POINTER;
    for (const GUID& subtype : subtypes_) {
        ComPtr<IMFMediaType> type;
        const HRESULT hr = CreateMediaType(subtype, &type);
        if (FAILED(hr))
            return hr;
        types->push_back(std::move(type));
    }
    return S_OK;
}

HRESULT CBaseSourceStream::createStreamDescriptor(IMFStreamDescriptor** descriptor)
{
    if (!descriptor)
        return E_POINTER;
    *descriptor = nullptr;
    std::vector<ComPtr<IMFMediaType>> types;
    HRESULT hr = GetAvailableMediaTypes(&types);
    if (FAILED(hr))
        return hr;
    std::vector<IMFMediaType*> raw;
    for (auto& type : types)
        if (type)
            raw.push_back(type.Get());
    // A stream needs at least one media type, so an empty subtype list ends here, before the
    // descriptor is made.
    if (raw.empty())
        return MF_E_INVALIDMEDIATYPE;
    ComPtr<IMFStreamDescriptor> made;
    hr = MFCreateStreamDescriptor(id_, static_cast<DWORD>(raw.size()), raw.data(), &made);
    if (FAILED(hr))
        return hr;
    std::lock_guard lock(mutex_);
    // Kept for GetStreamDescriptor and GetCurrentMediaType, which report MF_E_NOT_INITIALIZED
    // until this has run. A further call replaces it.
    descriptor_ = made;
    return made.CopyTo(descriptor);
}

// Sets only the flag; starting and stopping are separate calls, so the order in which the source
// makes them matters.
HRESULT CBaseSourceStream::activate(bool active)
{
    std::lock_guard lock(mutex_);
    if (state_ == State::Shutdown)
        return MF_E_SHUTDOWN;
    active_ = active;
    return S_OK;
}

bool CBaseSourceStream::isActive() const
{
    std::lock_guard lock(mutex_);
    return active_;
}

HRESULT CBaseSourceStream::start(const PROPVARIANT& position)
{
    bool fresh = false;
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::Shutdown)
            return MF_E_SHUTDOWN;
        fresh = state_ == State::Stopped;
    }
    // Requests and samples of an earlier run are stale; a restart or a resume keeps them.
    if (fresh)
        manager_->reset();
    // The lock was free during the reset, so a shutdown may have come in between and has to be
    // checked for again before the state changes.
    std::lock_guard lock(mutex_);
    if (state_ == State::Shutdown)
        return MF_E_SHUTDOWN;
    state_ = State::Started;
    return events_->QueueEventParamVar(MEStreamStarted, GUID_NULL, S_OK, &position);
}

HRESULT CBaseSourceStream::pause()
{
    std::lock_guard lock(mutex_);
    if (state_ == State::Shutdown)
        return MF_E_SHUTDOWN;
    // A stopped stream cannot pause, but one already paused can, and then queues the event again.
    if (state_ == State::Stopped)
        return MF_E_INVALIDREQUEST;
    state_ = State::Paused;
    return events_->QueueEventParamVar(MEStreamPaused, GUID_NULL, S_OK, nullptr);
}

HRESULT CBaseSourceStream::stop()
{
    HRESULT hr = S_OK;
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::Shutdown)
            return MF_E_SHUTDOWN;
        state_ = State::Stopped;
        hr = events_->QueueEventParamVar(MEStreamStopped, GUID_NULL, S_OK, nullptr);
    }
    // Drops what the manager still holds once the state is Stopped, so samples it may yet send are
    // refused by sendSample.
    manager_->reset();
    return hr;
}

// Runs once; later calls, such as those from the source's destructor, get MF_E_SHUTDOWN. The state
// is set first, so sendSample refuses samples while the manager and then the queue are shut down.
HRESULT CBaseSourceStream::shutdownStream()
{
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::Shutdown)
            return MF_E_SHUTDOWN;
        state_ = State::Shutdown;
        active_ = false;
    }
    manager_->shutdown();
    return events_->Shutdown();
}
