/*
 * Builds a progressive, square-pixel video media type for whichever subtype is asked for, using
 * the size and frame rate stored at construction.
 */
#include "multimedia/VideoSourceStream.h"

#include "multimedia/ISampleRequestManager.h"

#include <cmath>

// A zero, negative or NaN rate fails the comparison and becomes 25, so the type never carries a
// negative rate.
VideoSourceStream::VideoSourceStream(vorn::ISource* source, std::function<HRESULT()> serve, UINT32 width,
                                     UINT32 height, double frameRate, std::vector<GUID> subtypes)
    : CBaseSourceStream(source, 0, vorn::createSampleRequestManager(nullptr, nullptr, nullptr)),
      serve_(std::move(serve)),
      width_(width),
      height_(height),
      frameRate_(frameRate > 0 ? frameRate : 25.0)
{
    setSubtypes(std::move(subtypes));
}

HRESULT VideoSourceStream::CreateMediaType(REFGUID subtype, IMFMediaType** type)
{
    if (!type)
        return E_INVALIDARG;
    ComPtr<IMFMediaType> made;
    HRESULT hr = MFCreateMediaType(&made);
    if (SUCCEEDED(hr))
        hr = made->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    if (SUCCEEDED(hr))
        hr = made->SetGUID(MF_MT_SUBTYPE, subtype);
    if (SUCCEEDED(hr))
        hr = made->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
    if (SUCCEEDED(hr))
        hr = MFSetAttributeSize(made.Get(), MF_MT_FRAME_SIZE, width_, height_);
    // The rate becomes a fraction over 10000, cut to four decimals: 30000/1001 gives 299700/10000,
    // slightly under the true rate.
    if (SUCCEEDED(hr))
        hr = MFSetAttributeRatio(made.Get(), MF_MT_FRAME_RATE, static_cast<UINT32>(std::trunc(frameRate_ * 10000)), 10000);
    if (SUCCEEDED(hr))
        hr = made->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    if (SUCCEEDED(hr))
        hr = MFSetAttributeRatio(made.Get(), MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
    // On failure *type stays unwritten and ComPtr releases the partial type; on success the caller
    // owns the reference.
    if (FAILED(hr))
        return hr;
    *type = made.Detach();
    return S_OK;
}
