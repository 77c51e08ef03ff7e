// Audio reads: the stamp and the channels the mask picks, exact per-frame sample counts, and
// rejected requests.
#include "SimFixture.h"

#include <fdsim/FrameStamp.h>

#include <cstring>

namespace fdsimtest {
namespace {

// Gives the tests one way to read a block in either sample format, so that the same checks apply
// to both.
class AudioReadTest : public SimFixture {
protected:
    // Reads frame `n` and returns its samples (interleaved pair) as floats, whatever the code.
    std::vector<float> read(IFDCaptureAudio* audio, UINT64 n, UINT32 code, UINT32 mask, HRESULT* hr = nullptr)
    {
        // Room for 4096 sample pairs, well above the 1920 that a 25 frames per second input
        // delivers at 48 kHz.
        std::vector<float> storage(4096 * 2);
        UINT32 length = 0;
        UINT64 frame = n;
        const HRESULT r = audio->ReadAudio(reinterpret_cast<BYTE*>(storage.data()),
                                           static_cast<UINT32>(storage.size() * sizeof(float)), &frame, &length, code,
                                           mask);
        // A caller that passes hr judges the result itself; otherwise anything but S_OK fails the
        // test. A failed read returns an empty vector either way.
        if (hr)
            *hr = r;
        else
            EXPECT_EQ(S_OK, r);
        if (FAILED(r))
            return {};
        if (code == FD_AUDIO_FLOAT) {
            // The length is in bytes: 1920 float pairs are 15360 bytes, which leaves 3840 values.
            storage.resize(length / sizeof(float));
            return storage;
        }
        // The same 1920 pairs take 7680 bytes in 16-bit samples, again 3840 values.
        std::vector<float> out(length / 2);
        const auto* pcm = reinterpret_cast<const std::int16_t*>(storage.data());
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = pcm[i] / 32768.0f;
        return out;
    }
};

TEST_F(AudioReadTest, StampAndMaskChannelsInFloatAndPcm)
{
    // The input sits on channel 2, not 0, so that its number shows in the stamp's channel byte,
    // and it has four audio channels so that masks up to 0xC are valid.
    load(R"({"clock": "manual", "boards": [{"boardId": 1, "inputs": [
        {"channel": 0, "format": "1080i50"},
        {"channel": 2, "format": "1080i50", "audioChannels": 4}]}]})");
    ComPtr<IFDCaptureAudio> audio = openInput<IFDCaptureAudio>(1, 2);
    FDAudioInputFormat af{};
    ASSERT_EQ(S_OK, openInput<IFDCaptureVideo>(1, 2)->GetAudioFormat(&af));
    EXPECT_EQ(48000u, af.sampleRate);
    EXPECT_EQ(4u, af.channels);
    // 1080i50 has 50 fields but 25 frames per second, hence the 48000 / 25 = 1920 samples per
    // block expected below.
    EXPECT_DOUBLE_EQ(25.0, af.frameRate);

    struct Case {
        UINT32 mask, first, second;
    };
    // The lower set bit becomes the first channel of the pair: 0xA has bits 1 and 3 set, so
    // channel 1 is left and channel 3 right.
    const Case cases[] = {{0x3, 0, 1}, {0x5, 0, 2}, {0xC, 2, 3}, {0xA, 1, 3}};
    // The clock starts at 1000, so the latest frame is now 1003 and the read of 1002 fetches an
    // older one from the ring.
    ASSERT_EQ(S_OK, control->Advance(1, 3));
    for (UINT32 code : {FD_AUDIO_FLOAT, FD_AUDIO_PCM16}) {
        for (const Case& c : cases) {
            SCOPED_TRACE("code " + std::to_string(code) + " mask " + std::to_string(c.mask));
            const std::vector<float> s = read(audio.Get(), 1002, code, c.mask);
            ASSERT_EQ(1920u * 2, s.size());
            const auto left = fdsim::readAudioStamp(s.data(), 2, 1920);
            // The samples are interleaved: starting one value later with the same stride of 2
            // reads the right channel.
            const auto right = fdsim::readAudioStamp(s.data() + 1, 2, 1920);
            ASSERT_TRUE(left && right);
            EXPECT_EQ(1002u, left->frame);
            EXPECT_EQ(1002u, right->frame);
            // The channel byte holds the input's channel and the audio channel.
            EXPECT_EQ((2u << 4) | c.first, left->channel);
            // With mask 0xA the two bytes are 0x21 and 0x23.
            EXPECT_EQ((2u << 4) | c.second, right->channel);
            // Each channel has its own tone.
            int differ = 0;
            // The comparison starts past the head of the block, where the stamp lies. Two tones
            // may meet at single samples, so more than 1000 of the 1720 pairs must differ, not all
            // of them.
            for (std::size_t i = 200; i < 1920; ++i)
                differ += s[2 * i] != s[2 * i + 1];
            EXPECT_GT(differ, 1000);
        }
    }
}

TEST_F(AudioReadTest, BlocksHoldTheExactSamplesOfEachFrame)
{
    struct Case {
        const char* format;
        UINT32 sampleRate;
        std::uint64_t frames;
        // The exact duration times the sample rate, rounded down. Five frames at 30000/1001 per
        // second hold 5 * 1001 / 30000 * 48000 = 8008 samples; 1001 frames at 44100 Hz come to
        // 1472941.47, so 1472941.
        std::uint64_t total; // samples in frames 0 .. frames - 1 of the stream
    };
    const Case cases[] = {
        {"1080i50", 48000, 10, 19200},
        {"1080i59.94", 48000, 5, 8008},
        {"720p59.94", 48000, 5, 4004},
        {"1080i59.94", 44100, 1001, 1472941},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " @ " + std::to_string(c.sampleRate));
        load(R"({"clock": "manual", "startFrame": 0, "boards": [{"boardId": 1, "ringDepth": 256, "inputs": [{"format": ")" +
             std::string(c.format) + R"(", "sampleRate": )" + std::to_string(c.sampleRate) + "}]}]}");
        ComPtr<IFDCaptureAudio> audio = openInput<IFDCaptureAudio>(1);
        std::uint64_t total = 0;
        std::uint32_t smallest = UINT32_MAX, largest = 0;
        for (std::uint64_t n = 0; n < c.frames; ++n) {
            // Frame 0 is there from the load on; each later frame needs one step of the clock
            // before it can be read.
            if (n > 0) {
                ASSERT_EQ(S_OK, control->Advance(1, 1));
            }
            const auto samples = static_cast<std::uint32_t>(read(audio.Get(), n, FD_AUDIO_PCM16, 0x3).size() / 2);
            UINT32 timing = 0;
            UINT64 latestFrame = 0;
            ASSERT_EQ(S_OK, audio->GetAudioTiming(&timing, nullptr, &latestFrame, nullptr));
            EXPECT_EQ(n, latestFrame);
            // The reported timing is the sample count of the latest frame, which is the one just
            // read.
            EXPECT_EQ(samples, timing);
            total += samples;
            smallest = std::min(smallest, samples);
            largest = std::max(largest, samples);
        }
        EXPECT_EQ(c.total, total);
        // At 1601.6 samples per frame the blocks must alternate between 1601 and 1602; one that
        // made up for a larger drift would widen the spread.
        EXPECT_LE(largest - smallest, 1u);
    }
}

TEST_F(AudioReadTest, BadRequestsFailAndWriteNothing)
{
    load(oneBoard("1080i50"));
    ComPtr<IFDCaptureAudio> audio = openInput<IFDCaptureAudio>(1);
    struct Case {
        const char* what;
        UINT64 frame;
        UINT32 capacity, code, mask;
        HRESULT result;
    };
    // 1920 pairs of 4-byte floats, 15360 bytes; the PCM block needs half of that.
    constexpr UINT32 kFull = 1920 * 2 * 4;
    // Each row breaks one condition and keeps the others valid. With the latest frame at 1000, a
    // ring of 8 holds 993 to 1000, so 992 and 1001 are the nearest frames outside it. The two size
    // rows fall short by one float and by one byte.
    const Case cases[] = {
        {"one channel", 1000, kFull, FD_AUDIO_FLOAT, 0x1, E_INVALIDARG},
        {"three channels", 1000, kFull, FD_AUDIO_FLOAT, 0x7, E_INVALIDARG},
        {"channel beyond the input's", 1000, kFull, FD_AUDIO_FLOAT, 0x6, E_INVALIDARG},
        {"unknown code", 1000, kFull, 1, 0x3, E_INVALIDARG},
        {"newer than latest", 1001, kFull, FD_AUDIO_FLOAT, 0x3, FDSIM_E_FRAME_NOT_IN_RING},
        {"just older than the ring of 8", 992, kFull, FD_AUDIO_FLOAT, 0x3, FDSIM_E_FRAME_NOT_IN_RING},
        {"float block too small", 1000, kFull - 4, FD_AUDIO_FLOAT, 0x3, FDSIM_E_BUFFER_TOO_SMALL},
        {"pcm block too small", 1000, kFull / 2 - 1, FD_AUDIO_PCM16, 0x3, FDSIM_E_BUFFER_TOO_SMALL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The 64 bytes beyond the largest capacity also show a write past the end of the block.
        std::vector<BYTE> buffer(kFull + 64, 0xEE);
        UINT64 frame = c.frame;
        UINT32 length = 12345;
        EXPECT_EQ(c.result, audio->ReadAudio(buffer.data(), c.capacity, &frame, &length, c.code, c.mask));
        EXPECT_EQ(12345u, length);
        EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](BYTE b) { return b == 0xEE; }));
    }
}

TEST_F(AudioReadTest, NoDataGivesSilenceWithTheStamp)
{
    load(oneBoard("1080p25"));
    // The clock is not advanced afterwards: the change already applies to a read of the current
    // frame.
    ASSERT_EQ(S_OK, control->SetSignal(1, 0, FALSE, FALSE));
    const std::vector<float> s = read(openInput<IFDCaptureAudio>(1).Get(), 1000, FD_AUDIO_FLOAT, 0x3);
    ASSERT_EQ(1920u * 2, s.size());
    EXPECT_EQ(1000u, fdsim::readAudioStamp(s.data(), 2, 1920).value().frame);
    // The stamp covers kAudioSamples samples in each of the two channels, hence the factor 2
    // before the silence begins.
    EXPECT_TRUE(std::all_of(s.begin() + 2 * fdsim::stamp::kAudioSamples, s.end(), [](float v) { return v == 0.0f; }));
}

} // namespace
} // namespace fdsimtest
