/*
 * Makes and checks stereo sound types from the same few figures, so that a type made here also
 * passes the check here. The constructor hands the subtypes to the base and starts the build,
 * which calls back into CreateMediaType for each one and then into IsMediaTypeSupported for the
 * one made current.
 */
#include "FDAudioMediaTypeHandler.h"

#include "framework/FormatAttributes.h"

#include <wincompat/MFGuids.h>

namespace {

constexpr UINT32 kChannels = 2;
// An index into the subtype list given to the base, so the order of that list matters.
constexpr std::size_t kInitialType = 0; // float

} // namespace

FDAudioMediaTypeHandler::FDAudioMediaTypeHandler(IUnknown* owner, Resolved resolved,
                                                 const FDAudioOutputFormat& format)
    : FDMediaTypeHandler(L"FDAudioMediaTypeHandler", owner, std::move(resolved), MFMediaType_Audio,
                         {MFAudioFormat_Float, MFAudioFormat_PCM}),
      format_(format)
{
    // This cannot move into the base's constructor: it calls the virtual CreateMediaType, which
    // needs this class in place and format_ set.
    initialize(kInitialType);
}

UINT32 FDAudioMediaTypeHandler::bitsPerSample(const GUID& subtype) { return audioBitsPerSample(subtype); }

UINT32 FDAudioMediaTypeHandler::blockAlignment(const GUID& subtype) { return bitsPerSample(subtype) / 8 * kChannels; }

HRESULT FDAudioMediaTypeHandler::CreateMediaType(const GUID& subtype, IMFMediaType** type)
{
    if (!type)
        return E_INVALIDARG;
    ComPtr<IMFMediaType> made;
    HRESULT hr = makeUncompressedType(subtype, made);
    if (SUCCEEDED(hr))
        hr = setAudioFormat(made.Get(), subtype, kChannels, format_.sampleRate);
    // On failure the caller's pointer is left untouched and the half-made type is released.
    if (FAILED(hr))
        return hr;
    *type = made.Detach();
    return S_OK;
}

HRESULT FDAudioMediaTypeHandler::IsMediaTypeSupported(IMFMediaType* type, IMFMediaType**)
{
    if (!type)
        return E_INVALIDARG;
    GUID subtype{};
    // This comes first because the byte rate, bits and block alignment wanted below depend on the
    // subtype it reads.
    HRESULT hr = checkUncompressedType(type, &subtype);
    if (SUCCEEDED(hr))
        hr = requireUINT32(type, MF_MT_AUDIO_NUM_CHANNELS, kChannels);
    if (SUCCEEDED(hr))
        hr = requireUINT32(type, MF_MT_AUDIO_SAMPLES_PER_SECOND, format_.sampleRate);
    // At 48000 Hz the wanted rate is 384000 for float and 192000 for 16-bit PCM.
    if (SUCCEEDED(hr))
        hr = requireUINT32(type, MF_MT_AUDIO_AVG_BYTES_PER_SECOND, format_.sampleRate * blockAlignment(subtype));
    if (SUCCEEDED(hr))
        hr = requireUINT32(type, MF_MT_AUDIO_BITS_PER_SAMPLE, bitsPerSample(subtype));
    if (SUCCEEDED(hr))
        hr = requireUINT32(type, MF_MT_AUDIO_BLOCK_ALIGNMENT, blockAlignment(subtype));
    return hr;
}
