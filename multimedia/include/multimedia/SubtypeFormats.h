// What the video subtypes mean in bytes and in Direct3D's format codes.
#pragma once

#include <wincompat/D3D11.h>

// Bytes of one pixel in the subtype's first plane (1 for NV12's Y plane, 2 for YUY2 and UYVY,
// 3 for RGB24, 4 for RGB32 and ARGB32); 0 for a subtype it does not know.
UINT32 BytesPerPixel(const GUID& subtype);

// Bytes a row of `width` pixels needs in a tightly packed buffer: RGB rows are padded to a whole
// number of 32-bit words, 4:2:2 rows hold whole macropixels (an odd width takes the next
// macropixel), 4:2:0 semi-planar rows (NV12, P010) are rounded up to an even pixel count so that
// they hold a row of chroma pairs.
// 0 for a subtype it does not know or a row beyond 32 bits.
UINT32 BytesPerLine(const GUID& subtype, UINT32 width);

// The D3DFORMAT and DXGI_FORMAT of a subtype; D3DFMT_UNKNOWN and DXGI_FORMAT_UNKNOWN where the
// subtype has none (DXGI has no UYVY, RGB24 or planar 4:2:0 with three planes).
D3DFORMAT GetD3DFmtBySubtype(const GUID& subtype);
DXGI_FORMAT GetDXGIFmtBySubtype(const GUID& subtype);
