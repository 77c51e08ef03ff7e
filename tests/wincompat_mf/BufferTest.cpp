/*
 * Checks linear and 2-D media buffers: alignment, pitch and length per format, locking rules, and
 * copies between padded and contiguous layouts. A 2-D buffer pads its rows to a 64-byte pitch, and
 * one object serves both interfaces, so a linear Lock and a 2-D lock must not overlap. Tests write
 * through one view, unlock, and read back through the other to prove where bytes land. Creation
 * without a GPU is expected to fail cleanly, with every output reset.
 */
#include "MfTestHelpers.h"
#include "wincompat/D3D11.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// The answer to an unlock, or to a scanline query, when no matching lock is held.
constexpr HRESULT kWasUnlocked = HRESULT_FROM_WIN32(ERROR_WAS_UNLOCKED);
// The RGB formats are identified by small numbers, the YUV ones below by four packed characters;
// both go in through the same parameter.
constexpr DWORD kRGB32 = 22, kARGB32 = 21, kRGB24 = 20;
constexpr DWORD kYUY2 = MAKEFOURCC('Y', 'U', 'Y', '2');
constexpr DWORD kNV12 = MAKEFOURCC('N', 'V', '1', '2');

bool aligned64(const void* p)
{
    return reinterpret_cast<std::uintptr_t>(p) % 64 == 0;
}

// Creation yields the linear interface, so the 2-D one is asked for afterwards. After a failure
// the result is null.
ComPtr<IMF2DBuffer2> make2D(DWORD width, DWORD height, DWORD fourcc, BOOL bottomUp)
{
    ComPtr<IMFMediaBuffer> buffer;
    EXPECT_EQ(MFCreate2DMediaBuffer(width, height, fourcc, bottomUp, &buffer), S_OK);
    ComPtr<IMF2DBuffer2> buffer2D;
    if (buffer) {
        EXPECT_EQ(buffer.As(&buffer2D), S_OK);
    }
    return buffer2D;
}

TEST(MemoryBuffer, StartsEmptyAlignedAndKeepsItsLengthWithinMax)
{
    ComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ(MFCreateMemoryBuffer(1000, &buffer), S_OK);
    BYTE* data = nullptr;
    // Preset to 99, so that the 0 expected below has to come from the call.
    DWORD max = 0, current = 99;
    ASSERT_EQ(buffer->Lock(&data, &max, &current), S_OK);
    EXPECT_TRUE(aligned64(data));
    EXPECT_EQ(max, 1000u);
    EXPECT_EQ(current, 0u);
    std::memset(data, 0xAB, max);
    EXPECT_EQ(buffer->Unlock(), S_OK);
    // Linear locks are counted: the single Lock is used up by the first Unlock.
    EXPECT_EQ(buffer->Unlock(), kWasUnlocked);
    EXPECT_EQ(buffer->SetCurrentLength(1001), E_INVALIDARG);
    EXPECT_EQ(buffer->SetCurrentLength(1000), S_OK);
    // Reading or setting the current length needs no lock.
    ASSERT_EQ(buffer->GetCurrentLength(&current), S_OK);
    EXPECT_EQ(current, 1000u);

    ComPtr<IMF2DBuffer> not2D;
    EXPECT_EQ(buffer.As(&not2D), E_NOINTERFACE);
}

TEST(MemoryBuffer, AlignedBufferHonoursTheMaskAndRefusesOthers)
{
    ComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ(MFCreateAlignedMemoryBuffer(100, MF_4096_BYTE_ALIGNMENT, &buffer), S_OK);
    BYTE* data = nullptr;
    ASSERT_EQ(buffer->Lock(&data, nullptr, nullptr), S_OK);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % 4096, 0u);
    buffer->Unlock();
    ASSERT_EQ(MFCreateAlignedMemoryBuffer(100, MF_16_BYTE_ALIGNMENT, &buffer), S_OK);
    ASSERT_EQ(buffer->Lock(&data, nullptr, nullptr), S_OK);
    EXPECT_TRUE(aligned64(data)) << "never less than 64";
    buffer->Unlock();
    // The alignment is given as a mask one below a power of two, such as 15 for 16 bytes. 5 is
    // binary 101 and fits no alignment.
    EXPECT_EQ(MFCreateAlignedMemoryBuffer(100, 5, &buffer), E_INVALIDARG);
    // The variable held a buffer before, so null shows that the failed call reset the output.
    EXPECT_EQ(buffer, nullptr);
}

TEST(Buffer2D, PitchAndContiguousLengthPerFormat)
{
    struct Row {
        const char* name;
        DWORD fourcc, width, height;
        // Bytes of a row rounded up to a multiple of 64: 720 YUY2 pixels take 1440 bytes and get a
        // pitch of 1472.
        LONG pitch;
        // Row bytes without padding, times the rows of all planes. NV12 650x10 has 10 luma and 5
        // chroma rows, hence 650 * 15. Odd sizes round up: NV12 5x3 has 3 + 2 rows of 6 bytes, and
        // 5 YUY2 pixels take the 12 bytes of 6.
        DWORD contiguous;
        // True when the row bytes already equal the pitch, as with 16 ARGB32 pixels of 4 bytes.
        BOOL noPadding;
    };
    const Row rows[] = {
        {"YUY2 4x2", kYUY2, 4, 2, 64, 16, FALSE},
        {"YUY2 720x576", kYUY2, 720, 576, 1472, 1440 * 576, FALSE},
        {"YUY2 odd 5x1", kYUY2, 5, 1, 64, 12, FALSE},
        {"UYVY 1920x1080", MAKEFOURCC('U', 'Y', 'V', 'Y'), 1920, 1080, 3840, 3840 * 1080, TRUE},
        {"NV12 650x10", kNV12, 650, 10, 704, 650 * 15, FALSE},
        {"NV12 1920x1080", kNV12, 1920, 1080, 1920, 1920 * 1620, TRUE},
        {"NV12 odd 5x3", kNV12, 5, 3, 64, 6 * 5, FALSE},
        {"RGB32 100x2", kRGB32, 100, 2, 448, 800, FALSE},
        {"ARGB32 16x16", kARGB32, 16, 16, 64, 1024, TRUE},
        {"RGB24 3x3", kRGB24, 3, 3, 64, 27, FALSE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto buffer = make2D(row.width, row.height, row.fourcc, FALSE);
        ASSERT_TRUE(buffer);
        DWORD contiguous = 0;
        EXPECT_EQ(buffer->GetContiguousLength(&contiguous), S_OK);
        EXPECT_EQ(contiguous, row.contiguous);
        BYTE* scanline0 = nullptr;
        LONG pitch = 0;
        ASSERT_EQ(buffer->Lock2D(&scanline0, &pitch), S_OK);
        EXPECT_EQ(pitch, row.pitch);
        EXPECT_TRUE(aligned64(scanline0));
        EXPECT_EQ(buffer->Unlock2D(), S_OK);
        ComPtr<IMFMediaBuffer> linear;
        ASSERT_EQ(buffer.As(&linear), S_OK);
        DWORD current = 99, max = 0;
        EXPECT_EQ(linear->GetCurrentLength(&current), S_OK);
        EXPECT_EQ(current, 0u) << "a new buffer holds nothing";
        EXPECT_EQ(linear->GetMaxLength(&max), S_OK);
        EXPECT_GE(max, contiguous);
        UINT32 imageSize = 0;
        if (row.fourcc != kRGB24) {  // image rows of RGB24 are padded to 4 bytes, buffer rows to the pitch
            ASSERT_EQ(MFCalculateImageSize(wincompat::mediaTypeGuid(row.fourcc), row.width, row.height, &imageSize),
                      S_OK);
        }
        // For RGB24 the image size is still 0, so this comparison says nothing about that format.
        EXPECT_LE(imageSize, max) << "an image of the format fits its buffer";
        BOOL isContiguous = 2;
        buffer->IsContiguousFormat(&isContiguous);
        EXPECT_EQ(isContiguous, row.noPadding);
    }
}

TEST(Buffer2D, RefusesWhatItCannotHold)
{
    ComPtr<IMFMediaBuffer> buffer;
    // NV12 has a second plane below the luma rows, and a bottom-up layout is refused for it.
    EXPECT_EQ(MFCreate2DMediaBuffer(64, 64, kNV12, TRUE, &buffer), MF_E_INVALIDMEDIATYPE);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(MFCreate2DMediaBuffer(64, 64, MAKEFOURCC('H', '2', '6', '4'), FALSE, &buffer), MF_E_INVALIDMEDIATYPE);
    EXPECT_EQ(MFCreate2DMediaBuffer(0, 64, kYUY2, FALSE, &buffer), E_INVALIDARG);
    // The width of 2^28 at 2 bytes a pixel, times 2^8 rows, comes to 2^37 bytes; computed in 32
    // bits it would wrap to 0 and look harmless.
    EXPECT_EQ(MFCreate2DMediaBuffer(0x10000000, 0x100, kYUY2, FALSE, &buffer), MF_E_INVALIDMEDIATYPE)
        << "a size beyond 32 bits";
    EXPECT_EQ(MFCreate2DMediaBuffer(4, 4, kYUY2, FALSE, nullptr), E_POINTER);
    EXPECT_EQ(MFCreateDXGISurfaceBuffer(IID_IUnknown, nullptr, 0, FALSE, &buffer), MF_E_UNSUPPORTED_SERVICE);
    EXPECT_EQ(buffer, nullptr);
}

// No GPU here: neither the device nor its manager is made, and no output is left dangling.
TEST(Direct3D, MakesNoDeviceAndNoManager)
{
    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
    // Starts at a real level, so that the 0 below proves the failed call reset it; token is preset
    // to 7 for the same reason.
    D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
    EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_VIDEO_SUPPORT, nullptr,
                                0, D3D11_SDK_VERSION, &device, &level, &context),
              DXGI_ERROR_UNSUPPORTED);
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(context, nullptr);
    EXPECT_EQ(level, D3D_FEATURE_LEVEL(0));

    UINT token = 7;
    ComPtr<IMFDXGIDeviceManager> manager;
    EXPECT_EQ(MFCreateDXGIDeviceManager(&token, &manager), MF_E_UNSUPPORTED_SERVICE);
    EXPECT_EQ(manager, nullptr);
    EXPECT_EQ(token, 0u);
    EXPECT_EQ(MFCreateDXGIDeviceManager(nullptr, &manager), E_POINTER);
}

TEST(Buffer2D, LinearAnd2DLocksExcludeEachOther)
{
    auto buffer = make2D(8, 4, kYUY2, FALSE);
    ComPtr<IMFMediaBuffer> linear;
    ASSERT_EQ(buffer.As(&linear), S_OK);
    BYTE* p = nullptr;
    LONG pitch = 0;

    EXPECT_EQ(buffer->GetScanline0AndPitch(&p, &pitch), kWasUnlocked);
    EXPECT_EQ(buffer->Unlock2D(), kWasUnlocked);

    ASSERT_EQ(buffer->Lock2D(&p, &pitch), S_OK);
    BYTE* other = nullptr;
    // Refused, as the caller holds the 2-D lock. The opposite order further down gives a different
    // error, MF_E_UNEXPECTED.
    EXPECT_EQ(linear->Lock(&other, nullptr, nullptr), MF_E_INVALIDREQUEST);
    BYTE* again = nullptr;
    EXPECT_EQ(buffer->GetScanline0AndPitch(&again, &pitch), S_OK);
    EXPECT_EQ(again, p);
    // The second lock returns at once and needs its own unlock; the third Unlock2D below finds the
    // count at zero.
    ASSERT_EQ(buffer->Lock2D(&again, &pitch), S_OK) << "2-D locks nest";
    EXPECT_EQ(buffer->Unlock2D(), S_OK);
    EXPECT_EQ(buffer->Unlock2D(), S_OK);
    EXPECT_EQ(buffer->Unlock2D(), kWasUnlocked);

    ASSERT_EQ(linear->Lock(&p, nullptr, nullptr), S_OK);
    EXPECT_EQ(buffer->Lock2D(&again, &pitch), MF_E_UNEXPECTED);
    BYTE* start = nullptr;
    DWORD length = 0;
    EXPECT_EQ(buffer->Lock2DSize(MF2DBuffer_LockFlags_Write, &again, &pitch, &start, &length), MF_E_UNEXPECTED);
    EXPECT_EQ(linear->Unlock(), S_OK);
    EXPECT_EQ(linear->Unlock(), kWasUnlocked);
}

TEST(Buffer2D, BottomUpHasNegativePitchAndScanline0Last)
{
    auto buffer = make2D(16, 3, kRGB32, TRUE);
    BYTE* scanline0 = nullptr;
    LONG pitch = 0;
    BYTE* start = nullptr;
    DWORD length = 0;
    ASSERT_EQ(buffer->Lock2DSize(MF2DBuffer_LockFlags_ReadWrite, &scanline0, &pitch, &start, &length), S_OK);
    // 16 pixels of 4 bytes fill 64 bytes exactly, so the pitch has no padding and its sign alone
    // marks the orientation.
    EXPECT_EQ(pitch, -64);
    EXPECT_EQ(length, 3u * 64);
    EXPECT_EQ(scanline0, start + 2 * 64) << "scanline 0 is the last row in memory";
    // Adding the negative pitch walks back through memory: scanline 0 gets 'a' at the highest
    // address, and the buffer reads c, b, a from its start.
    for (int row = 0; row < 3; ++row)
        std::memset(scanline0 + row * pitch, 'a' + row, 64);
    buffer->Unlock2D();

    // The contiguous form keeps memory order: a bottom-up bitmap.
    std::vector<BYTE> out(3 * 64);
    ASSERT_EQ(buffer->ContiguousCopyTo(out.data(), DWORD(out.size())), S_OK);
    EXPECT_EQ(out[0], 'c');
    EXPECT_EQ(out[64], 'b');
    EXPECT_EQ(out[128], 'a');
    BOOL contiguous = TRUE;
    buffer->IsContiguousFormat(&contiguous);
    // There is no padding here, so it is the negative pitch that rules out the contiguous format.
    EXPECT_FALSE(contiguous);
}

TEST(Buffer2D, ContiguousCopiesNeedTheWholeLength)
{
    auto buffer = make2D(650, 5, kNV12, FALSE);
    DWORD length = 0;
    buffer->GetContiguousLength(&length);
    ASSERT_EQ(length, 650u * 8);  // 5 luma rows and 3 chroma rows
    // One byte more than needed, to match the oversized output buffer used below.
    std::vector<BYTE> in(length + 1);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = BYTE(i * 7);
    EXPECT_EQ(buffer->ContiguousCopyFrom(in.data(), length - 1), E_INVALIDARG);
    ASSERT_EQ(buffer->ContiguousCopyFrom(in.data(), length), S_OK);

    // The extra last byte is a guard: with a destination larger than needed, the copy must stop at
    // the contiguous length.
    std::vector<BYTE> out(length + 1, 0xEE);
    EXPECT_EQ(buffer->ContiguousCopyTo(out.data(), length - 1), E_INVALIDARG);
    EXPECT_EQ(out[0], 0xEE) << "a refused copy writes nothing";
    ASSERT_EQ(buffer->ContiguousCopyTo(out.data(), length + 1), S_OK);
    EXPECT_TRUE(std::equal(in.begin(), in.begin() + length, out.begin()));
    EXPECT_EQ(out[length], 0xEE);

    // Rows land at the pitch, the chroma rows right after the luma rows.
    BYTE* scanline0 = nullptr;
    LONG pitch = 0;
    ASSERT_EQ(buffer->Lock2D(&scanline0, &pitch), S_OK);
    EXPECT_EQ(scanline0[pitch * 1 + 3], in[650 * 1 + 3]);
    // Row 7 is the third chroma row, and 650 * 7 + 649 = 5199 is the last byte of the image. In
    // the buffer it lies at 704 * 7 + 649.
    EXPECT_EQ(scanline0[pitch * 7 + 649], in[650 * 7 + 649]);
    buffer->Unlock2D();
}

// A linear lock of a padded buffer gives its contiguous form and writes changes back on Unlock.
TEST(Buffer2D, LinearLockOfPaddedBufferIsAContiguousView)
{
    auto buffer = make2D(4, 2, kYUY2, FALSE);  // rows of 8 bytes, pitch 64
    ComPtr<IMFMediaBuffer> linear;
    ASSERT_EQ(buffer.As(&linear), S_OK);
    BYTE* data = nullptr;
    DWORD max = 0;
    ASSERT_EQ(linear->Lock(&data, &max, nullptr), S_OK);
    // Two rows of 8 bytes: the lock reports the contiguous size, not the padded one.
    EXPECT_EQ(max, 16u);
    EXPECT_TRUE(aligned64(data));
    for (int i = 0; i < 16; ++i)
        data[i] = BYTE(i);
    // Must come before Lock2D, both because the changes are written back here and because the 2-D
    // lock would be refused until then.
    ASSERT_EQ(linear->Unlock(), S_OK);
    BYTE* scanline0 = nullptr;
    LONG pitch = 0;
    ASSERT_EQ(buffer->Lock2D(&scanline0, &pitch), S_OK);
    EXPECT_EQ(scanline0[7], 7);
    // Byte 8 of the view opens the second row, so it lands one pitch further on, at 64, and byte
    // 15 at 71.
    EXPECT_EQ(scanline0[64], 8);
    EXPECT_EQ(scanline0[71], 15);
    buffer->Unlock2D();
}

TEST(Buffer2D, Copy2DToMatchesScanlinesAcrossOrientation)
{
    auto top = make2D(16, 4, kRGB32, FALSE);
    auto bottom = make2D(16, 4, kRGB32, TRUE);
    BYTE* s0 = nullptr;
    LONG pitch = 0;
    ASSERT_EQ(top->Lock2D(&s0, &pitch), S_OK);
    // Each scanline is filled with its own number, so a row that ends up in the wrong place shows.
    for (int row = 0; row < 4; ++row)
        std::memset(s0 + row * pitch, row + 1, 64);
    top->Unlock2D();
    // Rows are matched by scanline, not by address: the first row in memory of top has to become
    // the last one of bottom. A plain block copy would turn the picture upside down.
    ASSERT_EQ(top->Copy2DTo(bottom.Get()), S_OK);
    ASSERT_EQ(bottom->Lock2D(&s0, &pitch), S_OK);
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(s0[row * pitch + 5], row + 1) << "scanline " << row;
    bottom->Unlock2D();
    auto other = make2D(8, 4, kRGB32, FALSE);
    // The width differs, 8 against 16, and the copy neither crops nor scales.
    EXPECT_EQ(top->Copy2DTo(other.Get()), E_INVALIDARG);
}

} // namespace
