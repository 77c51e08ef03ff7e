/*
 * Converts pictures between NV12 and YUY2 by checking the arguments, choosing a kernel and passing
 * it the whole frame. Both directions share the same steps: prepare validates sizes and pitches
 * and settles the kernel, pick selects the matching function, and nonTemporal decides how it
 * writes. The two global functions at the end leave kernel and stores on Automatic.
 */
#include "multimedia/ConvertBuffer.h"

#include "ConvertKernels.h"

#include <cstdlib>

namespace conversion {
namespace {

constexpr UINT32 largestSide = 65536;

// Bytes a row of each format needs (see the header): whole macropixels, whole UV pairs.
std::size_t yuy2RowBytes(UINT32 width) { return 4 * ((std::size_t(width) + 1) / 2); }
// A width of 5 needs 6 bytes here and 12 in YUY2.
std::size_t nv12RowBytes(UINT32 width) { return 2 * ((std::size_t(width) + 1) / 2); }

HRESULT check(UINT32 width, UINT32 height, const void* source, const void* target, LONG yuy2Pitch, LONG nv12Pitch)
{
    if (!source || !target)
        return E_POINTER;
    if (width == 0 || height == 0 || width > largestSide || height > largestSide)
        return E_INVALIDARG;
    // The YUY2 pitch may be negative, so its magnitude is compared. The NV12 pitch must be
    // positive because the UV plane is located height * pitch bytes after the Y plane.
    if (std::size_t(std::labs(yuy2Pitch)) < yuy2RowBytes(width) || nv12Pitch <= 0 ||
        std::size_t(nv12Pitch) < nv12RowBytes(width))
        return E_INVALIDARG;
    return S_OK;
}

Kernel resolve(Kernel kernel)
{
    if (kernel != Kernel::Automatic)
        return kernel;
    // A static local is initialised once, even with several threads calling, so the processor is
    // queried only on first use.
    static const Kernel best = supported(Kernel::AVX2) ? Kernel::AVX2
                               : supported(Kernel::SSE2) ? Kernel::SSE2
                                                         : Kernel::Portable;
    return best;
}

bool nonTemporal(Stores stores, std::size_t targetBytes)
{
    // An explicit choice wins; Automatic uses non-temporal stores, which bypass the cache, only
    // for targets of at least nonTemporalThreshold bytes.
    return stores == Stores::NonTemporal || (stores == Stores::Automatic && targetBytes >= nonTemporalThreshold);
}

} // namespace

bool supported(Kernel kernel)
{
    switch (kernel) {
    case Kernel::Automatic:
    case Kernel::Portable:
        return true;
    case Kernel::SSE2:
        // A null pointer marks a kernel that is not built in; AVX2 must also be present in the
        // processor.
        return kernels::nv12ToYuy2Sse2 != nullptr;
    case Kernel::AVX2:
        return kernels::nv12ToYuy2Avx2 != nullptr && kernels::processorHasAvx2();
    }
    return false;
}

namespace {

// Checks the call and settles the kernel: E_INVALIDARG also for one this processor lacks.
HRESULT prepare(Kernel* kernel, UINT32 width, UINT32 height, const void* source, const void* target, LONG yuy2Pitch,
                LONG nv12Pitch)
{
    const HRESULT hr = check(width, height, source, target, yuy2Pitch, nv12Pitch);
    if (FAILED(hr))
        return hr;
    *kernel = resolve(*kernel);
    // After success the kernel is never Automatic and its function pointer is not null, which
    // pick's callers rely on when they call the result directly.
    return supported(*kernel) ? S_OK : E_INVALIDARG;
}

// A template because the two directions have different function signatures.
template <class Frame>
Frame pick(Kernel kernel, Frame avx2, Frame sse2, Frame portable)
{
    return kernel == Kernel::AVX2 ? avx2 : kernel == Kernel::SSE2 ? sse2 : portable;
}

} // namespace

HRESULT nv12ToYuy2(Kernel kernel, Stores stores, UINT32 width, UINT32 height, const BYTE* source, LONG sourcePitch,
                   BYTE* target, LONG targetPitch)
{
    // prepare takes the YUY2 pitch first, whichever side it belongs to, so here the target's pitch
    // precedes the source's.
    const HRESULT hr = prepare(&kernel, width, height, source, target, targetPitch, sourcePitch);
    if (FAILED(hr))
        return hr;
    // The UV plane follows height rows of Y: 720 rows at pitch 1280 put it at byte 921600.
    // Widening to ptrdiff_t comes before the product, which could exceed 32 bits.
    const kernels::Nv12Frame frame{source, source + std::ptrdiff_t(height) * sourcePitch, sourcePitch};
    pick(kernel, kernels::nv12ToYuy2Avx2, kernels::nv12ToYuy2Sse2, &kernels::nv12ToYuy2Portable)(
        width, height, frame, target, targetPitch, nonTemporal(stores, yuy2RowBytes(width) * height));
    return S_OK;
}

HRESULT yuy2ToNv12(Kernel kernel, Stores stores, UINT32 width, UINT32 height, const BYTE* source, LONG sourcePitch,
                   BYTE* target, LONG targetPitch)
{
    const HRESULT hr = prepare(&kernel, width, height, source, target, sourcePitch, targetPitch);
    if (FAILED(hr))
        return hr;
    const kernels::Nv12Target frame{target, target + std::ptrdiff_t(height) * targetPitch, targetPitch};
    // NV12 takes 12 bits a pixel, so 1920 by 1080 counts as 3110400 bytes; the figure leaves out
    // row padding and only guides the choice of stores.
    pick(kernel, kernels::yuy2ToNv12Avx2, kernels::yuy2ToNv12Sse2, &kernels::yuy2ToNv12Portable)(
        width, height, source, sourcePitch, frame, nonTemporal(stores, std::size_t(width) * height * 3 / 2));
    return S_OK;
}

} // namespace conversion

HRESULT ConvertBufferFromNV12toYUY2(UINT32 width, UINT32 height, const BYTE* source, LONG sourcePitch, BYTE* target,
                                    LONG targetPitch)
{
    return conversion::nv12ToYuy2(conversion::Kernel::Automatic, conversion::Stores::Automatic, width, height, source,
                                  sourcePitch, target, targetPitch);
}

HRESULT ConvertBufferFromYUY2toNV12(UINT32 width, UINT32 height, const BYTE* source, LONG sourcePitch, BYTE* target,
                                    LONG targetPitch)
{
    return conversion::yuy2ToNv12(conversion::Kernel::Automatic, conversion::Stores::Automatic, width, height, source,
                                  sourcePitch, target, targetPitch);
}
