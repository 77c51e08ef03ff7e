/*
 * Offers the input's picture in several pixel formats and builds the media type for each. The
 * constructor settles the list of subtypes once, so a later change of ForceNV12 leaves this
 * stream's list as it is. CreateMediaType takes the rate and the interlacing from the reader's
 * format and the frame size from the virtual size methods.
 */
#include "CFDSourceVideoStream.h"

#include "FDSourceMF.h"
#include "FDSourceReader.h"
#include "framework/FormatAttributes.h"
#include "settings/FDSettings.h"

#include <multimedia/HnsTime.h>
#include <wincompat/MFGuids.h>

#include <cmath>
#include <utility>
#include <vector>

CFDSourceVideoStream::CFDSourceVideoStream(FDSourceMF* source, DWORD id, DWORD queueDepth,
                                           const FDSettings* settings)
    : CFDSourceStream(source, id, queueDepth)
{
    if (!settings)
        settings = FDSettings::instance();
    std::vector<GUID> subtypes;
    // The settings may still be null here; NV12 is then left out and YUY2 comes first.
    if (settings && settings->ForceNV12)
        subtypes.push_back(MFVideoFormat_NV12);
    subtypes.insert(subtypes.end(), {MFVideoFormat_YUY2, MFVideoFormat_RGB32, MFVideoFormat_ARGB32});
    setSubtypes(std::move(subtypes));
}

UINT32 CFDSourceVideoStream::frameWidth() const { return owningSource()->reader()->width(); }

UINT32 CFDSourceVideoStream::frameHeight() const { return owningSource()->reader()->height(); }

HRESULT CFDSourceVideoStream::CreateMediaType(REFGUID subtype, IMFMediaType** type)
{
    FDSourceReader* reader = nullptr;
    ComPtr<IMFMediaType> made;
    HRESULT hr = newMediaType(type, &reader, &made);
    if (FAILED(hr))
        return hr;

    const FDVideoInputFormat& format = reader->videoFormat();
    // Forced progressive wins over the field offsets, so an input with two fields is then
    // announced as progressive too.
    const UINT32 interlace = owningSource()->forceProgressive()
                                 ? static_cast<UINT32>(MFVideoInterlace_Progressive)
                                 : interlaceModeOf(format.fieldOffset1, format.fieldOffset2);
    // The rate is written as a fraction over `scale`. If scale is 10000, 25 frames a second become
    // 250000/10000; anything finer than 1/scale is cut off, not rounded.
    const UINT32 scale = static_cast<UINT32>(HnsTime::milliseconds(1).count());
    const auto rate = static_cast<UINT32>(std::trunc(scale * format.frameRate));

    hr = made->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    if (SUCCEEDED(hr))
        hr = made->SetGUID(MF_MT_SUBTYPE, subtype);
    if (SUCCEEDED(hr))
        hr = made->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
    if (SUCCEEDED(hr))
        hr = made->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, 0);
    if (SUCCEEDED(hr))
        hr = MFSetAttributeRatio(made.Get(), MF_MT_FRAME_RATE, rate, scale);
    if (SUCCEEDED(hr))
        hr = made->SetUINT32(MF_MT_SAMPLE_SIZE, 1);
    if (SUCCEEDED(hr))
        hr = made->SetUINT32(MF_MT_INTERLACE_MODE, interlace);
    // Both size methods are virtual, so a derived stream changes the size offered here without a
    // factory of its own.
    if (SUCCEEDED(hr))
        hr = MFSetAttributeSize(made.Get(), MF_MT_FRAME_SIZE, frameWidth(), frameHeight());
    if (SUCCEEDED(hr))
        hr = MFSetAttributeRatio(made.Get(), MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
    if (FAILED(hr))
        return hr;
    *type = made.Detach();
    return S_OK;
}
