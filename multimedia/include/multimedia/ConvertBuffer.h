// The two conversions between the board's and the graph's 4:2:x formats, one frame per call.
//
// NV12: a Y plane of `width` bytes a row, then at source + height * pitch the UV plane of
// (height + 1) / 2 rows, each (width + 1) / 2 interleaved U,V pairs; both planes share the
// pitch, which must be positive and hold a UV row (width rounded up to even).
// YUY2: rows of (width + 1) / 2 macropixels Y0 U Y1 V, so the pitch's magnitude must be at least
// 4 * ((width + 1) / 2) bytes; a negative pitch walks a bottom-up frame from its top row.
//
// NV12 to YUY2: each YUY2 row takes the chroma of UV row (row / 2), so an odd last row uses the
// last UV row alone. An odd width repeats the last Y in the last macropixel's Y1.
// YUY2 to NV12: each UV row is the average, rounded up, of the chroma of its two YUY2 rows; an odd
// last row gives its own chroma. With an odd width, the Y1 of the last macropixel is dropped.
//
// Returns E_POINTER for a null plane, E_INVALIDARG for a size of 0 or above 65536, or a pitch that
// cannot hold a row; nothing is written then. Source and target must not overlap. Any alignment
// of pointers and pitches is accepted; 32-byte aligned rows take the fastest path.
#pragma once

#include <wincompat/WinTypes.h>

HRESULT ConvertBufferFromNV12toYUY2(UINT32 width, UINT32 height, const BYTE* source, LONG sourcePitch, BYTE* target,
                                    LONG targetPitch);
HRESULT ConvertBufferFromYUY2toNV12(UINT32 width, UINT32 height, const BYTE* source, LONG sourcePitch, BYTE* target,
                                    LONG targetPitch);

// The kernels behind the two conversions, chosen once for the processor. Tests and benchmarks
// name one to compare them; other callers use the functions above.
namespace conversion {

enum class Kernel {
    Automatic, // the fastest this processor runs
    Portable,  // plain C++
    SSE2,
    AVX2,
};

enum class Stores {
    Automatic,   // non-temporal when a target frame is larger than nonTemporalThreshold
    Cached,
    NonTemporal, // where the target rows are aligned to the kernel's store (16 or 32 bytes)
};

// Target frames of at least this many bytes are written past the caches by default (HD and up):
// such a frame pushes the caches out before its reader comes to it, while an SD frame is still
// there for the next stage. The portable kernel always writes through the caches.
constexpr std::size_t nonTemporalThreshold = 2u << 20;

bool supported(Kernel kernel);

// As the functions above, with the kernel and the stores named; a kernel that this processor
// does not run gives E_INVALIDARG.
HRESULT nv12ToYuy2(Kernel kernel, Stores stores, UINT32 width, UINT32 height, const BYTE* source, LONG sourcePitch,
                   BYTE* target, LONG targetPitch);
HRESULT yuy2ToNv12(Kernel kernel, Stores stores, UINT32 width, UINT32 height, const BYTE* source, LONG sourcePitch,
                   BYTE* target, LONG targetPitch);

} // namespace conversion
