/*
 * Drives a FrameGrabber's media sink directly, with hand-made samples, and checks its format
 * negotiation, its figures, the samples it holds and its behaviour after shutdown. The fixture
 * connects both inputs, creates the grabber and fetches its two stream sinks and their type
 * handlers. A test then sets the media types, starts the clock and calls ProcessSample(), in that
 * order, and reads the results from the grabber. Time comes from the sample times and, for the
 * live figures, from a host clock the test sets, so no test waits.
 */
#include "TestSource.h"
#include "TestUtil.h"
#include "multimedia/FrameGrabber.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>

namespace {

ComPtr<IMFMediaType> videoType(REFGUID subtype, UINT32 width, UINT32 height)
{
    ComPtr<IMFMediaType> type;
    MFCreateMediaType(&type);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, subtype);
    // A width of 0 leaves the frame size out altogether, which makes the type without a size that
    // the sink has to refuse.
    if (width)
        MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, width, height);
    MFSetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, 25, 1);
    return type;
}

ComPtr<IMFMediaType> audioType(REFGUID subtype, UINT32 bits, UINT32 channels)
{
    ComPtr<IMFMediaType> type;
    MFCreateMediaType(&type);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    type->SetGUID(MF_MT_SUBTYPE, subtype);
    type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, bits);
    type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels);
    // Bytes for one sample of all channels: 16 bits and 2 channels give 16 / 8 * 2 = 4, hence the
    // 1920 * 4 byte buffers for 1920 samples.
    type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, bits / 8 * channels);
    return type;
}

// The buffer's content is left unset, for tests that only look at times, sizes or references. A
// duration of 0 sets none, so a gap has to be found from the sample times alone.
ComPtr<IMFSample> sampleAt(LONGLONG time, DWORD bytes, LONGLONG duration = 0)
{
    ComPtr<IMFMediaBuffer> buffer;
    // Allocates at least one byte even for an empty sample; the current length below still says 0.
    MFCreateMemoryBuffer(bytes ? bytes : 1, &buffer);
    buffer->SetCurrentLength(bytes);
    ComPtr<IMFSample> sample;
    MFCreateSample(&sample);
    sample->AddBuffer(buffer.Get());
    sample->SetSampleTime(time);
    if (duration)
        sample->SetSampleDuration(duration);
    return sample;
}

// A 4x2 YUY2 frame, every pixel grey at luma y.
ComPtr<IMFSample> greyFrame(LONGLONG time, BYTE y)
{
    ComPtr<IMFSample> sample = sampleAt(time, 16);
    ComPtr<IMFMediaBuffer> buffer;
    BYTE* data = nullptr;
    sample->GetBufferByIndex(0, &buffer);
    buffer->Lock(&data, nullptr, nullptr);
    // YUY2 alternates luma and chroma bytes, two bytes a pixel, so 4x2 pixels fill 16 bytes;
    // chroma 128 is neutral and leaves the picture grey.
    for (int i = 0; i < 16; i += 2) {
        data[i] = y;
        data[i + 1] = 128;
    }
    buffer->Unlock();
    return sample;
}

// Release() returns the count left after it, so the pair reads the count without changing it. The
// test's own ComPtr is 1; anything above that is held by the sink.
ULONG references(IMFSample* sample)
{
    sample->AddRef();
    return sample->Release();
}

// A frame grabber created with both inputs connected, driven by hand: no session, no graph.
class GrabberSinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApp();
        // Connected before create(), so that the sink has both streams: 0 is video, 1 is audio. No
        // samples travel over these connections; the tests hand theirs to the stream sinks.
        grabber.videoInput()->setSource(video.videoOutput());
        grabber.audioInput()->setSource(audio.videoOutput());
        grabber.create();
        ASSERT_TRUE(grabber.mediaSink());
        ASSERT_EQ(grabber.mediaSink()->GetStreamSinkById(0, &videoSink), S_OK);
        ASSERT_EQ(grabber.mediaSink()->GetStreamSinkById(1, &audioSink), S_OK);
        ASSERT_EQ(videoSink->GetMediaTypeHandler(&videoHandler), S_OK);
        ASSERT_EQ(audioSink->GetMediaTypeHandler(&audioHandler), S_OK);
    }
    // The shutdown test has already called destroy() by the time this runs, so a second call has
    // to do no harm.
    void TearDown() override { grabber.destroy(); }
    // Stands in for the session's presentation clock. Until it has run, ProcessSample() answers
    // MF_E_INVALIDREQUEST.
    void startClock()
    {
        ComPtr<IMFClockStateSink> clock;
        ASSERT_EQ(grabber.mediaSink()->QueryInterface(IID_PPV_ARGS(&clock)), S_OK);
        clock->OnClockStart(0, 0);
    }

    TestSourceNode video, audio;
    FrameGrabber grabber;
    // Declared after the grabber and so released before it. They stay valid through destroy(),
    // which lets a test call a stream that has been removed.
    ComPtr<IMFStreamSink> videoSink, audioSink;
    ComPtr<IMFMediaTypeHandler> videoHandler, audioHandler;
};

} // namespace

TEST_F(GrabberSinkTest, AcceptsItsFormatsAtAnySize)
{
    struct Case {
        ComPtr<IMFMediaType> type;
        bool video;
        bool accepted;
    };
    // Each type goes to the handler its first flag picks, so a good type on the wrong input is
    // covered too. The sizes run from 1x1 to 3840x2160, with an odd 17x3 for a format that pairs
    // its pixels.
    const Case cases[] = {
        {videoType(MFVideoFormat_NV12, 1920, 1080), true, true},
        {videoType(MFVideoFormat_YUY2, 17, 3), true, true},
        {videoType(MFVideoFormat_UYVY, 720, 576), true, true},
        {videoType(MFVideoFormat_RGB32, 1, 1), true, true},
        {videoType(MFVideoFormat_ARGB32, 3840, 2160), true, true},
        {videoType(MFVideoFormat_RGB24, 64, 64), true, false},
        {videoType(MFVideoFormat_YUY2, 0, 0), true, false}, // no frame size
        {audioType(MFAudioFormat_Float, 32, 2), true, false}, // audio on the video input
        {audioType(MFAudioFormat_Float, 32, 2), false, true},
        {audioType(MFAudioFormat_PCM, 16, 2), false, true},
        {audioType(MFAudioFormat_PCM, 24, 2), false, false},
        {videoType(MFVideoFormat_NV12, 64, 64), false, false},
    };
    for (const Case& c : cases) {
        IMFMediaTypeHandler* handler = c.video ? videoHandler.Get() : audioHandler.Get();
        GUID subtype = GUID_NULL;
        c.type->GetGUID(MF_MT_SUBTYPE, &subtype);
        EXPECT_EQ(SUCCEEDED(handler->IsMediaTypeSupported(c.type.Get(), nullptr)), c.accepted)
            << (c.video ? "video " : "audio ") << std::hex << subtype.Data1;
    }
    DWORD count = 0;
    // The five are the accepted video subtypes above: NV12, YUY2, UYVY, RGB32 and ARGB32.
    videoHandler->GetMediaTypeCount(&count);
    EXPECT_EQ(count, 5u);
    ComPtr<IMFMediaType> current;
    // Asking whether a type is supported must not select it: after all the queries above there is
    // still no current type.
    EXPECT_EQ(videoHandler->GetCurrentMediaType(&current), MF_E_NOT_INITIALIZED);
    EXPECT_EQ(videoHandler->SetCurrentMediaType(videoType(MFVideoFormat_RGB24, 8, 8).Get()), MF_E_INVALIDMEDIATYPE);
}

TEST_F(GrabberSinkTest, CountsFramesGapsAndAudioSamples)
{
    ASSERT_EQ(videoHandler->SetCurrentMediaType(videoType(MFVideoFormat_YUY2, 4, 2).Get()), S_OK);
    ASSERT_EQ(audioHandler->SetCurrentMediaType(audioType(MFAudioFormat_PCM, 16, 2).Get()), S_OK);
    EXPECT_EQ(videoSink->ProcessSample(sampleAt(0, 16).Get()), MF_E_INVALIDREQUEST) << "the clock has not started";
    startClock();
    // 25 frames a second: 40 ms a frame; the 80 -> 200 ms gap skips two frames.
    for (LONGLONG ms : {0, 40, 80, 200, 240})
        ASSERT_EQ(videoSink->ProcessSample(sampleAt(ms * 10000, 16).Get()), S_OK);
    ASSERT_EQ(audioSink->ProcessSample(sampleAt(0, 1920 * 4).Get()), S_OK);
    ASSERT_EQ(audioSink->ProcessSample(sampleAt(400000, 1920 * 4).Get()), S_OK);
    // The gap is 200 - 80 = 120 ms, or 1200000 units. droppedFrames() counts it once, though two
    // frames are missing: it counts gaps, not frames. The audio is two buffers of 7680 bytes at 4
    // bytes a sample, 3840 in all.
    EXPECT_EQ(grabber.videoFrames(), 5);
    EXPECT_EQ(grabber.largestGap(), 1200000);
    EXPECT_EQ(grabber.droppedFrames(), 1);
    EXPECT_EQ(grabber.lastVideoTime(), 2400000);
    EXPECT_EQ(grabber.audioSamples(), 3840);
    EXPECT_EQ(grabber.lastAudioTime(), 400000);
    EXPECT_EQ(grabber.audioFormat(), QStringLiteral("PCM"));

    grabber.resetFigures();
    EXPECT_EQ(grabber.videoFrames(), 0);
    // -1 means no frame yet, since 0 is a valid sample time.
    EXPECT_EQ(grabber.lastVideoTime(), -1);
}

namespace {
// The host clock of the live figures' test, in 100 ns.
std::atomic<LONGLONG> hostNow{0};
// setHostClock() is given a plain function, which can't capture anything, so the time it returns
// lives in the global above.
LONGLONG testHostClock() { return hostNow.load(); }
} // namespace

// Driven by hand on both clocks: a board 1000 ppm fast, then a stall, a jump, a late frame and a
// repeated one.
TEST_F(GrabberSinkTest, LiveFiguresFollowTheHostClock)
{
    grabber.setHostClock(&testHostClock);
    ASSERT_EQ(videoHandler->SetCurrentMediaType(videoType(MFVideoFormat_YUY2, 4, 2).Get()), S_OK);
    ASSERT_EQ(audioHandler->SetCurrentMediaType(audioType(MFAudioFormat_PCM, 16, 2).Get()), S_OK);
    startClock();
    EXPECT_DOUBLE_EQ(grabber.nominalFrameRate(), 25.0);
    EXPECT_EQ(grabber.frameRate(), 0.0);

    // 40 ms frames whose times come 1.001 times as fast as the host's: 39.96 ms apart by it.
    constexpr LONGLONG kFrame = 400000;
    constexpr double kHostFrame = kFrame / 1.001;
    const LONGLONG start = 1'000'000'000;
    LONGLONG time = 0;
    // The first second is the start's backlog: the drift is fitted from there on, and shows
    // after another second.
    for (int i = 0; i <= 75; ++i) {
        // Frames 0 to 48 are in by now, and the last came 48 * 39.96 = 1918 ms after the first:
        // just short of the two seconds the fit needs.
        if (i == 49) {
            EXPECT_EQ(grabber.clockDrift(), 0.0) << "not yet fitted";
        }
        time = i * kFrame;
        hostNow = start + static_cast<LONGLONG>(i * kHostFrame);
        ASSERT_EQ(videoSink->ProcessSample(sampleAt(time, 16).Get()), S_OK);
    }
    ASSERT_EQ(audioSink->ProcessSample(sampleAt(time - 5000, 1920 * 4).Get()), S_OK);
    // The times run 1.001 times as fast as the host clock, which is 1000 parts per million, and 25
    // * 1.001 = 25.025 frames arrive in a host second. The offset is audio minus video, so audio
    // 5000 units behind the last frame's time gives -5000.
    EXPECT_NEAR(grabber.clockDrift(), 1000.0, 1.0);
    EXPECT_NEAR(grabber.frameRate(), 25.025, 0.01);
    EXPECT_EQ(grabber.audioVideoOffset(), -5000);
    EXPECT_EQ(grabber.droppedFrames(), 0);
    EXPECT_EQ(grabber.lateFrames(), 0);
    EXPECT_EQ(grabber.repeatedFrames(), 0);

    // The input stalls: the rate falls while nothing comes, and is 0 after a second.
    const LONGLONG stalled = hostNow;
    // Only the host clock moves here. The rate has to be worked out when it is asked for, since no
    // sample arrives to update it.
    hostNow = stalled + 5'000'000;
    EXPECT_GT(grabber.frameRate(), 5.0);
    EXPECT_LT(grabber.frameRate(), 20.0);
    hostNow = stalled + 10'000'000;
    EXPECT_EQ(grabber.frameRate(), 0.0);

    // It comes back 1.5 s on by both clocks: one gap, not late.
    hostNow = stalled + 15'000'000;
    time += 15'000'000;
    ASSERT_EQ(videoSink->ProcessSample(sampleAt(time, 16).Get()), S_OK);
    EXPECT_EQ(grabber.droppedFrames(), 1);
    EXPECT_EQ(grabber.largestGap(), 15'000'000);
    EXPECT_EQ(grabber.lateFrames(), 0);
    // The next frame comes 110 ms after it by the host clock, 40 ms by its time: 70 ms late.
    hostNow += 1'100'000;
    time += kFrame;
    ASSERT_EQ(videoSink->ProcessSample(sampleAt(time, 16).Get()), S_OK);
    EXPECT_EQ(grabber.lateFrames(), 1);
    // The same time again: repeated, neither a gap nor late.
    hostNow += kFrame;
    ASSERT_EQ(videoSink->ProcessSample(sampleAt(time, 16).Get()), S_OK);
    EXPECT_EQ(grabber.repeatedFrames(), 1);
    EXPECT_EQ(grabber.droppedFrames(), 1);
    EXPECT_EQ(grabber.lateFrames(), 1);

    grabber.resetFigures();
    EXPECT_EQ(grabber.frameRate(), 0.0);
    EXPECT_EQ(grabber.clockDrift(), 0.0);
    EXPECT_EQ(grabber.audioVideoOffset(), 0);
    // The nominal rate comes from the media type, not from counted frames: it was there before the
    // first sample and outlives the reset.
    EXPECT_DOUBLE_EQ(grabber.nominalFrameRate(), 25.0);
    grabber.setHostClock(nullptr);
}

TEST_F(GrabberSinkTest, HoldsTheLatestSamplesWhenAsked)
{
    ASSERT_EQ(videoHandler->SetCurrentMediaType(videoType(MFVideoFormat_YUY2, 4, 2).Get()), S_OK);
    startClock();
    grabber.setKeepLastFrame(false); // the latest frame is held for its picture otherwise
    grabber.setHoldCount(2);
    ComPtr<IMFSample> samples[3] = {sampleAt(0, 16), sampleAt(400000, 16), sampleAt(800000, 16)};
    for (auto& sample : samples)
        videoSink->ProcessSample(sample.Get());
    // With a hold count of 2 the third sample pushes out the first, leaving only the test's
    // reference.
    EXPECT_EQ(references(samples[0].Get()), 1u) << "beyond the hold count: let go";
    EXPECT_EQ(references(samples[2].Get()), 2u) << "held";
    // Lowering the count lets go at once, without waiting for another sample.
    grabber.setHoldCount(0);
    EXPECT_EQ(references(samples[2].Get()), 1u);
}

TEST_F(GrabberSinkTest, HoldsTheLatestFrameAndCopiesItOnlyWhenLettingGo)
{
    ASSERT_EQ(videoHandler->SetCurrentMediaType(videoType(MFVideoFormat_YUY2, 4, 2).Get()), S_OK);
    startClock();
    ComPtr<IMFSample> dark = greyFrame(0, 60), light = greyFrame(400000, 180);
    ASSERT_EQ(videoSink->ProcessSample(dark.Get()), S_OK);
    ASSERT_EQ(videoSink->ProcessSample(light.Get()), S_OK);
    EXPECT_EQ(references(dark.Get()), 1u) << "the frame before the latest is let go";
    EXPECT_EQ(references(light.Get()), 2u) << "the latest is held for the picture";
    const QImage held = grabber.latestFrame();
    ASSERT_FALSE(held.isNull());
    // The last pixel of the 4x2 frame. Luma 180 comes out well above 150 and the dark frame's 60
    // well below, so the limit tells the two apart.
    EXPECT_GT(qGray(held.pixel(3, 1)), 150) << "the picture is the latest frame's";

    // A flushing sink lets go of its samples; the pool may then write the buffer again.
    ASSERT_EQ(videoSink->Flush(), S_OK);
    EXPECT_EQ(references(light.Get()), 1u);
    // Overwrites the flushed frame's buffer with near-black, as a pool reusing it would. A picture
    // still read from that buffer would now differ from the one taken earlier.
    ComPtr<IMFSample> reused = greyFrame(0, 16);
    ComPtr<IMFMediaBuffer> from, to;
    BYTE *src = nullptr, *dst = nullptr;
    reused->GetBufferByIndex(0, &from);
    light->GetBufferByIndex(0, &to);
    from->Lock(&src, nullptr, nullptr);
    to->Lock(&dst, nullptr, nullptr);
    std::memcpy(dst, src, 16);
    to->Unlock();
    from->Unlock();
    EXPECT_EQ(grabber.latestFrame(), held) << "copied before it was let go";

    // With keeping off, a new frame is neither held nor copied, and the earlier picture is gone as
    // well.
    grabber.setKeepLastFrame(false);
    ASSERT_EQ(videoSink->ProcessSample(dark.Get()), S_OK);
    EXPECT_EQ(references(dark.Get()), 1u);
    EXPECT_TRUE(grabber.latestFrame().isNull());
}

TEST_F(GrabberSinkTest, ShutDownSinkRefusesEverything)
{
    // This reference keeps the sink object alive past destroy(), so that it can be asked
    // afterwards. destroy() has already shut it down, which is why Shutdown() itself is refused.
    ComPtr<IMFMediaSink> sink = grabber.mediaSink();
    grabber.destroy();
    EXPECT_EQ(sink->Shutdown(), MF_E_SHUTDOWN);
    DWORD count = 0;
    EXPECT_EQ(sink->GetStreamSinkCount(&count), MF_E_SHUTDOWN);
    // Neither a type nor the clock was set up here, yet the answer is that the stream is removed,
    // not MF_E_INVALIDREQUEST: removal takes precedence.
    EXPECT_EQ(videoSink->ProcessSample(sampleAt(0, 16).Get()), MF_E_STREAMSINK_REMOVED);
    ComPtr<IMFMediaSink> back;
    EXPECT_EQ(videoSink->GetMediaSink(&back), MF_E_STREAMSINK_REMOVED);
    EXPECT_EQ(sink->AddStreamSink(2, nullptr, nullptr), MF_E_SHUTDOWN);
}
