// The linear buffers of MFCreateMemoryBuffer and MFCreateAlignedMemoryBuffer.
//
// Thread-safety: `mutex_` guards the lock count and the current length; nothing calls out.
#include "AlignedMemory.h"
#include "ComObject.h"
#include "wincompat/MFObjects.h"

#include <mutex>
#include <new>

namespace wincompat::mf {
namespace {

// A buffer whose storage is allocated once, in the constructor, and keeps its size and address
// until destruction. `memory_` and `maxLength_` are const, so they may be read without `mutex_`.
class MemoryBuffer : public IMFMediaBuffer {
public:
    MemoryBuffer(DWORD maxLength, std::size_t alignment) : memory_(maxLength, alignment), maxLength_(maxLength) {}
    // The constructor cannot return an HRESULT, so createBuffer asks here whether the allocation
    // succeeded before it hands the object out.
    bool valid() const { return memory_.data() != nullptr; }

    HRESULT STDMETHODCALLTYPE Lock(BYTE** ppbBuffer, DWORD* pcbMaxLength, DWORD* pcbCurrentLength) override
    {
        if (!ppbBuffer)
            return E_POINTER;
        std::lock_guard lock(mutex_);
        // Locks nest and exclude nobody: two calls to Lock both succeed with the same address, and
        // each needs its own Unlock.
        ++locks_;
        *ppbBuffer = memory_.data();
        if (pcbMaxLength)
            *pcbMaxLength = maxLength_;
        if (pcbCurrentLength)
            *pcbCurrentLength = currentLength_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unlock() override
    {
        std::lock_guard lock(mutex_);
        // Without this test the unsigned count would wrap from 0 to 0xFFFFFFFF.
        if (locks_ == 0)
            return HRESULT_FROM_WIN32(ERROR_WAS_UNLOCKED);
        --locks_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* pcbCurrentLength) override
    {
        if (!pcbCurrentLength)
            return E_POINTER;
        std::lock_guard lock(mutex_);
        *pcbCurrentLength = currentLength_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD cbCurrentLength) override
    {
        // The full size is allowed: with a maximum of 16, a length of 16 is stored, while 17 is
        // refused and the old length stays.
        if (cbCurrentLength > maxLength_)
            return E_INVALIDARG;
        std::lock_guard lock(mutex_);
        currentLength_ = cbCurrentLength;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* pcbMaxLength) override
    {
        if (!pcbMaxLength)
            return E_POINTER;
        *pcbMaxLength = maxLength_;
        return S_OK;
    }

protected:
    ~MemoryBuffer() = default;

    void* interfaceFor(REFIID riid)
    {
        return riid == IID_IUnknown || riid == IID_IMFMediaBuffer ? static_cast<IMFMediaBuffer*>(this) : nullptr;
    }

private:
    const AlignedMemory memory_;
    const DWORD maxLength_;
    std::mutex mutex_;
    DWORD currentLength_ = 0;
    DWORD locks_ = 0;
};

HRESULT createBuffer(DWORD maxLength, std::size_t alignment, IMFMediaBuffer** ppBuffer)
{
    if (!ppBuffer)
        return E_POINTER;
    *ppBuffer = nullptr;
    auto buffer = Make<ComObject<MemoryBuffer>>(maxLength, alignment);
    if (!buffer || !buffer->valid())
        return E_OUTOFMEMORY;
    *ppBuffer = buffer.Detach();
    return S_OK;
}

} // namespace
} // namespace wincompat::mf

HRESULT MFCreateMemoryBuffer(DWORD cbMaxLength, IMFMediaBuffer** ppBuffer)
{
    return wincompat::mf::createBuffer(cbMaxLength, wincompat::mf::AlignedMemory::kMinAlignment, ppBuffer);
}

HRESULT MFCreateAlignedMemoryBuffer(DWORD cbMaxLength, DWORD cbAligment, IMFMediaBuffer** ppBuffer)
{
    // The argument is the alignment less one: 15 means 16 bytes and 0 means 1. Widening before the
    // addition keeps a 64-bit size_t from wrapping at 0xFFFFFFFF.
    const std::size_t alignment = std::size_t(cbAligment) + 1;
    // For 15 the test is 16 & 15 = 0, which passes; for 5 it is 6 & 5 = 4, which is refused.
    if (alignment & (alignment - 1)) {  // the mask of a power of two, as MF_*_BYTE_ALIGNMENT are
        if (ppBuffer)
            *ppBuffer = nullptr;
        return E_INVALIDARG;
    }
    return wincompat::mf::createBuffer(cbMaxLength, alignment, ppBuffer);
}
