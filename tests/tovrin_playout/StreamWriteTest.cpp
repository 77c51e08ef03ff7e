// What the playout streams write to the board: each picture format with its code and length, the
// sound of each type, and what a bad sample or a failing board does. The tests present into
// frames they allocate and complete themselves, on a manual board clock.
#include "PlayoutBoard.h"

#include "playout/FDSinkAudioStream.h"
#include "playout/FDSinkVideoStream.h"

#include <fdsim/FrameStamp.h>
#include <multimedia/MediaBufferMapping.h>
#include <multimedia/MediaBufferMapping2D.h>
#include <wincompat/MFGuids.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace {

constexpr UINT32 kWidth = 1920;
constexpr UINT32 kHeight = 1080;
constexpr UINT64 kStamp = 4242;

// Each test gets its own 1080i50 board and a sink with both streams. video and audio are plain
// pointers that keep nothing alive, so they may be used only while sink holds its streams.
class StreamWriteTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { MFStartup(MF_VERSION); }
    void SetUp() override
    {
        ASSERT_TRUE(board.load(playoutMachine("manual", "1080i50")));
        sink = board.makeSink(true, true);
        video = sink->videoStream().get();
        audio = sink->audioStream().get();
    }
    void TearDown() override { sink->Shutdown(); }

    // The index is the handler's own order: 0 UYVY, 1 YUY2, 2 NV12, 3 RGB32, 4 ARGB32. The choice
    // stays current for the frames that follow, until the next call.
    void useVideoType(DWORD index)
    {
        ComPtr<IMFMediaType> type;
        ASSERT_EQ(video->handler()->GetMediaTypeByIndex(index, &type), S_OK);
        ASSERT_EQ(video->handler()->SetCurrentMediaType(type.Get()), S_OK);
    }
    // Index 0 is float and 1 is PCM, as the handler offers them.
    void useAudioType(DWORD index)
    {
        ComPtr<IMFMediaType> type;
        ASSERT_EQ(audio->handler()->GetMediaTypeByIndex(index, &type), S_OK);
        ASSERT_EQ(audio->handler()->SetCurrentMediaType(type.Get()), S_OK);
    }
    // Presents one sample into a frame of its own; the result of the presentation.
    HRESULT presentInFrame(IMFSample* sample)
    {
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be
        // used in a function that returns one. The frame is completed even when the presentation
        // fails, so lastRecord has a record of that frame to look at.
        EXPECT_EQ(sink->ProcessFrame(), S_OK);
        EXPECT_EQ(sink->AllocateFrame(), S_OK);
        const HRESULT hr = video->PresentSample(sample, OutputFrameInfo{});
        EXPECT_EQ(sink->CompleteFrame(), S_OK);
        return hr;
    }
    FDSimOutputRecord lastRecord() const
    {
        const auto records = board.records();
        EXPECT_FALSE(records.empty());
        // back() on an empty list is undefined, so an empty one yields a default record after the
        // failed expectation.
        return records.empty() ? FDSimOutputRecord{} : records.back();
    }

    PlayoutBoard board;
    ComPtr<FDSinkMF> sink;
    FDSinkVideoStream* video = nullptr;
    FDSinkAudioStream* audio = nullptr;
};

// A picture of the output's size with the stamp in its top lines.
ComPtr<IMFSample> stampedPicture(DWORD fourcc, fdsim::StampLayout layout)
{
    ComPtr<IMFSample> sample = makeSample(fourcc, kWidth, kHeight);
    ComPtr<IMFMediaBuffer> buffer;
    EXPECT_EQ(sample->GetBufferByIndex(0, &buffer), S_OK);
    MediaBufferMapping2D map(buffer.Get(), MF2DBuffer_LockFlags_Write);
    EXPECT_TRUE(map.isValid());
    // NV12 keeps its chroma right after the luma rows at the same pitch: with a pitch of 1920 that
    // is 1920 * 1080 = 2073600 bytes in. The packed formats have no such plane.
    BYTE* chroma = map.buffer() + static_cast<std::size_t>(map.pitch()) * kHeight;
    fdsim::writeFrameStamp(layout, map.buffer(), static_cast<std::size_t>(map.pitch()), {kStamp, 0}, chroma,
                           static_cast<std::size_t>(map.pitch()));
    // In units of 100 ns this is 500 ms, the time the written-sample log line is expected to show.
    sample->SetSampleTime(5'000'000);
    return sample;
}

TEST_F(StreamWriteTest, EachPictureFormatReachesTheBoardWithItsCodeAndLength)
{
    struct Case {
        const char* name;
        DWORD index;
        DWORD fourcc;
        fdsim::StampLayout layout;
        UINT32 code;
        UINT64 bytes;
    };
    // The packed 4:2:2 formats take 1920 * 2 * 1080 = 4147200 bytes and the RGB ones 8294400. NV12
    // is expected with the code and length of YUY2, so the stream has to convert it before the
    // write.
    const Case cases[] = {
        {"UYVY", 0, MFVideoFormat_UYVY.Data1, fdsim::StampLayout::UYVY, 2, kWidth * 2 * kHeight},
        {"YUY2", 1, MFVideoFormat_YUY2.Data1, fdsim::StampLayout::YUY2, 3, kWidth * 2 * kHeight},
        {"NV12", 2, MFVideoFormat_NV12.Data1, fdsim::StampLayout::NV12, 3, kWidth * 2 * kHeight},
        {"RGB32", 3, MFVideoFormat_RGB32.Data1, fdsim::StampLayout::RGB32, 0, kWidth * 4 * kHeight},
        {"ARGB32", 4, MFVideoFormat_ARGB32.Data1, fdsim::StampLayout::RGB32, 0, kWidth * 4 * kHeight},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useVideoType(c.index);
        // A new log for each case: UYVY and YUY2 give the same line, and so do RGB32 and ARGB32,
        // so a shared log would count two.
        PlayoutLog log;
        ASSERT_EQ(presentInFrame(stampedPicture(c.fourcc, c.layout).Get()), S_OK);
        const FDSimOutputRecord r = lastRecord();
        EXPECT_EQ(r.pixelCode, c.code);
        EXPECT_EQ(r.videoBytes, c.bytes);
        ASSERT_TRUE(r.videoStampValid) << "the picture reached the board unreadable";
        EXPECT_EQ(r.videoStamp, kStamp);
        // The log states the length of the sample and not of what the board got: for NV12 1920 *
        // 1080 * 3 / 2 = 3110400 bytes, while the record shows 4147200.
        const UINT64 sourceBytes = c.index == 2 ? kWidth * kHeight * 3 / 2 : c.bytes;
        EXPECT_EQ(log.count("Multimedia.Tovrin", QString("FD video sample written: 500 ms, %1 bytes").arg(sourceBytes)), 1);
    }
}

TEST_F(StreamWriteTest, APlainBufferOfTightRowsIsWrittenAsIs)
{
    // Exactly one YUY2 picture without padding, 4147200 bytes; the cases below show that one byte
    // less is refused.
    const DWORD bytes = kWidth * 2 * kHeight;
    ComPtr<IMFSample> sample = makeSample(0, kWidth, kHeight, bytes);
    ASSERT_EQ(presentInFrame(sample.Get()), S_OK); // YUY2, the first current type
    EXPECT_EQ(lastRecord().videoBytes, bytes);
    EXPECT_EQ(lastRecord().pixelCode, 3u);
}

TEST_F(StreamWriteTest, BadSamplesAndFailingWritesWriteNothingAndSayWhy)
{
    struct Case {
        const char* what;
        DWORD type;
        std::function<ComPtr<IMFSample>()> sample;
        std::function<void()> before;
        HRESULT expected;
    };
    const DWORD yuy2 = kWidth * 2 * kHeight;
    const DWORD nv12 = kWidth * kHeight * 3 / 2;
    // The short buffers mark the exact limits: 4147199 bytes for YUY2, 3110399 for NV12, and
    // 2073600 for an NV12 picture without its chroma. A row with a before step arms a board fault;
    // the other rows must be turned down by the stream itself.
    const Case cases[] = {
        {"no sample", 1, [] { return ComPtr<IMFSample>(); }, {}, E_POINTER},
        {"no buffer", 1,
         [] {
             ComPtr<IMFSample> s;
             MFCreateSample(&s);
             return s;
         },
         {}, E_UNEXPECTED},
        {"a YUY2 buffer a byte short", 1, [=] { return makeSample(0, 0, 0, yuy2 - 1); }, {}, MF_E_BUFFERTOOSMALL},
        {"an NV12 buffer a byte short", 2, [=] { return makeSample(0, 0, 0, nv12 - 1); }, {}, MF_E_BUFFERTOOSMALL},
        {"an NV12 buffer of its luma only", 2, [=] { return makeSample(0, 0, 0, kWidth * kHeight); }, {},
         MF_E_BUFFERTOOSMALL},
        {"a smaller 2-D picture", 1, [] { return makeSample(MFVideoFormat_YUY2.Data1, 1280, 720); }, {},
         MF_E_BUFFERTOOSMALL},
        {"a failing board write", 1, [=] { return makeSample(0, 0, 0, yuy2); },
         [this] { board.sim->AddFault("IFDVideoOut.videoWrite", E_ACCESSDENIED, 1, 1, 1, 0); }, E_ACCESSDENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        useVideoType(c.type);
        if (c.before)
            c.before();
        // The board's call count runs on over all the cases, so each one compares with the count
        // just before it.
        const auto writes = board.calls("IFDVideoOut.videoWrite");
        ComPtr<IMFSample> sample = c.sample();
        EXPECT_EQ(presentInFrame(sample.Get()), c.expected);
        // Only the row that arms a fault has a before step, and its sample is sound, so it is the
        // one that must show a write call. An empty std::function compares equal to nullptr.
        const bool reachedBoard = c.before != nullptr;
        EXPECT_EQ(board.calls("IFDVideoOut.videoWrite"), writes + (reachedBoard ? 1 : 0));
        EXPECT_EQ(lastRecord().videoBytes, 0u) << "the frame went out without a picture";
        // Keeps a fault armed for one row from reaching the next.
        board.sim->ClearFaults();
    }
}

TEST_F(StreamWriteTest, AnOutputWhoseMachineIsGoneAnswersEveryWriteWithItsFailure)
{
    // The same description is loaded again: it is the load itself that cuts off the output the
    // sink still holds, not a different setup.
    ASSERT_EQ(board.sim->LoadMachine(playoutMachine("manual", "1080i50").c_str()), S_OK);
    EXPECT_EQ(sink->AllocateFrame(), FDSIM_E_DISCONNECTED);
    EXPECT_EQ(video->PresentSample(makeSample(0, 0, 0, kWidth * 2 * kHeight).Get(), OutputFrameInfo{}),
              FDSIM_E_DISCONNECTED);
    EXPECT_EQ(sink->ProcessFrame(), FDSIM_E_DISCONNECTED);
    EXPECT_EQ(sink->CompleteFrame(), S_OK) << "a completion's result is the board's business";
}

// A block of `frames` stereo sample frames of the type's size, the stamp in its first samples.
ComPtr<IMFMediaBuffer> soundBlock(bool isFloat, UINT32 frames)
{
    // A stereo frame is 2 * 4 = 8 bytes in float and 2 * 2 = 4 in 16-bit PCM, so 1920 frames make
    // 15360 or 7680 bytes.
    const DWORD bytes = frames * (isFloat ? 8 : 4);
    ComPtr<IMFMediaBuffer> buffer;
    EXPECT_EQ(MFCreateMemoryBuffer(bytes, &buffer), S_OK);
    BYTE* data = nullptr;
    EXPECT_EQ(buffer->Lock(&data, nullptr, nullptr), S_OK);
    std::memset(data, 0, bytes);
    // The samples are interleaved, so each channel's stamp starts one sample further on and
    // advances by 2, leaving the other channel's samples alone.
    for (int channel = 0; channel < 2; ++channel) {
        if (isFloat)
            fdsim::writeAudioStamp(reinterpret_cast<float*>(data) + channel, 2, {kStamp, 0});
        else
            fdsim::writeAudioStamp(reinterpret_cast<std::int16_t*>(data) + channel, 2, {kStamp, 0});
    }
    buffer->Unlock();
    // A new memory buffer has a current length of 0, so without this a reader would find no data
    // in it.
    buffer->SetCurrentLength(bytes);
    return buffer;
}

TEST_F(StreamWriteTest, SoundGoesToTheBoardInTheCurrentTypeAndIsLoggedInEightByteFrames)
{
    struct Case {
        const char* what;
        DWORD type;
        bool isFloat;
        UINT64 bytes;
        UINT32 code;
        const char* line;
    };
    // Both blocks hold 1920 sample frames, which is 48000 / 25, one board frame of sound. The log
    // line divides the bytes by 8 whatever the type, so the PCM block of 7680 bytes is expected as
    // 960 samples.
    const Case cases[] = {
        {"float", 0, true, 15360, 2, "FD audio sample written: 1920 samples, 15360 bytes"},
        {"PCM", 1, false, 7680, 0, "FD audio sample written: 960 samples, 7680 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        useAudioType(c.type);
        PlayoutLog log;
        ASSERT_EQ(sink->ProcessFrame(), S_OK);
        ASSERT_EQ(sink->AllocateFrame(), S_OK);
        MediaBufferMapping block(soundBlock(c.isFloat, 1920).Get());
        UINT64 written = 0;
        EXPECT_EQ(audio->WriteSoundData(block, c.bytes, &written), S_OK);
        EXPECT_EQ(written, c.bytes);
        ASSERT_EQ(sink->CompleteFrame(), S_OK);
        EXPECT_EQ(log.count("Multimedia.Tovrin", QString::fromLatin1(c.line)), 1);
        const FDSimOutputRecord r = lastRecord();
        EXPECT_EQ(r.audioCode, c.code);
        EXPECT_EQ(r.audioBytes, c.bytes);
        ASSERT_TRUE(r.audioStampValid);
        EXPECT_EQ(r.audioStamp, kStamp);
    }
}

TEST_F(StreamWriteTest, ARefusedSoundWriteIsReportedWrittenButCountedAndLogged)
{
    ASSERT_EQ(board.sim->AddFault("IFDVideoOut.soundWrite", E_FAIL, 1, 1, 1, 0), S_OK);
    PlayoutLog log;
    ASSERT_EQ(sink->ProcessFrame(), S_OK);
    ASSERT_EQ(sink->AllocateFrame(), S_OK);
    MediaBufferMapping block(soundBlock(true, 1920).Get());
    UINT64 written = 0;
    // The caller sees success and the full byte count although the board refused the write; the
    // failure shows only in the log line and in soundWriteFailures, both checked below.
    EXPECT_EQ(audio->WriteSoundData(block, 15360, &written), S_OK);
    EXPECT_EQ(written, 15360u);
    // The count is optional: a null pointer is accepted.
    EXPECT_EQ(audio->WriteSoundData(block, 15360, nullptr), S_OK) << "the next one goes through";
    ASSERT_EQ(sink->CompleteFrame(), S_OK);
    EXPECT_EQ(log.count("Multimedia.Tovrin", QStringLiteral("FDWriteSoundData failed!")), 1);
    OutputFrameStatistics stats;
    ASSERT_EQ(audio->GetOutputFrameStatistics(&stats), S_OK);
    EXPECT_EQ(stats.soundWriteFailures, 1u);
    // One block and not 30720 bytes: the refused write left nothing in the frame.
    EXPECT_EQ(lastRecord().audioBytes, 15360u);
}

} // namespace
