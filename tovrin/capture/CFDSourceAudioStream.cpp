#include "CFDSourceAudioStream.h"

#include "FDSourceMF.h"
#include "FDSourceReader.h"

#include <wincompat/MFGuids.h>

#include <algorithm>

namespace {

// The stream binds itself to its manager once it is constructed; requests call its service on
// the reader's queue, where the reader's wake-ups run too.
std::shared_ptr<vorn::ISampleRequestManager> makeManager(FDSourceMF* source)
{
    FDSourceReader* reader = source ? source->reader() : nullptr;
    return vorn::createSampleRequestManager(nullptr, nullptr, reader ? &reader->messageQueue() : nullptr);
}

} // namespace

CFDSourceAudioStream::CFDSourceAudioStream(FDSourceMF* source, DWORD id, DWORD queueDepth)
    : CBaseSourceStream(source, id, makeManager(source), queueDepth),
      source_(source),
      queueDepth_(queueDepth),
      subtypes_{MFAudioFormat_Float, MFAudioFormat_PCM}
{
}

HRESULT CFDSourceAudioStream::OnSampleRequest()
{
    FDSourceReader* reader = source_->reader();
    if (!reader)
        return E_POINTER;
    const HRESULT hr = reader->readNext();
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CFDSourceAudioStream::GetAvailableMediaTypes(std::vector<ComPtr<IMFMediaType>>* types)
{
    if (!types)
        return E_POINTER;
    for (const GUID& subtype : subtypes_) {
        ComPtr<IMFMediaType> type;
        const HRESULT hr = CreateMediaType(subtype, &type);
        if (FAILED(hr))
            return hr;
        types->push_back(std::move(type));
    }
    return S_OK;
}

HRESULT CFDSourceAudioStream::CreateMediaType(REFGUID subtype, IMFMediaType** type)
{
    if (!type)
        return E_INVALIDARG;
    FDSourceReader* reader = source_->reader();
    if (!reader)
        return E_POINTER;
    ComPtr<IMFMediaType> made;
    if (FAILED(MFCreateMediaType(&made)) || !made)
        return E_POINTER;

    const FDAudioInputFormat& format = reader->audioFormat();
    const UINT32 channels = std::min<UINT32>(format.channels, 2);
    const bool isFloat = subtype == MFAudioFormat_Float;
    const UINT32 bits = isFloat ? 32 : 16;
    const UINT32 blockAlign = (isFloat ? 4 : 2) * channels;

    HRESULT hr = made->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    if (SUCCEEDED(hr))
        hr = made->SetGUID(MF_MT_SUBTYPE, subtype);
    if (SUCCEEDED(hr))
        hr = made->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
    if (SUCCEEDED(hr))
        hr = made->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, 0);
    if (SUCCEEDED(hr))
        hr = made->SetUINT32(MF_MT_SAMPLE_SIZE, 1);
    if (SUCCEEDED(hr))
        hr = made->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels);
    if (SUCCEEDED(hr))
        hr = made->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, format.sampleRate);
    if (SUCCEEDED(hr))
        hr = made->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, format.sampleRate * blockAlign);
    if (SUCCEEDED(hr))
        hr = made->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, bits);
    if (SUCCEEDED(hr))
        hr = made->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, blockAlign);
    if (FAILED(hr))
        return hr;
    *type = made.Detach();
    return S_OK;
}
