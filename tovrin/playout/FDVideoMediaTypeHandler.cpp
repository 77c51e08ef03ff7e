/*
 * Builds and checks the uncompressed video types of one board output. The constructor hands the
 * subtype list to the base class and then selects the initial entry. CreateMediaType derives the
 * attributes of a new type from the stored output format, while IsMediaTypeSupported holds an
 * offered type against the same format. That format is a const copy, so both work from values that
 * stay the same for the handler's life.
 */
#include "FDVideoMediaTypeHandler.h"

#include "framework/FormatAttributes.h"

#include <multimedia/HnsTime.h>
#include <wincompat/MFGuids.h>

namespace {

std::vector<GUID> videoSubtypes()
{
    return {MFVideoFormat_UYVY, MFVideoFormat_YUY2, MFVideoFormat_NV12, MFVideoFormat_RGB32, MFVideoFormat_ARGB32};
}

// A zero-based index into the list from videoSubtypes(), so reordering that list changes the
// initial type.
constexpr std::size_t kInitialType = 1; // YUY2

} // namespace

FDVideoMediaTypeHandler::FDVideoMediaTypeHandler(IUnknown* owner, Resolved resolved,
                                                 const FDVideoOutputFormat& format)
    : FDMediaTypeHandler(L"FDVideoMediaTypeHandler", owner, std::move(resolved), MFMediaType_Video, videoSubtypes()),
      format_(format)
{
    // Called from the body, once format_ is set: during the base constructor a virtual call would
    // not reach this class's CreateMediaType, which reads format_.
    initialize(kInitialType);
}

UINT64 FDVideoMediaTypeHandler::averageFrameTime() const
{
    // Adding 0.5 before the truncating cast rounds to nearest: 59.94 frames per second gives
    // 166833.5002, which becomes 166834. The frame rate must be above zero.
    return static_cast<UINT64>(static_cast<double>(HnsTime::seconds(1).count()) / format_.frameRate + 0.5);
}

UINT32 FDVideoMediaTypeHandler::interlaceMode() const
{
    return interlaceModeOf(format_.fieldOffset1, format_.fieldOffset2);
}

HRESULT FDVideoMediaTypeHandler::CreateMediaType(const GUID& subtype, IMFMediaType** type)
{
    if (!type)
        return E_INVALIDARG;
    UINT32 rateNumerator = 0, rateDenominator = 0;
    // The rate is derived from the rounded frame time, so 400000 comes back as 25/1.
    HRESULT hr = MFAverageTimePerFrameToFrameRate(averageFrameTime(), &rateNumerator, &rateDenominator);
    // Held locally until every attribute is set: a failing step releases the half-built type and
    // leaves *type unwritten.
    ComPtr<IMFMediaType> made;
    if (SUCCEEDED(hr))
        hr = makeUncompressedType(subtype, made);
    if (SUCCEEDED(hr))
        hr = MFSetAttributeRatio(made.Get(), MF_MT_FRAME_RATE, rateNumerator, rateDenominator);
    if (SUCCEEDED(hr))
        hr = made->SetUINT32(MF_MT_INTERLACE_MODE, interlaceMode());
    if (SUCCEEDED(hr))
        hr = MFSetAttributeSize(made.Get(), MF_MT_FRAME_SIZE, format_.width, format_.height);
    if (SUCCEEDED(hr))
        hr = MFSetAttributeRatio(made.Get(), MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
    if (FAILED(hr))
        return hr;
    *type = made.Detach();
    return S_OK;
}

// The second parameter is unnamed and never written, so a refused caller gets no closest type.
HRESULT FDVideoMediaTypeHandler::IsMediaTypeSupported(IMFMediaType* type, IMFMediaType**)
{
    if (!type)
        return E_INVALIDARG;
    GUID subtype{};
    HRESULT hr = checkUncompressedType(type, &subtype);
    if (FAILED(hr))
        return hr;
    UINT32 width = 0, height = 0;
    // A type without a frame size returns the attribute lookup's own error, not MF_E_INVALIDTYPE.
    hr = MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height);
    if (FAILED(hr))
        return hr;
    return width == format_.width && height == format_.height ? S_OK : MF_E_INVALIDTYPE;
}
