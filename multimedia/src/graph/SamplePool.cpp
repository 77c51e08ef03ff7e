/*
 * Recycles Media Foundation samples by way of IMFTrackedSample: once the last outside reference
 * goes, the sample is passed to PoolCore::Invoke instead of being destroyed. getFixed and
 * getFlexible take a sample from free_ or make one, and handOut registers the core on it. Invoke
 * puts it back or frees it, then posts the notifier that runs the on-return callback. FixedPool
 * and FlexiblePool own a core and close it when destroyed; samples still downstream keep the
 * closed core alive until they return.
 */
#include "multimedia/SamplePool.h"

#include "multimedia/AsyncCallbackFn.h"

#include <wincompat/ComPtr.h>
#include <wincompat/RefCounted.h>

#include <condition_variable>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace vorn {

namespace {

// The flexible pool keeps at most this many idle samples; beyond it a returned sample is freed.
constexpr std::size_t kMaxIdleFlexible = 16;

// The shared part of a pool: the tracker every sample downstream calls back (and holds a
// reference to), and the free list. Its lock guards the fields below it; it is never held while
// calling the allocator, the on-return callback or a sample.
class PoolCore final : public wincompat::RefCounted<IMFAsyncCallback> {
public:
    PoolCore(SampleReturnCallback onReturn, SampleAllocator allocator, DWORD queue, bool fixed)
        : onReturn_(std::move(onReturn)), allocator_(std::move(allocator)), queue_(queue), fixed_(fixed),
          notifier_(this)
    {
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        return queryAsyncCallback(this, riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
    // A sample's last outside reference went.
    HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override;

    HRESULT getFixed(IMFSample** sample);
    HRESULT getFlexible(DWORD capacity, IMFSample** sample);
    HRESULT setSize(DWORD size);
    DWORD size() const
    {
        std::lock_guard lock(mutex_);
        return size_;
    }
    DWORD outstanding() const
    {
        std::lock_guard lock(mutex_);
        return outstanding_;
    }
    void close();

private:
    struct Idle {
        ComPtr<IMFSample> sample;
        // Bytes the first buffer can hold; it stays 0 in a fixed pool, where it is not used.
        DWORD capacity;
    };

    // Posted once per returned sample; its count is the core's.
    class Notifier final : public IMFAsyncCallback {
    public:
        explicit Notifier(PoolCore* core) : core_(core) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
        {
            return core_->QueryInterface(riid, ppv);
        }
        // A queued notifier therefore keeps the core alive until it has run, even when the pool
        // handle goes first.
        ULONG STDMETHODCALLTYPE AddRef() override { return core_->AddRef(); }
        ULONG STDMETHODCALLTYPE Release() override { return core_->Release(); }
        HRESULT STDMETHODCALLTYPE GetParameters(DWORD* flags, DWORD* queue) override
        {
            return reportParameters(0, core_->queue_, flags, queue);
        }
        HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult*) override
        {
            core_->notify();
            return S_OK;
        }

    private:
        PoolCore* core_;
    };

    ~PoolCore() override = default;
    HRESULT handOut(ComPtr<IMFSample> sample, IMFSample** out);
    void notify();

    // The core whose on-return callback runs on this thread, if there is one; close() uses it so
    // as not to wait for itself.
    static thread_local const PoolCore* notifying;

    const SampleReturnCallback onReturn_;
    const SampleAllocator allocator_;
    const DWORD queue_;
    const bool fixed_;
    Notifier notifier_;

    mutable std::mutex mutex_;
    // Signalled when an on-return callback ends; close() waits on it.
    std::condition_variable idle_;
    std::vector<Idle> free_;
    DWORD size_ = 0;        // fixed: the most samples the pool keeps
    DWORD made_ = 0;        // fixed: samples that exist (free and downstream)
    DWORD outstanding_ = 0; // downstream now
    int running_ = 0;       // on-return callbacks running
    bool closed_ = false;
};

thread_local const PoolCore* PoolCore::notifying = nullptr;

HRESULT PoolCore::handOut(ComPtr<IMFSample> sample, IMFSample** out)
{
    ComPtr<IMFTrackedSample> tracked;
    HRESULT hr = sample.As(&tracked);
    if (FAILED(hr))
        return E_NOINTERFACE;
    // Done at each hand-out, for reused samples too, since this is what brings the sample back to
    // Invoke.
    hr = tracked->SetAllocator(this, nullptr);
    if (FAILED(hr))
        return hr;
    tracked.Reset();
    *out = sample.Detach();
    return S_OK;
}

HRESULT PoolCore::getFixed(IMFSample** sample)
{
    if (!sample)
        return E_POINTER;
    *sample = nullptr;
    ComPtr<IMFSample> taken;
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return MF_E_SHUTDOWN;
        if (!free_.empty()) {
            taken = std::move(free_.back().sample);
            free_.pop_back();
        } else if (made_ < size_) {
            // The slot is taken under the lock, before the allocator runs without it. With size_ 4
            // and made_ 3, two threads cannot both make a sample: the second finds made_ at 4 and
            // gets MF_E_SAMPLEALLOCATOR_EMPTY.
            ++made_;
        } else {
            return MF_E_SAMPLEALLOCATOR_EMPTY;
        }
        ++outstanding_;
    }
    HRESULT hr = S_OK;
    if (!taken) {
        hr = allocator_(&taken);
        // An allocator that reports success but gives no sample counts as failed.
        if (SUCCEEDED(hr) && !taken)
            hr = E_POINTER;
    }
    if (SUCCEEDED(hr))
        hr = handOut(taken, sample);
    // The sample never got downstream, so Invoke will not count it back. Both counts are corrected
    // here, and the slot can be filled again. A reused sample is lost in this case too, hence
    // made_ goes down for either kind.
    if (FAILED(hr)) {
        std::lock_guard lock(mutex_);
        --outstanding_;
        --made_;
    }
    return hr;
}

HRESULT PoolCore::getFlexible(DWORD capacity, IMFSample** sample)
{
    if (!sample)
        return E_POINTER;
    *sample = nullptr;
    ComPtr<IMFSample> taken;
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return MF_E_SHUTDOWN;
        // The smallest idle sample that is large enough.
        std::size_t best = free_.size();
        // best equal to free_.size() means none found yet. With idle capacities 1000, 4000 and
        // 2000 and a request for 1500, the search skips the first, takes 4000 and then settles on
        // 2000.
        for (std::size_t i = 0; i < free_.size(); ++i)
            if (free_[i].capacity >= capacity && (best == free_.size() || free_[i].capacity < free_[best].capacity))
                best = i;
        if (best != free_.size()) {
            taken = std::move(free_[best].sample);
            // The last entry fills the gap; the order of free_ does not matter to the search.
            free_[best] = std::move(free_.back());
            free_.pop_back();
        }
        ++outstanding_;
    }
    HRESULT hr = S_OK;
    ComPtr<IMFMediaBuffer> buffer;
    if (taken) {
        hr = taken->GetBufferByIndex(0, &buffer);
    } else {
        hr = MFCreateMemoryBuffer(capacity, &buffer);
        if (SUCCEEDED(hr))
            hr = MFCreateVideoSampleFromSurface(buffer.Get(), &taken);
    }
    // A reused buffer would otherwise still report the length of its previous content.
    if (SUCCEEDED(hr))
        hr = buffer->SetCurrentLength(0);
    if (SUCCEEDED(hr))
        hr = handOut(taken, sample);
    if (FAILED(hr)) {
        std::lock_guard lock(mutex_);
        --outstanding_;
    }
    return hr;
}

HRESULT PoolCore::setSize(DWORD size)
{
    // Declared outside the locked block, so the samples are released after the lock is gone.
    std::vector<Idle> dropped;
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return MF_E_SHUTDOWN;
        // Idle samples are dropped even when the size stays the same, while those downstream still
        // count in made_. Example: 2 idle and 2 downstream, then setSize(1): made_ falls to 2, the
        // first sample to return is freed (2 > 1) and the second is kept (1 <= 1).
        dropped.swap(free_);
        made_ -= static_cast<DWORD>(dropped.size());
        size_ = size;
        free_.reserve(size);
    }
    return S_OK;
}

HRESULT PoolCore::Invoke(IMFAsyncResult* result)
{
    if (!result)
        return E_POINTER;
    ComPtr<IUnknown> object;
    HRESULT hr = result->GetObject(&object);
    ComPtr<IMFSample> sample;
    if (SUCCEEDED(hr))
        hr = object.As(&sample);
    object.Reset();
    if (FAILED(hr))
        return hr;
    // A token left on the sample would keep its request's object alive while the sample idles.
    sample->DeleteItem(MFSampleExtension_Token);
    DWORD capacity = 0;
    // Read before the lock is taken, because no sample is called under it. If it cannot be read,
    // capacity stays 0 and the sample serves only requests for 0 bytes.
    if (!fixed_) {
        ComPtr<IMFMediaBuffer> buffer;
        if (SUCCEEDED(sample->GetBufferByIndex(0, &buffer)))
            buffer->GetMaxLength(&capacity);
    }
    bool post = false;
    {
        std::lock_guard lock(mutex_);
        --outstanding_;
        // A closed pool keeps nothing. A fixed pool frees samples while more exist than size_
        // allows; a flexible one with 16 idle frees the next to return.
        const bool keep = !closed_ && (fixed_ ? made_ <= size_ : free_.size() < kMaxIdleFlexible);
        if (keep)
            free_.push_back(Idle{std::move(sample), capacity});
        else if (fixed_)
            --made_;
        post = !closed_ && onReturn_;
    }
    // A sample not kept is freed here, outside the lock.
    sample.Reset();
    // Posted, so that the on-return callback runs on queue_, outside this call and any locks its
    // caller holds.
    if (post)
        MFPutWorkItem(queue_, &notifier_, nullptr);
    return S_OK;
}

void PoolCore::notify()
{
    {
        // The check and the count share one lock: close() either stops this callback from starting
        // or sees it in running_ and waits.
        std::lock_guard lock(mutex_);
        if (closed_)
            return;
        ++running_;
    }
    // The earlier value is put back afterwards, in case this call is nested inside the callback of
    // another pool.
    const PoolCore* outer = notifying;
    notifying = this;
    onReturn_();
    notifying = outer;
    {
        std::lock_guard lock(mutex_);
        --running_;
    }
    idle_.notify_all();
}

void PoolCore::close()
{
    std::vector<Idle> dropped;
    std::unique_lock lock(mutex_);
    closed_ = true;
    dropped.swap(free_);
    // When the callback itself destroys the pool, its own run is in running_ and cannot end before
    // close() returns, so one is allowed to remain. Otherwise the wait is for 0. After it, no
    // callback runs on another thread and none can start, so what the callback captured may go.
    const int mine = notifying == this ? 1 : 0;
    idle_.wait(lock, [&] { return running_ <= mine; });
    lock.unlock();
}

class FixedPool final : public ISamplePoolFixed {
public:
    explicit FixedPool(ComPtr<PoolCore> core) : core_(std::move(core)) {}
    ~FixedPool() override { core_->close(); }
    HRESULT getSample(IMFSample** sample) override { return core_->getFixed(sample); }
    HRESULT setSize(DWORD size) override { return core_->setSize(size); }
    DWORD size() const override { return core_->size(); }
    DWORD outstanding() const override { return core_->outstanding(); }

private:
    const ComPtr<PoolCore> core_;
};

class FlexiblePool final : public ISamplePoolFlexible {
public:
    explicit FlexiblePool(ComPtr<PoolCore> core) : core_(std::move(core)) {}
    ~FlexiblePool() override { core_->close(); }
    HRESULT getSample(DWORD capacity, IMFSample** sample) override { return core_->getFlexible(capacity, sample); }
    DWORD outstanding() const override { return core_->outstanding(); }

private:
    const ComPtr<PoolCore> core_;
};

// A pool handle around a new core; null when out of memory.
template <class Handle, class Interface>
std::shared_ptr<Interface> makePool(SampleReturnCallback onReturn, SampleAllocator allocator, DWORD queue, bool fixed)
{
    auto core = wincompat::Make<PoolCore>(std::move(onReturn), std::move(allocator), queue, fixed);
    if (!core)
        return nullptr;
    auto* pool = new (std::nothrow) Handle(std::move(core));
    if (!pool)
        return nullptr;
    return std::shared_ptr<Interface>(pool);
}

} // namespace

std::shared_ptr<ISamplePoolFixed> createFixedSizeSamplePool(IUnknown*, SampleReturnCallback onReturn,
                                                           SampleAllocator allocator, DWORD queue)
{
    // A fixed pool has no other way to make samples. An empty onReturn is accepted: Invoke then
    // posts nothing.
    if (!allocator)
        return nullptr;
    return makePool<FixedPool, ISamplePoolFixed>(std::move(onReturn), std::move(allocator), queue, true);
}

std::shared_ptr<ISamplePoolFlexible> createFlexibleSamplePool(IUnknown*, SampleReturnCallback onReturn, DWORD queue)
{
    // No allocator is needed, as getFlexible makes its buffers itself at the capacity asked for.
    return makePool<FlexiblePool, ISamplePoolFlexible>(std::move(onReturn), nullptr, queue, false);
}

} // namespace vorn
