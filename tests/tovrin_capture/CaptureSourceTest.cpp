/*
 * Checks the media source built over a fake capture board: the types its video and audio streams
 * offer, its attributes, and what it does when it has no reader. A test first sets up the board or
 * the settings, then makeSource builds the source, which calls a factory to make the reader from
 * that same board and settings. Format cases each get a new source, so one case can't leak into
 * the next. A source that initialised is shut down before its test ends.
 */
#include "FakeBoard.h"

#include "capture/CFDSourceAudioStream.h"
#include "capture/CFDSourceVideoStream.h"
#include "capture/FDSourceMF.h"
#include "settings/FDSettings.h"

#include <multimedia/ComException.h>
#include <wincompat/MFAsync.h>
#include <wincompat/MFGuids.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

class CaptureSourceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { MFStartup(MF_VERSION); }

    ComPtr<FDSourceMF> makeSource(bool forceProgressive = false)
    {
        settings.loaded = true;
        // Starts as a failure, so a source that never reports its result can't pass the S_OK check
        // below.
        HRESULT hr = E_UNEXPECTED;
        ComPtr<FDSourceMF> source = wincompat::Make<FDSourceMF>(
            hr,
            [this](IUnknown* outer, FDSourceReaderOwner* owner) {
                // The source passes itself in as the outer object, so the reader is aggregated
                // into it. The board is handed over twice, and the settings go in by address, the
                // same object the source gets.
                return MakeAggregated<FDSourceReader>(outer, owner, board.Get(), board.Get(), 1, &settings);
            },
            forceProgressive, &settings);
        EXPECT_EQ(hr, S_OK);
        return source;
    }

    std::vector<ComPtr<IMFMediaType>> videoTypes(FDSourceMF* source)
    {
        std::vector<ComPtr<IMFMediaType>> types;
        EXPECT_EQ(source->videoStream()->GetAvailableMediaTypes(&types), S_OK);
        return types;
    }

    FDSettings settings;
    ComPtr<FakeBoard> board = wincompat::Make<FakeBoard>();
};

GUID subtypeOf(IMFMediaType* type)
{
    GUID subtype{};
    type->GetGUID(MF_MT_SUBTYPE, &subtype);
    return subtype;
}

// NV12 is added in front of the list instead of replacing a type: three types become four, and
// YUY2 moves from first to second place.
TEST_F(CaptureSourceTest, VideoTypesWithAndWithoutTheNV12Preference)
{
    auto plain = makeSource();
    auto types = videoTypes(plain.Get());
    ASSERT_EQ(types.size(), 3u);
    EXPECT_EQ(subtypeOf(types[0].Get()), MFVideoFormat_YUY2);
    EXPECT_EQ(subtypeOf(types[1].Get()), MFVideoFormat_RGB32);
    EXPECT_EQ(subtypeOf(types[2].Get()), MFVideoFormat_ARGB32);
    plain->Shutdown();

    // Both sources use the same settings object, so the flag changes only once the first source
    // has been checked and shut down.
    settings.ForceNV12 = true;
    auto nv12 = makeSource();
    types = videoTypes(nv12.Get());
    ASSERT_EQ(types.size(), 4u);
    EXPECT_EQ(subtypeOf(types[0].Get()), MFVideoFormat_NV12);
    EXPECT_EQ(subtypeOf(types[1].Get()), MFVideoFormat_YUY2);
    nv12->Shutdown();
}

TEST_F(CaptureSourceTest, VideoTypeAttributes)
{
    // The numerator is the rate times 10000, over a fixed denominator of 10000: 29.97 becomes
    // 299700/10000. The interlace values are those of MFVideoInterlaceMode: 2 is progressive, 3 is
    // upper field first, 4 is lower field first.
    struct Case {
        double rate, a, b;
        bool forceProgressive;
        UINT32 numerator, interlace;
    };
    // Two zero offsets give 2 and 0.0/0.02 gives 3. A first offset above zero gives 4, even in
    // 0.01/0.02 where it is the smaller one. The last case repeats the first with forcing on,
    // which turns 3 into 2.
    for (const Case c : {Case{25.0, 0.0, 0.02, false, 250000, 3}, Case{29.97, 0.0, 0.0, false, 299700, 2},
                         Case{25.0, 0.02, 0.0, false, 250000, 4}, Case{50.0, 0.01, 0.02, false, 500000, 4},
                         Case{25.0, 0.0, 0.02, true, 250000, 2}}) {
        board->video = FDVideoInputFormat{1920, 1080, c.rate, c.a, c.b};
        auto source = makeSource(c.forceProgressive);
        ComPtr<IMFMediaType> type;
        ASSERT_EQ(source->videoStream()->CreateMediaType(MFVideoFormat_YUY2, &type), S_OK);
        UINT32 num = 0, den = 0, w = 0, h = 0;
        MFGetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, &num, &den);
        EXPECT_EQ(num, c.numerator) << c.rate;
        EXPECT_EQ(den, 10000u);
        EXPECT_EQ(MFGetAttributeUINT32(type.Get(), MF_MT_INTERLACE_MODE, 0), c.interlace)
            << c.a << "/" << c.b << " forced " << c.forceProgressive;
        MFGetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, &w, &h);
        EXPECT_EQ(w, 1920u);
        EXPECT_EQ(h, 1080u);
        MFGetAttributeRatio(type.Get(), MF_MT_PIXEL_ASPECT_RATIO, &num, &den);
        EXPECT_EQ(num, 1u);
        EXPECT_EQ(den, 1u);
        EXPECT_EQ(MFGetAttributeUINT32(type.Get(), MF_MT_ALL_SAMPLES_INDEPENDENT, 0), 1u);
        // The default of 9 keeps a missing attribute from passing as 0. Where 1 is expected, the
        // default is 0 for the same reason.
        EXPECT_EQ(MFGetAttributeUINT32(type.Get(), MF_MT_FIXED_SIZE_SAMPLES, 9), 0u);
        EXPECT_EQ(MFGetAttributeUINT32(type.Get(), MF_MT_SAMPLE_SIZE, 0), 1u);
        GUID major{};
        type->GetGUID(MF_MT_MAJOR_TYPE, &major);
        EXPECT_EQ(major, MFMediaType_Video);
        source->Shutdown();
    }
}

TEST_F(CaptureSourceTest, AudioTypes)
{
    struct Case {
        UINT32 inputChannels;
        GUID subtype;
        UINT32 channels, bits, bytesPerSecond, alignment;
    };
    // Block alignment is channels times bytes per sample, and the byte rate is that times 48000:
    // stereo float is 2 * 4 = 8 and 384000, stereo PCM is 2 * 2 = 4 and 192000. Mono input stays
    // mono, while eight input channels are reduced to two.
    for (const Case& c : {Case{2, MFAudioFormat_Float, 2, 32, 384000, 8}, Case{2, MFAudioFormat_PCM, 2, 16, 192000, 4},
                          Case{1, MFAudioFormat_Float, 1, 32, 192000, 4}, Case{8, MFAudioFormat_PCM, 2, 16, 192000, 4}}) {
        board->audio.channels = c.inputChannels;
        auto source = makeSource();
        std::vector<ComPtr<IMFMediaType>> types;
        ASSERT_EQ(source->audioStream()->GetAvailableMediaTypes(&types), S_OK);
        ASSERT_EQ(types.size(), 2u);
        EXPECT_EQ(subtypeOf(types[0].Get()), MFAudioFormat_Float);
        EXPECT_EQ(subtypeOf(types[1].Get()), MFAudioFormat_PCM);
        ComPtr<IMFMediaType> type;
        ASSERT_EQ(source->audioStream()->CreateMediaType(c.subtype, &type), S_OK);
        EXPECT_EQ(MFGetAttributeUINT32(type.Get(), MF_MT_AUDIO_NUM_CHANNELS, 0), c.channels);
        EXPECT_EQ(MFGetAttributeUINT32(type.Get(), MF_MT_AUDIO_SAMPLES_PER_SECOND, 0), 48000u);
        EXPECT_EQ(MFGetAttributeUINT32(type.Get(), MF_MT_AUDIO_BITS_PER_SAMPLE, 0), c.bits);
        EXPECT_EQ(MFGetAttributeUINT32(type.Get(), MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 0), c.bytesPerSecond);
        EXPECT_EQ(MFGetAttributeUINT32(type.Get(), MF_MT_AUDIO_BLOCK_ALIGNMENT, 0), c.alignment);
        source->Shutdown();
    }
}

// Both streams refuse a null output with an error code instead of writing through it.
TEST_F(CaptureSourceTest, NullTypeOutputsAreInvalidArguments)
{
    auto source = makeSource();
    EXPECT_EQ(source->videoStream()->CreateMediaType(MFVideoFormat_YUY2, nullptr), E_INVALIDARG);
    EXPECT_EQ(source->audioStream()->CreateMediaType(MFAudioFormat_PCM, nullptr), E_INVALIDARG);
    source->Shutdown();
}

TEST_F(CaptureSourceTest, IsALiveD3D11AwareSourceWithTwoStreams)
{
    auto source = makeSource();
    ComPtr<IMFAttributes> attributes;
    ASSERT_EQ(source->GetSourceAttributes(&attributes), S_OK);
    EXPECT_EQ(MFGetAttributeUINT32(attributes.Get(), MF_SA_D3D11_AWARE, 0), 1u);
    DWORD characteristics = 0;
    ASSERT_EQ(source->GetCharacteristics(&characteristics), S_OK);
    // Bit 0 is MFMEDIASOURCE_IS_LIVE.
    EXPECT_TRUE(characteristics & 1);
    ComPtr<IMFPresentationDescriptor> descriptor;
    ASSERT_EQ(source->CreatePresentationDescriptor(&descriptor), S_OK);
    DWORD count = 0;
    descriptor->GetStreamDescriptorCount(&count);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(source->channelCount(), 2u);
    source->Shutdown();
}

// Stopping a source that never ran succeeds and must not leave a wake-up waiting.
TEST_F(CaptureSourceTest, StopBeforeStartLeavesTheReaderStopped)
{
    auto source = makeSource();
    EXPECT_EQ(source->Stop(), S_OK);
    EXPECT_FALSE(source->reader()->running());
    EXPECT_FALSE(source->reader()->wakeUpPending());
    source->Shutdown();
}

TEST_F(CaptureSourceTest, QualityAndChannelMappingReachTheReader)
{
    board->audio.channels = 4;
    auto source = makeSource();
    source->setQuality(0.25f);
    EXPECT_FLOAT_EQ(source->reader()->quality(), 0.25f);
    // The mask has one bit per chosen channel: (1 << 3) | (1 << 1) = 0xA. Channel 3 exists only
    // because the board was given four channels above.
    source->setChannelMapping(3, 1);
    EXPECT_EQ(source->reader()->channelMask(), 0xAu);
    source->Shutdown();
}

TEST_F(CaptureSourceTest, ASourceWithoutAReaderDoesNotInitialise)
{
    // Starts as success here, so the error seen below must have been written by the source.
    HRESULT hr = S_OK;
    ComPtr<FDSourceMF> source = wincompat::Make<FDSourceMF>(
        hr, [](IUnknown*, FDSourceReaderOwner*) { return FDSourceReader::Ptr(); }, false, &settings);
    EXPECT_EQ(hr, E_POINTER);
    // The object exists although it failed to initialise, so its getters have to cope with a null
    // reader.
    EXPECT_EQ(source->reader(), nullptr);
    EXPECT_EQ(source->channelCount(), 0u);
}

TEST_F(CaptureSourceTest, ReadyMadeStreamsAreRequiredWithoutAReader)
{
    HRESULT hr = S_OK;
    // This constructor takes no factory. With null pointers in place of its streams it reports
    // E_INVALIDARG, yet it still keeps the progressive flag, and Stop succeeds with no reader to
    // stop.
    ComPtr<FDSourceMF> source = wincompat::Make<FDSourceMF>(hr, nullptr, nullptr, true);
    EXPECT_EQ(hr, E_INVALIDARG);
    EXPECT_EQ(source->reader(), nullptr);
    EXPECT_TRUE(source->forceProgressive());
    EXPECT_EQ(source->Stop(), S_OK);
}

} // namespace
