// The 2-D buffers of MFCreate2DMediaBuffer.
//
// Memory: rows of `pitch_` bytes (the row rounded up to 64), the first plane then the chroma rows
// of NV12 at the same pitch. A bottom-up buffer keeps scanline 0 in the last row of memory and
// reports a negative pitch. The contiguous form is the same rows without their padding, in memory
// order. A linear Lock of a padded buffer hands out a contiguous copy (made in a shadow block
// allocated on first use) and writes it back on the last Unlock, as the platform does.
//
// Thread-safety: `mutex_` guards the lock counts, the current length and the shadow block; the
// copies made under it touch only this buffer's memory and the caller's.
#include "AlignedMemory.h"
#include "ComObject.h"
#include "ImageLayout.h"
#include "wincompat/MFObjects.h"

#include <cstring>
#include <mutex>
#include <new>

namespace wincompat::mf {
namespace {

constexpr HRESULT kWasUnlocked = HRESULT_FROM_WIN32(ERROR_WAS_UNLOCKED);

// Linear locks and 2-D locks exclude each other, while locks of one kind nest and are counted.
// That keeps a linear caller's shadow copy from overwriting what a 2-D caller wrote straight into
// `memory_`.
class MediaBuffer2D : public IMFMediaBuffer, public IMF2DBuffer2 {
public:
    // Rounds the row up to a multiple of 64: 100 bytes give a pitch of 128, 1920 stay 1920.
    // `memory_` is sized from `pitch_` and `rows_`, so both must stay declared before it.
    MediaBuffer2D(const ImageLayout& layout, bool bottomUp)
        : rowBytes_(layout.rowBytes),
          rows_(layout.rows),
          pitch_((layout.rowBytes + 63) / 64 * 64),
          bottomUp_(bottomUp),
          memory_(std::size_t(pitch_) * rows_)
    {
    }
    // The constructor cannot return an error, so a failed allocation shows here as null data and
    // the factory must ask before handing the buffer out.
    bool valid() const { return memory_.data() != nullptr; }

    // IMFMediaBuffer
    HRESULT STDMETHODCALLTYPE Lock(BYTE** ppbBuffer, DWORD* pcbMaxLength, DWORD* pcbCurrentLength) override
    {
        if (!ppbBuffer)
            return E_POINTER;
        std::lock_guard lock(mutex_);
        if (locks2D_)
            return MF_E_INVALIDREQUEST;
        BYTE* data = memory_.data();
        if (!contiguous()) {
            // Only the first of nested locks fills the shadow. Copying again would wipe out what
            // an earlier holder has already written there.
            if (linearLocks_ == 0) {
                if (!shadow_.data())
                    shadow_ = AlignedMemory(contiguousLength());
                if (!shadow_.data())
                    return E_OUTOFMEMORY;
                copyToContiguous(shadow_.data());
            }
            data = shadow_.data();
        }
        // Counted only after the shadow exists, so a Lock that failed for lack of memory needs no
        // Unlock.
        ++linearLocks_;
        *ppbBuffer = data;
        if (pcbMaxLength)
            *pcbMaxLength = contiguous() ? maxLength() : contiguousLength();
        if (pcbCurrentLength)
            *pcbCurrentLength = currentLength_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unlock() override
    {
        std::lock_guard lock(mutex_);
        if (linearLocks_ == 0)
            return kWasUnlocked;
        // The last Unlock writes back every row, whatever the current length says. Until then
        // `memory_` still holds the old picture.
        if (--linearLocks_ == 0 && !contiguous())
            copyFromContiguous(shadow_.data());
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
        // The limit is the whole memory block with its padding, fixed at construction, so it can
        // be tested before the lock is taken.
        if (cbCurrentLength > maxLength())
            return E_INVALIDARG;
        std::lock_guard lock(mutex_);
        currentLength_ = cbCurrentLength;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* pcbMaxLength) override
    {
        if (!pcbMaxLength)
            return E_POINTER;
        *pcbMaxLength = maxLength();
        return S_OK;
    }

    // IMF2DBuffer
    HRESULT STDMETHODCALLTYPE Lock2D(BYTE** ppbScanline0, LONG* plPitch) override
    {
        if (!ppbScanline0 || !plPitch)
            return E_POINTER;
        std::lock_guard lock(mutex_);
        // A linear lock of any buffer blocks this call, even one that is contiguous and has no
        // shadow. The error differs from the one Lock gives in the reverse case.
        if (linearLocks_)
            return MF_E_UNEXPECTED;
        ++locks2D_;
        *ppbScanline0 = scanline0();
        *plPitch = signedPitch();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unlock2D() override
    {
        std::lock_guard lock(mutex_);
        if (locks2D_ == 0)
            return kWasUnlocked;
        --locks2D_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetScanline0AndPitch(BYTE** pbScanline0, LONG* plPitch) override
    {
        if (!pbScanline0 || !plPitch)
            return E_POINTER;
        std::lock_guard lock(mutex_);
        // The address is given out only while a 2-D lock is held; a linear lock does not count.
        if (locks2D_ == 0)
            return kWasUnlocked;
        *pbScanline0 = scanline0();
        *plPitch = signedPitch();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsContiguousFormat(BOOL* pfIsContiguous) override
    {
        if (!pfIsContiguous)
            return E_POINTER;
        *pfIsContiguous = contiguous();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetContiguousLength(DWORD* pcbLength) override
    {
        if (!pcbLength)
            return E_POINTER;
        *pcbLength = contiguousLength();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ContiguousCopyTo(BYTE* pbDestBuffer, DWORD cbDestBuffer) override
    {
        if (!pbDestBuffer)
            return E_POINTER;
        // A larger destination is accepted, and the bytes past the contiguous length are left
        // alone.
        if (cbDestBuffer < contiguousLength())
            return E_INVALIDARG;
        std::lock_guard lock(mutex_);
        copyToContiguous(pbDestBuffer);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ContiguousCopyFrom(const BYTE* pbSrcBuffer, DWORD cbSrcBuffer) override
    {
        if (!pbSrcBuffer)
            return E_POINTER;
        if (cbSrcBuffer < contiguousLength())
            return E_INVALIDARG;
        // Needs no prior Lock or Lock2D, and writes straight to `memory_`, skipping the padding
        // bytes of each row.
        std::lock_guard lock(mutex_);
        copyFromContiguous(pbSrcBuffer);
        return S_OK;
    }

    // IMF2DBuffer2
    HRESULT STDMETHODCALLTYPE Lock2DSize(MF2DBuffer_LockFlags lockFlags, BYTE** ppbScanline0, LONG* plPitch,
                                         BYTE** ppbBufferStart, DWORD* pcbBufferLength) override
    {
        if (!ppbScanline0 || !plPitch || !ppbBufferStart || !pcbBufferLength)
            return E_POINTER;
        const int type = lockFlags & MF2DBuffer_LockFlags_LockTypeMask;
        // Exactly the lock type bits may be set, and at least one of them. The type is not used
        // further: read and write locks are counted alike.
        if (type == 0 || (lockFlags & ~MF2DBuffer_LockFlags_LockTypeMask))
            return E_INVALIDARG;
        // Lock2D takes `mutex_` itself, and a std::mutex is not recursive, so this method must not
        // hold it here.
        HRESULT hr = Lock2D(ppbScanline0, plPitch);
        if (FAILED(hr))
            return hr;
        *ppbBufferStart = memory_.data();
        *pcbBufferLength = maxLength();
        return S_OK;
    }
    // Copies scanline by scanline into a buffer of the same format and size (either orientation).
    HRESULT STDMETHODCALLTYPE Copy2DTo(IMF2DBuffer2* pDestBuffer) override
    {
        if (!pDestBuffer)
            return E_POINTER;
        // Copying a buffer to itself would run memcpy on overlapping memory, which is undefined.
        if (pDestBuffer == static_cast<IMF2DBuffer2*>(this))
            return S_OK;
        DWORD destLength = 0;
        HRESULT hr = pDestBuffer->GetContiguousLength(&destLength);
        if (FAILED(hr))
            return hr;
        if (destLength != contiguousLength())
            return E_INVALIDARG;
        BYTE* dest = nullptr;
        LONG destPitch = 0;
        BYTE* start = nullptr;
        DWORD length = 0;
        // The destination is called before `mutex_` is taken and unlocked after it is released.
        // Two buffers copying to each other therefore never wait for one another while holding
        // their own mutex.
        hr = pDestBuffer->Lock2DSize(MF2DBuffer_LockFlags_Write, &dest, &destPitch, &start, &length);
        if (FAILED(hr))
            return hr;
        {
            std::lock_guard lock(mutex_);
            // Both sides start at scanline 0 and step by their signed pitch, so a top-down and a
            // bottom-up buffer match line for line. For NV12 `rows_` includes the chroma rows.
            hr = MFCopyImage(dest, destPitch, scanline0(), signedPitch(), rowBytes_, rows_);
        }
        pDestBuffer->Unlock2D();
        return hr;
    }

protected:
    ~MediaBuffer2D() = default;

    // Both bases derive from IUnknown, so each cast has to name one. IUnknown must give the same
    // pointer every time, as COM compares objects by it.
    void* interfaceFor(REFIID riid)
    {
        if (riid == IID_IUnknown || riid == IID_IMFMediaBuffer)
            return static_cast<IMFMediaBuffer*>(this);
        if (riid == IID_IMF2DBuffer || riid == IID_IMF2DBuffer2)
            return static_cast<IMF2DBuffer2*>(this);
        return nullptr;
    }

private:

    // A bottom-up buffer is never contiguous, even without padding, so its linear Lock always goes
    // through the shadow. A top-down YUY2 picture 1920 wide has rows of 3840 = 60 * 64 bytes and
    // is locked in place.
    bool contiguous() const { return pitch_ == rowBytes_ && !bottomUp_; }
    DWORD contiguousLength() const { return rowBytes_ * rows_; }
    // Counts the padding: 10 rows of 100 bytes take 1280 bytes here against a contiguous length of
    // 1000.
    DWORD maxLength() const { return pitch_ * rows_; }
    LONG signedPitch() const { return bottomUp_ ? -static_cast<LONG>(pitch_) : static_cast<LONG>(pitch_); }
    // With 10 rows at a pitch of 128, a bottom-up scanline 0 starts at byte 1152 and the next one
    // 128 bytes lower. `rows_ - 1` relies on the factory refusing a height of 0.
    BYTE* scanline0() const { return bottomUp_ ? memory_.data() + std::size_t(rows_ - 1) * pitch_ : memory_.data(); }

    // The caller holds `mutex_`. Rows go out in memory order, so a bottom-up picture stays
    // bottom-up.
    void copyToContiguous(BYTE* out) const
    {
        for (UINT32 row = 0; row < rows_; ++row)
            std::memcpy(out + std::size_t(row) * rowBytes_, memory_.data() + std::size_t(row) * pitch_, rowBytes_);
    }
    void copyFromContiguous(const BYTE* in)
    {
        for (UINT32 row = 0; row < rows_; ++row)
            std::memcpy(memory_.data() + std::size_t(row) * pitch_, in + std::size_t(row) * rowBytes_, rowBytes_);
    }

    const UINT32 rowBytes_;
    const UINT32 rows_;
    const UINT32 pitch_;
    const bool bottomUp_;
    const AlignedMemory memory_;
    std::mutex mutex_;
    // Kept after the last Unlock and reused by later locks, until the buffer is destroyed.
    AlignedMemory shadow_;
    // Starts at 0 and changes only through SetCurrentLength; neither locks nor copies update it.
    DWORD currentLength_ = 0;
    // At most one of the two lock counts is nonzero at a time.
    DWORD linearLocks_ = 0;
    DWORD locks2D_ = 0;
};

} // namespace
} // namespace wincompat::mf

HRESULT MFCreate2DMediaBuffer(DWORD dwWidth, DWORD dwHeight, DWORD dwFourCC, BOOL fBottomUp,
                              IMFMediaBuffer** ppBuffer)
{
    if (!ppBuffer)
        return E_POINTER;
    *ppBuffer = nullptr;
    if (dwWidth == 0 || dwHeight == 0)
        return E_INVALIDARG;
    wincompat::mf::ImageLayout layout;
    // An unknown format and a picture too large for the layout get the same error.
    if (!wincompat::mf::imageLayout(dwFourCC, dwWidth, dwHeight, &layout))
        return MF_E_INVALIDMEDIATYPE;
    // Planar formats other than NV12 need planes of their own pitch, which these buffers do not keep.
    if (layout.extraBytes || (fBottomUp && !layout.canBottomUp))
        return MF_E_INVALIDMEDIATYPE;
    auto buffer = wincompat::Make<wincompat::mf::ComObject<wincompat::mf::MediaBuffer2D>>(layout, fBottomUp != FALSE);
    // Covers both the object and its pixel memory. If only the pixels failed, the ComPtr releases
    // the object on return.
    if (!buffer || !buffer->valid())
        return E_OUTOFMEMORY;
    *ppBuffer = static_cast<IMFMediaBuffer*>(buffer.Detach());
    return S_OK;
}

// Surface-backed buffers are not supported: a call with a valid out pointer sets it to null and
// fails, whatever the other arguments are.
HRESULT MFCreateDXGISurfaceBuffer(REFIID, IUnknown*, UINT, BOOL, IMFMediaBuffer** ppBuffer)
{
    if (!ppBuffer)
        return E_POINTER;
    *ppBuffer = nullptr;
    return MF_E_UNSUPPORTED_SERVICE;
}
