// The frame loops behind ConvertBuffer.h, one set per instruction set. Callers have checked the
// arguments; pitches are signed byte steps from one row to the next.
#pragma once

#include <wincompat/WinTypes.h>

#include <cstddef>

// The SSE2 and AVX2 kernels (ConvertKernelsX86.cpp) and the processor check (ProcessorFeatures.cpp)
// are written with GCC's and Clang's target attribute and builtin for x86. With another compiler,
// or on another processor family, neither is built and every frame takes the portable loops;
// multimedia/CMakeLists.txt says which at configure.
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define CONVERT_KERNELS_X86 1
#else
#define CONVERT_KERNELS_X86 0
#endif

namespace conversion::kernels {

struct Nv12Frame {
    const BYTE* y;
    const BYTE* uv;
    std::ptrdiff_t pitch;
};

struct Nv12Target {
    BYTE* y;
    BYTE* uv;
    std::ptrdiff_t pitch;
};

using Nv12ToYuy2 = void (*)(UINT32 width, UINT32 height, Nv12Frame source, BYTE* target, std::ptrdiff_t targetPitch,
                            bool nonTemporal);
using Yuy2ToNv12 = void (*)(UINT32 width, UINT32 height, const BYTE* source, std::ptrdiff_t sourcePitch,
                            Nv12Target target, bool nonTemporal);

// One row each, from pixel `from` (even) to the end; the SIMD loops finish their rows with these.
void nv12RowToYuy2Portable(UINT32 from, UINT32 width, const BYTE* y, const BYTE* uv, BYTE* target);
void yuy2RowsToNv12Portable(UINT32 from, UINT32 width, const BYTE* row0, const BYTE* row1, BYTE* y0, BYTE* y1,
                            BYTE* uv);

void nv12ToYuy2Portable(UINT32 width, UINT32 height, Nv12Frame source, BYTE* target, std::ptrdiff_t targetPitch,
                        bool nonTemporal);
void yuy2ToNv12Portable(UINT32 width, UINT32 height, const BYTE* source, std::ptrdiff_t sourcePitch,
                        Nv12Target target, bool nonTemporal);

// Null where the build has no such kernel (CONVERT_KERNELS_X86 is 0).
extern const Nv12ToYuy2 nv12ToYuy2Sse2;
extern const Nv12ToYuy2 nv12ToYuy2Avx2;
extern const Yuy2ToNv12 yuy2ToNv12Sse2;
extern const Yuy2ToNv12 yuy2ToNv12Avx2;
// False where the build cannot ask (CONVERT_KERNELS_X86 is 0).
bool processorHasAvx2();

// Walks the rows of a frame: NV12 row r takes UV row r / 2; YUY2 rows go in pairs, an odd last
// row paired with itself (its Y written twice to the same row).
template <class Row>
void forEachNv12Row(UINT32 height, Nv12Frame source, BYTE* target, std::ptrdiff_t targetPitch, Row row)
{
    for (UINT32 r = 0; r < height; ++r)
        row(source.y + r * source.pitch, source.uv + (r / 2) * source.pitch, target + r * targetPitch);
}

template <class Rows>
void forEachYuy2RowPair(UINT32 height, const BYTE* source, std::ptrdiff_t sourcePitch, Nv12Target target, Rows rows)
{
    UINT32 r = 0;
    for (; r + 1 < height; r += 2)
        rows(source + r * sourcePitch, source + (r + 1) * sourcePitch, target.y + r * target.pitch,
             target.y + (r + 1) * target.pitch, target.uv + (r / 2) * target.pitch);
    if (r < height) {
        const BYTE* last = source + r * sourcePitch;
        BYTE* y = target.y + r * target.pitch;
        rows(last, last, y, y, target.uv + (r / 2) * target.pitch);
    }
}

} // namespace conversion::kernels
