/*
 * Checks the Media Foundation functions that only calculate: the bytes an image takes, the stride
 * of its rows, and the conversion between frame rates and frame durations in units of 100
 * nanoseconds. The tests are tables of inputs with the expected result code and value. In the
 * image tests the output variable starts with an odd number, so a failing call has to be seen
 * setting it to 0.
 */
#include "MfTestHelpers.h"

#include <gtest/gtest.h>

namespace {

TEST(ImageSize, PerSubtypeWithRgbRowsPaddedToFourBytes)
{
    // The first field is 22, but the other fields are not those of the video format GUIDs. A
    // lookup by the first field alone would take it for RGB32 and return a size instead of
    // refusing it.
    const GUID otherTail = {22, 0x1234, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    struct Row {
        const char* name;
        GUID subtype;
        UINT32 width, height;
        HRESULT hr;
        UINT32 size;
    };
    // RGB24 3x2 has rows of 9 bytes padded to 12, so 24 in all; RGB565 3x1 has 6 padded to 8. UYVY
    // 1x1 pads 2 bytes to 4. I420 5x3 widens 5 to 6, and 6 * 3 * 3 / 2 gives 27. Compressed and
    // audio subtypes have no image size.
    const Row rows[] = {
        {"RGB24 1x1", MFVideoFormat_RGB24, 1, 1, S_OK, 4},
        {"RGB24 3x2", MFVideoFormat_RGB24, 3, 2, S_OK, 24},
        {"RGB565 3x1", MFVideoFormat_RGB565, 3, 1, S_OK, 8},
        {"RGB32 2x2", MFVideoFormat_RGB32, 2, 2, S_OK, 16},
        {"ARGB32 1920x1080", MFVideoFormat_ARGB32, 1920, 1080, S_OK, 1920 * 1080 * 4},
        {"YUY2 720x576", MFVideoFormat_YUY2, 720, 576, S_OK, 720 * 576 * 2},
        {"UYVY 1x1", MFVideoFormat_UYVY, 1, 1, S_OK, 4},
        {"NV12 1920x1080", MFVideoFormat_NV12, 1920, 1080, S_OK, 1920 * 1080 * 3 / 2},
        {"NV12 650x10", MFVideoFormat_NV12, 650, 10, S_OK, 9750},
        {"I420 1920x1080", MFVideoFormat_I420, 1920, 1080, S_OK, 1920 * 1080 * 3 / 2},
        {"I420 5x3", MFVideoFormat_I420, 5, 3, S_OK, 27},
        // Odd sizes of the 4:2:0 formats: an even width times the height times 3/2, as the platform.
        {"NV12 1x3", MFVideoFormat_NV12, 1, 3, S_OK, 9},
        {"NV12 1x2", MFVideoFormat_NV12, 1, 2, S_OK, 6},
        {"NV12 2x2", MFVideoFormat_NV12, 2, 2, S_OK, 6},
        {"NV12 3x2", MFVideoFormat_NV12, 3, 2, S_OK, 12},
        {"NV12 4x2", MFVideoFormat_NV12, 4, 2, S_OK, 12},
        {"NV12 320x240", MFVideoFormat_NV12, 320, 240, S_OK, 115200},
        {"YV12 1x1", MFVideoFormat_YV12, 1, 1, S_OK, 3},
        {"YV12 2x1", MFVideoFormat_YV12, 2, 1, S_OK, 3},
        {"YV12 1x2", MFVideoFormat_YV12, 1, 2, S_OK, 6},
        {"YV12 3x2", MFVideoFormat_YV12, 3, 2, S_OK, 12},
        {"I420 1x1", MFVideoFormat_I420, 1, 1, S_OK, 3},
        {"I420 3x2", MFVideoFormat_I420, 3, 2, S_OK, 12},
        {"I420 320x240", MFVideoFormat_I420, 320, 240, S_OK, 115200},
        {"H264", MFVideoFormat_H264, 1920, 1080, E_INVALIDARG, 0},
        {"PCM audio", MFAudioFormat_PCM, 16, 16, E_INVALIDARG, 0},
        {"RGB32 value, foreign GUID", otherTail, 16, 16, E_INVALIDARG, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        UINT32 size = 12345;
        EXPECT_EQ(MFCalculateImageSize(row.subtype, row.width, row.height, &size), row.hr);
        EXPECT_EQ(size, row.size);
    }
    EXPECT_EQ(MFCalculateImageSize(MFVideoFormat_NV12, 4, 4, nullptr), E_POINTER);
}

TEST(ImageSize, StrideIsNegativeForRgb)
{
    struct Row {
        DWORD format, width;
        HRESULT hr;
        LONG stride;
    };
    // The magnitude is the row rounded up to four bytes: format 20 at width 1 takes 3 bytes,
    // giving 4, and format 23 at width 3 takes 6, giving 8. The minus sign marks rows stored
    // bottom up. YUY2 stays positive, and for NV12 the stride is that of the luma plane, one byte
    // per pixel.
    const Row rows[] = {
        {22, 10, S_OK, -40},
        {21, 10, S_OK, -40},
        {20, 1, S_OK, -4},
        {23, 3, S_OK, -8},
        {MAKEFOURCC('Y', 'U', 'Y', '2'), 3, S_OK, 8},
        {MAKEFOURCC('N', 'V', '1', '2'), 650, S_OK, 650},
        {MAKEFOURCC('H', '2', '6', '4'), 16, E_INVALIDARG, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.format);
        LONG stride = 777;
        EXPECT_EQ(MFGetStrideForBitmapInfoHeader(row.format, row.width, &stride), row.hr);
        EXPECT_EQ(stride, row.stride);
    }
}

TEST(FrameRate, DurationsNearStandardRatesSnapToThem)
{
    struct Row {
        UINT64 duration;
        UINT32 numerator, denominator;
    };
    // A second has 10000000 units. 200050 is not exactly 1/50 second but still gives 50/1, and
    // both 417188 and 417083 give 24000/1001. A duration far from the standard rates becomes the
    // reduced fraction: 10000000 / 150000 is 200/3.
    const Row rows[] = {
        {166833, 60000, 1001}, {166834, 60000, 1001},  {166667, 60, 1},        {200000, 50, 1},
        {200050, 50, 1},       {333667, 30000, 1001},  {333666, 30000, 1001},  {333333, 30, 1},
        {400000, 25, 1},       {417188, 24000, 1001},  {417083, 24000, 1001},  {416667, 24, 1},
        {150000, 200, 3},      {1, 10000000, 1},       {10000000, 1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.duration);
        UINT32 n = 0, d = 0;
        EXPECT_EQ(MFAverageTimePerFrameToFrameRate(row.duration, &n, &d), S_OK);
        EXPECT_EQ(n, row.numerator);
        EXPECT_EQ(d, row.denominator);
    }
    UINT32 n = 0, d = 0;
    // A zero duration has no rate, so it is refused rather than divided by.
    EXPECT_EQ(MFAverageTimePerFrameToFrameRate(0, &n, &d), E_INVALIDARG);
}

TEST(FrameRate, RatesGiveTheTableDurations)
{
    struct Row {
        UINT32 numerator, denominator;
        UINT64 duration;
    };
    // Equal rates must give equal durations however they are written: 60000/2002 matches
    // 30000/1001, and 250000/10000 matches 25/1. 24000/1001 gives the table value 417188, although
    // plain division would give 417083. 48/1 is divided and rounded to 208333.
    const Row rows[] = {
        {30000, 1001, 333667}, {60000, 2002, 333667}, {24000, 1001, 417188},   {25, 1, 400000},
        {50, 1, 200000},       {48, 1, 208333},       {250000, 10000, 400000}, {1, 1, 10000000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.numerator << "/" << row.denominator);
        UINT64 duration = 0;
        EXPECT_EQ(MFFrameRateToAverageTimePerFrame(row.numerator, row.denominator, &duration), S_OK);
        EXPECT_EQ(duration, row.duration);
    }
    UINT64 duration = 0;
    EXPECT_EQ(MFFrameRateToAverageTimePerFrame(0, 1, &duration), E_INVALIDARG);
    EXPECT_EQ(MFFrameRateToAverageTimePerFrame(25, 0, &duration), E_INVALIDARG);
}

} // namespace
