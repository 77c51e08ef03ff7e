// CBaseSourceStream: the framework's media stream of a CBaseSource. It handles the stream's
// events, selection, start/stop/pause/shutdown and passes sample requests to its request
// manager; a concrete stream names the subtypes it offers, makes the type of each and says how
// a request is served.
//
// Lifetime: the stream lives inside its source. Its COM count is the source's (AddRef and
// Release go to ISource::sourceUnknown()), so a session holding the stream holds the source;
// the source deletes the stream (the shared pointer it was initialised with) when it goes.
// Create streams with std::make_shared<Concrete>(...) and hand them to CBaseSource::Initialize.
//
// queueDepth: how many delivered samples the stream keeps while no request is outstanding
// (audio delivered with each video frame, say); beyond that the oldest is dropped and goes
// back to its pool. The capture streams pass 6.
//
// Threads: the session calls RequestSample and the event methods on its work queues; the source
// calls start/stop/pause/shutdown with its lock held; the request manager calls sendSample from
// the delivering thread. The stream's lock guards its state and selection; it is taken after the
// source's lock and is held while an event is queued (the event queue never calls back on the
// queueing thread), never while calling the request manager or a hook.
#pragma once

#include "multimedia/CUnknown.h"
#include "multimedia/ISampleRequestManager.h"
#include "multimedia/ISource.h"
#include "multimedia/ISourceStream.h"

#include <wincompat/ComPtr.h>

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class CBaseSourceStream : public CUnknown, public IMFMediaStream, public IMFShutdown, public vorn::ISourceStream {
public:
    static constexpr DWORD kDefaultQueueDepth = 6;

    // Throws ComException when the stream's event queue cannot be made or the manager is missing.
    CBaseSourceStream(vorn::ISource* source, DWORD id, std::shared_ptr<vorn::ISampleRequestManager> manager,
                      DWORD queueDepth = kDefaultQueueDepth);
    ~CBaseSourceStream() override;

    // IUnknown: the interfaces are the stream's own, the count is the source's.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMFMediaEventGenerator
    HRESULT STDMETHODCALLTYPE GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) override;
    HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* pCallback, IUnknown* punkState) override;
    HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent) override;
    HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                                         const PROPVARIANT* pvValue) override;
    // IMFMediaStream
    HRESULT STDMETHODCALLTYPE GetMediaSource(IMFMediaSource** ppMediaSource) override;
    HRESULT STDMETHODCALLTYPE GetStreamDescriptor(IMFStreamDescriptor** ppStreamDescriptor) override;
    // MF_E_SHUTDOWN after shutdown, MF_E_INVALIDREQUEST while deselected,
    // MF_E_MEDIA_SOURCE_WRONGSTATE while stopped.
    HRESULT STDMETHODCALLTYPE RequestSample(IUnknown* pToken) override;
    // IMFShutdown
    HRESULT STDMETHODCALLTYPE Shutdown() override;
    HRESULT STDMETHODCALLTYPE GetShutdownStatus(MFSHUTDOWN_STATUS* pStatus) override;

    // The hooks of a concrete stream.
    // Serves the outstanding requests (see vorn::ISourceStream).
    HRESULT OnSampleRequest() override = 0;
    // The media type the stream offers for subtype.
    virtual HRESULT CreateMediaType(REFGUID subtype, IMFMediaType** type) = 0;

    // Appends the offered types, best first (the session takes the first one the sink accepts):
    // one from CreateMediaType for each offered subtype, in order; the first failure ends it.
    HRESULT GetAvailableMediaTypes(std::vector<ComPtr<IMFMediaType>>* types);
    // The offered subtypes, best first.
    const std::vector<GUID>& subtypes() const { return subtypes_; }

    // The type the session chose (MF_E_NOT_INITIALIZED before).
    HRESULT GetCurrentMediaType(IMFMediaType** type);
    // The source's device manager (SetD3DManager), or null.
    ComPtr<IUnknown> GetD3DManager() const;
    std::shared_ptr<vorn::ISampleRequestManager> requestManager() const override { return manager_; }
    vorn::ISource* source() const { return source_; }

    // vorn::ISourceStream
    HRESULT sendSample(IMFSample* sample, IUnknown* token) override;
    DWORD streamIdentifier() const override { return id_; }
    IMFMediaStream* mediaStream() override { return this; }
    HRESULT createStreamDescriptor(IMFStreamDescriptor** descriptor) override;
    HRESULT activate(bool active) override;
    bool isActive() const override;
    HRESULT start(const PROPVARIANT& position) override;
    HRESULT pause() override;
    HRESULT stop() override;
    HRESULT shutdownStream() override;

protected:
    // Called once by the concrete stream's constructor, before the stream is described.
    void setSubtypes(std::vector<GUID> subtypes) { subtypes_ = std::move(subtypes); }

private:
    enum class State { Stopped, Started, Paused, Shutdown };

    vorn::ISource* const source_; // not counted: the source owns the stream
    const DWORD id_;
    const std::shared_ptr<vorn::ISampleRequestManager> manager_;
    ComPtr<IMFMediaEventQueue> events_; // set once in the constructor
    std::vector<GUID> subtypes_;        // set once by the concrete stream's constructor

    mutable std::mutex mutex_;
    ComPtr<IMFStreamDescriptor> descriptor_;
    State state_ = State::Stopped;
    bool active_ = false;
};
