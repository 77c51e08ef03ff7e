/*
 * Builds the audio media types of a capture source from the reader's input format. The constructor
 * lists float ahead of PCM, and CreateMediaType fills one type for the subtype asked for.
 */
#include "CFDSourceAudioStream.h"

#include "FDSourceMF.h"
#include "FDSourceReader.h"
#include "framework/FormatAttributes.h"

#include <wincompat/MFGuids.h>

#include <algorithm>

CFDSourceAudioStream::CFDSourceAudioStream(FDSourceMF* source, DWORD id, DWORD queueDepth)
    : CFDSourceStream(source, id, queueDepth), queueDepth_(queueDepth)
{
    setSubtypes({MFAudioFormat_Float, MFAudioFormat_PCM});
}

HRESULT CFDSourceAudioStream::CreateMediaType(REFGUID subtype, IMFMediaType** type)
{
    FDSourceReader* reader = nullptr;
    ComPtr<IMFMediaType> made;
    HRESULT hr = newMediaType(type, &reader, &made);
    if (FAILED(hr))
        return hr;

    const FDAudioInputFormat& format = reader->audioFormat();
    // An input with 16 channels is offered as 2, a mono input as 1.
    const UINT32 channels = std::min<UINT32>(format.channels, 2);

    // The first failure skips the remaining steps. The caller's pointer is written only at the
    // end, so a half-filled type is released by `made` and not handed out.
    hr = made->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    if (SUCCEEDED(hr))
        hr = made->SetGUID(MF_MT_SUBTYPE, subtype);
    if (SUCCEEDED(hr))
        hr = made->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
    if (SUCCEEDED(hr))
        hr = made->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, 0);
    if (SUCCEEDED(hr))
        hr = made->SetUINT32(MF_MT_SAMPLE_SIZE, 1);
    if (SUCCEEDED(hr))
        hr = setAudioFormat(made.Get(), subtype, channels, format.sampleRate);
    if (FAILED(hr))
        return hr;
    *type = made.Detach();
    return S_OK;
}
