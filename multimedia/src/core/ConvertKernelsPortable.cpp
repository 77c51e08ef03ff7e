/*
 * Converts between NV12 and YUY2 in plain C++, two pixels at a time. The two frame functions let
 * the row walkers of the header pick the rows and run a row function from pixel 0. The row
 * functions also take a later start pixel, so that a SIMD loop can hand over the end of its row.
 * The frame functions ignore their last argument, since these loops have just ordinary stores.
 */
#include "ConvertKernels.h"

namespace conversion::kernels {

// The pointers are row starts, not the place of pixel `from`. `from` must be even, because uv[x]
// is a U byte at even x and a V byte at odd x.
void nv12RowToYuy2Portable(UINT32 from, UINT32 width, const BYTE* y, const BYTE* uv, BYTE* target)
{
    // YUY2 takes two bytes a pixel: from = 720 starts at byte 1440.
    BYTE* d = target + 2 * std::size_t(from);
    UINT32 x = from;
    for (; x + 1 < width; x += 2, d += 4) {
        d[0] = y[x];
        d[1] = uv[x];
        d[2] = y[x + 1];
        d[3] = uv[x + 1];
    }
    // An odd width still writes a whole macropixel, with the last Y used twice. Width 5 writes 12
    // bytes and reads uv[5], so both rows must have room for 6 pixels.
    if (x < width) {
        d[0] = y[x];
        d[1] = uv[x];
        d[2] = y[x];
        d[3] = uv[x + 1];
    }
}

void yuy2RowsToNv12Portable(UINT32 from, UINT32 width, const BYTE* row0, const BYTE* row1, BYTE* y0, BYTE* y1, BYTE* uv)
{
    // The sum is an int, so 255 + 255 + 1 does not wrap. Halves go up, 10 and 11 giving 11, as in
    // the SIMD average; a row paired with itself keeps its chroma.
    auto average = [](BYTE a, BYTE b) { return static_cast<BYTE>((a + b + 1) >> 1); };
    UINT32 x = from;
    for (; x + 1 < width; x += 2) {
        const BYTE* a = row0 + 2 * std::size_t(x);
        const BYTE* b = row1 + 2 * std::size_t(x);
        y0[x] = a[0];
        y0[x + 1] = a[2];
        y1[x] = b[0];
        y1[x + 1] = b[2];
        uv[x] = average(a[1], b[1]);
        uv[x + 1] = average(a[3], b[3]);
    }
    // The last pixel of an odd width drops the second Y of its macropixel but keeps both chroma
    // bytes, so uv is written one byte past width.
    if (x < width) {
        const BYTE* a = row0 + 2 * std::size_t(x);
        const BYTE* b = row1 + 2 * std::size_t(x);
        y0[x] = a[0];
        y1[x] = b[0];
        uv[x] = average(a[1], b[1]);
        uv[x + 1] = average(a[3], b[3]);
    }
}

void nv12ToYuy2Portable(UINT32 width, UINT32 height, Nv12Frame source, BYTE* target, std::ptrdiff_t targetPitch, bool)
{
    forEachNv12Row(height, source, target, targetPitch,
                   [width](const BYTE* y, const BYTE* uv, BYTE* d) { nv12RowToYuy2Portable(0, width, y, uv, d); });
}

void yuy2ToNv12Portable(UINT32 width, UINT32 height, const BYTE* source, std::ptrdiff_t sourcePitch, Nv12Target target,
                        bool)
{
    forEachYuy2RowPair(height, source, sourcePitch, target,
                       [width](const BYTE* r0, const BYTE* r1, BYTE* y0, BYTE* y1, BYTE* uv) {
                           yuy2RowsToNv12Portable(0, width, r0, r1, y0, y1, uv);
                       });
}

} // namespace conversion::kernels
