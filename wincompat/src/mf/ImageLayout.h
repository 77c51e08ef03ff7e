// How an uncompressed picture of a format (FOURCC or D3DFORMAT value) is laid out in memory.
#pragma once

#include "wincompat/WinTypes.h"

namespace wincompat::mf {

struct ImageLayout {
    UINT32 rowBytes;   // bytes of one row of the first plane, without padding
    UINT32 rows;       // rows of all planes that share the first plane's pitch (NV12: height + chroma rows)
    UINT32 extraBytes; // bytes of further planes at half pitch (I420, YV12), after the rows
    bool rgb;          // an RGB format: its rows are padded to 4 bytes in an image, and bitmaps are bottom-up
    bool canBottomUp;  // a packed format that a 2-D buffer can store bottom-up
    bool planar;
};

// False for a format it does not know, or a size whose byte count does not fit 32 bits.
bool imageLayout(DWORD format, UINT32 width, UINT32 height, ImageLayout* layout);

} // namespace wincompat::mf
