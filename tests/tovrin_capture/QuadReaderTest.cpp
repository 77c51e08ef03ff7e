/*
 * Tests the reader that composes four inputs into one picture, calling it directly without a
 * graph. The first fixture runs it on a simulated board, whose stamps tell which frame and channel
 * landed in each quarter; the second gives it four fake inputs whose counters can drift apart. A
 * test makes a reader, usually starts it, calls readNext for each frame and takes the samples out
 * of the fake owner, then hands the reader to finish. Quarters are ordered upper left, upper
 * right, lower left, lower right, following the order of the inputs.
 */
#include "FakeBoard.h"
#include "FakeOwner.h"
#include "SimMachine.h"

#include "capture/FDSourceReaderQuad.h"
#include "settings/FDSettings.h"

#include <fdsim/FrameStamp.h>
#include <multimedia/ComException.h>
#include <multimedia/MediaBufferMapping2D.h>
#include <wincompat/MFAsync.h>
#include <wincompat/MFGuids.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// A manual board whose inputs have these formats, on channels 0, 1, ... in order unless told.
std::string quadMachine(const std::vector<std::string>& formats, const std::vector<int>& channels = {})
{
    // Inputs beyond the end of channels fall back to their own index: five formats with channels
    // {4, 7} sit on 4, 7, 2, 3 and 4, so a partial list can repeat a channel.
    std::string inputs;
    for (std::size_t i = 0; i < formats.size(); ++i) {
        const int channel = i < channels.size() ? channels[i] : static_cast<int>(i);
        inputs += (i ? ", " : "") + std::string(R"({"channel": )") + std::to_string(channel) + R"(, "format": ")" +
                  formats[i] + R"("})";
    }
    // The frame numbers in the tests rest on these two values: a started reader stands half a ring
    // of 8 behind frame 100, so lastFrame is 96 and the first frame delivered is 97.
    return R"({"clock": "manual", "startFrame": 100, "boards": [{"boardId": 1, "ringDepth": 8, "inputs": [)" + inputs +
           "]}]}";
}

std::string fourOf(const std::string& format) { return quadMachine({format, format, format, format}); }

// The stamps of the four quarters of a composed picture, in input order.
std::array<std::optional<fdsim::FrameStamp>, 4> quarterStamps(const BYTE* picture, std::size_t pitch,
                                                              fdsim::StampLayout layout, UINT32 inputWidth,
                                                              UINT32 inputHeight)
{
    const std::size_t row = std::size_t{fdsim::stamp::bytesPerPixel(layout)} * inputWidth;
    // Right quarters start one input row in, lower quarters inputHeight pitches down. For 720 x
    // 576 in UYVY with a pitch of 2880 the offsets are 0, 1440, 1658880 and 1660320.
    const std::size_t offsets[4] = {0, row, inputHeight * pitch, inputHeight * pitch + row};
    std::array<std::optional<fdsim::FrameStamp>, 4> stamps;
    for (std::size_t i = 0; i < 4; ++i)
        stamps[i] = fdsim::readFrameStamp(layout, picture + offsets[i], pitch, inputWidth, inputHeight);
    return stamps;
}

// A buffer that cannot be fetched or mapped gives four empty stamps, which expectQuarters then
// reports as missing. The stamps are returned by value, so they stay valid after the mapping ends.
std::array<std::optional<fdsim::FrameStamp>, 4> sampleStamps(IMFSample* sample, fdsim::StampLayout layout,
                                                             UINT32 inputWidth, UINT32 inputHeight)
{
    ComPtr<IMFMediaBuffer> buffer;
    if (FAILED(sample->GetBufferByIndex(0, &buffer)))
        return {};
    MediaBufferMapping2D map(buffer.Get(), MF2DBuffer_LockFlags_Read);
    if (!map)
        return {};
    return quarterStamps(map.buffer(), static_cast<std::size_t>(std::abs(map.pitch())), layout, inputWidth,
                         inputHeight);
}

// All four quarters must carry the same frame number, so a picture mixed from two board frames
// fails. The channels are compared in input order, not sorted.
void expectQuarters(const std::array<std::optional<fdsim::FrameStamp>, 4>& stamps, UINT64 frame,
                    const std::array<std::uint8_t, 4>& channels)
{
    for (std::size_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(stamps[i]) << "quarter " << i + 1 << " carries no stamp";
        EXPECT_EQ(stamps[i]->frame, frame) << "quarter " << i + 1;
        EXPECT_EQ(stamps[i]->channel, channels[i]) << "quarter " << i + 1;
    }
}

// Holds the simulator, the owner that collects samples and failures, and the settings that the
// reader is given by address; a reader is local to a test and must not outlive them. Tests may
// call load several times, so state left in owner or sim by one round is visible to the next
// unless it is drained or cleared.
class QuadSimReaderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { MFStartup(MF_VERSION); }

    void load(const std::string& json)
    {
        ASSERT_EQ(sim.load(json), "");
        // The descriptor is filled in by hand and has to name the board id used in the JSON. As
        // load resets it to 1, a test that wants another id sets it afterwards.
        board.boardId = 1;
        board.kind = FD_KIND_OBJECT;
        board.type = FD_TYPE_BOARD;
        settings.loaded = true;
    }
    FDSourceReader::Ptr makeReader() { return FDSourceReaderQuad::create(nullptr, &owner, board, &settings); }

    SimMachine sim;
    FDObjectInfo board{};
    FDSettings settings;
    FakeOwner owner;
};

TEST_F(QuadSimReaderTest, ABoardWithoutFourInputsOfOneSizeYieldsNoReader)
{
    // A count of four is not enough: the second row has four inputs but only three of the first
    // one's size, and the third has four equal inputs that do not match the first.
    const std::vector<std::vector<std::string>> boards = {
        {"576i50", "576i50", "576i50"},
        {"576i50", "576i50", "576i50", "1080i50"},
        {"1080i50", "576i50", "576i50", "576i50", "576i50"}, // the first input sets the size
    };
    for (const auto& formats : boards) {
        load(quadMachine(formats));
        try {
            makeReader();
            ADD_FAILURE() << formats.size() << " inputs: no exception";
        } catch (const ComException& e) {
            // This is the error that the quad node reports as a missing device, so both the code
            // and the text matter to it.
            EXPECT_EQ(e.hr(), E_POINTER);
            EXPECT_EQ(e.text(), QStringLiteral("Null pointer"));
        }
    }
    load(fourOf("576i50"));
    // The machine itself would do for a quad; only the id is wrong, as it has no board 2.
    board.boardId = 2;
    EXPECT_THROW(makeReader(), ComException);
}

TEST_F(QuadSimReaderTest, AnInputOfAnotherSizeIsPassedOverAndTheNextFourAreComposed)
{
    // The 1080i50 input on channel 7 is skipped, leaving channels 4, 6, 5 and 3. They are
    // deliberately out of numerical order, so the check below tells input order from channel
    // order.
    load(quadMachine({"576i50", "1080i50", "576i50", "576i50", "576i50"}, {4, 7, 6, 5, 3}));
    owner.setVideoSubtype(MFVideoFormat_UYVY);
    auto reader = makeReader();
    EXPECT_EQ(reader->width(), 1440u);
    EXPECT_EQ(reader->height(), 1152u);
    ASSERT_EQ(reader->start(), S_OK);
    ASSERT_EQ(reader->readNext(), S_OK);
    auto samples = owner.video->takeSamples();
    ASSERT_EQ(samples.size(), 1u);
    expectQuarters(sampleStamps(samples[0].Get(), fdsim::StampLayout::UYVY, 720, 576), 97, {4, 6, 5, 3});
    finish(reader);
}

TEST_F(QuadSimReaderTest, EachPackedLayoutPutsEachInputInItsQuarter)
{
    struct Case {
        GUID subtype;
        fdsim::StampLayout layout;
    };
    // The byte width of a quarter depends on the layout: the right-hand inputs start 720 x 2 =
    // 1440 bytes into a row for UYVY and YUY2, but 720 x 4 = 2880 bytes for RGB32.
    for (const Case& c : {Case{MFVideoFormat_UYVY, fdsim::StampLayout::UYVY},
                          Case{MFVideoFormat_YUY2, fdsim::StampLayout::YUY2},
                          Case{MFVideoFormat_RGB32, fdsim::StampLayout::RGB32}}) {
        load(fourOf("576i50"));
        owner.setVideoSubtype(c.subtype);
        auto reader = makeReader();
        ASSERT_EQ(reader->start(), S_OK);
        ASSERT_EQ(reader->readNext(), S_OK);
        auto samples = owner.video->takeSamples();
        ASSERT_EQ(samples.size(), 1u);
        expectQuarters(sampleStamps(samples[0].Get(), c.layout, 720, 576), 97, {0, 1, 2, 3});
        // The owner is shared by all rounds, so the sound delivered with this picture is taken out
        // before the next reader is made.
        owner.audio->takeSamples();
        finish(reader);
    }
}

TEST_F(QuadSimReaderTest, TheFourthInputStartsAtItsHeightTimesThePitchPlusOneInputRow)
{
    load(fourOf("576i50"));
    auto reader = makeReader();
    // A pitch with padding: the quarters are placed by the destination's pitch, not its width.
    const LONG pitch = 1440 * 2 + 64;
    std::vector<BYTE> picture(static_cast<std::size_t>(pitch) * 1152, 0);
    UINT64 frame = 100;
    // A packed read works on a reader that was not started. The frame number is passed by address,
    // so the check after the call shows that the frame asked for is the one that was read.
    ASSERT_EQ(reader->readPacked(&frame, picture.data(), static_cast<DWORD>(picture.size()), pitch, FD_PIXEL_UYVY, 0),
              S_OK);
    EXPECT_EQ(frame, 100u);
    // With the padded pitch of 2944 the fourth quarter starts at 576 x 2944 + 1440 = 1697184; an
    // offset computed from the unpadded row of 2880 bytes would miss it.
    const BYTE* fourth = picture.data() + 576 * pitch + 1440;
    auto stamp = fdsim::readFrameStamp(fdsim::StampLayout::UYVY, fourth, pitch, 720, 576);
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->channel, 3);
    EXPECT_EQ(stamp->frame, 100u);
    // Nothing is written into the padding of the rows.
    for (std::size_t y = 0; y < 1152; ++y)
        ASSERT_EQ(picture[y * pitch + 1440 * 2], 0) << "row " << y;
    finish(reader);
}

TEST_F(QuadSimReaderTest, ABufferTooSmallForTheComposedPictureIsRefusedBeforeAnyRead)
{
    load(fourOf("576i50"));
    auto reader = makeReader();
    const LONG pitch = 1440 * 2;
    // Here 2880 x 1151 + 2880 = 3317760 bytes. Since this pitch has no padding, that equals pitch
    // times height; with padding, the last row's padding would not be required.
    const DWORD exact = static_cast<DWORD>(pitch) * 1151 + 1440 * 2; // the last row needs only its pixels
    std::vector<BYTE> picture(exact);
    struct Case {
        DWORD capacity;
        LONG pitch;
        HRESULT expected;
    };
    // In turn: one byte short, a pitch of 2878 that cannot hold a 2880-byte row, a pitch of zero,
    // and the exact fit. The refused cases must leave the inputs unread, the accepted one reads
    // each of the four once.
    for (const Case& c : {Case{exact - 1, pitch, MF_E_BUFFERTOOSMALL}, Case{exact, pitch - 2, MF_E_BUFFERTOOSMALL},
                          Case{exact, 0, MF_E_BUFFERTOOSMALL}, Case{exact, pitch, S_OK}}) {
        // The simulator's count keeps growing from case to case, so only the difference counts.
        const UINT64 before = sim.calls("IFDVideoRead.read", -1, -1);
        UINT64 frame = 100;
        EXPECT_EQ(reader->readPacked(&frame, picture.data(), c.capacity, c.pitch, FD_PIXEL_YUY2, 0), c.expected)
            << c.capacity << " bytes, pitch " << c.pitch;
        EXPECT_EQ(sim.calls("IFDVideoRead.read", -1, -1) - before, SUCCEEDED(c.expected) ? 4u : 0u);
    }
    finish(reader);
}

TEST_F(QuadSimReaderTest, APoolSampleMadeForNV12IsRefusedForAPackedReadNotOverrun)
{
    load(fourOf("576i50"));
    owner.setVideoSubtype(MFVideoFormat_NV12);
    // Has to be set before the reader is made. At 0.5 the picture comes from the board's own NV12
    // read rather than from packed reads and a conversion.
    settings.DefQuality = 0.5f;
    auto reader = makeReader();
    ASSERT_EQ(reader->start(), S_OK);
    ASSERT_EQ(reader->readNext(), S_OK); // the pool's first sample is made for NV12
    owner.video->takeSamples();
    owner.audio->takeSamples();
    // The pool keeps its samples across the change of subtype. NV12 takes 1440 x 1152 x 3 / 2 =
    // 2488320 bytes, while a YUY2 picture needs 3317760, so the old sample is too small.
    owner.setVideoSubtype(MFVideoFormat_YUY2);
    const UINT64 before = sim.calls("IFDVideoRead.read", -1, -1);
    HRESULT hr = S_OK;
    for (int i = 0; i < 4 && hr == S_OK; ++i) // until the NV12-sized sample comes round again
        hr = reader->readNext();
    EXPECT_EQ(hr, MF_E_BUFFERTOOSMALL);
    const UINT64 reads = sim.calls("IFDVideoRead.read", -1, -1) - before;
    // Pictures before the refusal cost four reads each and the refused one none; any remainder
    // would mean that the size was checked only after some quarters had been written.
    EXPECT_EQ(reads % 4, 0u) << "a composed picture was read in part";
    finish(reader);
}

TEST_F(QuadSimReaderTest, NV12DirectlyAndThroughConversionGiveTheBoardsQuadPicture)
{
    owner.setVideoSubtype(MFVideoFormat_NV12);
    for (const float quality : {0.5f, 1.0f}) { // direct; an interlaced input through YUY2
        load(fourOf("576i50"));
        auto reader = makeReader();
        reader->setQuality(quality);
        ASSERT_EQ(reader->start(), S_OK);
        ASSERT_EQ(reader->readNext(), S_OK);
        auto samples = owner.video->takeSamples();
        ASSERT_EQ(samples.size(), 1u);
        expectQuarters(sampleStamps(samples[0].Get(), fdsim::StampLayout::NV12, 720, 576), 97, {0, 1, 2, 3});
        // The direct path fetches the whole quad picture in one call, not one per input. The count
        // is compared without a baseline, so it relies on load starting the machine with fresh
        // counters.
        EXPECT_EQ(sim.calls("IFDCaptureNV12.read", -1, -1), quality < 0.51f ? 1u : 0u) << quality;
        owner.audio->takeSamples();
        finish(reader);
    }
}

TEST_F(QuadSimReaderTest, TheSoundIsTheFirstInputs)
{
    // The first input is on channel 2, so sound taken from channel 0 or from the lowest channel
    // would show up as a wrong stamp.
    load(quadMachine({"576i50", "576i50", "576i50", "576i50"}, {2, 0, 1, 3}));
    auto reader = makeReader();
    ASSERT_EQ(reader->start(), S_OK);
    ASSERT_EQ(reader->readNext(), S_OK);
    auto audio = owner.audio->takeSamples();
    ASSERT_EQ(audio.size(), 1u);
    ComPtr<IMFMediaBuffer> buffer;
    audio[0]->GetBufferByIndex(0, &buffer);
    BYTE* data = nullptr;
    DWORD length = 0;
    ASSERT_EQ(buffer->Lock(&data, nullptr, &length), S_OK);
    // Two channels of 4-byte floats make 8 bytes per sample frame, hence length / 8. The stamp is
    // read before Unlock, as the pointer is valid only while the buffer is locked.
    auto stamp = fdsim::readAudioStamp(reinterpret_cast<const float*>(data), 2, length / 8);
    buffer->Unlock();
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->frame, 97u);
    // The input's channel is in the bits above the lowest four of the audio stamp's channel value.
    EXPECT_EQ(stamp->channel >> 4, 2);
    finish(reader);
}

TEST_F(QuadSimReaderTest, OneInputsReadFailingOnceOrAlwaysFailsTheFrameUntilTheNextWakeUp)
{
    for (const UINT32 count : {1u, 0u}) { // once; always
        load(fourOf("576i50"));
        auto reader = makeReader();
        ASSERT_EQ(reader->start(), S_OK);
        // The third input fails, so two quarters may already be in place when the read is given
        // up; no part of that picture may reach the owner.
        ASSERT_EQ(sim->AddFault("IFDVideoRead.read", E_UNEXPECTED, 1, count, 1, 2), S_OK);
        EXPECT_EQ(reader->readNext(), E_UNEXPECTED);
        // The failed frame is not counted as delivered: lastFrame stays at 96, so that 97 is tried
        // again instead of being skipped.
        EXPECT_EQ(reader->lastFrame(), 96u);
        EXPECT_TRUE(reader->wakeUpPending());
        EXPECT_TRUE(owner.video->takeSamples().empty());
        // Nothing reads again before the wake-up.
        const UINT64 reads = sim.calls("IFDVideoRead.read", -1, -1);
        EXPECT_EQ(reader->readNext(), E_FAIL);
        EXPECT_EQ(sim.calls("IFDVideoRead.read", -1, -1), reads);
        // The count is taken before the board advances; taken afterwards, it could already include
        // the wake-up and the wait would then look for one more.
        const int wakeUps = owner.audio->processCount(); // only a wake-up asks the sound again
        ASSERT_EQ(sim->Advance(1, 1), S_OK);
        ASSERT_TRUE(owner.audio->waitForProcessCalls(wakeUps + 1));
        // The board is now at 101 and its ring of 8 holds 94 to 101, so frame 97 can still be read
        // and is the one delivered once the fault has passed.
        EXPECT_EQ(reader->readNext(), count == 1 ? S_OK : E_UNEXPECTED);
        if (count == 1) {
            auto samples = owner.video->takeSamples();
            ASSERT_EQ(samples.size(), 1u);
            expectQuarters(sampleStamps(samples[0].Get(), fdsim::StampLayout::YUY2, 720, 576), 97, {0, 1, 2, 3});
        }
        owner.video->takeSamples();
        owner.audio->takeSamples();
        finish(reader);
        sim->ClearFaults();
    }
}

// The third input gives no read interface when the reader is made: asked again at the start, it
// runs when the fault was once; when it stays, the start fails naming that input, and so does a
// failing read of that input.
TEST_F(QuadSimReaderTest, TheInputThatFailsIsNamedAndOneMissingOnceIsAskedAgainAtStart)
{
    for (const UINT32 count : {1u, 0u}) { // once; always
        SCOPED_TRACE(count);
        load(fourOf("576i50"));
        // The fault is in place before the reader is made, yet making it succeeds: a missing read
        // interface is only reported if start cannot get it either.
        ASSERT_EQ(sim->AddFault("IFDCaptureVideo.queryInterface", E_NOINTERFACE, 1, count, 1, 2), S_OK);
        auto reader = makeReader();
        if (count == 1) {
            ASSERT_EQ(reader->start(), S_OK);
            // This second fault is put on index 3, so the message must name Input 4; the third
            // input, which recovered at start, must not be blamed.
            ASSERT_EQ(sim->AddFault("IFDVideoRead.read", E_UNEXPECTED, 1, 1, 1, 3), S_OK);
            EXPECT_EQ(reader->readNext(), E_UNEXPECTED);
        } else {
            EXPECT_EQ(reader->start(), E_NOINTERFACE);
        }
        const auto failures = owner.takeFailures();
        // Exactly one failure per round: when the interface is obtained at start, the earlier miss
        // is not reported at all.
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].second.toStdString(),
                  count == 1 ? "FD Sim 1 / Input 4: Reading video frame 97 failed: 0x8000ffff"
                             : "FD Sim 1 / Input 3: Starting the capture: asking the input for IFDVideoRead failed: "
                               "0x80004002");
        owner.video->takeSamples();
        owner.audio->takeSamples();
        finish(reader);
        sim->ClearFaults();
    }
}

TEST_F(QuadSimReaderTest, AnInputLosingItsSignalKeepsTheFramesComing)
{
    load(fourOf("576i50"));
    auto reader = makeReader();
    ASSERT_EQ(reader->start(), S_OK);
    // Loss of signal on one input is not a read error: its quarter is still read and composed with
    // the other three, and readNext succeeds.
    ASSERT_EQ(sim->SetSignal(1, 1, FALSE, FALSE), S_OK);
    ASSERT_EQ(reader->readNext(), S_OK);
    auto samples = owner.video->takeSamples();
    ASSERT_EQ(samples.size(), 1u);
    // A black quarter still carries its stamp.
    expectQuarters(sampleStamps(samples[0].Get(), fdsim::StampLayout::YUY2, 720, 576), 97, {0, 1, 2, 3});
    finish(reader);
}

TEST_F(QuadSimReaderTest, TheBoardRemovedWhileTheReaderRunsFailsWithoutHarm)
{
    load(fourOf("576i50"));
    auto reader = makeReader();
    ASSERT_EQ(reader->start(), S_OK);
    ASSERT_EQ(reader->readNext(), S_OK);
    // Replaces the machine by one without boards while the reader still holds its interfaces. The
    // next read reports the disconnection and lastFrame stays at 97, the last picture delivered.
    ASSERT_EQ(sim.load(R"({"clock": "manual", "boards": []})"), "");
    EXPECT_EQ(reader->readNext(), FDSIM_E_DISCONNECTED);
    EXPECT_EQ(reader->lastFrame(), 97u);
    finish(reader);
}

// Four fake inputs, whose counters the test sets one by one.
class QuadFakeReaderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { MFStartup(MF_VERSION); }

    // Gives each quarter its own fake of 720 x 576 at 25 frames a second, standing at frame 1000
    // until setLatest moves it.
    QuadFakeReaderTest()
    {
        settings.loaded = true;
        for (auto& input : inputs) {
            input = wincompat::Make<FakeBoard>();
            input->video = {720, 576, 25.0, 0.0, 0.02};
            input->audio.frameRate = 25.0;
        }
    }
    // Bypasses FDSourceReaderQuad::create and its search for matching inputs: the four captures
    // are handed over directly, and their order decides which quarter each one fills.
    FDSourceReader::Ptr makeReader()
    {
        std::vector<ComPtr<IFDCaptureVideo>> captures;
        for (auto& input : inputs)
            captures.emplace_back(static_cast<IFDCaptureVideo*>(input.Get()));
        return MakeAggregated<FDSourceReaderQuad>(nullptr, &owner, captures, inputs[0].Get(), 1, &settings);
    }
    void setLatest(std::size_t input, UINT64 latest)
    {
        std::lock_guard lock(inputs[input]->mutex);
        // The device time moves along with the counter, three periods for 1000 to 1003, so the
        // pair stays consistent. It must be computed before latest is overwritten, and the lock
        // keeps a reader from seeing one changed without the other.
        inputs[input]->deviceTime += static_cast<INT64>(latest - inputs[input]->latest) * inputs[input]->period();
        inputs[input]->latest = latest;
    }
    // The frame numbers the fake inputs wrote at the start of each quarter of a delivered sample.
    std::array<UINT64, 4> quarterFrames(IMFSample* sample)
    {
        ComPtr<IMFMediaBuffer> buffer;
        sample->GetBufferByIndex(0, &buffer);
        MediaBufferMapping2D map(buffer.Get(), MF2DBuffer_LockFlags_Read);
        const std::size_t pitch = static_cast<std::size_t>(std::abs(map.pitch()));
        // 1440 is 720 pixels of two bytes, so these offsets fit only the packed 4:2:2 formats.
        const std::size_t offsets[4] = {0, 1440, 576 * pitch, 576 * pitch + 1440};
        std::array<UINT64, 4> frames{};
        for (std::size_t i = 0; i < 4; ++i)
            std::memcpy(&frames[i], map.buffer() + offsets[i], sizeof(UINT64));
        return frames;
    }

    std::array<ComPtr<FakeBoard>, 4> inputs;
    FDSettings settings;
    FakeOwner owner;
};

TEST_F(QuadFakeReaderTest, TheCountersAreTheSmallestOfTheFourAndAFailingInputIsLeftOut)
{
    setLatest(0, 1003);
    setLatest(1, 1001);
    setLatest(2, 1004);
    setLatest(3, 1002);
    // The smallest ring belongs to the input that is furthest ahead, which shows that ring and
    // latest frame are each minimised on their own, while the time must come from the input with
    // the smallest latest frame.
    inputs[2]->ring = 6;
    auto reader = makeReader();
    UINT32 ring = 0;
    UINT64 latest = 0;
    INT64 time = 0;
    ASSERT_EQ(reader->readCounters(&ring, &latest, &time), S_OK);
    EXPECT_EQ(ring, 6u);
    EXPECT_EQ(latest, 1001u);
    EXPECT_EQ(time, inputs[1]->deviceTime);

    // Without the slowest input, 1003, 1004 and 1002 remain, so the result moves up to 1002 and
    // the call still succeeds.
    inputs[1]->counterResult = E_UNEXPECTED;
    ASSERT_EQ(reader->readCounters(&ring, &latest, &time), S_OK);
    EXPECT_EQ(latest, 1002u);

    for (auto& input : inputs)
        input->counterResult = E_UNEXPECTED;
    // With no input left to answer, the call fails; giving the first input a code of its own shows
    // that its error is the one returned.
    inputs[0]->counterResult = E_ACCESSDENIED;
    EXPECT_EQ(reader->readCounters(&ring, &latest, &time), E_ACCESSDENIED);
    finish(reader);
}

TEST_F(QuadFakeReaderTest, EveryCounterQueryFailingDeliversNothingAndWaits)
{
    auto reader = makeReader();
    ASSERT_EQ(reader->start(), S_OK);
    // The counters fail only after start, which has already placed the reader at 1000 - 4 = 996;
    // that position must survive the failure.
    for (auto& input : inputs)
        input->counterResult = E_UNEXPECTED;
    EXPECT_EQ(reader->readNext(), E_UNEXPECTED);
    EXPECT_EQ(reader->lastFrame(), 996u);
    EXPECT_TRUE(owner.video->takeSamples().empty());
    for (auto& input : inputs)
        EXPECT_EQ(input->packedReads, 0);
    finish(reader);
}

TEST_F(QuadFakeReaderTest, AStalledInputHoldsThePictureBackUntilItHasTheFrame)
{
    auto reader = makeReader();
    ASSERT_EQ(reader->start(), S_OK); // half a ring behind frame 1000
    std::vector<ComPtr<IMFSample>> samples;
    // Reads until readNext returns something other than S_OK and hands that code back. The number
    // of samples so far gives the frame expected next, 997 + samples.size(), so a skipped,
    // repeated or mixed frame fails.
    auto deliverAll = [&] {
        HRESULT hr = S_OK;
        while ((hr = reader->readNext()) == S_OK) {
            auto more = owner.video->takeSamples(); // back to the pool of four once read here
            for (auto& s : more)
                EXPECT_EQ(quarterFrames(s.Get()), (std::array<UINT64, 4>{997 + samples.size(), 997 + samples.size(),
                                                                         997 + samples.size(), 997 + samples.size()}));
            // Only the count is kept: null entries stand in for the samples, since holding real
            // ones would drain the pool.
            samples.insert(samples.end(), more.size(), nullptr);
            owner.audio->takeSamples();
        }
        return hr;
    };
    setLatest(2, 1000);
    for (std::size_t i : {0u, 1u, 3u})
        setLatest(i, 1003);
    EXPECT_EQ(deliverAll(), E_FAIL);
    EXPECT_EQ(samples.size(), 4u); // 997 .. 1000
    EXPECT_EQ(reader->lastFrame(), 1000u);
    EXPECT_TRUE(reader->wakeUpPending());
    // Once the third input catches up, 1001 to 1003 follow without a jump, making seven frames in
    // all.
    setLatest(2, 1003);
    EXPECT_EQ(deliverAll(), E_FAIL);
    EXPECT_EQ(samples.size(), 7u);
    finish(reader);
}

TEST_F(QuadFakeReaderTest, TheCatchUpRuleFollowsTheSlowestInput)
{
    auto reader = makeReader();
    ASSERT_EQ(reader->start(), S_OK);
    for (std::size_t i : {0u, 1u, 2u})
        setLatest(i, 1032);
    setLatest(3, 1030); // the frame wanted, 997, has left the slowest input's ring too
    ASSERT_EQ(reader->readNext(), S_OK);
    auto samples = owner.video->takeSamples();
    ASSERT_EQ(samples.size(), 1u);
    // The slowest input is at 1030 and its ring holds 1023 to 1030, so the reader jumps to 1030 -
    // 4 = 1026. Reckoned from the fastest input it would be 1028.
    EXPECT_EQ(quarterFrames(samples[0].Get()), (std::array<UINT64, 4>{1026, 1026, 1026, 1026}));
    finish(reader);
}

TEST_F(QuadFakeReaderTest, EachQuarterIsGivenOnlyTheBytesFromItsStartToTheEnd)
{
    auto reader = makeReader();
    const LONG pitch = 1440 * 2;
    const DWORD capacity = static_cast<DWORD>(pitch) * 1152;
    std::vector<BYTE> picture(capacity);
    UINT64 frame = 1000;
    ASSERT_EQ(reader->readPacked(&frame, picture.data(), capacity, pitch, FD_PIXEL_YUY2, 0), S_OK);
    const DWORD offsets[4] = {0, 1440, 576 * 2880, 576 * 2880 + 1440};
    for (std::size_t i = 0; i < 4; ++i) {
        // Each input may write only to the end of the whole buffer: the fourth gets 3317760 -
        // 1660320 = 1657440 bytes. Given the full capacity, it could run past the end.
        EXPECT_EQ(inputs[i]->lastCapacity, capacity - offsets[i]) << "input " << i + 1;
        // The pitch is the whole picture's, so that each input steps over its neighbour's half of
        // the row.
        EXPECT_EQ(inputs[i]->lastPitch, static_cast<UINT32>(pitch)) << "input " << i + 1;
    }
    finish(reader);
}

} // namespace
