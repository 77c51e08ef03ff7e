/*
 * Checks media types as attribute stores with some meaning on top: what a type reports about its
 * major type and compression, and how IsEqual sums up the differences between two types in a
 * result code and a set of flags. The comparison table builds two equal video types for each row,
 * changes one of them and compares the pair in both directions.
 */
#include "MfTestHelpers.h"

#include <gtest/gtest.h>

namespace {

// Builds a new object on each call, so two calls with one subtype give equal but separate types.
// It uses EXPECT because gtest's ASSERT works only in functions that return void.
ComPtr<IMFMediaType> videoType(const GUID& subtype)
{
    ComPtr<IMFMediaType> t;
    EXPECT_EQ(MFCreateMediaType(&t), S_OK);
    t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    t->SetGUID(MF_MT_SUBTYPE, subtype);
    MFSetAttributeSize(t.Get(), MF_MT_FRAME_SIZE, 1920, 1080);
    return t;
}

TEST(MediaType, MajorTypeAndCompression)
{
    ComPtr<IMFMediaType> t;
    ASSERT_EQ(MFCreateMediaType(&t), S_OK);
    GUID major;
    // A new type is empty, so even the major type is missing until it is set.
    EXPECT_EQ(t->GetMajorType(&major), MF_E_ATTRIBUTENOTFOUND);
    BOOL compressed = FALSE;
    EXPECT_EQ(t->IsCompressedFormat(&compressed), S_OK);
    EXPECT_TRUE(compressed) << "without MF_MT_ALL_SAMPLES_INDEPENDENT a type counts as compressed";
    t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    t->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
    EXPECT_EQ(t->GetMajorType(&major), S_OK);
    EXPECT_EQ(major, MFMediaType_Audio);
    EXPECT_EQ(t->IsCompressedFormat(&compressed), S_OK);
    EXPECT_FALSE(compressed);

    // The type has to answer for IMFAttributes too, since callers pass it to code that knows only
    // attributes.
    ComPtr<IMFAttributes> asAttributes;
    EXPECT_EQ(t.As(&asAttributes), S_OK);
}

TEST(MediaType, IsEqualSaysHowTypesDiffer)
{
    const UINT8 userData[] = {1, 2};
    struct Row {
        const char* name;
        std::function<void(IMFMediaType*)> change;
        HRESULT hr;
        DWORD flags;
    };
    constexpr DWORD all = MF_MEDIATYPE_EQUAL_MAJOR_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_TYPES |
                          MF_MEDIATYPE_EQUAL_FORMAT_DATA | MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;
    // S_OK goes with all four flags and S_FALSE with fewer. An attribute that only one side has
    // does not count as a difference here, while another frame size costs the format data flag.
    // Another subtype costs two flags, format types and format data, because the subtype is part
    // of the format data as well.
    const Row rows[] = {
        {"identical", [](IMFMediaType*) {}, S_OK, all},
        {"one more attribute", [](IMFMediaType* t) { t->SetUINT32(MF_MT_INTERLACE_MODE, 2); }, S_OK, all},
        {"other size", [](IMFMediaType* t) { MFSetAttributeSize(t, MF_MT_FRAME_SIZE, 1280, 720); }, S_FALSE,
         all & ~MF_MEDIATYPE_EQUAL_FORMAT_DATA},
        {"other subtype", [](IMFMediaType* t) { t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_YUY2); }, S_FALSE,
         MF_MEDIATYPE_EQUAL_MAJOR_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA},
        {"user data", [&](IMFMediaType* t) { t->SetBlob(MF_MT_USER_DATA, userData, 2); }, S_FALSE,
         all & ~MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA},
        {"frame-rate range is ignored", [](IMFMediaType* t) { t->SetUINT64(MF_MT_FRAME_RATE_RANGE_MAX, 60); }, S_OK,
         all},
        // The other flags still say what matches (format data holds the major type, so it differs).
        {"other major type", [](IMFMediaType* t) { t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio); }, S_FALSE,
         MF_MEDIATYPE_EQUAL_FORMAT_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA},
        {"no major type", [](IMFMediaType* t) { t->DeleteItem(MF_MT_MAJOR_TYPE); }, E_INVALIDARG, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both types are rebuilt for each row, so one row's change cannot leak into the next.
        auto a = videoType(MFVideoFormat_NV12);
        auto b = videoType(MFVideoFormat_NV12);
        row.change(b.Get());
        // Starts with bits outside the four flags, so a call that leaves the value alone is
        // noticed; the row without a major type must set it to 0.
        DWORD flags = 0xFFFF;
        EXPECT_EQ(a->IsEqual(b.Get(), &flags), row.hr);
        EXPECT_EQ(flags, row.flags);
        flags = 0xFFFF;
        EXPECT_EQ(b->IsEqual(a.Get(), &flags), row.hr) << "the comparison is symmetric";
        EXPECT_EQ(flags, row.flags);
    }
}

// Two types that hold nothing but different major types: the platform answers 0xA.
TEST(MediaType, IsEqualOfBareMajorTypesKeepsTheFlagsThatHold)
{
    ComPtr<IMFMediaType> video, audio;
    ASSERT_EQ(MFCreateMediaType(&video), S_OK);
    ASSERT_EQ(MFCreateMediaType(&audio), S_OK);
    video->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    audio->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    DWORD flags = 0;
    EXPECT_EQ(video->IsEqual(audio.Get(), &flags), S_FALSE);
    // Neither type has a subtype or user data, and values missing on both sides count as equal.
    // That leaves format types (2) and user data (8), together 0xA, while major type (1) and
    // format data (4) are dropped.
    EXPECT_EQ(flags, 0xAu);
}

} // namespace
