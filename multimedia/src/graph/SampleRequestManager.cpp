/*
 * Pairs requests, each with a token, with samples, oldest first on both sides. requestSample takes
 * a waiting sample or queues its token and has the stream asked through OnSampleRequest;
 * deliverSample answers the oldest token or lets the sample wait. Pairs go to outgoing_ and leave
 * through send() and drain() to the stream's sendSample. With a service or delivery queue, asking
 * or sending is posted there; without one it happens on the calling thread. The stream must be
 * set, at creation or by bindStream, before the first request.
 */
#include "multimedia/ISampleRequestManager.h"

#include "Ring.h"
#include "multimedia/AsyncCallbackFn.h"
#include "multimedia/ISourceStream.h"
#include "multimedia/MFMessageQueue.h"

#include <wincompat/ComPtr.h>

#include <mutex>
#include <new>
#include <vector>

namespace vorn {

namespace {

constexpr DWORD kDefaultQueueDepth = 6;

struct Outgoing {
    ComPtr<IMFSample> sample;
    ComPtr<IUnknown> token;
};

// The lock guards the three FIFOs and the flags; it is taken with no other lock of the manager
// held, and never held while calling the stream or a work queue.
class SampleRequestManager final : public ISampleRequestManager,
                                   public std::enable_shared_from_this<SampleRequestManager> {
public:
    SampleRequestManager(ISourceStream* stream, MFMessageQueue* deliveryQueue, MFMessageQueue* serviceQueue)
        : stream_(stream), deliveryQueue_(deliveryQueue), serviceQueue_(serviceQueue)
    {
    }
    ~SampleRequestManager() override = default;

    // The work items hold only a weak reference: a manager gone by the time they run is skipped.
    bool makeCallbacks()
    {
        std::weak_ptr<SampleRequestManager> self = weak_from_this();
        if (serviceQueue_) {
            serveCallback_ = wincompat::Make<AsyncCallbackFn>(
                nullptr,
                [self](IMFAsyncResult*) {
                    if (auto manager = self.lock())
                        manager->runPostedService();
                    return S_OK;
                },
                serviceQueue_->getQueueId());
            if (!serveCallback_)
                return false;
        }
        if (deliveryQueue_) {
            drainCallback_ = wincompat::Make<AsyncCallbackFn>(
                nullptr,
                [self](IMFAsyncResult*) {
                    if (auto manager = self.lock())
                        manager->runPostedDrain();
                    return S_OK;
                },
                deliveryQueue_->getQueueId());
            if (!drainCallback_)
                return false;
        }
        return true;
    }

    HRESULT requestSample(IUnknown* token) override
    {
        bool service = false;
        {
            std::lock_guard lock(mutex_);
            if (shutdown_)
                return MF_E_SHUTDOWN;
            if (!stream_)
                return E_UNEXPECTED;
            // requests_ and waiting_ are never both filled, since each side first takes from the
            // other. A null token is queued like any other: the entry is what counts as the
            // request.
            if (!waiting_.empty()) {
                outgoing_.push(Outgoing{waiting_.pop(), token});
            } else {
                requests_.push(ComPtr<IUnknown>(token));
                service = true;
            }
        }
        HRESULT hr = send();
        if (FAILED(hr) || !service)
            return hr;
        if (serviceQueue_)
            return postService();
        return processPendingRequests();
    }

    HRESULT deliverSample(IMFSample* sample) override
    {
        if (!sample)
            return E_POINTER;
        // Outlives the lock below, so a sample pushed out is released without it.
        ComPtr<IMFSample> dropped;
        {
            std::lock_guard lock(mutex_);
            if (shutdown_)
                return MF_E_SHUTDOWN;
            if (!stream_)
                return E_UNEXPECTED;
            if (!requests_.empty()) {
                outgoing_.push(Outgoing{sample, requests_.pop()});
            } else {
                waiting_.push(ComPtr<IMFSample>(sample));
                // The oldest sample gives way: at a depth of 6, the seventh to wait pushes out the
                // first. At depth 0 a sample that finds no request is dropped at once.
                if (waiting_.size() > depth_)
                    dropped = waiting_.pop();
            }
        }
        return send();
    }

    // Asks the stream again while each call lowers the number of open requests. With 3 open and
    // one sample per call the count runs 3, 2, 1, 0. A stream that delivers later leaves it at 3,
    // which ends the loop with S_OK; it has to call this again when it is ready.
    HRESULT processPendingRequests() override
    {
        std::size_t before = outstandingRequests();
        // Bounded: a service that delivers nothing ends the loop, and so does the count it began with.
        for (std::size_t round = before; before > 0 && round > 0; --round) {
            const HRESULT hr = stream_->OnSampleRequest();
            if (FAILED(hr))
                return hr;
            // A request arriving meanwhile may also end the loop early, but its own requestSample
            // starts or posts another service.
            const std::size_t after = outstandingRequests();
            if (after >= before)
                break;
            before = after;
        }
        return S_OK;
    }

    void reset() override
    {
        // Open requests are dropped unanswered, and pairs not yet sent go with them. A pair that
        // drain() has already taken out is still sent.
        std::vector<ComPtr<IUnknown>> tokens;
        std::vector<ComPtr<IMFSample>> samples;
        std::vector<Outgoing> unsent;
        {
            std::lock_guard lock(mutex_);
            requests_.drainInto(tokens);
            waiting_.drainInto(samples);
            outgoing_.drainInto(unsent);
        }
        // Released here, outside the lock: a sample's return may call back into its stream.
    }

    void shutdown() override
    {
        {
            std::lock_guard lock(mutex_);
            // Set before reset(), so nothing new can enter the FIFOs once they are emptied. A
            // running drain() stops after its current sample.
            shutdown_ = true;
        }
        reset();
    }

    void bindStream(ISourceStream* stream) override
    {
        std::lock_guard lock(mutex_);
        stream_ = stream;
    }

    void setQueueDepth(DWORD depth) override
    {
        std::lock_guard lock(mutex_);
        depth_ = depth;
    }

    DWORD outstandingRequests() const override
    {
        std::lock_guard lock(mutex_);
        return static_cast<DWORD>(requests_.size());
    }

    DWORD waitingSamples() const override
    {
        std::lock_guard lock(mutex_);
        return static_cast<DWORD>(waiting_.size());
    }

private:
    HRESULT postService()
    {
        {
            // At most one service item is queued at a time; it serves the requests added before it
            // runs.
            std::lock_guard lock(mutex_);
            if (servicePosted_)
                return S_OK;
            servicePosted_ = true;
        }
        const HRESULT hr = serviceQueue_->push(serveCallback_.Get());
        if (FAILED(hr)) {
            // Without this, a push that failed once would keep later requests from posting.
            std::lock_guard lock(mutex_);
            servicePosted_ = false;
        }
        return hr;
    }

    void runPostedService()
    {
        {
            std::lock_guard lock(mutex_);
            // Cleared before the service starts, so a request that comes in while it runs posts a
            // new item and is not missed.
            servicePosted_ = false;
            if (shutdown_)
                return;
        }
        processPendingRequests();
    }

    HRESULT send()
    {
        if (!deliveryQueue_)
            return drain();
        {
            std::lock_guard lock(mutex_);
            // A drain already posted will also send the pairs added since, so one item is enough.
            if (outgoing_.empty() || drainPosted_)
                return S_OK;
            drainPosted_ = true;
        }
        const HRESULT hr = deliveryQueue_->push(drainCallback_.Get());
        if (FAILED(hr)) {
            std::lock_guard lock(mutex_);
            drainPosted_ = false;
        }
        return hr;
    }

    void runPostedDrain()
    {
        {
            std::lock_guard lock(mutex_);
            drainPosted_ = false;
        }
        drain();
    }

    // One thread at a time sends, in FIFO order; a thread that finds another sending leaves its
    // samples to it.
    HRESULT drain()
    {
        HRESULT result = S_OK;
        std::unique_lock lock(mutex_);
        // Nothing is left behind: the pair is already in outgoing_, and the sending thread clears
        // sending_ under this same lock, after finding the FIFO empty or the manager shut down. It
        // also keeps a sendSample that leads back here from nesting.
        if (sending_)
            return S_OK;
        sending_ = true;
        while (!outgoing_.empty() && !shutdown_) {
            Outgoing item = outgoing_.pop();
            lock.unlock();
            const HRESULT hr = stream_->sendSample(item.sample.Get(), item.token.Get());
            // A failure does not stop the loop; the last one is returned after the remaining pairs
            // have been tried.
            if (FAILED(hr))
                result = hr;
            // Sample and token are released while unlocked, as a release may call back into the
            // manager.
            item = Outgoing();
            lock.lock();
        }
        sending_ = false;
        return result;
    }

    ISourceStream* stream_; // set once, before the first request
    MFMessageQueue* const deliveryQueue_;
    MFMessageQueue* const serviceQueue_;
    ComPtr<AsyncCallbackFn> serveCallback_;
    ComPtr<AsyncCallbackFn> drainCallback_;

    mutable std::mutex mutex_;
    Ring<ComPtr<IUnknown>> requests_;
    Ring<ComPtr<IMFSample>> waiting_;
    Ring<Outgoing> outgoing_;
    std::size_t depth_ = kDefaultQueueDepth;
    bool sending_ = false;
    bool servicePosted_ = false;
    bool drainPosted_ = false;
    bool shutdown_ = false;
};

} // namespace

std::shared_ptr<ISampleRequestManager> createSampleRequestManager(ISourceStream* stream, MFMessageQueue* deliveryQueue,
                                                                  MFMessageQueue* serviceQueue)
{
    std::shared_ptr<SampleRequestManager> manager(new (std::nothrow)
                                                      SampleRequestManager(stream, deliveryQueue, serviceQueue));
    // makeCallbacks() can run only now: weak_from_this() gives an empty reference until a
    // shared_ptr owns the manager, and the work items would then do nothing.
    if (!manager || !manager->makeCallbacks())
        return nullptr;
    return manager;
}

} // namespace vorn
