// The samples of MFCreateSample, MFCreateVideoSampleFromSurface and MFCreateTrackedSample.
//
// Thread-safety: `mutex_` guards the buffer list, time, duration and flags; the attributes have
// their own store lock. Calls into buffers (lengths, locks, copies) are made after the buffer list
// was copied out under `mutex_`, never with it held. The allocator callback of a tracked sample
// is taken out under `mutex_` and invoked with no lock held.
#include "AttributesImpl.h"
#include "ComObject.h"

#include <array>
#include <cstring>
#include <new>
#include <vector>

namespace wincompat::mf {
namespace {

// The buffers of a sample, copied out so that they can be called without the sample's lock;
// up to kInline of them without touching the heap.
class BufferList {
public:
    static constexpr std::size_t kInline = 8;

    void assign(const std::vector<ComPtr<IMFMediaBuffer>>& buffers)
    {
        count_ = buffers.size();
        if (count_ <= kInline)
            std::copy(buffers.begin(), buffers.end(), inline_.begin());
        else
            heap_ = buffers;
    }
    std::size_t size() const { return count_; }
    IMFMediaBuffer* operator[](std::size_t i) const { return count_ <= kInline ? inline_[i].Get() : heap_[i].Get(); }

private:
    std::array<ComPtr<IMFMediaBuffer>, kInline> inline_;
    std::vector<ComPtr<IMFMediaBuffer>> heap_;
    std::size_t count_ = 0;
};

class Sample : public AttributesImpl<IMFSample>, public IMFTrackedSample {
public:
    explicit Sample(bool tracked) : tracked_(tracked) { buffers_.reserve(4); }

    HRESULT STDMETHODCALLTYPE GetSampleFlags(DWORD* pdwSampleFlags) override
    {
        if (!pdwSampleFlags)
            return E_POINTER;
        std::lock_guard lock(mutex_);
        *pdwSampleFlags = flags_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSampleFlags(DWORD dwSampleFlags) override
    {
        std::lock_guard lock(mutex_);
        flags_ = dwSampleFlags;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSampleTime(LONGLONG* phnsSampleTime) override
    {
        if (!phnsSampleTime)
            return E_POINTER;
        std::lock_guard lock(mutex_);
        if (!hasTime_)
            return MF_E_NO_SAMPLE_TIMESTAMP;
        *phnsSampleTime = time_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSampleTime(LONGLONG hnsSampleTime) override
    {
        std::lock_guard lock(mutex_);
        time_ = hnsSampleTime;
        hasTime_ = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSampleDuration(LONGLONG* phnsSampleDuration) override
    {
        if (!phnsSampleDuration)
            return E_POINTER;
        std::lock_guard lock(mutex_);
        if (!hasDuration_)
            return MF_E_NO_SAMPLE_DURATION;
        *phnsSampleDuration = duration_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSampleDuration(LONGLONG hnsSampleDuration) override
    {
        std::lock_guard lock(mutex_);
        duration_ = hnsSampleDuration;
        hasDuration_ = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBufferCount(DWORD* pdwBufferCount) override
    {
        if (!pdwBufferCount)
            return E_POINTER;
        std::lock_guard lock(mutex_);
        *pdwBufferCount = static_cast<DWORD>(buffers_.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBufferByIndex(DWORD dwIndex, IMFMediaBuffer** ppBuffer) override
    {
        if (!ppBuffer)
            return E_POINTER;
        std::lock_guard lock(mutex_);
        if (dwIndex >= buffers_.size()) {
            *ppBuffer = nullptr;
            return E_INVALIDARG;
        }
        return buffers_[dwIndex].CopyTo(ppBuffer);
    }
    HRESULT STDMETHODCALLTYPE ConvertToContiguousBuffer(IMFMediaBuffer** ppBuffer) override
    {
        if (!ppBuffer)
            return E_POINTER;
        *ppBuffer = nullptr;
        BufferList list;
        copyBuffers(&list);
        if (list.size() == 0)
            return E_UNEXPECTED;
        if (list.size() == 1) {
            *ppBuffer = list[0];
            (*ppBuffer)->AddRef();
            return S_OK;
        }
        DWORD total = 0;
        HRESULT hr = totalLength(list, &total);
        if (FAILED(hr))
            return hr;
        ComPtr<IMFMediaBuffer> merged;
        hr = MFCreateMemoryBuffer(total, &merged);
        if (FAILED(hr))
            return hr;
        hr = copyInto(list, merged.Get(), nullptr);
        if (FAILED(hr))
            return hr;
        {
            // The merged buffer replaces those it was made of; buffers released after the lock.
            std::vector<ComPtr<IMFMediaBuffer>> old;
            std::lock_guard lock(mutex_);
            old.swap(buffers_);
            buffers_.reserve(4);
            buffers_.push_back(merged);
        }
        *ppBuffer = merged.Detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddBuffer(IMFMediaBuffer* pBuffer) override
    {
        if (!pBuffer)
            return E_INVALIDARG;
        std::lock_guard lock(mutex_);
        buffers_.emplace_back(pBuffer);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveBufferByIndex(DWORD dwIndex) override
    {
        ComPtr<IMFMediaBuffer> removed;  // released after the lock
        std::lock_guard lock(mutex_);
        if (dwIndex >= buffers_.size())
            return E_INVALIDARG;
        removed.Swap(buffers_[dwIndex]);
        buffers_.erase(buffers_.begin() + dwIndex);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveAllBuffers() override
    {
        BufferList removed;  // released after the lock
        std::lock_guard lock(mutex_);
        removed.assign(buffers_);
        buffers_.clear();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTotalLength(DWORD* pcbTotalLength) override
    {
        if (!pcbTotalLength)
            return E_POINTER;
        BufferList list;
        copyBuffers(&list);
        return totalLength(list, pcbTotalLength);
    }
    HRESULT STDMETHODCALLTYPE CopyToBuffer(IMFMediaBuffer* pBuffer) override
    {
        if (!pBuffer)
            return E_POINTER;
        BufferList list;
        copyBuffers(&list);
        return copyInto(list, pBuffer, nullptr);
    }

    // IMFTrackedSample
    HRESULT STDMETHODCALLTYPE SetAllocator(IMFAsyncCallback* pSampleAllocator, IUnknown* pUnkState) override
    {
        if (!pSampleAllocator)
            return E_POINTER;
        std::lock_guard lock(mutex_);
        if (allocator_)
            return MF_E_NOTACCEPTING;
        allocator_ = pSampleAllocator;
        allocatorState_ = pUnkState;
        return S_OK;
    }

protected:
    ~Sample() = default;

    IMFSample* asSample() { return this; }

    void* interfaceFor(REFIID riid)
    {
        if (riid == IID_IUnknown || riid == IID_IMFAttributes || riid == IID_IMFSample)
            return static_cast<IMFSample*>(this);
        if (riid == IID_IMFTrackedSample && tracked_)
            return static_cast<IMFTrackedSample*>(this);
        return nullptr;
    }

    // Called when the count reached 0. A tracked sample with an allocator comes back to life for the
    // allocator's callback, which runs here, on the releasing thread, with the one reference held by
    // the return result. Whatever the callback keeps decides whether the sample lives on: the
    // allocator is cleared first, so a sample nobody keeps is deleted when that reference goes.
    bool survivesLastRelease()
    {
        ComPtr<IMFAsyncCallback> allocator;
        ComPtr<IUnknown> state;
        {
            std::lock_guard lock(mutex_);
            allocator.Swap(allocator_);
            state.Swap(allocatorState_);
        }
        if (!allocator)
            return false;
        asSample()->AddRef();  // the return result's reference
        returnResult_.state_ = std::move(state);
        returnResult_.status_ = S_OK;
        allocator->Invoke(&returnResult_);
        // The state goes before the result's reference: the sample may not outlive that Release.
        ComPtr<IUnknown> usedState = std::move(returnResult_.state_);
        usedState = nullptr;
        asSample()->Release();
        return true;
    }

private:

    void copyBuffers(BufferList* list)
    {
        std::lock_guard lock(mutex_);
        list->assign(buffers_);
    }

    static HRESULT totalLength(const BufferList& list, DWORD* total)
    {
        UINT64 sum = 0;
        for (std::size_t i = 0; i < list.size(); ++i) {
            DWORD length = 0;
            HRESULT hr = list[i]->GetCurrentLength(&length);
            if (FAILED(hr))
                return hr;
            sum += length;
        }
        if (sum > 0xFFFFFFFFull)
            return E_INVALIDARG;
        *total = static_cast<DWORD>(sum);
        return S_OK;
    }

    // Copies the buffers' data one after another into dest and sets its current length; fails with
    // MF_E_BUFFERTOOSMALL, writing nothing, when dest cannot hold it all.
    static HRESULT copyInto(const BufferList& list, IMFMediaBuffer* dest, DWORD* copied)
    {
        DWORD total = 0;
        HRESULT hr = totalLength(list, &total);
        if (FAILED(hr))
            return hr;
        BYTE* out = nullptr;
        DWORD maxLength = 0;
        hr = dest->Lock(&out, &maxLength, nullptr);
        if (FAILED(hr))
            return hr;
        if (maxLength < total) {
            dest->Unlock();
            return MF_E_BUFFERTOOSMALL;
        }
        DWORD offset = 0;
        for (std::size_t i = 0; i < list.size() && SUCCEEDED(hr); ++i) {
            BYTE* in = nullptr;
            DWORD length = 0;
            hr = list[i]->Lock(&in, nullptr, &length);
            if (FAILED(hr))
                break;
            const DWORD n = std::min(length, total - offset);  // a buffer that grew meanwhile is cut
            std::memcpy(out + offset, in, n);
            offset += n;
            list[i]->Unlock();
        }
        dest->Unlock();
        if (FAILED(hr))
            return hr;
        if (copied)
            *copied = offset;
        return dest->SetCurrentLength(offset);
    }

    // The async result handed to the allocator when the sample comes back: part of the sample, so
    // that a return allocates nothing. Its references are the sample's; its object is the sample.
    class ReturnResult final : public IMFAsyncResult {
    public:
        explicit ReturnResult(Sample& sample) : sample_(sample) {}

        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
        {
            const bool ours = riid == IID_IUnknown || riid == IID_IMFAsyncResult;
            return answerQuery(ppv, ours ? static_cast<IMFAsyncResult*>(this) : nullptr, this);
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return sample_.asSample()->AddRef(); }
        ULONG STDMETHODCALLTYPE Release() override { return sample_.asSample()->Release(); }
        HRESULT STDMETHODCALLTYPE GetState(IUnknown** ppunkState) override
        {
            if (!ppunkState)
                return E_POINTER;
            *ppunkState = state_.Get();
            if (!*ppunkState)
                return E_POINTER;
            (*ppunkState)->AddRef();
            return S_OK;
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
            *ppObject = static_cast<IMFSample*>(&sample_);
            (*ppObject)->AddRef();
            return S_OK;
        }
        IUnknown* STDMETHODCALLTYPE GetStateNoAddRef() override { return state_.Get(); }

        // Set by the returning thread alone, while no other reference to the sample exists.
        ComPtr<IUnknown> state_;
        HRESULT status_ = S_OK;

    private:
        Sample& sample_;
    };


    const bool tracked_;
    std::mutex mutex_;
    std::vector<ComPtr<IMFMediaBuffer>> buffers_;
    LONGLONG time_ = 0;
    LONGLONG duration_ = 0;
    DWORD flags_ = 0;
    bool hasTime_ = false;
    bool hasDuration_ = false;
    ComPtr<IMFAsyncCallback> allocator_;
    ComPtr<IUnknown> allocatorState_;
    ReturnResult returnResult_{*this};
};

HRESULT createSample(bool tracked, IMFSample** ppSample)
{
    if (!ppSample)
        return E_POINTER;
    *ppSample = Make<ComObject<Sample>>(tracked).Detach();
    return *ppSample ? S_OK : E_OUTOFMEMORY;
}

} // namespace
} // namespace wincompat::mf

HRESULT MFCreateSample(IMFSample** ppIMFSample)
{
    return wincompat::mf::createSample(false, ppIMFSample);
}

HRESULT MFCreateVideoSampleFromSurface(IUnknown* pUnkSurface, IMFSample** ppSample)
{
    if (!ppSample)
        return E_POINTER;
    *ppSample = nullptr;
    ComPtr<IMFMediaBuffer> buffer;
    if (pUnkSurface) {
        HRESULT hr = pUnkSurface->QueryInterface(IID_PPV_ARGS(&buffer));
        if (FAILED(hr))
            return hr;  // no Direct3D surfaces here: only media buffers
    }
    ComPtr<IMFSample> sample;
    HRESULT hr = wincompat::mf::createSample(true, &sample);
    if (SUCCEEDED(hr) && buffer)
        hr = sample->AddBuffer(buffer.Get());
    if (FAILED(hr))
        return hr;
    *ppSample = sample.Detach();
    return S_OK;
}

HRESULT MFCreateTrackedSample(IMFTrackedSample** ppMFSample)
{
    if (!ppMFSample)
        return E_POINTER;
    *ppMFSample = nullptr;
    ComPtr<IMFSample> sample;
    HRESULT hr = wincompat::mf::createSample(true, &sample);
    if (FAILED(hr))
        return hr;
    return sample->QueryInterface(IID_PPV_ARGS(ppMFSample));
}
