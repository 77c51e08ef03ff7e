/*
 * Implements in-memory media sources, sinks and a session listener that record what a session does
 * to them. makeTopology joins streams of a FakeSource to stream sinks. Starting the source
 * activates the selected streams and announces them by events; the sink asks for samples when its
 * clock starts, and a FakeStream answers requests with samples whose times are running numbers, so
 * their order can be checked at the sink. Source and sink write their lifecycle calls into a
 * CallLog, which can be shared to compare the order across both. SessionEvents keeps one
 * BeginGetEvent outstanding and stores what arrives for waitFor.
 */
#include "SessionFakes.h"

#include <algorithm>

namespace fakes {

void CallLog::add(const std::string& call)
{
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
}

std::vector<std::string> CallLog::calls() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}

// Position of the first match, or -1. With source.Start, sink.OnClockStart, source.Start logged,
// indexOf gives 0 for source.Start and count gives 2. A call that never came compares as earlier
// than any recorded one, so a test of order has to rule out -1.
int CallLog::indexOf(const std::string& call) const
{
    std::lock_guard lock(mutex_);
    auto found = std::find(calls_.begin(), calls_.end(), call);
    return found == calls_.end() ? -1 : static_cast<int>(found - calls_.begin());
}

int CallLog::count(const std::string& call) const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(calls_.begin(), calls_.end(), call));
}

ComPtr<IMFMediaType> videoType(const GUID& subtype)
{
    ComPtr<IMFMediaType> type;
    MFCreateMediaType(&type);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, subtype);
    MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, 64, 48);
    return type;
}

GUID subtypeOf(IMFMediaType* type)
{
    GUID subtype = GUID_NULL;
    if (type)
        type->GetGUID(MF_MT_SUBTYPE, &subtype);
    return subtype;
}

// ---------------------------------------------------------------------------------------------

void* FakeStream::find(REFIID riid)
{
    if (riid == IID_IMFMediaStream || riid == IID_IMFMediaEventGenerator)
        return static_cast<IMFMediaStream*>(this);
    return nullptr;
}

// Refused requests are counted in requests too. With autoDeliver off, an accepted request only
// raises held and no sample is sent from here.
HRESULT FakeStream::RequestSample(IUnknown*)
{
    ++requests;
    if (!active)
        return MF_E_MEDIA_SOURCE_WRONGSTATE;
    if (autoDeliver)
        deliver();
    else
        ++held;
    return S_OK;
}

void FakeStream::deliver()
{
    // Requests may come from several threads at once; numbering and queueing go together.
    std::lock_guard lock(deliverMutex_);
    ComPtr<IMFSample> sample;
    MFCreateSample(&sample);
    // The sample time is a running number and not a clock time, so a gap or a swap shows up in the
    // times a sink records.
    sample->SetSampleTime(next_++);
    send(MEMediaSample, S_OK, sample.Get());
}

// Each inner list holds the subtypes one stream offers. The position in the outer list becomes the
// stream identifier, and Start relies on that when it uses an identifier as an index into
// streams_.
FakeSource::FakeSource(std::shared_ptr<CallLog> log, const std::vector<std::vector<GUID>>& streams)
    : log_(std::move(log))
{
    std::vector<ComPtr<IMFStreamDescriptor>> held;
    std::vector<IMFStreamDescriptor*> descriptors; // borrowed from `held` for the call below
    for (std::size_t i = 0; i < streams.size(); ++i) {
        std::vector<ComPtr<IMFMediaType>> types;
        std::vector<IMFMediaType*> raw;
        for (const GUID& subtype : streams[i]) {
            types.push_back(videoType(subtype));
            raw.push_back(types.back().Get());
        }
        ComPtr<IMFStreamDescriptor> sd;
        MFCreateStreamDescriptor(static_cast<DWORD>(i), static_cast<DWORD>(raw.size()), raw.data(), &sd);
        streams_.push_back(ComPtr<FakeStream>());
        streams_.back() = wincompat::Make<FakeStream>(sd);
        descriptors.push_back(sd.Get());
        held.push_back(std::move(sd));
    }
    MFCreatePresentationDescriptor(static_cast<DWORD>(descriptors.size()), descriptors.data(), &descriptor_);
    announced_.assign(streams.size(), false);
}

void* FakeSource::find(REFIID riid)
{
    if (riid == IID_IMFMediaSource || riid == IID_IMFMediaEventGenerator)
        return static_cast<IMFMediaSource*>(this);
    return nullptr;
}

HRESULT FakeSource::GetCharacteristics(DWORD* characteristics)
{
    *characteristics = MFMEDIASOURCE_IS_LIVE;
    return S_OK;
}

HRESULT FakeSource::CreatePresentationDescriptor(IMFPresentationDescriptor** descriptor)
{
    // Each caller gets its own copy, so the stream that makeTopology selects for one branch is not
    // selected in the next branch's descriptor.
    return descriptor_->Clone(descriptor);
}

HRESULT FakeSource::Start(IMFPresentationDescriptor* descriptor, const GUID*, const PROPVARIANT*)
{
    log_->add("source.Start");
    if (FAILED(startResult))
        return startResult;
    std::vector<DWORD> selection;
    DWORD count = 0;
    descriptor->GetStreamDescriptorCount(&count);
    for (DWORD i = 0; i < count; ++i) {
        BOOL selected = FALSE;
        ComPtr<IMFStreamDescriptor> sd;
        descriptor->GetStreamDescriptorByIndex(i, &selected, &sd);
        DWORD id = 0;
        sd->GetStreamIdentifier(&id);
        if (selected)
            selection.push_back(id);
    }
    {
        std::lock_guard lock(mutex_);
        lastSelection_ = selection;
    }
    // A muted source accepts the start and remembers the selection, but activates no stream and
    // sends no event.
    if (mute)
        return S_OK;
    for (DWORD id : selection) {
        FakeStream* stream = streams_[id].Get();
        // Set before the announcement, as a listener may request a sample as soon as it learns of
        // the stream.
        stream->active = true;
        // The first start of a stream announces it as new, later ones as updated. After a start
        // with stream 0, a start with 0 and 1 sends MEUpdatedStream for 0 and MENewStream for 1.
        send(announced_[id] ? MEUpdatedStream : MENewStream, S_OK, static_cast<IMFMediaStream*>(stream));
        announced_[id] = true;
        stream->send(MEStreamStarted);
    }
    send(MESourceStarted);
    return S_OK;
}

HRESULT FakeSource::Stop()
{
    log_->add("source.Stop");
    // From here on RequestSample answers MF_E_MEDIA_SOURCE_WRONGSTATE. announced_ is left alone,
    // so the next start reports these streams as updated.
    for (const ComPtr<FakeStream>& stream : streams_)
        stream->active = false;
    send(MESourceStopped);
    return S_OK;
}

HRESULT FakeSource::Pause()
{
    log_->add("source.Pause");
    send(MESourcePaused);
    return S_OK;
}

HRESULT FakeSource::Shutdown()
{
    log_->add("source.Shutdown");
    shutDown = true;
    for (const ComPtr<FakeStream>& stream : streams_)
        stream->shutdownQueue();
    shutdownQueue();
    return S_OK;
}

std::vector<DWORD> FakeSource::lastSelection() const
{
    std::lock_guard lock(mutex_);
    return lastSelection_;
}

// ---------------------------------------------------------------------------------------------

void* FakeTypeHandler::find(REFIID riid)
{
    return riid == IID_IMFMediaTypeHandler ? static_cast<IMFMediaTypeHandler*>(this) : nullptr;
}

// Never suggests an alternative: closest, if given, is set to null even on refusal. A null type is
// looked up as GUID_NULL.
HRESULT FakeTypeHandler::IsMediaTypeSupported(IMFMediaType* type, IMFMediaType** closest)
{
    if (closest)
        *closest = nullptr;
    const GUID subtype = subtypeOf(type);
    return std::find(accepted_.begin(), accepted_.end(), subtype) != accepted_.end() ? S_OK : MF_E_INVALIDMEDIATYPE;
}

HRESULT FakeTypeHandler::SetCurrentMediaType(IMFMediaType* type)
{
    HRESULT hr = IsMediaTypeSupported(type, nullptr);
    if (FAILED(hr))
        return hr;
    std::lock_guard lock(mutex_);
    current_ = type;
    return S_OK;
}

HRESULT FakeTypeHandler::GetCurrentMediaType(IMFMediaType** type)
{
    std::lock_guard lock(mutex_);
    if (!current_)
        return MF_E_NOT_INITIALIZED;
    return current_.CopyTo(type);
}

HRESULT FakeTypeHandler::GetMajorType(GUID* major)
{
    *major = MFMediaType_Video;
    return S_OK;
}

// ---------------------------------------------------------------------------------------------

FakeStreamSink::FakeStreamSink(FakeMediaSink* owner, DWORD id, std::vector<GUID> accepted)
    : owner_(owner), id_(id), handler_(wincompat::Make<FakeTypeHandler>(std::move(accepted)))
{
}

void* FakeStreamSink::find(REFIID riid)
{
    if (riid == IID_IMFStreamSink || riid == IID_IMFMediaEventGenerator)
        return static_cast<IMFStreamSink*>(this);
    return nullptr;
}

HRESULT FakeStreamSink::GetMediaSink(IMFMediaSink** sink)
{
    *sink = owner_;
    owner_->AddRef();
    return S_OK;
}

HRESULT FakeStreamSink::GetIdentifier(DWORD* id)
{
    *id = id_;
    return S_OK;
}

HRESULT FakeStreamSink::GetMediaTypeHandler(IMFMediaTypeHandler** handler)
{
    *handler = handler_.Get();
    handler_->AddRef();
    return S_OK;
}

HRESULT FakeStreamSink::ProcessSample(IMFSample* sample)
{
    LONGLONG time = -1;
    sample->GetSampleTime(&time);
    std::size_t received = 0;
    {
        std::lock_guard lock(mutex_);
        times_.push_back(time);
        received = times_.size();
        arrived_.notify_all();
    }
    // With refillUpTo at 10, samples 1 to 9 each ask for one more and the tenth does not, so 3
    // requests at the start lead to 12 samples if each is answered. The event goes out after the
    // lock is released, on a count copied under it, so a reaction can call back into this sink.
    if (received < refillUpTo)
        send(MEStreamSinkRequestSample);
    return S_OK;
}

HRESULT FakeStreamSink::PlaceMarker(MFSTREAMSINK_MARKER_TYPE type, const PROPVARIANT*, const PROPVARIANT*)
{
    std::lock_guard lock(mutex_);
    markers_.push_back(type);
    arrived_.notify_all();
    return S_OK;
}

void FakeStreamSink::requestSamples(unsigned count)
{
    for (unsigned i = 0; i < count; ++i)
        send(MEStreamSinkRequestSample);
}

// Counts the samples since the sink was made, not since this call, and returns false if kWait runs
// out first. PlaceMarker signals the same condition, but the predicate looks at samples alone.
bool FakeStreamSink::waitForSamples(std::size_t count)
{
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, kWait, [&] { return times_.size() >= count; });
}

std::vector<LONGLONG> FakeStreamSink::sampleTimes() const
{
    std::lock_guard lock(mutex_);
    return times_;
}

std::vector<MFSTREAMSINK_MARKER_TYPE> FakeStreamSink::markers() const
{
    std::lock_guard lock(mutex_);
    return markers_;
}

// ---------------------------------------------------------------------------------------------

FakeMediaSink::FakeMediaSink(std::shared_ptr<CallLog> log, const std::vector<std::vector<GUID>>& streams,
                             bool timeSource)
    : log_(std::move(log)), timeSource_(timeSource)
{
    for (std::size_t i = 0; i < streams.size(); ++i) {
        streams_.push_back(ComPtr<FakeStreamSink>());
        streams_.back() = wincompat::Make<FakeStreamSink>(this, static_cast<DWORD>(i), streams[i]);
    }
}

void* FakeMediaSink::find(REFIID riid)
{
    if (riid == IID_IMFMediaSink)
        return static_cast<IMFMediaSink*>(this);
    if (riid == IID_IMFClockStateSink)
        return static_cast<IMFClockStateSink*>(this);
    if (timeSource_ && (riid == IID_IMFPresentationTimeSource || riid == IID_IMFClock))
        return static_cast<IMFPresentationTimeSource*>(this);
    return nullptr;
}

HRESULT FakeMediaSink::GetCharacteristics(DWORD* characteristics)
{
    *characteristics = MEDIASINK_FIXED_STREAMS;
    return S_OK;
}

HRESULT FakeMediaSink::GetStreamSinkCount(DWORD* count)
{
    *count = static_cast<DWORD>(streams_.size());
    return S_OK;
}

HRESULT FakeMediaSink::GetStreamSinkByIndex(DWORD index, IMFStreamSink** sink)
{
    if (index >= streams_.size())
        return MF_E_INVALIDINDEX;
    *sink = streams_[index].Get();
    (*sink)->AddRef();
    return S_OK;
}

HRESULT FakeMediaSink::SetPresentationClock(IMFPresentationClock* clock)
{
    log_->add("sink.SetPresentationClock");
    ComPtr<IMFPresentationClock> old;
    {
        // Only the swap happens under the lock; the calls into the clocks come after it. old keeps
        // the previous clock alive until the sink has been taken off it.
        std::lock_guard lock(mutex_);
        old = clock_;
        clock_ = clock;
    }
    // A media sink puts itself on the clock it is given, as the platform's sinks do.
    if (old)
        old->RemoveClockStateSink(this);
    if (clock)
        return clock->AddClockStateSink(this);
    return S_OK;
}

HRESULT FakeMediaSink::GetPresentationClock(IMFPresentationClock** clock)
{
    std::lock_guard lock(mutex_);
    if (!clock_)
        return MF_E_NO_CLOCK;
    return clock_.CopyTo(clock);
}

// The pointer is borrowed: it carries no reference and relies on the sink still holding the clock,
// which SetPresentationClock and Shutdown change.
IMFPresentationClock* FakeMediaSink::clock() const
{
    std::lock_guard lock(mutex_);
    return clock_.Get();
}

HRESULT FakeMediaSink::Shutdown()
{
    log_->add("sink.Shutdown");
    shutDown = true;
    for (const ComPtr<FakeStreamSink>& stream : streams_)
        stream->shutdownQueue();
    // Declared before the lock and so destroyed after it: the clock's reference is dropped once
    // mutex_ is free again.
    ComPtr<IMFPresentationClock> released;
    std::lock_guard lock(mutex_);
    released.Swap(clock_);
    return S_OK;
}

HRESULT FakeMediaSink::OnClockStart(MFTIME, LONGLONG)
{
    log_->add("sink.OnClockStart");
    // Each stream sink asks on its own: two streams with requestsOnStart at 3 send 6 requests.
    // OnClockRestart asks for none.
    for (const ComPtr<FakeStreamSink>& stream : streams_)
        stream->requestSamples(requestsOnStart);
    return S_OK;
}

HRESULT FakeMediaSink::OnClockStop(MFTIME)
{
    log_->add("sink.OnClockStop");
    return S_OK;
}

HRESULT FakeMediaSink::OnClockPause(MFTIME)
{
    log_->add("sink.OnClockPause");
    return S_OK;
}

HRESULT FakeMediaSink::OnClockRestart(MFTIME)
{
    log_->add("sink.OnClockRestart");
    return S_OK;
}

// The clock time stands at 1234 on every call, while the system time moves on.
HRESULT FakeMediaSink::GetCorrelatedTime(DWORD, LONGLONG* clockTime, MFTIME* systemTime)
{
    *clockTime = 1234;
    *systemTime = MFGetSystemTime();
    return S_OK;
}

// ---------------------------------------------------------------------------------------------

SessionEvents::SessionEvents(IMFMediaSession* session) : session_(session)
{
    session_->BeginGetEvent(this, nullptr);
}

void* SessionEvents::find(REFIID riid)
{
    return riid == IID_IMFAsyncCallback ? static_cast<IMFAsyncCallback*>(this) : nullptr;
}

HRESULT SessionEvents::Invoke(IMFAsyncResult* result)
{
    ComPtr<IMFMediaEvent> event;
    // A failure ends the chain, since no new request is made.
    if (FAILED(session_->EndGetEvent(result, &event)))
        return S_OK;
    MediaEventType type = MEUnknown;
    HRESULT status = S_OK;
    event->GetType(&type);
    event->GetStatus(&status);
    {
        std::lock_guard lock(mutex_);
        events_.push_back({type, status, false});
        arrived_.notify_all();
    }
    // Renewed only after the event is stored, so events_ keeps the order of delivery.
    session_->BeginGetEvent(this, nullptr);
    return S_OK;
}

// Takes the oldest event of this type that no earlier wait has taken, so waiting twice needs two
// events, and events of other types stay for later waits. Returns the event's own status, so a
// failure may mean that the event came and carried one; E_ABORT also stands for a timeout.
HRESULT SessionEvents::waitFor(MediaEventType type)
{
    std::unique_lock lock(mutex_);
    // Points into events_, which Invoke may reallocate. It stays valid because wait_for returns
    // with the lock held.
    Entry* found = nullptr;
    arrived_.wait_for(lock, kWait, [&] {
        for (Entry& entry : events_) {
            if (entry.type == type && !entry.taken) {
                found = &entry;
                return true;
            }
        }
        return false;
    });
    if (!found)
        return E_ABORT;
    found->taken = true;
    return found->status;
}

// Counts taken events as well.
int SessionEvents::count(MediaEventType type) const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(
        std::count_if(events_.begin(), events_.end(), [&](const Entry& entry) { return entry.type == type; }));
}

// ---------------------------------------------------------------------------------------------

ComPtr<IMFTopology> makeTopology(const std::vector<Branch>& branches)
{
    ComPtr<IMFTopology> topology;
    MFCreateTopology(&topology);
    for (const Branch& branch : branches) {
        ComPtr<IMFPresentationDescriptor> pd;
        branch.source->CreatePresentationDescriptor(&pd);
        pd->SelectStream(branch.stream);
        BOOL selected = FALSE;
        ComPtr<IMFStreamDescriptor> sd;
        pd->GetStreamDescriptorByIndex(branch.stream, &selected, &sd);

        ComPtr<IMFTopologyNode> sourceNode;
        ComPtr<IMFTopologyNode> outputNode;
        MFCreateTopologyNode(MF_TOPOLOGY_SOURCESTREAM_NODE, &sourceNode);
        MFCreateTopologyNode(MF_TOPOLOGY_OUTPUT_NODE, &outputNode);
        // The three attributes tie the node to its source, presentation and stream. The node takes
        // references, so pd and sd may go out of scope at the end of the round.
        sourceNode->SetUnknown(MF_TOPONODE_SOURCE, static_cast<IMFMediaSource*>(branch.source));
        sourceNode->SetUnknown(MF_TOPONODE_PRESENTATION_DESCRIPTOR, pd.Get());
        sourceNode->SetUnknown(MF_TOPONODE_STREAM_DESCRIPTOR, sd.Get());
        outputNode->SetObject(static_cast<IMFStreamSink*>(branch.sink));
        sourceNode->ConnectOutput(0, outputNode.Get(), 0);
        topology->AddNode(sourceNode.Get());
        topology->AddNode(outputNode.Get());
    }
    return topology;
}

} // namespace fakes
