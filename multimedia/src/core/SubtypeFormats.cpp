/*
 * Answers questions about video subtypes from one constant table: bytes per pixel, bytes per row,
 * and the matching Direct3D 9 and DXGI formats. The public functions look the subtype up with
 * find() and return 0 or the UNKNOWN format when it has no entry. Supporting another subtype means
 * adding a row with the right layout, since the layout decides how BytesPerLine rounds.
 */
#include "multimedia/SubtypeFormats.h"

#include <cstdint>

namespace {

// How a row's byte count is rounded: Rgb to a multiple of 4 bytes, Packed422 and SemiPlanar420 to
// an even number of pixels, Plain not at all.
enum class Layout { Rgb, Packed422, SemiPlanar420, Plain };

// A FOURCC format that D3DFORMAT has no enumerator for.
constexpr D3DFORMAT fourcc(char a, char b, char c, char d)
{
    return static_cast<D3DFORMAT>(MAKEFOURCC(a, b, c, d));
}

struct SubtypeFormat {
    const GUID* subtype;
    // For planar formats this counts the first plane alone: NV12 has 1 and P010 has 2, although
    // chroma adds half as much again per pixel.
    UINT32 bytesPerPixel;
    Layout layout;
    D3DFORMAT d3d;
    DXGI_FORMAT dxgi;
};

const SubtypeFormat table[] = {
    {&MFVideoFormat_RGB32, 4, Layout::Rgb, D3DFMT_X8R8G8B8, DXGI_FORMAT_B8G8R8X8_UNORM},
    {&MFVideoFormat_ARGB32, 4, Layout::Rgb, D3DFMT_A8R8G8B8, DXGI_FORMAT_B8G8R8A8_UNORM},
    {&MFVideoFormat_RGB24, 3, Layout::Rgb, D3DFMT_R8G8B8, DXGI_FORMAT_UNKNOWN},
    {&MFVideoFormat_RGB565, 2, Layout::Rgb, D3DFMT_R5G6B5, DXGI_FORMAT_B5G6R5_UNORM},
    // DXGI has no 5-5-5 format without alpha.
    {&MFVideoFormat_RGB555, 2, Layout::Rgb, D3DFMT_X1R5G5B5, DXGI_FORMAT_UNKNOWN},
    // Despite its name this subtype has the memory layout of D3DFMT_A2B10G10R10.
    {&MFVideoFormat_A2R10G10B10, 4, Layout::Rgb, D3DFMT_A2B10G10R10, DXGI_FORMAT_R10G10B10A2_UNORM},
    {&MFVideoFormat_A16B16G16R16F, 8, Layout::Rgb, D3DFMT_A16B16G16R16F, DXGI_FORMAT_R16G16B16A16_FLOAT},
    {&MFVideoFormat_RGB8, 1, Layout::Rgb, D3DFMT_P8, DXGI_FORMAT_P8},
    {&MFVideoFormat_L8, 1, Layout::Plain, D3DFMT_L8, DXGI_FORMAT_R8_UNORM},
    {&MFVideoFormat_L16, 2, Layout::Plain, D3DFMT_L16, DXGI_FORMAT_R16_UNORM},
    {&MFVideoFormat_YUY2, 2, Layout::Packed422, D3DFMT_YUY2, DXGI_FORMAT_YUY2},
    {&MFVideoFormat_UYVY, 2, Layout::Packed422, D3DFMT_UYVY, DXGI_FORMAT_UNKNOWN},
    {&MFVideoFormat_AYUV, 4, Layout::Plain, fourcc('A', 'Y', 'U', 'V'), DXGI_FORMAT_AYUV},
    {&MFVideoFormat_NV12, 1, Layout::SemiPlanar420, fourcc('N', 'V', '1', '2'), DXGI_FORMAT_NV12},
    {&MFVideoFormat_YV12, 1, Layout::Plain, fourcc('Y', 'V', '1', '2'), DXGI_FORMAT_UNKNOWN},
    {&MFVideoFormat_NV11, 1, Layout::Plain, fourcc('N', 'V', '1', '1'), DXGI_FORMAT_NV11},
    {&MFVideoFormat_AI44, 1, Layout::Plain, fourcc('A', 'I', '4', '4'), DXGI_FORMAT_AI44},
    {&MFVideoFormat_P010, 2, Layout::SemiPlanar420, fourcc('P', '0', '1', '0'), DXGI_FORMAT_P010},
    {&MFVideoFormat_P016, 2, Layout::SemiPlanar420, fourcc('P', '0', '1', '6'), DXGI_FORMAT_P016},
    {&MFVideoFormat_Y210, 4, Layout::Packed422, fourcc('Y', '2', '1', '0'), DXGI_FORMAT_Y210},
    {&MFVideoFormat_Y216, 4, Layout::Packed422, fourcc('Y', '2', '1', '6'), DXGI_FORMAT_Y216},
    {&MFVideoFormat_Y410, 4, Layout::Plain, fourcc('Y', '4', '1', '0'), DXGI_FORMAT_Y410},
    {&MFVideoFormat_Y416, 8, Layout::Plain, fourcc('Y', '4', '1', '6'), DXGI_FORMAT_Y416},
};

// Scans the table from the top, so the first entry for a subtype wins. The result points into the
// static table and stays valid; it is null for an unlisted subtype.
const SubtypeFormat* find(const GUID& subtype)
{
    for (const SubtypeFormat& f : table)
        if (*f.subtype == subtype)
            return &f;
    return nullptr;
}

} // namespace

UINT32 BytesPerPixel(const GUID& subtype)
{
    const SubtypeFormat* f = find(subtype);
    return f ? f->bytesPerPixel : 0;
}

// Gives the smallest row size in bytes, without any extra padding a real buffer may have. 0 means
// an unlisted subtype, a zero width or a size that does not fit.
UINT32 BytesPerLine(const GUID& subtype, UINT32 width)
{
    const SubtypeFormat* f = find(subtype);
    if (!f)
        return 0;
    // 64 bits, because width times 8 can exceed a UINT32, and the check at the end needs the true
    // value.
    std::uint64_t bytes = std::uint64_t(width) * f->bytesPerPixel;
    switch (f->layout) {
    case Layout::Rgb:
        // RGB24 at width 5 is 15 bytes and becomes 16.
        bytes = (bytes + 3) / 4 * 4;
        break;
    // At width 5 these count 6 pixels: 12 bytes for YUY2, 6 for NV12 and 12 for P010.
    case Layout::Packed422:
    case Layout::SemiPlanar420:
        // Whole pairs of pixels: a macropixel, or a row of interleaved chroma pairs.
        bytes = (std::uint64_t(width) + 1) / 2 * 2 * f->bytesPerPixel;
        break;
    case Layout::Plain:
        break;
    }
    return bytes > UINT32(-1) ? 0 : UINT32(bytes);
}

D3DFORMAT GetD3DFmtBySubtype(const GUID& subtype)
{
    const SubtypeFormat* f = find(subtype);
    return f ? f->d3d : D3DFMT_UNKNOWN;
}

// DXGI_FORMAT_UNKNOWN has two meanings here: the subtype is not in the table, or it is listed
// without a DXGI equivalent, as RGB24 is.
DXGI_FORMAT GetDXGIFmtBySubtype(const GUID& subtype)
{
    const SubtypeFormat* f = find(subtype);
    return f ? f->dxgi : DXGI_FORMAT_UNKNOWN;
}
