// What the capture streams and the playout type handlers both derive from a board's formats
// when they make media types.
#pragma once

#include <wincompat/MFObjects.h>

// The interlace mode of a picture whose two fields are sampled at fieldOffset1 and fieldOffset2:
// progressive when they are the same, upper field first when the first is at 0, else lower
// field first (a NaN too).
UINT32 interlaceModeOf(double fieldOffset1, double fieldOffset2);

// Bits of one audio sample: 32 for MFAudioFormat_Float, 16 for any other subtype.
UINT32 audioBitsPerSample(REFGUID subtype);

// Sets the format of `channels` interleaved channels of subtype at sampleRate, in this order:
// channels, sample rate, average bytes per second, bits per sample, block alignment. The first
// failing call's result.
HRESULT setAudioFormat(IMFMediaType* type, REFGUID subtype, UINT32 channels, UINT32 sampleRate);
