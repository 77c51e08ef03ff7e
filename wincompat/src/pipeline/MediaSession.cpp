// The media session's COM face; its work is SessionCore's.
#include "Interfaces.h"
#include "SessionCore.h"

namespace wincompat::pipeline {
namespace {

// Each method forwards to the shared core and returns its result unchanged, so argument checks,
// state and locking are not found here. The class adds only the COM identity and the tie between
// its own lifetime and the core's shutdown.
class MediaSession : public IMFMediaSession {
public:
    explicit MediaSession(std::shared_ptr<SessionCore> core) : core_(std::move(core)) {}
    // Shuts the core down even when the client released the session without calling Shutdown.
    // After an explicit Shutdown this is a further call on the same core.
    ~MediaSession() { core_->shutdown(); }

    void* interfaceFor(REFIID riid)
    {
        // Both entries hold the same pointer, because IMFMediaSession derives from
        // IMFMediaEventGenerator. IUnknown resolves to the first.
        return interfaceFrom(riid, {{IID_IMFMediaSession, this}, {IID_IMFMediaEventGenerator, this}});
    }

    HRESULT STDMETHODCALLTYPE GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) override
    {
        return core_->events()->GetEvent(dwFlags, ppEvent);
    }
    HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* pCallback, IUnknown* punkState) override
    {
        return core_->events()->BeginGetEvent(pCallback, punkState);
    }
    HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent) override
    {
        return core_->events()->EndGetEvent(pResult, ppEvent);
    }
    HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                                         const PROPVARIANT* pvValue) override
    {
        // A client's event goes to the same events() object that GetEvent and BeginGetEvent read
        // from, so it arrives among the core's own events.
        return core_->events()->QueueEventParamVar(met, guidExtendedType, hrStatus, pvValue);
    }

    HRESULT STDMETHODCALLTYPE SetTopology(DWORD dwSetTopologyFlags, IMFTopology* pTopology) override
    {
        return core_->setTopology(dwSetTopologyFlags, pTopology);
    }
    HRESULT STDMETHODCALLTYPE ClearTopologies() override { return core_->clearTopologies(); }
    HRESULT STDMETHODCALLTYPE Start(const GUID* pguidTimeFormat, const PROPVARIANT* pvarStartPosition) override
    {
        return core_->start(pguidTimeFormat, pvarStartPosition);
    }
    HRESULT STDMETHODCALLTYPE Pause() override { return core_->pause(); }
    HRESULT STDMETHODCALLTYPE Stop() override { return core_->stop(); }
    HRESULT STDMETHODCALLTYPE Close() override { return core_->close(); }
    HRESULT STDMETHODCALLTYPE Shutdown() override { return core_->shutdown(); }
    HRESULT STDMETHODCALLTYPE GetClock(IMFClock** ppClock) override { return core_->getClock(ppClock); }
    HRESULT STDMETHODCALLTYPE GetSessionCapabilities(DWORD* pdwCaps) override { return core_->getCapabilities(pdwCaps); }
    HRESULT STDMETHODCALLTYPE GetFullTopology(DWORD dwGetFullTopologyFlags, TOPOID TopoId,
                                              IMFTopology** ppFullTopology) override
    {
        return core_->getFullTopology(dwGetFullTopologyFlags, TopoId, ppFullTopology);
    }

private:
    // Ownership is shared, so the core can outlive the session while something else holds it;
    // hence the destructor calls shutdown instead of counting on the core's destruction. Never
    // null, as MFCreateMediaSession builds a session only after create succeeded.
    const std::shared_ptr<SessionCore> core_;
};

} // namespace
} // namespace wincompat::pipeline

// The attributes argument is ignored, so passing null or a filled store makes no difference.
HRESULT MFCreateMediaSession(IMFAttributes*, IMFMediaSession** ppMediaSession)
{
    if (!ppMediaSession)
        return E_POINTER;
    *ppMediaSession = nullptr;
    std::shared_ptr<wincompat::pipeline::SessionCore> core;
    // The core comes first, so its own error code reaches the caller before any session object
    // exists.
    HRESULT hr = wincompat::pipeline::SessionCore::create(&core);
    if (FAILED(hr))
        return hr;
    *ppMediaSession = wincompat::Make<wincompat::mf::ComObject<wincompat::pipeline::MediaSession>>(std::move(core)).Detach();
    return *ppMediaSession ? S_OK : E_OUTOFMEMORY;
}
