// vorn::ISourceStream: what a stream of a CBaseSource offers to its request manager and to its
// source. CBaseSourceStream implements it; a concrete stream only fills in the hooks.
#pragma once

#include <wincompat/MFPipeline.h>

#include <memory>

namespace vorn {

class ISampleRequestManager;

class ISourceStream {
public:
    // The service of a request: produce data for the outstanding requests, delivering through
    // the stream's request manager (now, or later after a wake-up). S_OK when all is well, even if
    // nothing was delivered yet; a failure when the stream cannot deliver.
    virtual HRESULT OnSampleRequest() = 0;
    // Sends a sample out of the stream for the request that carried token (may be null).
    virtual HRESULT sendSample(IMFSample* sample, IUnknown* token) = 0;
    virtual std::shared_ptr<ISampleRequestManager> requestManager() const = 0;

    // The source's side, called by CBaseSource with its own lock held (the stream's lock is
    // taken after it).
    virtual DWORD streamIdentifier() const = 0;
    virtual IMFMediaStream* mediaStream() = 0; // not counted
    // Builds the stream's descriptor from its offered types (once, when the source initialises).
    virtual HRESULT createStreamDescriptor(IMFStreamDescriptor** descriptor) = 0;
    // Whether the stream takes part in the presentation being started.
    virtual HRESULT activate(bool active) = 0;
    virtual bool isActive() const = 0;
    virtual HRESULT start(const PROPVARIANT& position) = 0;
    virtual HRESULT pause() = 0;
    virtual HRESULT stop() = 0;
    virtual HRESULT shutdownStream() = 0;

protected:
    ~ISourceStream() = default;
};

} // namespace vorn
