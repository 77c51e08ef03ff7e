// Image sizes, strides, frame rates and strided copies.
#include "ImageLayout.h"
#include "wincompat/MFObjects.h"

#include <cstdlib>
#include <cstring>
#include <numeric>

namespace {

struct StandardRate {
    UINT32 numerator;
    UINT32 denominator;
    UINT64 averageTimePerFrame;
};

// The platform's table of common rates and the frame durations it gives them.
constexpr StandardRate kStandardRates[] = {
    {60000, 1001, 166833}, {30000, 1001, 333667}, {24000, 1001, 417188}, {60, 1, 166667},
    {30, 1, 333333},       {50, 1, 200000},       {25, 1, 400000},       {24, 1, 416667},
};

constexpr UINT64 kOneSecond = 10'000'000;

} // namespace

HRESULT MFCalculateImageSize(REFGUID guidSubtype, UINT32 unWidth, UINT32 unHeight, UINT32* pcbImageSize)
{
    if (!pcbImageSize)
        return E_POINTER;
    *pcbImageSize = 0;
    if (guidSubtype != wincompat::mediaTypeGuid(guidSubtype.Data1))
        return E_INVALIDARG;
    wincompat::mf::ImageLayout layout;
    if (!wincompat::mf::imageLayout(guidSubtype.Data1, unWidth, unHeight, &layout))
        return E_INVALIDARG;
    const UINT64 row = layout.rgb ? (UINT64(layout.rowBytes) + 3) / 4 * 4 : layout.rowBytes;
    UINT64 size = row * layout.rows + layout.extraBytes;
    // The platform sizes its 4:2:0 formats as an even width times the height times 3/2, which
    // for an odd height is less than the rows a 2-D buffer of the format holds.
    if (layout.planar)
        size = (UINT64(unWidth) + 1) / 2 * 2 * unHeight * 3 / 2;
    if (size > 0xFFFFFFFFull)
        return E_INVALIDARG;
    *pcbImageSize = static_cast<UINT32>(size);
    return S_OK;
}

HRESULT MFGetStrideForBitmapInfoHeader(DWORD format, DWORD dwWidth, LONG* pStride)
{
    if (!pStride)
        return E_POINTER;
    *pStride = 0;
    wincompat::mf::ImageLayout layout;
    if (!wincompat::mf::imageLayout(format, dwWidth, 1, &layout) || layout.rowBytes > 0x7FFFFFFCu)
        return E_INVALIDARG;
    if (layout.rgb)
        *pStride = -static_cast<LONG>((layout.rowBytes + 3) / 4 * 4);
    else
        *pStride = static_cast<LONG>(layout.rowBytes);
    return S_OK;
}

HRESULT MFAverageTimePerFrameToFrameRate(UINT64 unAverageTimePerFrame, UINT32* punNumerator, UINT32* punDenominator)
{
    if (!punNumerator || !punDenominator)
        return E_POINTER;
    if (unAverageTimePerFrame == 0)
        return E_INVALIDARG;
    // A duration within 0.05% of a standard one is that rate: close enough to take a truncated or
    // rounded duration, far enough apart to keep 24 and 23.976, 30 and 29.97, 60 and 59.94 apart.
    const StandardRate* best = nullptr;
    UINT64 bestDistance = 0;
    for (const StandardRate& rate : kStandardRates) {
        const UINT64 d = rate.averageTimePerFrame;
        const UINT64 distance = d > unAverageTimePerFrame ? d - unAverageTimePerFrame : unAverageTimePerFrame - d;
        if (distance * 2000 <= d && (!best || distance < bestDistance)) {
            best = &rate;
            bestDistance = distance;
        }
    }
    if (best) {
        *punNumerator = best->numerator;
        *punDenominator = best->denominator;
        return S_OK;
    }
    UINT64 numerator = kOneSecond;
    UINT64 denominator = unAverageTimePerFrame;
    const UINT64 g = std::gcd(numerator, denominator);
    numerator /= g;
    denominator /= g;
    while (denominator > 0xFFFFFFFFull) {  // keep the ratio within 32 bits, losing precision only then
        numerator = (numerator + 1) / 2;
        denominator /= 2;
    }
    *punNumerator = static_cast<UINT32>(numerator);
    *punDenominator = static_cast<UINT32>(denominator);
    return S_OK;
}

HRESULT MFFrameRateToAverageTimePerFrame(UINT32 unNumerator, UINT32 unDenominator, UINT64* punAverageTimePerFrame)
{
    if (!punAverageTimePerFrame)
        return E_POINTER;
    if (unNumerator == 0 || unDenominator == 0)
        return E_INVALIDARG;
    const UINT32 g = std::gcd(unNumerator, unDenominator);
    for (const StandardRate& rate : kStandardRates)
        if (rate.numerator == unNumerator / g && rate.denominator == unDenominator / g) {
            *punAverageTimePerFrame = rate.averageTimePerFrame;
            return S_OK;
        }
    *punAverageTimePerFrame = (kOneSecond * unDenominator + unNumerator / 2) / unNumerator;
    return S_OK;
}

HRESULT MFCopyImage(BYTE* pDest, LONG lDestStride, const BYTE* pSrc, LONG lSrcStride, DWORD dwWidthInBytes,
                    DWORD dwLines)
{
    if ((!pDest || !pSrc) && dwLines && dwWidthInBytes)
        return E_POINTER;
    if (dwLines > 1 && (std::abs(static_cast<long>(lDestStride)) < static_cast<long>(dwWidthInBytes) ||
                        std::abs(static_cast<long>(lSrcStride)) < static_cast<long>(dwWidthInBytes)))
        return E_INVALIDARG;  // rows would overlap
    for (DWORD line = 0; line < dwLines; ++line)
        std::memcpy(pDest + std::ptrdiff_t(line) * lDestStride, pSrc + std::ptrdiff_t(line) * lSrcStride,
                    dwWidthInBytes);
    return S_OK;
}
