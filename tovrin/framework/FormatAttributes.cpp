/*
 * Derives interlace and sound attributes by plain arithmetic, so that types made from the same
 * format agree.
 */
#include "FormatAttributes.h"

#include <wincompat/MFGuids.h>

UINT32 interlaceModeOf(double fieldOffset1, double fieldOffset2)
{
    // The comparison is exact: offsets of 0.0 and 0.02 give upper field first, 0.02 and 0.0 lower.
    if (fieldOffset1 == fieldOffset2)
        return MFVideoInterlace_Progressive;
    if (fieldOffset1 == 0.0)
        return MFVideoInterlace_FieldInterleavedUpperFirst;
    return MFVideoInterlace_FieldInterleavedLowerFirst;
}

UINT32 audioBitsPerSample(REFGUID subtype) { return subtype == MFAudioFormat_Float ? 32 : 16; }

HRESULT setAudioFormat(IMFMediaType* type, REFGUID subtype, UINT32 channels, UINT32 sampleRate)
{
    const UINT32 bits = audioBitsPerSample(subtype);
    // One sample of all channels together: stereo float takes 32 / 8 * 2 = 8 bytes, so 48000 Hz
    // gives 384000 bytes per second.
    const UINT32 blockAlign = bits / 8 * channels;
    HRESULT hr = type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels);
    if (SUCCEEDED(hr))
        hr = type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, sampleRate);
    if (SUCCEEDED(hr))
        hr = type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, sampleRate * blockAlign);
    if (SUCCEEDED(hr))
        hr = type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, bits);
    if (SUCCEEDED(hr))
        hr = type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, blockAlign);
    return hr;
}
