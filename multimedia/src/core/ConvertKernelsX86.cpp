// SSE2 and AVX2 kernels. They are compiled for their instruction set by GCC's and Clang's target
// attribute and chosen at run time, so the library itself runs on any x86-64 processor; where that
// attribute is missing (ConvertKernels.h) the kernels are null and the portable loops run.
#include "ConvertKernels.h"

#if CONVERT_KERNELS_X86

#include <immintrin.h>

#include <cstdint>

namespace conversion::kernels {
namespace {

bool aligned(const void* p, std::uintptr_t to)
{
    return (reinterpret_cast<std::uintptr_t>(p) & (to - 1)) == 0;
}

// Y and UV bytes interleave straight into Y0 U Y1 V: 16 pixels a step, from pixel `from` (even).
__attribute__((target("sse2"))) void nv12RowToYuy2Sse2(UINT32 from, UINT32 width, const BYTE* y, const BYTE* uv,
                                                         BYTE* d, bool stream)
{
    UINT32 x = from;
    for (; x + 16 <= width; x += 16) {
        const __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x));
        const __m128i chroma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(uv + x));
        auto* out = reinterpret_cast<__m128i*>(d + 2 * std::size_t(x));
        if (stream) {
            _mm_stream_si128(out, _mm_unpacklo_epi8(luma, chroma));
            _mm_stream_si128(out + 1, _mm_unpackhi_epi8(luma, chroma));
        } else {
            _mm_storeu_si128(out, _mm_unpacklo_epi8(luma, chroma));
            _mm_storeu_si128(out + 1, _mm_unpackhi_epi8(luma, chroma));
        }
    }
    nv12RowToYuy2Portable(x, width, y, uv, d);
}

template <bool Stream>
__attribute__((target("avx2"))) inline void store(BYTE* to, __m256i v)
{
    if constexpr (Stream)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(to), v);
    else
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), v);
}

// 32 pixels. The unpacks work within each 128-bit half, giving pixels 0-7 | 16-23 and 8-15 |
// 24-31; swapping halves puts them in order. Putting the inputs in order instead (a 64-bit
// permute of each load) ran 8% slower from memory on AMD Zen 3: the longer chain from load to
// store kept fewer loads in flight.
template <bool Stream>
__attribute__((target("avx2"))) inline void nv12ToYuy2Pixels32(const BYTE* y, const BYTE* uv, BYTE* out)
{
    const __m256i luma = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y));
    const __m256i chroma = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(uv));
    const __m256i low = _mm256_unpacklo_epi8(luma, chroma);
    const __m256i high = _mm256_unpackhi_epi8(luma, chroma);
    store<Stream>(out, _mm256_permute2x128_si256(low, high, 0x20));
    store<Stream>(out + 32, _mm256_permute2x128_si256(low, high, 0x31));
}

// 64 pixels a step, then 32; the hardware prefetcher keeps up with both planes (software
// prefetching measured no faster). Returns the first pixel left.
template <bool Stream>
__attribute__((target("avx2"))) UINT32 nv12PixelsToYuy2Avx2(UINT32 width, const BYTE* __restrict y,
                                                            const BYTE* __restrict uv, BYTE* __restrict d)
{
    UINT32 x = 0;
    for (; x + 64 <= width; x += 64) {
        nv12ToYuy2Pixels32<Stream>(y + x, uv + x, d + 2 * std::size_t(x));
        nv12ToYuy2Pixels32<Stream>(y + x + 32, uv + x + 32, d + 2 * std::size_t(x) + 64);
    }
    if (x + 32 <= width) {
        nv12ToYuy2Pixels32<Stream>(y + x, uv + x, d + 2 * std::size_t(x));
        x += 32;
    }
    return x;
}

// A 16-pixel step for what is left (720 = 11 * 64 + 16), then single pixels.
__attribute__((target("avx2"))) void nv12RowToYuy2Avx2(UINT32 width, const BYTE* y, const BYTE* uv, BYTE* d,
                                                         bool stream)
{
    const UINT32 x =
        stream ? nv12PixelsToYuy2Avx2<true>(width, y, uv, d) : nv12PixelsToYuy2Avx2<false>(width, y, uv, d);
    nv12RowToYuy2Sse2(x, width, y, uv, d, stream);
}

// Y is the even bytes of each row; UV the odd bytes of the two rows' average (rounded up).
__attribute__((target("sse2"))) void yuy2RowsToNv12Sse2(UINT32 from, UINT32 width, const BYTE* row0,
                                                          const BYTE* row1, BYTE* y0, BYTE* y1, BYTE* uv, bool stream)
{
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    UINT32 x = from;
    for (; x + 16 <= width; x += 16) {
        const auto* a = reinterpret_cast<const __m128i*>(row0 + 2 * std::size_t(x));
        const auto* b = reinterpret_cast<const __m128i*>(row1 + 2 * std::size_t(x));
        const __m128i a0 = _mm_loadu_si128(a);
        const __m128i a1 = _mm_loadu_si128(a + 1);
        const __m128i b0 = _mm_loadu_si128(b);
        const __m128i b1 = _mm_loadu_si128(b + 1);
        const __m128i luma0 = _mm_packus_epi16(_mm_and_si128(a0, lowBytes), _mm_and_si128(a1, lowBytes));
        const __m128i luma1 = _mm_packus_epi16(_mm_and_si128(b0, lowBytes), _mm_and_si128(b1, lowBytes));
        const __m128i chroma = _mm_packus_epi16(_mm_srli_epi16(_mm_avg_epu8(a0, b0), 8),
                                                _mm_srli_epi16(_mm_avg_epu8(a1, b1), 8));
        auto* outY0 = reinterpret_cast<__m128i*>(y0 + x);
        auto* outY1 = reinterpret_cast<__m128i*>(y1 + x);
        auto* outUV = reinterpret_cast<__m128i*>(uv + x);
        if (stream) {
            _mm_stream_si128(outY0, luma0);
            _mm_stream_si128(outY1, luma1);
            _mm_stream_si128(outUV, chroma);
        } else {
            _mm_storeu_si128(outY0, luma0);
            _mm_storeu_si128(outY1, luma1);
            _mm_storeu_si128(outUV, chroma);
        }
    }
    yuy2RowsToNv12Portable(x, width, row0, row1, y0, y1, uv);
}

// packus works within 128-bit halves: its 64-bit quarters come out in the order 0, 2, 1, 3.
__attribute__((target("avx2"))) inline __m256i ordered(__m256i packed)
{
    return _mm256_permute4x64_epi64(packed, 0xD8);
}

__attribute__((target("avx2"))) inline __m256i load(const BYTE* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) inline void put(BYTE* to, __m256i v, bool stream)
{
    if (stream)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(to), v);
    else
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), v);
}

// The Y of 32 YUY2 pixels: their even bytes.
__attribute__((target("avx2"))) inline __m256i lumaOf(const BYTE* yuy2)
{
    const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
    return ordered(_mm256_packus_epi16(_mm256_and_si256(load(yuy2), lowBytes),
                                       _mm256_and_si256(load(yuy2 + 32), lowBytes)));
}

// The UV pairs of 32 pixels: the odd bytes of the two rows' average.
__attribute__((target("avx2"))) inline __m256i chromaOf(const BYTE* a, const BYTE* b)
{
    return ordered(_mm256_packus_epi16(_mm256_srli_epi16(_mm256_avg_epu8(load(a), load(b)), 8),
                                       _mm256_srli_epi16(_mm256_avg_epu8(load(a + 32), load(b + 32)), 8)));
}

// Three passes over a row pair, each reading one stream and writing one: row 0's Y, row 1's Y,
// then the chroma of both rows, which the first two passes left in the cache. A single pass that
// keeps two reads and three writes in flight runs a tenth slower from memory.
__attribute__((target("avx2"))) void yuy2RowsToNv12Avx2(UINT32 width, const BYTE* row0, const BYTE* row1, BYTE* y0,
                                                          BYTE* y1, BYTE* uv, bool stream)
{
    const UINT32 simdWidth = width / 32 * 32;
    for (UINT32 x = 0; x < simdWidth; x += 32)
        put(y0 + x, lumaOf(row0 + 2 * std::size_t(x)), stream);
    for (UINT32 x = 0; x < simdWidth; x += 32)
        put(y1 + x, lumaOf(row1 + 2 * std::size_t(x)), stream);
    for (UINT32 x = 0; x < simdWidth; x += 32)
        put(uv + x, chromaOf(row0 + 2 * std::size_t(x), row1 + 2 * std::size_t(x)), stream);
    yuy2RowsToNv12Sse2(simdWidth, width, row0, row1, y0, y1, uv, stream);
}

// Streaming needs every target row aligned to the store width; the first row and the pitch decide.
bool canStream(bool nonTemporal, std::uintptr_t width, const BYTE* first, std::ptrdiff_t pitch)
{
    return nonTemporal && aligned(first, width) && (pitch % std::ptrdiff_t(width)) == 0;
}

template <auto Row, std::uintptr_t StoreWidth>
void nv12ToYuy2Frame(UINT32 width, UINT32 height, Nv12Frame source, BYTE* target, std::ptrdiff_t targetPitch,
                     bool nonTemporal)
{
    const bool stream = canStream(nonTemporal, StoreWidth, target, targetPitch);
    forEachNv12Row(height, source, target, targetPitch,
                   [=](const BYTE* y, const BYTE* uv, BYTE* d) { Row(width, y, uv, d, stream); });
    if (stream)
        _mm_sfence();
}

template <auto Rows, std::uintptr_t StoreWidth>
void yuy2ToNv12Frame(UINT32 width, UINT32 height, const BYTE* source, std::ptrdiff_t sourcePitch, Nv12Target target,
                     bool nonTemporal)
{
    const bool stream = canStream(nonTemporal, StoreWidth, target.y, target.pitch) &&
                        aligned(target.uv, StoreWidth);
    forEachYuy2RowPair(height, source, sourcePitch, target,
                       [=](const BYTE* r0, const BYTE* r1, BYTE* y0, BYTE* y1, BYTE* uv) {
                           Rows(width, r0, r1, y0, y1, uv, stream);
                       });
    if (stream)
        _mm_sfence();
}

// The SSE2 rows on their own start at pixel 0.
void nv12RowToYuy2Sse2Whole(UINT32 width, const BYTE* y, const BYTE* uv, BYTE* d, bool stream)
{
    nv12RowToYuy2Sse2(0, width, y, uv, d, stream);
}

void yuy2RowsToNv12Sse2Whole(UINT32 width, const BYTE* row0, const BYTE* row1, BYTE* y0, BYTE* y1, BYTE* uv,
                             bool stream)
{
    yuy2RowsToNv12Sse2(0, width, row0, row1, y0, y1, uv, stream);
}

} // namespace

const Nv12ToYuy2 nv12ToYuy2Sse2 = nv12ToYuy2Frame<nv12RowToYuy2Sse2Whole, 16>;
const Nv12ToYuy2 nv12ToYuy2Avx2 = nv12ToYuy2Frame<nv12RowToYuy2Avx2, 32>;
const Yuy2ToNv12 yuy2ToNv12Sse2 = yuy2ToNv12Frame<yuy2RowsToNv12Sse2Whole, 16>;
const Yuy2ToNv12 yuy2ToNv12Avx2 = yuy2ToNv12Frame<yuy2RowsToNv12Avx2, 32>;

} // namespace conversion::kernels

#else

namespace conversion::kernels {
const Nv12ToYuy2 nv12ToYuy2Sse2 = nullptr;
const Nv12ToYuy2 nv12ToYuy2Avx2 = nullptr;
const Yuy2ToNv12 yuy2ToNv12Sse2 = nullptr;
const Yuy2ToNv12 yuy2ToNv12Avx2 = nullptr;
} // namespace conversion::kernels

#endif
