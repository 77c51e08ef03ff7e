/*
 * Checks the media type handlers of the playout streams: which types they offer, which one they
 * start with, and what they accept or refuse. The handlers are built directly on a FakeStream and
 * a constant output format, with no board or session behind them. The fixtures pass the fake's
 * receiver as the callback, so the subtypes the handler reports collect in resolved, in order. The
 * acceptance cases copy a type the handler itself offers, edit the copy through changed() and
 * compare the answer, so a refusal can be put down to that edit.
 */
#include "playout/FDAudioMediaTypeHandler.h"
#include "playout/FDVideoMediaTypeHandler.h"

#include <multimedia/ComException.h>
#include <wincompat/MFGuids.h>

#include <FakeUnknown.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace {

// The stream a handler belongs to: it counts the references the handler passes on to it.
class FakeStream final : public FakeUnknown<IUnknown> {
public:
    // The fakes are locals and fixture members, so their life ends with their scope and not with a
    // last Release.
    FakeStream() : FakeUnknown(FakeLifetime::TestOwned) {}

    std::vector<GUID> resolved; // subtypes the handler told of, in order

    FDMediaTypeHandler::Resolved receiver()
    {
        // The callback keeps a plain this, so the stream has to outlive every handler that was
        // given it. A type without a subtype is recorded as the zero GUID.
        return [this](IMFMediaType* type) {
            GUID subtype{};
            type->GetGUID(MF_MT_SUBTYPE, &subtype);
            resolved.push_back(subtype);
        };
    }
};

GUID subtypeOf(IMFMediaType* type)
{
    GUID subtype{};
    EXPECT_EQ(type->GetGUID(MF_MT_SUBTYPE, &subtype), S_OK);
    return subtype;
}

UINT32 uint32Of(IMFMediaType* type, REFGUID key)
{
    UINT32 v = 0;
    EXPECT_EQ(type->GetUINT32(key, &v), S_OK);
    return v;
}

// Gives a null pointer, along with a failed expectation, when the index is out of range.
ComPtr<IMFMediaType> typeAt(IMFMediaTypeHandler& handler, DWORD index)
{
    ComPtr<IMFMediaType> type;
    EXPECT_EQ(handler.GetMediaTypeByIndex(index, &type), S_OK);
    return type;
}

// A copy of one of the handler's own types with one change.
ComPtr<IMFMediaType> changed(IMFMediaTypeHandler& handler, DWORD index, const std::function<void(IMFMediaType*)>& edit)
{
    ComPtr<IMFMediaType> type;
    EXPECT_EQ(MFCreateMediaType(&type), S_OK);
    // The edit goes to a new object, so the types the handler offers stay as they were for the
    // next case.
    EXPECT_EQ(typeAt(handler, index)->CopyAllItems(type.Get()), S_OK);
    edit(type.Get());
    return type;
}

// The last but one value puts the second field 0.02 s after the first, half of the 0.04 s frame at
// 25 frames a second; that makes the output interlaced, upper field first.
const FDVideoOutputFormat k1080i50{1920, 1080, 25.0, 0.0, 0.02, 0.0};
// The output itself states 16-bit PCM, yet the handler is expected to offer float as well and to
// start with it.
const FDAudioOutputFormat k48k{FD_AUDIO_PCM16, 48000, 2, 16, 25.0};

class VideoHandlerTest : public ::testing::Test {
protected:
    // Declared before the handler on purpose: members are built in this order and destroyed in
    // reverse, so the stream is there for the callback made during the handler's construction and
    // is still there when the handler goes.
    FakeStream stream;
    FDVideoMediaTypeHandler handler{&stream, stream.receiver(), k1080i50};
};

TEST_F(VideoHandlerTest, OffersFiveUncompressedTypesAtTheOutputsSizeInOrder)
{
    // The order is part of the contract, since callers pick a type by its index; the stream tests
    // do so too.
    const GUID expected[] = {MFVideoFormat_UYVY, MFVideoFormat_YUY2, MFVideoFormat_NV12, MFVideoFormat_RGB32,
                             MFVideoFormat_ARGB32};
    DWORD count = 0;
    ASSERT_EQ(handler.GetMediaTypeCount(&count), S_OK);
    ASSERT_EQ(count, 5u);
    for (DWORD i = 0; i < count; ++i) {
        ComPtr<IMFMediaType> type = typeAt(handler, i);
        EXPECT_EQ(subtypeOf(type.Get()), expected[i]) << i;
        UINT32 w = 0, h = 0, num = 0, den = 0;
        ASSERT_EQ(MFGetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, &w, &h), S_OK);
        EXPECT_EQ(w, 1920u);
        EXPECT_EQ(h, 1080u);
        ASSERT_EQ(MFGetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, &num, &den), S_OK);
        EXPECT_EQ(num, 25u);
        EXPECT_EQ(den, 1u);
        ASSERT_EQ(MFGetAttributeRatio(type.Get(), MF_MT_PIXEL_ASPECT_RATIO, &num, &den), S_OK);
        // 1 * 10 + 1 = 11 stands for a ratio of 1:1, square pixels.
        EXPECT_EQ(num * 10 + den, 11u);
        EXPECT_EQ(uint32Of(type.Get(), MF_MT_COMPRESSED), 0u);
        EXPECT_EQ(uint32Of(type.Get(), MF_MT_FIXED_SIZE_SAMPLES), 1u);
        EXPECT_EQ(uint32Of(type.Get(), MF_MT_ALL_SAMPLES_INDEPENDENT), 1u);
        EXPECT_EQ(uint32Of(type.Get(), MF_MT_INTERLACE_MODE), UINT32{MFVideoInterlace_FieldInterleavedUpperFirst});
        // The handler has to accept every type it offers.
        EXPECT_EQ(handler.IsMediaTypeSupported(type.Get(), nullptr), S_OK);
    }
    ComPtr<IMFMediaType> none;
    // With five types, 5 is the first index past the end.
    EXPECT_EQ(handler.GetMediaTypeByIndex(5, &none), MF_E_NO_MORE_TYPES);
    EXPECT_EQ(handler.GetMediaTypeByIndex(0, nullptr), E_INVALIDARG);
    EXPECT_EQ(handler.GetMediaTypeCount(nullptr), E_INVALIDARG);
    // One frame in units of 100 ns: 10000000 / 25 = 400000.
    EXPECT_EQ(handler.averageFrameTime(), 400000u);
}

TEST_F(VideoHandlerTest, StartsWithYUY2AndTellsTheStreamOfEverySetting)
{
    // The construction itself has already set a type and told the stream of it, so the counts
    // below start from 1.
    ASSERT_EQ(stream.resolved.size(), 1u);
    EXPECT_EQ(stream.resolved[0], MFVideoFormat_YUY2);
    ComPtr<IMFMediaType> current;
    ASSERT_EQ(handler.GetCurrentMediaType(&current), S_OK);
    EXPECT_EQ(subtypeOf(current.Get()), MFVideoFormat_YUY2);

    // The same type again is told again; a refused one changes nothing and is not told.
    EXPECT_EQ(handler.SetCurrentMediaType(current.Get()), S_OK);
    EXPECT_EQ(stream.resolved.size(), 2u);
    // An NV12 type, which would be accepted at the output's size; only the 1280 x 720 frame is
    // wrong.
    ComPtr<IMFMediaType> small = changed(handler, 2, [](IMFMediaType* t) {
        MFSetAttributeSize(t, MF_MT_FRAME_SIZE, 1280, 720);
    });
    EXPECT_EQ(handler.SetCurrentMediaType(small.Get()), MF_E_INVALIDTYPE);
    EXPECT_EQ(stream.resolved.size(), 2u);
    // The same type unedited goes through, and it is the third entry because the refusal added
    // none.
    EXPECT_EQ(handler.SetCurrentMediaType(typeAt(handler, 2).Get()), S_OK);
    ASSERT_EQ(stream.resolved.size(), 3u);
    EXPECT_EQ(stream.resolved[2], MFVideoFormat_NV12);
    current.Reset();
    ASSERT_EQ(handler.GetCurrentMediaType(&current), S_OK);
    EXPECT_EQ(subtypeOf(current.Get()), MFVideoFormat_NV12);

    EXPECT_EQ(handler.GetCurrentMediaType(nullptr), E_INVALIDARG);
    GUID major{};
    EXPECT_EQ(handler.GetMajorType(nullptr), E_INVALIDARG);
    ASSERT_EQ(handler.GetMajorType(&major), S_OK);
    EXPECT_EQ(major, MFMediaType_Video);
}

TEST_F(VideoHandlerTest, ChecksWhatTheBoardDependsOnAndNothingElse)
{
    struct Case {
        const char* what;
        std::function<void(IMFMediaType*)> edit;
        HRESULT expected;
    };
    // A wrong value gives MF_E_INVALIDTYPE, while a missing attribute gives MF_E_ATTRIBUTENOTFOUND
    // from the lookup. The first three rows differ from the output in rate, field order or pixel
    // aspect and still pass.
    const Case cases[] = {
        {"another frame rate", [](IMFMediaType* t) { MFSetAttributeRatio(t, MF_MT_FRAME_RATE, 30, 1); }, S_OK},
        {"another field order", [](IMFMediaType* t) { t->SetUINT32(MF_MT_INTERLACE_MODE, 2); }, S_OK},
        {"another pixel aspect", [](IMFMediaType* t) { MFSetAttributeRatio(t, MF_MT_PIXEL_ASPECT_RATIO, 4, 3); }, S_OK},
        {"another frame size", [](IMFMediaType* t) { MFSetAttributeSize(t, MF_MT_FRAME_SIZE, 1920, 1088); },
         MF_E_INVALIDTYPE},
        {"compressed", [](IMFMediaType* t) { t->SetUINT32(MF_MT_COMPRESSED, 1); }, MF_E_INVALIDTYPE},
        {"samples not independent", [](IMFMediaType* t) { t->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 0); },
         MF_E_INVALIDTYPE},
        {"no fixed-size flag", [](IMFMediaType* t) { t->DeleteItem(MF_MT_FIXED_SIZE_SAMPLES); },
         MF_E_ATTRIBUTENOTFOUND},
        {"no frame size", [](IMFMediaType* t) { t->DeleteItem(MF_MT_FRAME_SIZE); }, MF_E_ATTRIBUTENOTFOUND},
        {"no subtype", [](IMFMediaType* t) { t->DeleteItem(MF_MT_SUBTYPE); }, MF_E_ATTRIBUTENOTFOUND},
        {"RGB24", [](IMFMediaType* t) { t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB24); }, MF_E_INVALIDTYPE},
        {"audio", [](IMFMediaType* t) { t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio); }, MF_E_INVALIDTYPE},
    };
    for (const Case& c : cases) {
        // Index 1 is YUY2; every row starts from a fresh copy, so the edits do not add up.
        ComPtr<IMFMediaType> type = changed(handler, 1, c.edit);
        EXPECT_EQ(handler.IsMediaTypeSupported(type.Get(), nullptr), c.expected) << c.what;
    }
    EXPECT_EQ(handler.IsMediaTypeSupported(nullptr, nullptr), E_INVALIDARG);
}

TEST(VideoHandler, FieldOffsetsChooseTheInterlaceMode)
{
    // NaN compares false with everything, itself included, so such offsets are neither equal nor
    // in rising order, and the expected mode is the one left over, lower field first.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double first, second;
        UINT32 mode;
    };
    // Equal offsets mean progressive even when they are not 0, as with 0.01 and 0.01. Otherwise
    // the field with the smaller offset comes first.
    for (const Case& c : {Case{0, 0, MFVideoInterlace_Progressive}, Case{0.01, 0.01, MFVideoInterlace_Progressive},
                          Case{0, 0.02, MFVideoInterlace_FieldInterleavedUpperFirst},
                          Case{0.02, 0, MFVideoInterlace_FieldInterleavedLowerFirst},
                          Case{nan, nan, MFVideoInterlace_FieldInterleavedLowerFirst}}) {
        FakeStream stream;
        // An empty callback is allowed: the handler must then set its first type without telling
        // anyone.
        FDVideoMediaTypeHandler handler(&stream, {}, {720, 576, 25.0, c.first, c.second, 0.0});
        EXPECT_EQ(handler.interlaceMode(), c.mode) << c.first << " / " << c.second;
        // The chosen mode must also be written into the types on offer, not just returned by the
        // getter.
        EXPECT_EQ(uint32Of(typeAt(handler, 0).Get(), MF_MT_INTERLACE_MODE), c.mode);
    }
}

TEST(VideoHandler, CountsOnItsStreamAndAnswersItsOwnInterface)
{
    FakeStream stream;
    {
        FDVideoMediaTypeHandler handler(&stream, {}, k1080i50);
        ComPtr<IMFMediaTypeHandler> same;
        ASSERT_EQ(handler.QueryInterface(IID_PPV_ARGS(&same)), S_OK);
        EXPECT_EQ(same.Get(), &handler);
        // The interface pointer taken from the handler shows up in the stream's count, 1 to 2 and
        // back to 1 on Reset. Holding the handler's interface therefore holds the stream, and the
        // handler itself lives as long as its scope.
        EXPECT_EQ(stream.refs(), 2u);
        same.Reset();
        EXPECT_EQ(stream.refs(), 1u);
    }
    // With no stream to pass references on to, the constructor throws.
    EXPECT_THROW(FDVideoMediaTypeHandler(static_cast<IUnknown*>(nullptr), {}, k1080i50), ComException);
}

class AudioHandlerTest : public ::testing::Test {
protected:
    FakeStream stream;
    FDAudioMediaTypeHandler handler{&stream, stream.receiver(), k48k};
};

TEST_F(AudioHandlerTest, OffersStereoFloatThenPcmAtTheOutputsRate)
{
    struct Expected {
        GUID subtype;
        UINT32 bytesPerSecond, bits, block;
    };
    // Two channels of 4 bytes make a block of 8, and 8 * 48000 = 384000 bytes a second; for 16-bit
    // PCM it is 4 and 192000.
    const Expected expected[] = {{MFAudioFormat_Float, 384000, 32, 8}, {MFAudioFormat_PCM, 192000, 16, 4}};
    DWORD count = 0;
    ASSERT_EQ(handler.GetMediaTypeCount(&count), S_OK);
    ASSERT_EQ(count, 2u);
    for (DWORD i = 0; i < count; ++i) {
        ComPtr<IMFMediaType> type = typeAt(handler, i);
        EXPECT_EQ(subtypeOf(type.Get()), expected[i].subtype);
        EXPECT_EQ(uint32Of(type.Get(), MF_MT_AUDIO_NUM_CHANNELS), 2u);
        EXPECT_EQ(uint32Of(type.Get(), MF_MT_AUDIO_SAMPLES_PER_SECOND), 48000u);
        EXPECT_EQ(uint32Of(type.Get(), MF_MT_AUDIO_AVG_BYTES_PER_SECOND), expected[i].bytesPerSecond);
        EXPECT_EQ(uint32Of(type.Get(), MF_MT_AUDIO_BITS_PER_SAMPLE), expected[i].bits);
        EXPECT_EQ(uint32Of(type.Get(), MF_MT_AUDIO_BLOCK_ALIGNMENT), expected[i].block);
        EXPECT_EQ(uint32Of(type.Get(), MF_MT_COMPRESSED), 0u);
        EXPECT_EQ(handler.IsMediaTypeSupported(type.Get(), nullptr), S_OK);
    }
    ComPtr<IMFMediaType> none;
    EXPECT_EQ(handler.GetMediaTypeByIndex(2, &none), MF_E_NO_MORE_TYPES);

    // One report, from the construction: asking for types and checking them tells the stream
    // nothing.
    ASSERT_EQ(stream.resolved.size(), 1u);
    EXPECT_EQ(stream.resolved[0], MFAudioFormat_Float);
    GUID subtype{};
    ASSERT_EQ(handler.currentSubtype(&subtype), S_OK);
    EXPECT_EQ(subtype, MFAudioFormat_Float);
    GUID major{};
    ASSERT_EQ(handler.GetMajorType(&major), S_OK);
    EXPECT_EQ(major, MFMediaType_Audio);
}

TEST_F(AudioHandlerTest, RefusesSoundTheBoardCannotPlay)
{
    struct Case {
        const char* what;
        DWORD base;
        std::function<void(IMFMediaType*)> edit;
        HRESULT expected;
    };
    // Where a row changes the rate or the sample size, it mostly brings the dependent figures
    // along: 44100 * 8 bytes a second, or a block of 2 * 3 = 6 bytes for 24 bits. The refusal then
    // comes from the format itself and not from figures that disagree. The row with PCM stating 32
    // bits leaves them at 16-bit values.
    const Case cases[] = {
        {"mono", 0, [](IMFMediaType* t) { t->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, 1); }, MF_E_INVALIDTYPE},
        {"44.1 kHz", 0,
         [](IMFMediaType* t) {
             t->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, 44100);
             t->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 44100 * 8);
         },
         MF_E_INVALIDTYPE},
        {"24-bit PCM", 1,
         [](IMFMediaType* t) {
             t->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 24);
             t->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, 6);
             t->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 48000 * 6);
         },
         MF_E_INVALIDTYPE},
        {"PCM stating 32 bits", 1, [](IMFMediaType* t) { t->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 32); },
         MF_E_INVALIDTYPE},
        {"compressed", 0, [](IMFMediaType* t) { t->SetUINT32(MF_MT_COMPRESSED, 1); }, MF_E_INVALIDTYPE},
        {"no channel count", 0, [](IMFMediaType* t) { t->DeleteItem(MF_MT_AUDIO_NUM_CHANNELS); },
         MF_E_ATTRIBUTENOTFOUND},
        {"video", 0, [](IMFMediaType* t) { t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video); }, MF_E_INVALIDTYPE},
        {"another subtype", 0, [](IMFMediaType* t) { t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_YUY2); },
         MF_E_INVALIDTYPE},
    };
    for (const Case& c : cases) {
        ComPtr<IMFMediaType> type = changed(handler, c.base, c.edit);
        EXPECT_EQ(handler.IsMediaTypeSupported(type.Get(), nullptr), c.expected) << c.what;
        // Setting a type must give the same result as asking about it, with the specific code and
        // not a general failure.
        EXPECT_EQ(handler.SetCurrentMediaType(type.Get()), c.expected) << c.what;
    }
    // Still only the report from the construction, so none of the refused types reached the
    // stream.
    EXPECT_EQ(stream.resolved.size(), 1u);
    // The refusals leave the handler usable: an offered type is taken right after them and becomes
    // the current one.
    EXPECT_EQ(handler.SetCurrentMediaType(typeAt(handler, 1).Get()), S_OK);
    GUID subtype{};
    ASSERT_EQ(handler.currentSubtype(&subtype), S_OK);
    EXPECT_EQ(subtype, MFAudioFormat_PCM);
}

} // namespace
