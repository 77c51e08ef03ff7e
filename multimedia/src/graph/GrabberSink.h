// GrabberSink: the media sink of a FrameGrabber, with one stream sink for video (id 0) and one
// for audio (id 1). Each stream sink keeps three sample requests outstanding while the clock runs:
// it asks (MEStreamSinkRequestSample), hands each sample to the collector, lets it go (unless the
// collector holds it) and asks again.
//
// Lifetime: the sink holds its stream sinks and each stream sink holds the sink; Shutdown breaks
// the cycle (the session's Shutdown, or the FrameGrabber's destroy).
//
// Threads: the session calls from its work queues, the clock from whichever thread changes its
// state. Each stream sink's lock guards its state and type and is held while an event is queued
// (the event queue never calls back on the queueing thread); the sink's lock guards its clock and
// streams. Neither is held while calling the collector, the clock or another stream.
#pragma once

#include "GrabberCollector.h"

#include <wincompat/ComPtr.h>
#include <wincompat/MFPipeline.h>
#include <wincompat/RefCounted.h>

#include <memory>
#include <mutex>
#include <vector>

namespace vorn {

class GrabberSink;

class GrabberStreamSink final : public wincompat::RefCounted<IMFStreamSink, IMFMediaTypeHandler> {
public:
    GrabberStreamSink(GrabberSink* sink, DWORD id, REFGUID majorType, std::vector<GUID> subtypes,
                      std::shared_ptr<GrabberCollector> collector);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;

    // IMFMediaEventGenerator
    HRESULT STDMETHODCALLTYPE GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) override;
    HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* pCallback, IUnknown* punkState) override;
    HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent) override;
    HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                                         const PROPVARIANT* pvValue) override;
    // IMFStreamSink
    HRESULT STDMETHODCALLTYPE GetMediaSink(IMFMediaSink** ppMediaSink) override;
    HRESULT STDMETHODCALLTYPE GetIdentifier(DWORD* pdwIdentifier) override;
    HRESULT STDMETHODCALLTYPE GetMediaTypeHandler(IMFMediaTypeHandler** ppHandler) override;
    HRESULT STDMETHODCALLTYPE ProcessSample(IMFSample* pSample) override;
    HRESULT STDMETHODCALLTYPE PlaceMarker(MFSTREAMSINK_MARKER_TYPE eMarkerType, const PROPVARIANT* pvarMarkerValue,
                                          const PROPVARIANT* pvarContextValue) override;
    HRESULT STDMETHODCALLTYPE Flush() override;
    // IMFMediaTypeHandler: NV12, YUY2, UYVY, RGB32, ARGB32 at any size; float or 16-bit PCM.
    HRESULT STDMETHODCALLTYPE IsMediaTypeSupported(IMFMediaType* pMediaType, IMFMediaType** ppMediaType) override;
    HRESULT STDMETHODCALLTYPE GetMediaTypeCount(DWORD* pdwTypeCount) override;
    HRESULT STDMETHODCALLTYPE GetMediaTypeByIndex(DWORD dwIndex, IMFMediaType** ppType) override;
    HRESULT STDMETHODCALLTYPE SetCurrentMediaType(IMFMediaType* pMediaType) override;
    HRESULT STDMETHODCALLTYPE GetCurrentMediaType(IMFMediaType** ppMediaType) override;
    HRESULT STDMETHODCALLTYPE GetMajorType(GUID* pguidMajorType) override;

    void start();
    void stop();
    void pause();
    void shutdown();

private:
    enum class State { Stopped, Started, Paused, Shutdown };
    ~GrabberStreamSink() override = default;

    const DWORD id_;
    const GUID majorType_;
    const std::vector<GUID> subtypes_;
    const std::shared_ptr<GrabberCollector> collector_;
    ComPtr<IMFMediaEventQueue> events_; // set once in the constructor

    std::mutex mutex_;
    ComPtr<IMFMediaSink> sink_; // released by shutdown (breaks the cycle)
    ComPtr<IMFMediaType> current_;
    State state_ = State::Stopped;
};

class GrabberSink final : public wincompat::RefCounted<IMFMediaSink, IMFClockStateSink> {
public:
    // The subtypes each stream accepts, in the order it lists them.
    GrabberSink(std::vector<GUID> videoSubtypes, std::vector<GUID> audioSubtypes,
                std::shared_ptr<GrabberCollector> collector);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;

    // IMFMediaSink
    HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* pdwCharacteristics) override;
    HRESULT STDMETHODCALLTYPE AddStreamSink(DWORD dwStreamSinkIdentifier, IMFMediaType* pMediaType,
                                            IMFStreamSink** ppStreamSink) override;
    HRESULT STDMETHODCALLTYPE RemoveStreamSink(DWORD dwStreamSinkIdentifier) override;
    HRESULT STDMETHODCALLTYPE GetStreamSinkCount(DWORD* pcStreamSinkCount) override;
    HRESULT STDMETHODCALLTYPE GetStreamSinkByIndex(DWORD dwIndex, IMFStreamSink** ppStreamSink) override;
    HRESULT STDMETHODCALLTYPE GetStreamSinkById(DWORD dwStreamSinkIdentifier, IMFStreamSink** ppStreamSink) override;
    HRESULT STDMETHODCALLTYPE SetPresentationClock(IMFPresentationClock* pPresentationClock) override;
    HRESULT STDMETHODCALLTYPE GetPresentationClock(IMFPresentationClock** ppPresentationClock) override;
    HRESULT STDMETHODCALLTYPE Shutdown() override;
    // IMFClockStateSink
    HRESULT STDMETHODCALLTYPE OnClockStart(MFTIME hnsSystemTime, LONGLONG llClockStartOffset) override;
    HRESULT STDMETHODCALLTYPE OnClockStop(MFTIME hnsSystemTime) override;
    HRESULT STDMETHODCALLTYPE OnClockPause(MFTIME hnsSystemTime) override;
    HRESULT STDMETHODCALLTYPE OnClockRestart(MFTIME hnsSystemTime) override;
    HRESULT STDMETHODCALLTYPE OnClockSetRate(MFTIME hnsSystemTime, float flRate) override;

    bool isShutdown();

private:
    ~GrabberSink() override = default;
    std::vector<ComPtr<GrabberStreamSink>> streamsSnapshot();

    const std::shared_ptr<GrabberCollector> collector_;

    std::mutex mutex_;
    std::vector<ComPtr<GrabberStreamSink>> streams_;
    ComPtr<IMFPresentationClock> clock_;
    bool shutdown_ = false;
};

} // namespace vorn
