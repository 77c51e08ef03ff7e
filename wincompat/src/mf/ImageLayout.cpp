/*
 * Turns a format code and a picture size into the byte counts that the buffer and image size
 * functions build on. One switch picks the unpadded row size, the rows that share the first
 * plane's pitch, any bytes of further planes and the RGB and planar flags. The output is written
 * only on success, so after a false return the caller's layout is untouched.
 */
#include "ImageLayout.h"

#include "wincompat/D3D11.h"

namespace wincompat::mf {

bool imageLayout(DWORD format, UINT32 width, UINT32 height, ImageLayout* layout)
{
    const UINT64 w = width;
    const UINT64 h = height;
    UINT64 rowBytes = 0;
    UINT64 rows = h;
    UINT64 extra = 0;
    bool rgb = false;
    bool planar = false;
    switch (format) {
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A8R8G8B8:
    case D3DFMT_A2R10G10B10:
        rowBytes = w * 4;
        rgb = true;
        break;
    case D3DFMT_R8G8B8:
        rowBytes = w * 3;
        rgb = true;
        break;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
        rowBytes = w * 2;
        rgb = true;
        break;
    case D3DFMT_P8:
        rowBytes = w;
        rgb = true;
        break;
    case D3DFMT_L8:
        rowBytes = w;
        break;
    case D3DFMT_L16:
        rowBytes = w * 2;
        break;
    case MAKEFOURCC('A', 'Y', 'U', 'V'):
        rowBytes = w * 4;
        break;
    case MAKEFOURCC('Y', 'U', 'Y', '2'):
    case MAKEFOURCC('U', 'Y', 'V', 'Y'):
    case MAKEFOURCC('Y', 'V', 'Y', 'U'):
        rowBytes = (w + 1) / 2 * 4;  // a pixel pair shares its chroma
        break;
    case MAKEFOURCC('N', 'V', '1', '2'):
        rowBytes = (w + 1) / 2 * 2;  // the interleaved chroma row of an odd width is one byte longer
        // Chroma rows sit below the luma rows at the same pitch: 5x5 gives rows of 6 bytes and 5 +
        // 3 = 8 rows.
        rows = h + (h + 1) / 2;
        planar = true;
        break;
    case MAKEFOURCC('I', '4', '2', '0'):
    case MAKEFOURCC('I', 'Y', 'U', 'V'):
    case MAKEFOURCC('Y', 'V', '1', '2'):
        rowBytes = w;
        // Two chroma planes, halved both ways and rounded up: 5x5 adds 2 * 3 * 3 = 18 bytes.
        extra = 2 * ((w + 1) / 2) * ((h + 1) / 2);
        planar = true;
        break;
    default:
        return false;
    }
    // The 64 bytes per row leave room for a pitch rounded up to 64, which can dwarf a narrow
    // picture.
    if (rowBytes * rows + extra + 64 * rows > 0xFFFFFFFFull)
        return false;
    *layout = ImageLayout{static_cast<UINT32>(rowBytes), static_cast<UINT32>(rows), static_cast<UINT32>(extra), rgb,
                          !planar, planar};
    return true;
}

} // namespace wincompat::mf
