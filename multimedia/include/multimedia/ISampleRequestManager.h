// vorn::ISampleRequestManager: pairs a stream's sample requests with the samples its source
// delivers.
//
// A request (the session's RequestSample, with its token) waits in a FIFO; the stream's service
// (ISourceStream::OnSampleRequest) is asked to produce data; each delivered sample goes to the
// oldest outstanding request and leaves the stream with that request's token. A sample delivered
// while no request is outstanding waits (at most the queue depth of them, the oldest dropped
// first) and is sent as soon as a request comes.
//
// Threads: every method may be called from any thread; delivery may come from inside the
// service. The manager's lock guards its FIFOs only; it is never held while calling the stream.
// Samples leave in the order they were delivered.
#pragma once

#include <wincompat/MFObjects.h>

#include <memory>

namespace vorn {

class ISourceStream;
class MFMessageQueue;

class ISampleRequestManager {
public:
    virtual ~ISampleRequestManager() = default;

    // A request of the stream; token may be null.
    virtual HRESULT requestSample(IUnknown* token) = 0;
    // A sample of the source for the oldest outstanding request.
    virtual HRESULT deliverSample(IMFSample* sample) = 0;
    // Asks the stream's service again while requests are outstanding (after a wake-up, or when
    // a pool got a sample back). Runs on the calling thread.
    virtual HRESULT processPendingRequests() = 0;
    // Drops the outstanding requests and the waiting samples (the stream stopped or flushed).
    virtual void reset() = 0;
    // No service call and no sample leaves after this; requests and deliveries fail with
    // MF_E_SHUTDOWN.
    virtual void shutdown() = 0;
    virtual void setQueueDepth(DWORD depth) = 0;
    // The stream served; CBaseSourceStream binds itself when it is constructed.
    virtual void bindStream(ISourceStream* stream) = 0;
    virtual DWORD outstandingRequests() const = 0;
    virtual DWORD waitingSamples() const = 0;
};

// stream: the stream served, or null (CBaseSourceStream binds itself); it is only stored here;
// deliveryQueue: where delivered samples are sent out to the stream; null sends them on the
// delivering thread (no extra thread hop). serviceQueue: where a new request calls the stream's
// service; null calls it on the requesting thread. Returns null only when out of memory.
std::shared_ptr<ISampleRequestManager> createSampleRequestManager(ISourceStream* stream, MFMessageQueue* deliveryQueue,
                                                                  MFMessageQueue* serviceQueue);

} // namespace vorn
