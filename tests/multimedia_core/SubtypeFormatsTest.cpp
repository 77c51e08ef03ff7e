/*
 * Checks the lookups from a media subtype to its pixel size, row length and Direct3D formats, and
 * what a device object reports when no device was set up. One table feeds the five lookups, so a
 * row states all that is expected of a subtype. Unknown subtypes give 0 or the UNKNOWN format.
 */
#include <multimedia/CD3D11Device.h>
#include <multimedia/SubtypeFormats.h>

#include <gtest/gtest.h>

TEST(SubtypeFormats, BytesAndDirect3DFormatsPerSubtype)
{
    struct Case {
        const char* name;
        const GUID& subtype;
        UINT32 bytesPerPixel;
        UINT32 lineOf1920;
        // An odd width shows each format's rounding. RGB24 needs 2163 bytes and is padded to 2164,
        // YUY2 rounds up to 722 pixels and so to 1444 bytes, NV12 rounds to 722 for its UV pairs,
        // and L8 stays at 721.
        UINT32 lineOf721;
        D3DFORMAT d3d;
        DXGI_FORMAT dxgi;
    };
    const Case cases[] = {
        {"RGB32", MFVideoFormat_RGB32, 4, 7680, 2884, D3DFMT_X8R8G8B8, DXGI_FORMAT_B8G8R8X8_UNORM},
        {"ARGB32", MFVideoFormat_ARGB32, 4, 7680, 2884, D3DFMT_A8R8G8B8, DXGI_FORMAT_B8G8R8A8_UNORM},
        {"RGB24", MFVideoFormat_RGB24, 3, 5760, 2164, D3DFMT_R8G8B8, DXGI_FORMAT_UNKNOWN},
        {"RGB565", MFVideoFormat_RGB565, 2, 3840, 1444, D3DFMT_R5G6B5, DXGI_FORMAT_B5G6R5_UNORM},
        {"YUY2", MFVideoFormat_YUY2, 2, 3840, 1444, D3DFMT_YUY2, DXGI_FORMAT_YUY2},
        {"UYVY", MFVideoFormat_UYVY, 2, 3840, 1444, D3DFMT_UYVY, DXGI_FORMAT_UNKNOWN},
        {"NV12", MFVideoFormat_NV12, 1, 1920, 722, D3DFORMAT(MAKEFOURCC('N', 'V', '1', '2')), DXGI_FORMAT_NV12},
        {"AYUV", MFVideoFormat_AYUV, 4, 7680, 2884, D3DFORMAT(MAKEFOURCC('A', 'Y', 'U', 'V')), DXGI_FORMAT_AYUV},
        {"L8", MFVideoFormat_L8, 1, 1920, 721, D3DFMT_L8, DXGI_FORMAT_R8_UNORM},
        {"P010", MFVideoFormat_P010, 2, 3840, 1444, D3DFORMAT(MAKEFOURCC('P', '0', '1', '0')), DXGI_FORMAT_P010},
        {"A2R10G10B10", MFVideoFormat_A2R10G10B10, 4, 7680, 2884, D3DFMT_A2B10G10R10,
         DXGI_FORMAT_R10G10B10A2_UNORM},
        {"H264 (not a picture format)", MFVideoFormat_H264, 0, 0, 0, D3DFMT_UNKNOWN, DXGI_FORMAT_UNKNOWN},
        {"an audio subtype", MFAudioFormat_PCM, 0, 0, 0, D3DFMT_UNKNOWN, DXGI_FORMAT_UNKNOWN},
        {"GUID_NULL", GUID_NULL, 0, 0, 0, D3DFMT_UNKNOWN, DXGI_FORMAT_UNKNOWN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BytesPerPixel(c.subtype), c.bytesPerPixel) << c.name;
        EXPECT_EQ(BytesPerLine(c.subtype, 1920), c.lineOf1920) << c.name;
        EXPECT_EQ(BytesPerLine(c.subtype, 721), c.lineOf721) << c.name;
        EXPECT_EQ(GetD3DFmtBySubtype(c.subtype), c.d3d) << c.name;
        EXPECT_EQ(GetDXGIFmtBySubtype(c.subtype), c.dxgi) << c.name;
    }
    // A single pixel still takes a whole four-byte macropixel.
    EXPECT_EQ(BytesPerLine(MFVideoFormat_YUY2, 1), 4u);
    EXPECT_EQ(BytesPerLine(MFVideoFormat_RGB24, 1), 4u) << "RGB rows are padded to 32 bits";
    // Four bytes for each of these pixels don't fit in a UINT32, and the answer is 0 instead of a
    // wrapped, far too short row.
    EXPECT_EQ(BytesPerLine(MFVideoFormat_RGB32, 0xFFFFFFFFu), 0u) << "a row beyond 32 bits";
}

TEST(CD3D11Device, ReportsThatNoDeviceExists)
{
    const CD3D11Device device;
    EXPECT_FALSE(device);
    EXPECT_EQ(device.result(), MF_E_DXGI_DEVICE_NOT_INITIALIZED);
    EXPECT_EQ(device.device(), nullptr);
    EXPECT_EQ(device.deviceManager(), nullptr);
}
