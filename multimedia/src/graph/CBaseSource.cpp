/*
 * Implements the control side of a Media Foundation media source: it owns a set of streams and one
 * event queue, and turns Start, Pause and Stop into calls on the streams followed by an event of
 * its own. Initialize has to succeed before a presentation descriptor can be had or Start
 * accepted. Start wraps its arguments in a StartRequest, and OnStart unpacks them, activates the
 * selected streams and starts them. lock_ guards the state, the descriptor and the Direct3D
 * manager, while the event methods go straight to the queue. Shutdown is final: no method leaves
 * that state.
 */
#include "multimedia/CBaseSource.h"

#include <wincompat/RefCounted.h>

#include <set>

namespace {

// A private identifier only: nothing asks for the type by __uuidof.
WINCOMPAT_DEFINE_GUID(IID_StartRequest, 0x6f1c2d7a, 0x3b41, 0x4e0c, 0x9a, 0x52, 0x1d, 0x7e, 0x40, 0x8b, 0x33, 0xc1);

// The async result OnStart gets: the presentation descriptor as its object, the start position
// behind a private interface identifier.
class StartRequest final : public wincompat::RefCounted<IMFAsyncResult> {
public:
    // The position is copied in depth, so the request owns it and can outlive the caller's
    // variable. A null position stays VT_EMPTY, the same as a caller passing an empty value.
    StartRequest(IMFPresentationDescriptor* descriptor, const PROPVARIANT* position) : descriptor_(descriptor)
    {
        position_.vt = VT_EMPTY;
        if (position)
            PropVariantCopy(&position_, position);
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        // The private identifier yields the same IMFAsyncResult pointer as the public ones, which
        // is what lets startPosition cast the result back to StartRequest.
        const bool ours = riid == IID_IUnknown || riid == IID_IMFAsyncResult || riid == IID_StartRequest;
        return wincompat::answerQuery(ppv, ours ? static_cast<IMFAsyncResult*>(this) : nullptr, this);
    }
    HRESULT STDMETHODCALLTYPE GetState(IUnknown** ppunkState) override
    {
        if (!ppunkState)
            return E_POINTER;
        *ppunkState = nullptr;
        // The request carries no state object, and E_POINTER is what IMFAsyncResult defines for
        // that case, not a complaint about the argument.
        return E_POINTER;
    }
    HRESULT STDMETHODCALLTYPE GetStatus() override { return status_; }
    HRESULT STDMETHODCALLTYPE SetStatus(HRESULT hrStatus) override
    {
        status_ = hrStatus;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetObject(IUnknown** ppObject) override
    {
        if (!ppObject)
            return E_POINTER;
        *ppObject = descriptor_.Get();
        if (*ppObject)
            (*ppObject)->AddRef();
        return S_OK;
    }
    IUnknown* STDMETHODCALLTYPE GetStateNoAddRef() override { return nullptr; }

    // The value stays owned by the request; whoever needs it longer has to take a PropVariantCopy,
    // as startPosition does.
    const PROPVARIANT& position() const { return position_; }

private:
    ~StartRequest() override { PropVariantClear(&position_); }

    ComPtr<IMFPresentationDescriptor> descriptor_;
    PROPVARIANT position_{};
    HRESULT status_ = S_OK;
};

} // namespace

// A constructor cannot return a failure, so it goes out through hr, and the caller has to check it
// before using the object. MFMEDIASOURCE_CAN_PAUSE is added to whatever flags the caller passes,
// since Pause is implemented here for every source.
CBaseSource::CBaseSource(HRESULT& hr, const DWORD& characteristics)
    : CUnknown(L"CBaseSource", nullptr), characteristics_(characteristics | MFMEDIASOURCE_CAN_PAUSE)
{
    hr = MFCreateEventQueue(&events_);
    if (SUCCEEDED(hr))
        hr = MFCreateAttributes(&attributes_, 2);
}

CBaseSource::~CBaseSource()
{
    // The queue is null when its creation failed in the constructor. After an earlier Shutdown
    // these calls merely find everything shut down already.
    if (events_)
        events_->Shutdown();
    for (auto& stream : streams_)
        stream->shutdownStream();
}

// Builds everything in local variables and stores it only at the end, so a failure leaves the
// source uninitialized and the call can be repeated. It succeeds once; a later call gets
// MF_E_INVALIDREQUEST.
HRESULT CBaseSource::Initialize(const std::vector<std::shared_ptr<vorn::ISourceStream>>& streams)
{
    AutoLock lock(lock_);
    if (state_ == State::Shutdown)
        return MF_E_SHUTDOWN;
    if (!events_ || !attributes_)
        return MF_E_NOT_INITIALIZED;
    if (descriptor_)
        return MF_E_INVALIDREQUEST;
    if (streams.empty())
        return E_INVALIDARG;
    std::set<DWORD> ids;
    std::vector<ComPtr<IMFStreamDescriptor>> descriptors;
    for (const auto& stream : streams) {
        // Identifiers must be unique because streamById returns the first match. With identifiers
        // 0, 1, 1 the third insert reports false and the whole list is refused.
        if (!stream || !ids.insert(stream->streamIdentifier()).second)
            return E_INVALIDARG;
        ComPtr<IMFStreamDescriptor> descriptor;
        HRESULT hr = stream->createStreamDescriptor(&descriptor);
        if (FAILED(hr))
            return hr;
        descriptors.push_back(descriptor);
    }
    // These pointers are borrowed; the ComPtr list above keeps the descriptors alive until the
    // presentation descriptor has been made.
    std::vector<IMFStreamDescriptor*> raw;
    for (auto& descriptor : descriptors)
        raw.push_back(descriptor.Get());
    ComPtr<IMFPresentationDescriptor> presentation;
    HRESULT hr = MFCreatePresentationDescriptor(static_cast<DWORD>(raw.size()), raw.data(), &presentation);
    // Streams start out deselected in a new presentation descriptor, so each is selected here; a
    // client that changes nothing then gets them all.
    for (DWORD i = 0; SUCCEEDED(hr) && i < raw.size(); ++i)
        hr = presentation->SelectStream(i);
    if (FAILED(hr))
        return hr;
    streams_ = streams;
    descriptor_ = presentation;
    return S_OK;
}

std::shared_ptr<vorn::ISourceStream> CBaseSource::streamById(DWORD id) const
{
    AutoLock lock(lock_);
    for (const auto& stream : streams_)
        if (stream->streamIdentifier() == id)
            return stream;
    return nullptr;
}

void CBaseSource::Disable()
{
    Shutdown();
}

HRESULT CBaseSource::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IMFMediaSourceEx)
        return GetInterface(static_cast<IMFMediaSourceEx*>(this), ppv);
    if (riid == IID_IMFMediaSource)
        return GetInterface(static_cast<IMFMediaSource*>(this), ppv);
    if (riid == IID_IMFMediaEventGenerator)
        return GetInterface(static_cast<IMFMediaEventGenerator*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// The event methods take no lock. GetEvent may block until an event arrives, and holding lock_
// meanwhile would keep Stop or Pause from queuing one.
HRESULT CBaseSource::GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent)
{
    return events_->GetEvent(dwFlags, ppEvent);
}

HRESULT CBaseSource::BeginGetEvent(IMFAsyncCallback* pCallback, IUnknown* punkState)
{
    return events_->BeginGetEvent(pCallback, punkState);
}

HRESULT CBaseSource::EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent)
{
    return events_->EndGetEvent(pResult, ppEvent);
}

HRESULT CBaseSource::QueueEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                                const PROPVARIANT* pvValue)
{
    return events_->QueueEventParamVar(met, guidExtendedType, hrStatus, pvValue);
}

// Sends MEError with hr as its status; a null text sends the event without a value. The variant
// only borrows the string, so it must not be cleared here: PropVariantClear would free the
// caller's memory.
HRESULT CBaseSource::reportError(HRESULT hr, const WCHAR* text)
{
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_LPWSTR;
    value.pwszVal = const_cast<LPWSTR>(text); // copied by the queue
    return events_->QueueEventParamVar(MEError, GUID_NULL, hr, text ? &value : nullptr);
}

HRESULT CBaseSource::GetCharacteristics(DWORD* pdwCharacteristics)
{
    if (!pdwCharacteristics)
        return E_POINTER;
    AutoLock lock(lock_);
    if (state_ == State::Shutdown)
        return MF_E_SHUTDOWN;
    *pdwCharacteristics = characteristics_;
    return S_OK;
}

HRESULT CBaseSource::CreatePresentationDescriptor(IMFPresentationDescriptor** ppPresentationDescriptor)
{
    if (!ppPresentationDescriptor)
        return E_POINTER;
    *ppPresentationDescriptor = nullptr;
    AutoLock lock(lock_);
    if (state_ == State::Shutdown)
        return MF_E_SHUTDOWN;
    if (!descriptor_)
        return MF_E_NOT_INITIALIZED;
    // Each caller gets a clone, so selecting or deselecting streams on it leaves the source's own
    // descriptor as Initialize made it.
    return descriptor_->Clone(ppPresentationDescriptor);
}

HRESULT CBaseSource::Start(IMFPresentationDescriptor* pPresentationDescriptor, const GUID* pguidTimeFormat,
                           const PROPVARIANT* pvarStartPosition)
{
    if (!pPresentationDescriptor)
        return E_INVALIDARG;
    // GUID_NULL stands for the default time format, 100-nanosecond units, and a null pointer is
    // taken to mean the same.
    if (pguidTimeFormat && *pguidTimeFormat != GUID_NULL)
        return E_INVALIDARG;
    {
        // This check only refuses early. The lock is released before OnStart, which takes it again
        // and repeats the shutdown test, as a Shutdown may come in between.
        AutoLock lock(lock_);
        if (state_ == State::Shutdown)
            return MF_E_SHUTDOWN;
        if (!descriptor_)
            return MF_E_NOT_INITIALIZED;
    }
    auto request = wincompat::Make<StartRequest>(pPresentationDescriptor, pvarStartPosition);
    if (!request)
        return E_OUTOFMEMORY;
    return OnStart(request.Get());
}

// Returns a copy that the caller has to release with PropVariantClear. A null result, or one that
// is not a StartRequest, gives VT_EMPTY.
PROPVARIANT CBaseSource::startPosition(IMFAsyncResult* result)
{
    PROPVARIANT position{};
    position.vt = VT_EMPTY;
    ComPtr<IMFAsyncResult> request;
    // The cast is valid only because the query succeeded: StartRequest is what answers to this
    // identifier.
    if (result && SUCCEEDED(result->QueryInterface(IID_StartRequest, &request)))
        PropVariantCopy(&position, &static_cast<StartRequest*>(request.Get())->position());
    return position;
}

HRESULT CBaseSource::OnStart(IMFAsyncResult* result)
{
    if (!result)
        return E_POINTER;
    ComPtr<IUnknown> object;
    HRESULT hr = result->GetObject(&object);
    ComPtr<IMFPresentationDescriptor> presentation;
    if (SUCCEEDED(hr))
        hr = object.As(&presentation);
    if (FAILED(hr))
        return hr;
    PROPVARIANT position = startPosition(result);
    // A live source starts where it is: an empty position reads as 0.
    if (position.vt == VT_EMPTY) {
        position.vt = VT_I8;
        position.hVal.QuadPart = 0;
    }

    // Held through the whole loop, so Stop, Pause and Shutdown cannot interleave with a start that
    // has reached only some of the streams.
    AutoLock lock(lock_);
    if (state_ == State::Shutdown) {
        PropVariantClear(&position);
        return MF_E_SHUTDOWN;
    }
    DWORD count = 0;
    hr = presentation->GetStreamDescriptorCount(&count);
    bool anySelected = false;
    for (DWORD i = 0; SUCCEEDED(hr) && i < count; ++i) {
        BOOL selected = FALSE;
        ComPtr<IMFStreamDescriptor> descriptor;
        hr = presentation->GetStreamDescriptorByIndex(i, &selected, &descriptor);
        if (FAILED(hr))
            break;
        DWORD id = 0;
        hr = descriptor->GetStreamIdentifier(&id);
        if (FAILED(hr))
            break;
        // streamById enters lock_ a second time on this thread, so lock_ has to stay a lock that
        // its owner can take again.
        std::shared_ptr<vorn::ISourceStream> stream = streamById(id);
        if (!stream) {
            hr = MF_E_INVALIDSTREAMNUMBER;
            break;
        }
        // A stream deselected since the last start is stopped first and then made inactive. If
        // deactivating fails, continue leads to the loop condition, which ends the loop on the
        // failed hr.
        if (!selected) {
            if (stream->isActive()) {
                stream->stop();
                hr = stream->activate(false);
            }
            continue;
        }
        anySelected = true;
        // Has to be read before activate(true), which would make it true in every case. A first
        // start thus announces MENewStream, and a start of a stream already active announces
        // MEUpdatedStream.
        const bool wasActive = stream->isActive();
        hr = stream->activate(true);
        if (SUCCEEDED(hr))
            hr = events_->QueueEventParamUnk(wasActive ? MEUpdatedStream : MENewStream, GUID_NULL, S_OK,
                                             stream->mediaStream());
        // The stream starts after the source has announced it, so a client can learn of the stream
        // before it is running.
        if (SUCCEEDED(hr))
            hr = stream->start(position);
    }
    if (SUCCEEDED(hr) && !anySelected)
        hr = MF_E_MEDIA_SOURCE_NO_STREAMS_SELECTED;
    if (SUCCEEDED(hr)) {
        // The source counts as started, and says so, only after each selected stream has started.
        // On failure state_ keeps its former value, and the same event carries the error instead
        // of a position.
        state_ = State::Started;
        hr = events_->QueueEventParamVar(MESourceStarted, GUID_NULL, S_OK, &position);
    } else {
        events_->QueueEventParamVar(MESourceStarted, GUID_NULL, hr, nullptr);
    }
    PropVariantClear(&position);
    return hr;
}

HRESULT CBaseSource::Stop()
{
    AutoLock lock(lock_);
    if (state_ == State::Shutdown)
        return MF_E_SHUTDOWN;
    // Inactive streams are passed over, so a deselected stream sends no stop event. Stopping is
    // accepted in each state but Shutdown, even when the source is stopped already.
    for (auto& stream : streams_)
        if (stream->isActive())
            stream->stop();
    state_ = State::Stopped;
    return events_->QueueEventParamVar(MESourceStopped, GUID_NULL, S_OK, nullptr);
}

HRESULT CBaseSource::Pause()
{
    AutoLock lock(lock_);
    if (state_ == State::Shutdown)
        return MF_E_SHUTDOWN;
    // Only a running source can pause: a second Pause in a row, or one after Stop, gets
    // MF_E_INVALIDREQUEST and queues no event.
    if (state_ != State::Started)
        return MF_E_INVALIDREQUEST;
    for (auto& stream : streams_)
        if (stream->isActive())
            stream->pause();
    state_ = State::Paused;
    return events_->QueueEventParamVar(MESourcePaused, GUID_NULL, S_OK, nullptr);
}

HRESULT CBaseSource::Shutdown()
{
    std::vector<std::shared_ptr<vorn::ISourceStream>> streams;
    {
        AutoLock lock(lock_);
        if (state_ == State::Shutdown)
            return MF_E_SHUTDOWN;
        // The state changes first, so calls that check it under lock_ are refused from here on,
        // before the streams are taken down.
        state_ = State::Shutdown;
        // The list is copied so that the streams can be shut down without holding lock_. streams_
        // itself stays filled, because clients may still hold pointers to the stream objects.
        streams = streams_;
        descriptor_.Reset();
        d3dManager_.Reset();
    }
    for (auto& stream : streams)
        stream->shutdownStream();
    return events_->Shutdown();
}

HRESULT CBaseSource::GetSourceAttributes(IMFAttributes** ppAttributes)
{
    if (!ppAttributes)
        return E_POINTER;
    AutoLock lock(lock_);
    *ppAttributes = nullptr;
    if (state_ == State::Shutdown)
        return MF_E_SHUTDOWN;
    // This is the live attribute store with a reference added, not a copy, so what a client sets
    // on it is set on the source.
    return attributes_.CopyTo(ppAttributes);
}

HRESULT CBaseSource::GetStreamAttributes(DWORD dwStreamIdentifier, IMFAttributes** ppAttributes)
{
    if (!ppAttributes)
        return E_POINTER;
    *ppAttributes = nullptr;
    AutoLock lock(lock_);
    if (state_ == State::Shutdown)
        return MF_E_SHUTDOWN;
    std::shared_ptr<vorn::ISourceStream> stream = streamById(dwStreamIdentifier);
    if (!stream)
        return MF_E_INVALIDSTREAMNUMBER;
    ComPtr<IMFStreamDescriptor> descriptor;
    // A stream descriptor is itself an IMFAttributes store, so it serves as the stream's
    // attributes, and Detach passes the reference on to the caller.
    HRESULT hr = stream->mediaStream()->GetStreamDescriptor(&descriptor);
    if (FAILED(hr))
        return hr;
    *ppAttributes = descriptor.Detach();
    return S_OK;
}

HRESULT CBaseSource::SetD3DManager(IUnknown* pManager)
{
    AutoLock lock(lock_);
    if (state_ == State::Shutdown)
        return MF_E_SHUTDOWN;
    // A null pManager removes the current manager; the ComPtr assignment releases the old one and
    // adds a reference to the new.
    d3dManager_ = pManager;
    return S_OK;
}

HRESULT CBaseSource::getD3DManager(IUnknown** manager)
{
    if (!manager)
        return E_POINTER;
    AutoLock lock(lock_);
    // Having no manager is not an error: the caller gets S_FALSE and a null pointer, also after
    // Shutdown. Testing with SUCCEEDED alone is therefore not enough.
    return d3dManager_ ? d3dManager_.CopyTo(manager) : (*manager = nullptr, S_FALSE);
}
