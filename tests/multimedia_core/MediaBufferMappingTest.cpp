// The mappings on the platform's own buffers: what they report, and that the buffer is unlocked
// again on every way out of a scope.
#include <multimedia/MediaBufferMapping.h>
#include <multimedia/MediaBufferMapping2D.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Data1 of these video subtypes is the FOURCC or D3DFORMAT code that the creating function takes.
// The check is an EXPECT because gtest's ASSERT macros can't be used in a function that returns a
// value, so after a failure the caller gets a null pointer.
ComPtr<IMFMediaBuffer> make2D(DWORD width, DWORD height, const GUID& subtype, BOOL bottomUp = FALSE)
{
    ComPtr<IMFMediaBuffer> buffer;
    EXPECT_EQ(MFCreate2DMediaBuffer(width, height, subtype.Data1, bottomUp, buffer.GetAddressOf()), S_OK);
    return buffer;
}

// Neither kind of lock is held: a 2-D unlock finds nothing to release and a linear lock works.
bool unlocked(IMFMediaBuffer* buffer)
{
    ComPtr<IMF2DBuffer> twoD;
    // A buffer without the 2-D interface goes straight to the linear check. The probe is not
    // neutral: if a 2-D lock was held, Unlock2D has released it by the time the answer is false.
    if (SUCCEEDED(buffer->QueryInterface(IID_PPV_ARGS(twoD.GetAddressOf()))) &&
        twoD->Unlock2D() != HRESULT_FROM_WIN32(ERROR_WAS_UNLOCKED))
        return false;
    BYTE* data = nullptr;
    DWORD max = 0, current = 0;
    if (FAILED(buffer->Lock(&data, &max, &current)))
        return false;
    buffer->Unlock();
    // The first Unlock pairs with the Lock above. If the second one succeeds as well, somebody
    // else's linear lock was still held, and it is gone now.
    return buffer->Unlock() == HRESULT_FROM_WIN32(ERROR_WAS_UNLOCKED);
}

// Leaves the mapping's scope by three different returns and never unlocks by hand, so the release
// rests on the destructor alone.
HRESULT fillFirstRowOrGiveUp(IMFMediaBuffer* buffer, bool giveUp)
{
    MediaBufferMapping2D mapping(buffer, MF2DBuffer_LockFlags_Write);
    if (!mapping)
        return mapping.result();
    if (giveUp)
        return E_ABORT;
    mapping.buffer()[0] = 0x42;
    // Two rows at the mapped pitch, which suits the two-row buffer the test passes in. The result
    // is computed before the mapping is destroyed, so the length is set while the lock is still
    // held.
    return mapping.setCurrentLength(DWORD(mapping.pitch()) * 2);
}

} // namespace

TEST(MediaBufferMapping2D, MapsA2DBufferWithItsPitch)
{
    ComPtr<IMFMediaBuffer> buffer = make2D(650, 4, MFVideoFormat_NV12);
    {
        MediaBufferMapping2D mapping(buffer.Get(), MF2DBuffer_LockFlags_ReadWrite);
        ASSERT_TRUE(mapping);
        EXPECT_TRUE(mapping.is2D());
        EXPECT_EQ(mapping.result(), S_OK);
        // 650 rounded up to a multiple of 64 is 704. Four luma rows and two chroma rows make the
        // 704 * 6 bytes of the maximum length.
        EXPECT_EQ(mapping.pitch(), 704) << "the buffer's pitch, not the width";
        EXPECT_EQ(mapping.maxLength(), 704u * 6);
        EXPECT_EQ(mapping.currentLength(), 0u);
        EXPECT_EQ(mapping.setCurrentLength(704 * 6), S_OK);
        EXPECT_EQ(mapping.currentLength(), 704u * 6);
        BYTE* data = nullptr;
        DWORD max = 0, current = 0;
        EXPECT_EQ(buffer->Lock(&data, &max, &current), MF_E_INVALIDREQUEST) << "the 2-D lock is held";
    }
    EXPECT_TRUE(unlocked(buffer.Get()));

    // Any face of the buffer will do, and a bottom-up buffer gives its top row and a negative pitch.
    ComPtr<IMFMediaBuffer> bottomUp = make2D(4, 3, MFVideoFormat_RGB32, TRUE);
    ComPtr<IMF2DBuffer2> face;
    ASSERT_EQ(bottomUp->QueryInterface(IID_PPV_ARGS(face.GetAddressOf())), S_OK);
    {
        MediaBufferMapping2D mapping(face.Get(), MF2DBuffer_LockFlags_Read);
        ASSERT_TRUE(mapping);
        // Four pixels of 4 bytes are 16 bytes, which the buffer widens to 64; the sign says that
        // the next row lies lower in memory.
        EXPECT_EQ(mapping.pitch(), -64);
        BYTE* scanline0 = nullptr;
        LONG pitch = 0;
        ASSERT_EQ(face->GetScanline0AndPitch(&scanline0, &pitch), S_OK);
        EXPECT_EQ(mapping.buffer(), scanline0);
    }
    EXPECT_TRUE(unlocked(bottomUp.Get()));
}

TEST(MediaBufferMapping2D, UnlocksOnEveryWayOut)
{
    ComPtr<IMFMediaBuffer> buffer = make2D(64, 2, MFVideoFormat_YUY2);
    EXPECT_EQ(fillFirstRowOrGiveUp(buffer.Get(), true), E_ABORT);
    EXPECT_TRUE(unlocked(buffer.Get())) << "early return";
    EXPECT_EQ(fillFirstRowOrGiveUp(buffer.Get(), false), S_OK);
    EXPECT_TRUE(unlocked(buffer.Get())) << "normal return";

    try {
        // The mapping lives inside the try block, so unwinding destroys it before the handler runs
        // and the check below sees the buffer after its release.
        MediaBufferMapping2D mapping(buffer.Get(), MF2DBuffer_LockFlags_Write);
        ASSERT_TRUE(mapping);
        throw std::runtime_error("thrown while mapped");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(unlocked(buffer.Get())) << "exception";

    // No inner scope here: the mapping outlives its own unlock(), which must leave it empty, so
    // that neither a second call nor the destructor at the end of the test releases anything
    // again.
    MediaBufferMapping2D mapping(buffer.Get(), MF2DBuffer_LockFlags_Write);
    EXPECT_EQ(mapping.unlock(), S_OK);
    EXPECT_FALSE(mapping);
    EXPECT_EQ(mapping.buffer(), nullptr);
    EXPECT_TRUE(unlocked(buffer.Get())) << "explicit unlock";
    EXPECT_EQ(mapping.unlock(), S_OK) << "a second unlock does nothing";
}

TEST(MediaBufferMapping2D, FailedLockLeavesTheBufferAsItWas)
{
    ComPtr<IMFMediaBuffer> buffer = make2D(64, 2, MFVideoFormat_YUY2);
    BYTE* data = nullptr;
    DWORD max = 0, current = 0;
    // The test's own linear lock is the obstacle that makes the 2-D lock in the mapping fail.
    ASSERT_EQ(buffer->Lock(&data, &max, &current), S_OK);
    {
        MediaBufferMapping2D mapping(buffer.Get(), MF2DBuffer_LockFlags_Read);
        EXPECT_FALSE(mapping);
        EXPECT_EQ(mapping.result(), MF_E_UNEXPECTED);
        EXPECT_EQ(mapping.buffer(), nullptr);
        EXPECT_EQ(mapping.pitch(), 0);
    }
    // Success here shows that the failed mapping's destructor released nothing: one unlock too
    // many would already have used up this lock.
    EXPECT_EQ(buffer->Unlock(), S_OK) << "the caller's own lock is still there";
    EXPECT_TRUE(unlocked(buffer.Get()));

    MediaBufferMapping2D none(nullptr, MF2DBuffer_LockFlags_Read);
    EXPECT_FALSE(none);
    EXPECT_EQ(none.result(), E_POINTER);
    // Setting a length without a buffer reports the missing interface, not the E_POINTER that
    // result() keeps from construction.
    EXPECT_EQ(none.setCurrentLength(1), E_NOINTERFACE);

    // An attribute store is a valid COM object with no buffer interface, which separates this
    // error from the one for null.
    ComPtr<IMFAttributes> notABuffer;
    ASSERT_EQ(MFCreateAttributes(notABuffer.GetAddressOf(), 1), S_OK);
    MediaBufferMapping2D wrong(notABuffer.Get(), MF2DBuffer_LockFlags_Read);
    EXPECT_FALSE(wrong);
    EXPECT_EQ(wrong.result(), E_NOINTERFACE);
}

TEST(MediaBufferMapping2D, LinearBufferFallsBackToItsLockWithTheCallersPitch)
{
    ComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ(MFCreateMemoryBuffer(1440 * 2, buffer.GetAddressOf()), S_OK);
    {
        // A plain memory buffer knows no pitch, so the third argument supplies it: two rows of
        // 1440 make the 2880 bytes.
        MediaBufferMapping2D mapping(buffer.Get(), MF2DBuffer_LockFlags_Read, 1440);
        ASSERT_TRUE(mapping);
        EXPECT_FALSE(mapping.is2D());
        EXPECT_EQ(mapping.pitch(), 1440);
        EXPECT_EQ(mapping.maxLength(), 2880u);
    }
    EXPECT_TRUE(unlocked(buffer.Get()));
}

TEST(MediaBufferMapping, LocksLinearlyForItsScope)
{
    ComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ(MFCreateMemoryBuffer(7680, buffer.GetAddressOf()), S_OK);
    {
        MediaBufferMapping mapping(buffer.Get());
        ASSERT_TRUE(mapping);
        EXPECT_EQ(mapping.maxLength(), 7680u);
        EXPECT_EQ(mapping.currentLength(), 0u);
        // The last valid byte, which is writable although the current length is still 0: the bound
        // for access is the maximum length.
        mapping.buffer()[7679] = 1;
        EXPECT_EQ(mapping.setCurrentLength(3840), S_OK);
        EXPECT_EQ(mapping.currentLength(), 3840u);
        EXPECT_EQ(mapping.setCurrentLength(7681), E_INVALIDARG) << "beyond the maximum";
    }
    EXPECT_TRUE(unlocked(buffer.Get()));
    {
        MediaBufferMapping mapping(buffer.Get());
        EXPECT_EQ(mapping.unlock(), S_OK);
        // Checked while the mapping still exists, so the release is due to unlock() and not to the
        // destructor.
        EXPECT_TRUE(unlocked(buffer.Get()));
    }
    EXPECT_TRUE(unlocked(buffer.Get())) << "no second unlock at the end of the scope";

    // A 2-D buffer's linear lock while its 2-D lock is held fails, and nothing is unlocked later.
    ComPtr<IMFMediaBuffer> twoD = make2D(64, 2, MFVideoFormat_YUY2);
    MediaBufferMapping2D held(twoD.Get(), MF2DBuffer_LockFlags_Read);
    {
        MediaBufferMapping mapping(twoD.Get());
        EXPECT_FALSE(mapping);
        EXPECT_EQ(mapping.result(), MF_E_INVALIDREQUEST);
    }
    EXPECT_TRUE(held);
    // unlock() returns S_OK only if the failed linear mapping hasn't released the 2-D lock on its
    // way out.
    EXPECT_EQ(held.unlock(), S_OK) << "the 2-D lock was left alone";

    MediaBufferMapping none(nullptr);
    EXPECT_FALSE(none);
    EXPECT_EQ(none.result(), E_POINTER);
    EXPECT_EQ(none.currentLength(), 0u);
}
