#pragma once

#include <wincompat/ComPtr.h>
#include <wincompat/MFObjects.h>

// The buffers of a reader's video samples: a Direct3D 11 texture of the picture on the video
// stream's device where one can be made there, else a 2-D memory buffer; and the packed YUY2
// buffer that an interlaced NV12 read goes through before its conversion.
//
// Threads: any; it keeps no state.
class FDVideoSampleAllocator {
public:
    // A sample of one buffer of width x height in `subtype`, its current length the picture's
    // size. deviceManager: the stream's Direct3D device manager, or null for memory alone.
    static HRESULT createSample(REFGUID subtype, UINT32 width, UINT32 height, IUnknown* deviceManager,
                                IMFSample** sample);
    // A YUY2 buffer of width x height, its current length the picture's size.
    static HRESULT createConversionBuffer(UINT32 width, UINT32 height, IMFMediaBuffer** buffer);

private:
    static HRESULT deviceTexture(REFGUID subtype, UINT32 width, UINT32 height, IUnknown* deviceManager,
                                 IMFMediaBuffer** buffer);
};
