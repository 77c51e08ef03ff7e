// Small fakes of the objects a media session drives: a source with streams that answer each
// sample request with a numbered sample, stream sinks that keep a number of requests out and
// record what they get, and a media sink that may also be the presentation time source. Every
// call the session makes that matters for order goes into a shared CallLog.
#pragma once

#include "wincompat/ComPtr.h"
#include "wincompat/MFPipeline.h"

#include <FakeUnknown.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fakes {

constexpr auto kWait = std::chrono::seconds(10);

class CallLog {
public:
    void add(const std::string& call);
    std::vector<std::string> calls() const;
    // Position of the first occurrence, or -1.
    int indexOf(const std::string& call) const;
    int count(const std::string& call) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// A fake event generator over a real event queue.
template <class Primary>
class FakeGenerator : public FakeUnknown<Primary> {
public:
    FakeGenerator() { MFCreateEventQueue(&queue_); }

    HRESULT STDMETHODCALLTYPE GetEvent(DWORD flags, IMFMediaEvent** event) override
    {
        return queue_->GetEvent(flags, event);
    }
    HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override
    {
        return queue_->BeginGetEvent(callback, state);
    }
    HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override
    {
        return queue_->EndGetEvent(result, event);
    }
    HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType met, REFGUID ext, HRESULT hr, const PROPVARIANT* value) override
    {
        return queue_->QueueEventParamVar(met, ext, hr, value);
    }

    HRESULT send(MediaEventType type, HRESULT status = S_OK, IUnknown* value = nullptr)
    {
        if (value)
            return queue_->QueueEventParamUnk(type, GUID_NULL, status, value);
        return queue_->QueueEventParamVar(type, GUID_NULL, status, nullptr);
    }
    void shutdownQueue() { queue_->Shutdown(); }

protected:
    ComPtr<IMFMediaEventQueue> queue_;
};

ComPtr<IMFMediaType> videoType(const GUID& subtype);
GUID subtypeOf(IMFMediaType* type);

class FakeSource;

class FakeStream final : public FakeGenerator<IMFMediaStream> {
public:
    explicit FakeStream(ComPtr<IMFStreamDescriptor> descriptor) : descriptor_(std::move(descriptor)) {}

    HRESULT STDMETHODCALLTYPE GetMediaSource(IMFMediaSource**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetStreamDescriptor(IMFStreamDescriptor** descriptor) override
    {
        return descriptor_.CopyTo(descriptor);
    }
    HRESULT STDMETHODCALLTYPE RequestSample(IUnknown* token) override;

    // Sends one numbered sample now, asked for or not.
    void deliver();
    std::atomic<bool> active{false};
    std::atomic<bool> autoDeliver{true};
    std::atomic<unsigned> requests{0};
    // Requests left unanswered while autoDeliver was off, counted after the request has read it:
    // a test that turns autoDeliver back on after `held` requests knows none of them delivers.
    std::atomic<unsigned> held{0};

private:
    void* find(REFIID riid) override;

    const ComPtr<IMFStreamDescriptor> descriptor_;
    std::mutex deliverMutex_;
    LONGLONG next_ = 0; // guarded by deliverMutex_
};

class FakeSource final : public FakeGenerator<IMFMediaSource> {
public:
    // One stream per entry, with the stream identifier of its index and the given subtypes.
    FakeSource(std::shared_ptr<CallLog> log, const std::vector<std::vector<GUID>>& streams);

    HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* characteristics) override;
    HRESULT STDMETHODCALLTYPE CreatePresentationDescriptor(IMFPresentationDescriptor** descriptor) override;
    HRESULT STDMETHODCALLTYPE Start(IMFPresentationDescriptor* descriptor, const GUID* format,
                                    const PROPVARIANT* position) override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    HRESULT STDMETHODCALLTYPE Shutdown() override;

    FakeStream* stream(std::size_t index) const { return streams_[index].Get(); }
    IMFPresentationDescriptor* descriptor() const { return descriptor_.Get(); }
    // The stream identifiers selected in the last Start's descriptor.
    std::vector<DWORD> lastSelection() const;

    HRESULT startResult = S_OK; // returned by Start instead of starting
    bool mute = false;          // Start succeeds and never reports MESourceStarted
    std::atomic<bool> shutDown{false};

private:
    void* find(REFIID riid) override;

    const std::shared_ptr<CallLog> log_;
    std::vector<ComPtr<FakeStream>> streams_;
    std::vector<bool> announced_;
    ComPtr<IMFPresentationDescriptor> descriptor_;
    mutable std::mutex mutex_;
    std::vector<DWORD> lastSelection_;
};

class FakeTypeHandler final : public FakeUnknown<IMFMediaTypeHandler> {
public:
    explicit FakeTypeHandler(std::vector<GUID> accepted) : accepted_(std::move(accepted)) {}

    HRESULT STDMETHODCALLTYPE IsMediaTypeSupported(IMFMediaType* type, IMFMediaType** closest) override;
    HRESULT STDMETHODCALLTYPE GetMediaTypeCount(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMediaTypeByIndex(DWORD, IMFMediaType**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetCurrentMediaType(IMFMediaType* type) override;
    HRESULT STDMETHODCALLTYPE GetCurrentMediaType(IMFMediaType** type) override;
    HRESULT STDMETHODCALLTYPE GetMajorType(GUID* major) override;

private:
    void* find(REFIID riid) override;

    const std::vector<GUID> accepted_;
    std::mutex mutex_;
    ComPtr<IMFMediaType> current_;
};

class FakeMediaSink;

class FakeStreamSink final : public FakeGenerator<IMFStreamSink> {
public:
    FakeStreamSink(FakeMediaSink* owner, DWORD id, std::vector<GUID> accepted);

    HRESULT STDMETHODCALLTYPE GetMediaSink(IMFMediaSink** sink) override;
    HRESULT STDMETHODCALLTYPE GetIdentifier(DWORD* id) override;
    HRESULT STDMETHODCALLTYPE GetMediaTypeHandler(IMFMediaTypeHandler** handler) override;
    HRESULT STDMETHODCALLTYPE ProcessSample(IMFSample* sample) override;
    HRESULT STDMETHODCALLTYPE PlaceMarker(MFSTREAMSINK_MARKER_TYPE type, const PROPVARIANT*,
                                          const PROPVARIANT*) override;
    HRESULT STDMETHODCALLTYPE Flush() override { return S_OK; }

    void requestSamples(unsigned count);
    // Waits until `count` samples have arrived in all.
    bool waitForSamples(std::size_t count);
    std::vector<LONGLONG> sampleTimes() const;
    std::vector<MFSTREAMSINK_MARKER_TYPE> markers() const;
    FakeTypeHandler* handler() const { return handler_.Get(); }

    // Each processed sample asks for the next one while fewer than this have arrived.
    std::atomic<std::size_t> refillUpTo{0};

private:
    void* find(REFIID riid) override;

    FakeMediaSink* const owner_; // the media sink holds this stream sink
    const DWORD id_;
    const ComPtr<FakeTypeHandler> handler_;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<LONGLONG> times_;
    std::vector<MFSTREAMSINK_MARKER_TYPE> markers_;
};

// A media sink with one stream sink per entry of `streams` (the subtypes it accepts). It is a
// clock state sink; with timeSource it is the presentation time source too.
class FakeMediaSink final : public FakeUnknown<IMFMediaSink>, public IMFClockStateSink, public IMFPresentationTimeSource {
public:
    FakeMediaSink(std::shared_ptr<CallLog> log, const std::vector<std::vector<GUID>>& streams, bool timeSource);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        return FakeUnknown<IMFMediaSink>::QueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return FakeUnknown<IMFMediaSink>::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return FakeUnknown<IMFMediaSink>::Release(); }

    HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* characteristics) override;
    HRESULT STDMETHODCALLTYPE AddStreamSink(DWORD, IMFMediaType*, IMFStreamSink**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveStreamSink(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetStreamSinkCount(DWORD* count) override;
    HRESULT STDMETHODCALLTYPE GetStreamSinkByIndex(DWORD index, IMFStreamSink** sink) override;
    HRESULT STDMETHODCALLTYPE GetStreamSinkById(DWORD, IMFStreamSink**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPresentationClock(IMFPresentationClock* clock) override;
    HRESULT STDMETHODCALLTYPE GetPresentationClock(IMFPresentationClock** clock) override;
    HRESULT STDMETHODCALLTYPE Shutdown() override;

    HRESULT STDMETHODCALLTYPE OnClockStart(MFTIME systemTime, LONGLONG offset) override;
    HRESULT STDMETHODCALLTYPE OnClockStop(MFTIME systemTime) override;
    HRESULT STDMETHODCALLTYPE OnClockPause(MFTIME systemTime) override;
    HRESULT STDMETHODCALLTYPE OnClockRestart(MFTIME systemTime) override;
    HRESULT STDMETHODCALLTYPE OnClockSetRate(MFTIME, float) override { return S_OK; }

    HRESULT STDMETHODCALLTYPE GetClockCharacteristics(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCorrelatedTime(DWORD, LONGLONG* clockTime, MFTIME* systemTime) override;
    HRESULT STDMETHODCALLTYPE GetContinuityKey(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetState(DWORD, MFCLOCK_STATE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetProperties(MFCLOCK_PROPERTIES*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetUnderlyingClock(IMFClock**) override { return E_NOTIMPL; }

    FakeStreamSink* streamSink(std::size_t index) const { return streams_[index].Get(); }
    IMFPresentationClock* clock() const;

    unsigned requestsOnStart = 0; // each stream sink asks for this many samples at clock start
    std::atomic<bool> shutDown{false};

private:
    void* find(REFIID riid) override;

    const std::shared_ptr<CallLog> log_;
    const bool timeSource_;
    std::vector<ComPtr<FakeStreamSink>> streams_;
    mutable std::mutex mutex_;
    ComPtr<IMFPresentationClock> clock_;
};

// Collects a session's events; waitFor takes them in order of arrival, one per call.
class SessionEvents final : public FakeUnknown<IMFAsyncCallback> {
public:
    explicit SessionEvents(IMFMediaSession* session);

    HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override;

    // The status of the next event of this type not yet taken; E_ABORT when none comes in time.
    HRESULT waitFor(MediaEventType type);
    // How many events of this type came so far (taken or not).
    int count(MediaEventType type) const;

private:
    void* find(REFIID riid) override;

    ComPtr<IMFMediaSession> session_;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    struct Entry {
        MediaEventType type;
        HRESULT status;
        bool taken;
    };
    std::vector<Entry> events_;
};

// A topology of one branch per (source stream, stream sink) pair: source-stream nodes carrying
// the source, a copy of its descriptor with that stream selected, and the stream descriptor;
// output nodes holding the stream sink.
struct Branch {
    FakeSource* source;
    DWORD stream;
    FakeStreamSink* sink;
};
ComPtr<IMFTopology> makeTopology(const std::vector<Branch>& branches);

} // namespace fakes
