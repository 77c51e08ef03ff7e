// Every kernel and store mode of both conversions against a plain per-pixel reference, at odd and
// even sizes, tight and padded pitches, unaligned rows and a bottom-up YUY2 frame; bytes outside
// the rows must stay untouched.
#include <multimedia/ConvertBuffer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

using conversion::Kernel;
using conversion::Stores;

namespace {

// Fill of the target buffers before a conversion. The reference works on a copy of the same filled
// buffer, so comparing whole buffers also covers the padding and the guard bytes. Only a stray
// write of this very value would go unseen.
constexpr BYTE untouched = 0xCD;

// A YUY2 macropixel holds two pixels in four bytes, so an odd width takes a whole extra one: width
// 5 gives 4 * 3 = 12 bytes.
std::size_t yuy2Row(UINT32 w) { return 4 * ((w + 1) / 2); }
// The chroma row needs a full UV pair for an odd last pixel, which makes it one byte longer than
// the luma: width 5 gives 6. Both planes share this row length.
std::size_t nv12Row(UINT32 w) { return 2 * ((w + 1) / 2); }

// A frame in a buffer with room before and after it, so that a stray write shows.
struct Image {
    std::vector<BYTE> bytes;
    // Kept as an offset, not a pointer, so that the references can apply it to their own copy of
    // the bytes, which lies at another address.
    std::size_t start; // offset of row 0 (the last in memory for a bottom-up frame)
    LONG pitch;
    BYTE* row0() { return bytes.data() + start; }
};

// Allocates the frame and finds row 0 from the real address of the allocation. The alignment
// therefore holds for this allocation only: moving an Image keeps it, while a copy of the bytes
// may land on another alignment.
Image makeImage(std::size_t rowBytes, UINT32 rows, LONG extraPitch, std::size_t misalign, bool bottomUp, BYTE fill)
{
    const LONG pitch = LONG(rowBytes) + extraPitch;
    const std::size_t guard = 64;
    // One guard lies in front, the second leaves room for the up to 63 bytes that aligning uses,
    // and the last one follows the rows. In the worst case row 0 starts at 64 + 63 + misalign,
    // which still leaves 65 bytes behind the frame.
    Image image{std::vector<BYTE>(2 * guard + misalign + std::size_t(pitch) * rows + guard, fill), 0,
                bottomUp ? -pitch : pitch};
    // Row 0 on a 64-byte boundary plus the misalignment asked for, as 2-D buffers place it.
    const auto address = reinterpret_cast<std::uintptr_t>(image.bytes.data()) + guard;
    // The outer remainder turns a step of 64 into 0 when the address is aligned already. With
    // address % 64 == 16 the step is 48, so the start is 112 plus the misalignment.
    image.start = guard + (64 - address % 64) % 64 + misalign;
    // Row 0 becomes the highest row in memory and the negative pitch walks down from it: 4 rows at
    // pitch 64 move the start up by 192, and row 3 ends up where the aligned start was.
    if (bottomUp)
        image.start += std::size_t(pitch) * (rows - 1);
    return image;
}

void randomize(std::vector<BYTE>& bytes, unsigned seed)
{
    // A fixed seed gives the same bytes on every run, so a mismatch can be reproduced. The guards
    // and the padding are randomized too, so output that depends on source bytes outside the rows
    // differs from the reference.
    std::mt19937 random(seed);
    for (BYTE& b : bytes)
        b = BYTE(random());
}

// Takes the target by value and returns the changed copy. Bytes it doesn't write keep the fill,
// which makes the result the expected content of the whole buffer and not just of the picture.
std::vector<BYTE> referenceNv12ToYuy2(UINT32 w, UINT32 h, const BYTE* y, LONG sourcePitch, std::vector<BYTE> target,
                                      std::size_t start, LONG targetPitch)
{
    // The UV plane follows directly after h luma rows and has the same pitch.
    const BYTE* uv = y + std::ptrdiff_t(h) * sourcePitch;
    for (UINT32 r = 0; r < h; ++r) {
        BYTE* d = target.data() + start + std::ptrdiff_t(r) * targetPitch;
        const BYTE* yRow = y + std::ptrdiff_t(r) * sourcePitch;
        // Two luma rows share one chroma row, repeated without interpolation. At height 3, rows 0
        // and 1 read UV row 0 and row 2 reads UV row 1.
        const BYTE* uvRow = uv + std::ptrdiff_t(r / 2) * sourcePitch;
        for (UINT32 x = 0; x < w; ++x) {
            const UINT32 m = x / 2;
            // The byte order is Y0 U Y1 V. Pixel 3 belongs to macropixel 1 and is its second luma,
            // so it goes to d[4 + 2] = d[6].
            d[4 * m + (x % 2 ? 2 : 0)] = yRow[x];
            d[4 * m + 1] = uvRow[2 * m];
            d[4 * m + 3] = uvRow[2 * m + 1];
        }
        // The second luma of the last macropixel has no source pixel at an odd width and repeats
        // the last one: at width 5, d[10] gets yRow[4]. The kernels must do the same to match.
        if (w % 2)
            d[4 * (w / 2) + 2] = yRow[w - 1];
    }
    return target;
}

std::vector<BYTE> referenceYuy2ToNv12(UINT32 w, UINT32 h, const BYTE* source, LONG sourcePitch,
                                      std::vector<BYTE> target, std::size_t start, LONG targetPitch)
{
    BYTE* y = target.data() + start;
    BYTE* uv = y + std::ptrdiff_t(h) * targetPitch;
    // The row offset is computed as a signed value because a bottom-up source has a negative
    // pitch.
    auto at = [&](UINT32 r, std::size_t i) { return source[std::ptrdiff_t(r) * sourcePitch + std::ptrdiff_t(i)]; };
    for (UINT32 r = 0; r < h; ++r)
        for (UINT32 x = 0; x < w; ++x)
            y[std::ptrdiff_t(r) * targetPitch + x] = at(r, 2 * std::size_t(x));
    for (UINT32 k = 0; k < (h + 1) / 2; ++k) {
        const UINT32 r0 = 2 * k;
        // An odd height leaves the last chroma row without a partner, so that row is averaged with
        // itself: at height 3, k = 1 uses row 2 twice.
        const UINT32 r1 = r0 + 1 < h ? r0 + 1 : r0;
        for (UINT32 m = 0; m < (w + 1) / 2; ++m)
            for (int c = 0; c < 2; ++c)
                uv[std::ptrdiff_t(k) * targetPitch + 2 * m + c] =
                    BYTE((at(r0, 4 * m + 1 + 2 * c) + at(r1, 4 * m + 1 + 2 * c) + 1) / 2);
    }
    return target;
}

// One frame geometry for both directions. extraPitch is added to the tight row length of either
// format; in the padded runs it and misalign are ignored.
struct Layout {
    UINT32 width;
    UINT32 height;
    LONG extraPitch;
    std::size_t misalign;
};

// Odd widths and heights, widths on both sides of the 16- and 32-pixel steps, pitches with odd
// padding, rows starting off any alignment.
const Layout layouts[] = {
    {1, 1, 0, 0},   {2, 2, 0, 0},    {3, 3, 0, 1},    {5, 2, 7, 3},    {15, 7, 0, 0},   {16, 2, 0, 0},
    {17, 3, 1, 1},  {31, 5, 0, 2},   {32, 4, 0, 0},   {33, 9, 30, 0},  {47, 1, 0, 5},   {63, 3, 0, 0},
    {64, 64, 0, 0}, {65, 5, 63, 7},  {96, 6, 32, 0},  {127, 3, 0, 1},  {640, 4, 0, 0},  {720, 9, 0, 0},
    {1919, 3, 0, 3}, {1920, 4, 0, 0},
};

std::vector<std::pair<Kernel, Stores>> paths()
{
    std::vector<std::pair<Kernel, Stores>> out;
    // A kernel that supported() turns down is left out with its store modes, so how many pairs run
    // depends on where the tests run.
    for (Kernel k : {Kernel::Automatic, Kernel::Portable, Kernel::SSE2, Kernel::AVX2})
        if (conversion::supported(k))
            for (Stores s : {Stores::Automatic, Stores::Cached, Stores::NonTemporal})
                out.emplace_back(k, s);
    return out;
}

std::string describe(const Layout& l, Kernel k, Stores s, bool padded, bool bottomUp)
{
    return std::to_string(l.width) + "x" + std::to_string(l.height) + " pitch+" + std::to_string(l.extraPitch) +
           " offset " + std::to_string(l.misalign) + " kernel " + std::to_string(int(k)) + " stores " +
           std::to_string(int(s)) + (padded ? " padded to 64" : "") + (bottomUp ? " bottom-up" : "");
}

// The padding a 2-D buffer gives: the pitch rounded up to a multiple of 64.
LONG extraFor(std::size_t rowBytes, const Layout& l, bool padded)
{
    // The outer remainder keeps a row that is a multiple of 64 from gaining another 64 bytes.
    // Width 33 needs 34 bytes in NV12, gets 30 more and has a pitch of 64.
    return padded ? LONG((64 - rowBytes % 64) % 64) : l.extraPitch;
}

} // namespace

TEST(ConvertBuffer, Nv12ToYuy2MatchesReference)
{
    for (const Layout& l : layouts)
        for (bool padded : {false, true})
            for (bool bottomUp : {false, true})
                for (auto [kernel, stores] : paths()) {
                    // NV12 has half as many chroma rows as luma rows, rounded up: height 3 makes 3
                    // + 2 = 5 rows. It is built top-down even when bottomUp is set, since the
                    // conversions refuse a negative NV12 pitch.
                    Image source = makeImage(nv12Row(l.width), l.height + (l.height + 1) / 2,
                                             extraFor(nv12Row(l.width), l, padded), padded ? 0 : l.misalign, false, 0);
                    // The seed depends on the size alone, so the kernels and store modes see the
                    // same pixels for one layout.
                    randomize(source.bytes, l.width * 31 + l.height);
                    Image target = makeImage(yuy2Row(l.width), l.height, extraFor(yuy2Row(l.width), l, padded),
                                             padded ? 0 : l.misalign, bottomUp, untouched);
                    // This must come before the conversion: the reference copies target.bytes
                    // while they still hold nothing but the fill.
                    const std::vector<BYTE> expected = referenceNv12ToYuy2(
                        l.width, l.height, source.row0(), source.pitch, target.bytes, target.start, target.pitch);
                    ASSERT_EQ(conversion::nv12ToYuy2(kernel, stores, l.width, l.height, source.row0(), source.pitch,
                                                     target.row0(), target.pitch),
                              S_OK);
                    ASSERT_EQ(target.bytes, expected) << describe(l, kernel, stores, padded, bottomUp);
                }
}

TEST(ConvertBuffer, Yuy2ToNv12MatchesReference)
{
    for (const Layout& l : layouts)
        for (bool padded : {false, true})
            for (bool bottomUp : {false, true})
                for (auto [kernel, stores] : paths()) {
                    // In this direction the bottom-up variant applies to the source, and the NV12
                    // target stays top-down.
                    Image source = makeImage(yuy2Row(l.width), l.height, extraFor(yuy2Row(l.width), l, padded),
                                             padded ? 0 : l.misalign, bottomUp, 0);
                    randomize(source.bytes, l.width * 17 + l.height);
                    Image target = makeImage(nv12Row(l.width), l.height + (l.height + 1) / 2,
                                             extraFor(nv12Row(l.width), l, padded), padded ? 0 : l.misalign, false,
                                             untouched);
                    const std::vector<BYTE> expected = referenceYuy2ToNv12(
                        l.width, l.height, source.row0(), source.pitch, target.bytes, target.start, target.pitch);
                    ASSERT_EQ(conversion::yuy2ToNv12(kernel, stores, l.width, l.height, source.row0(), source.pitch,
                                                     target.row0(), target.pitch),
                              S_OK);
                    ASSERT_EQ(target.bytes, expected) << describe(l, kernel, stores, padded, bottomUp);
                }
}

// The public entry points take the fastest path, and a frame this size streams its stores.
TEST(ConvertBuffer, PublicFunctionsMatchReferenceOnAFullFrame)
{
    const UINT32 w = 1920, h = 1080;
    Image nv12 = makeImage(w, h * 3 / 2, 0, 0, false, 0);
    randomize(nv12.bytes, 7);
    Image yuy2 = makeImage(2 * w, h, 0, 0, false, untouched);
    const auto expectedYuy2 = referenceNv12ToYuy2(w, h, nv12.row0(), nv12.pitch, yuy2.bytes, yuy2.start, yuy2.pitch);
    ASSERT_EQ(ConvertBufferFromNV12toYUY2(w, h, nv12.row0(), nv12.pitch, yuy2.row0(), yuy2.pitch), S_OK);
    EXPECT_TRUE(yuy2.bytes == expectedYuy2);

    Image back = makeImage(w, h * 3 / 2, 0, 0, false, untouched);
    const auto expectedNv12 = referenceYuy2ToNv12(w, h, yuy2.row0(), yuy2.pitch, back.bytes, back.start, back.pitch);
    ASSERT_EQ(ConvertBufferFromYUY2toNV12(w, h, yuy2.row0(), yuy2.pitch, back.row0(), back.pitch), S_OK);
    EXPECT_TRUE(back.bytes == expectedNv12);
    // NV12 -> YUY2 -> NV12 keeps every sample: the chroma of two equal rows averages to itself.
    const std::size_t frameBytes = std::size_t(w) * h * 3 / 2;
    // Both frames have a pitch equal to the width, so each is one unbroken block from row 0 and a
    // single comparison covers both planes. With padding it would have to go row by row.
    EXPECT_TRUE(std::equal(back.row0(), back.row0() + frameBytes, nv12.row0())) << "round trip changed the frame";
}

TEST(ConvertBuffer, BadArgumentsAreRefusedAndWriteNothing)
{
    std::vector<BYTE> source(4096, 1);
    std::vector<BYTE> target(4096, untouched);
    const std::vector<BYTE> before = target;
    // Each case runs in both directions, so either pitch is the source's in one call and the
    // target's in the other.
    struct Case {
        const char* what;
        UINT32 w, h;
        bool nullSource, nullTarget;
        LONG yuy2Pitch, nv12Pitch;
        HRESULT expected;
    };
    // Width 9 needs 20 bytes per row in YUY2 and 10 in NV12. The two short pitches, 18 and 9,
    // would hold the nine pixels' own samples but not the rounded-up end of the row.
    const Case cases[] = {
        {"null source", 8, 8, true, false, 64, 64, E_POINTER},
        {"null target", 8, 8, false, true, 64, 64, E_POINTER},
        {"zero width", 0, 8, false, false, 64, 64, E_INVALIDARG},
        {"zero height", 8, 0, false, false, 64, 64, E_INVALIDARG},
        {"width beyond any frame", 70000, 1, false, false, 64, 64, E_INVALIDARG},
        {"YUY2 pitch without the odd last macropixel", 9, 2, false, false, 18, 10, E_INVALIDARG},
        {"NV12 pitch without the odd last UV pair", 9, 2, false, false, 20, 9, E_INVALIDARG},
        {"negative NV12 pitch", 8, 2, false, false, 64, -64, E_INVALIDARG},
        {"odd width with room enough, bottom-up YUY2", 9, 2, false, false, -20, 10, S_OK},
    };
    for (const Case& c : cases) {
        target = before;
        // Starting in the middle leaves room on both sides: with pitch -20 the second row lies at
        // offset 2028, still inside the vector.
        const BYTE* src = c.nullSource ? nullptr : source.data() + 2048;
        BYTE* dst = c.nullTarget ? nullptr : target.data() + 2048;
        EXPECT_EQ(conversion::nv12ToYuy2(Kernel::Automatic, Stores::Automatic, c.w, c.h, src, c.nv12Pitch, dst,
                                         c.yuy2Pitch),
                  c.expected)
            << c.what;
        // The accepted case does write to the target, so only refused calls are checked for
        // leaving it alone.
        if (FAILED(c.expected)) {
            EXPECT_EQ(target, before) << c.what;
        }
        target = before;
        EXPECT_EQ(conversion::yuy2ToNv12(Kernel::Automatic, Stores::Automatic, c.w, c.h, src, c.yuy2Pitch, dst,
                                         c.nv12Pitch),
                  c.expected)
            << c.what;
        if (FAILED(c.expected)) {
            EXPECT_EQ(target, before) << c.what;
        }
    }
}
