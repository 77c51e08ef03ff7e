#include "FakeBoard.h"
#include "FakeDevice.h"
#include "FakeOwner.h"

#include "capture/FDSourceReader.h"
#include "settings/FDSettings.h"

#include <multimedia/ComException.h>
#include <wincompat/MFAsync.h>
#include <wincompat/MFGuids.h>

#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <ostream>

#include <chrono>
#include <thread>

#include <cstring>
#include <memory>
#include <mutex>

// Accepts every success code, S_FALSE included. Tests that have to tell S_OK from S_FALSE compare
// the value itself.
#define EXPECT_OK(x) EXPECT_TRUE(SUCCEEDED(x))
#define ASSERT_OK(x) ASSERT_TRUE(SUCCEEDED(x))

namespace {

// Collects what the capture category logs.
class LogCapture {
public:
    // The object is published before the handler is installed, so the handler finds it from the
    // first message on. The destructor undoes this in reverse. There is one static slot, so only
    // one capture may live at a time.
    LogCapture()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("Multimedia.Tovrin.source.debug=true"));
        current() = this;
        previous_ = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(previous_);
        current() = nullptr;
        QLoggingCategory::setFilterRules(QString());
    }
    // Counts lines that contain the text, not occurrences within a line. The handler takes
    // messages of whatever category gets through, so callers should search for text specific
    // enough to tell them apart.
    int count(const QString& text)
    {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const QString& line : lines_)
            n += line.contains(text) ? 1 : 0;
        return n;
    }
    QStringList lines()
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    static LogCapture*& current()
    {
        static LogCapture* capture = nullptr;
        return capture;
    }
    // Static because Qt takes a plain function pointer, which is why the object is reached through
    // current(). Messages are kept here and not passed on to the previous handler.
    static void handler(QtMsgType, const QMessageLogContext&, const QString& text)
    {
        if (LogCapture* c = current()) {
            std::lock_guard lock(c->mutex_);
            c->lines_.append(text);
        }
    }
    // Guards lines_, since a message can be logged from another thread while the test is reading.
    std::mutex mutex_;
    QStringList lines_;
    QtMessageHandler previous_ = nullptr;
};

// Takes the first eight bytes of a sample as its frame number. This works only because the fake
// board writes the number there, for video and audio alike.
UINT64 frameOf(IMFSample* sample)
{
    ComPtr<IMFMediaBuffer> buffer;
    EXPECT_OK(sample->ConvertToContiguousBuffer(&buffer));
    BYTE* data = nullptr;
    DWORD max = 0, current = 0;
    EXPECT_OK(buffer->Lock(&data, &max, &current));
    UINT64 frame = 0;
    std::memcpy(&frame, data, sizeof frame);
    buffer->Unlock();
    return frame;
}

class ReaderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { MFStartup(MF_VERSION); }

    void SetUp() override { settings.loaded = true; }


    // The null outer makes a reader that stands alone. Readers with the same boardId share their
    // frame stamps, so a test that wants them separate must pass another id.
    FDSourceReader::Ptr makeReader(UINT32 boardId = 7)
    {
        return MakeAggregated<FDSourceReader>(nullptr, &owner, board.Get(), board.Get(), boardId, &settings);
    }

    // Frames of the samples delivered to the video manager since the last call.
    std::vector<UINT64> videoFrames()
    {
        std::vector<UINT64> frames;
        // Taking the samples empties the manager, and they are released when the loop ends. That
        // returns them to the pool, so calling this also frees room for further reads.
        for (auto& s : owner.video->takeSamples())
            frames.push_back(frameOf(s.Get()));
        return frames;
    }

    FDSettings settings;
    ComPtr<FakeBoard> board = wincompat::Make<FakeBoard>();
    FakeOwner owner;
};

// The start position is the latest frame minus half the ring: 1000 - 8 / 2 = 996. Before the
// start, lastFrame holds the largest UINT64 to mean that there is none.
TEST_F(ReaderTest, StartsHalfARingBehindAndASecondStartChangesNothing)
{
    auto reader = makeReader();
    EXPECT_FALSE(reader->running());
    EXPECT_EQ(reader->lastFrame(), ~UINT64{0});
    ASSERT_EQ(reader->start(), S_OK);
    EXPECT_TRUE(reader->running());
    EXPECT_EQ(reader->lastFrame(), 1000u - 4u);
    EXPECT_EQ(reader->baseTime(), board->deviceTime);

    board->advance(10);
    ASSERT_EQ(reader->start(), S_OK);
    // The board is now at 1010, so a start that ran again would give 1006 and a later base time.
    EXPECT_EQ(reader->lastFrame(), 996u);
    EXPECT_EQ(reader->baseTime(), 400'000'000);
    finish(reader);
}

TEST_F(ReaderTest, StartNearBoardStartClampsAtFrameZero)
{
    struct Case {
        UINT64 latest;
        UINT32 ring;
        UINT64 last;
    };
    // Half the ring is taken by integer division, and the result stops at zero instead of wrapping
    // round: 3 - 4 gives 0, 5 - 4 gives 1. A ring of 1 has a half of 0, so the reader starts at
    // the latest frame itself.
    for (const Case c : {Case{0, 8, 0}, Case{3, 8, 0}, Case{4, 8, 0}, Case{5, 8, 1}, Case{100, 8, 96}, Case{0, 0, 0},
                         Case{2, 1, 2}}) {
        board->latest = c.latest;
        board->ring = c.ring;
        auto reader = makeReader();
        ASSERT_EQ(reader->start(), S_OK);
        EXPECT_EQ(reader->lastFrame(), c.last) << "latest " << c.latest << " ring " << c.ring;
        finish(reader);
    }
}

TEST_F(ReaderTest, BoardStartingAtFrameZeroDeliversEachFrameInTurn)
{
    // With 2 as the latest frame the start clamps to 0. That frame counts as already read, so
    // delivery begins with 1 and the third read finds nothing new.
    board->latest = 2;
    auto reader = makeReader();
    ASSERT_EQ(reader->start(), S_OK);
    EXPECT_EQ(reader->readNext(), S_OK);
    EXPECT_EQ(reader->readNext(), S_OK);
    EXPECT_EQ(reader->readNext(), E_FAIL);
    EXPECT_EQ(videoFrames(), (std::vector<UINT64>{1, 2}));
    finish(reader);
}

// S_FALSE marks a reader that isn't running. It returns before touching the board's counter and
// leaves no wake-up behind.
TEST_F(ReaderTest, ReadNextBeforeStartIsFalseAndReadsNothing)
{
    auto reader = makeReader();
    EXPECT_EQ(reader->readNext(), S_FALSE);
    EXPECT_EQ(board->counterReads, 0);
    EXPECT_FALSE(reader->wakeUpPending());
}

TEST_F(ReaderTest, NoNewFrameArmsOneWakeUpThatTheFrameEventRuns)
{
    auto reader = makeReader();
    ASSERT_TRUE(reader->hasFrameEvent());
    ASSERT_EQ(reader->start(), S_OK);
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(reader->readNext(), S_OK);
    const auto held = owner.video->takeSamples(); // kept: a returning sample would ask again too
    ASSERT_EQ(held.size(), 4u);
    EXPECT_EQ(frameOf(held[0].Get()), 997u);
    EXPECT_EQ(frameOf(held[3].Get()), 1000u);
    // All four samples are still held, yet the result is E_FAIL and not an empty allocator: the
    // reader looks for a new frame before it asks for a sample.
    EXPECT_EQ(reader->readNext(), E_FAIL);
    // A waiting item holds a reference to the reader, so the count returned by AddRef shows
    // whether the second failed read queued another one.
    const ULONG once = reader->AddRef();
    reader->Release();
    EXPECT_EQ(reader->readNext(), E_FAIL);
    const ULONG twice = reader->AddRef();
    reader->Release();
    EXPECT_EQ(twice, once); // still one waiting item
    EXPECT_TRUE(reader->wakeUpPending());

    board->advance(1);
    ASSERT_TRUE(owner.video->waitForProcessCalls(1));
    ASSERT_TRUE(owner.audio->waitForProcessCalls(1));
    EXPECT_FALSE(reader->wakeUpPending());
    // Exactly one call, which would not be certain if the held samples had gone back to the pool
    // in the meantime.
    EXPECT_EQ(owner.video->processCount(), 1);
    finish(reader);
}

TEST_F(ReaderTest, WithoutAFrameEventTheOneFrameTimerWakesTheReader)
{
    board->eventNameEmpty = true; // the name opens no event: OpenEventW answers NULL
    board->ring = 1;              // the reader starts at the latest frame
    auto reader = makeReader();
    EXPECT_FALSE(reader->hasFrameEvent());
    ASSERT_EQ(reader->start(), S_OK);
    EXPECT_EQ(reader->readNext(), E_FAIL);
    EXPECT_TRUE(reader->wakeUpPending());
    // The board isn't advanced here, so only the timer can have caused these calls.
    ASSERT_TRUE(owner.video->waitForProcessCalls(1));
    ASSERT_TRUE(owner.audio->waitForProcessCalls(1));
    EXPECT_FALSE(reader->wakeUpPending());
    finish(reader);
}

TEST_F(ReaderTest, StopCancelsThePendingWakeUp)
{
    board->ring = 1;
    auto reader = makeReader();
    ASSERT_EQ(reader->start(), S_OK);
    const ULONG idle = reader->AddRef();
    reader->Release();
    // With a ring of 1 the reader starts at the latest frame, so the first read finds nothing and
    // arms the wake-up.
    ASSERT_EQ(reader->readNext(), E_FAIL);
    const ULONG armed = reader->AddRef();
    reader->Release();
    EXPECT_EQ(armed, idle + 2); // the waiting item and the timer beside it hold the reader
    reader->stop();
    EXPECT_FALSE(reader->wakeUpPending());
    const ULONG stopped = reader->AddRef();
    reader->Release();
    // Back at the idle count: stop has to drop both references, or the reader would stay alive
    // through its own wake-up.
    EXPECT_EQ(stopped, idle);
    EXPECT_EQ(reader->readNext(), S_FALSE);
}

// The new position follows the same rule as a start: 1020 - 4 = 1016, which passes over 1016 - 997
// = 19 frames. The next read goes on from there with 1017, so nothing is logged again.
TEST_F(ReaderTest, FallenOutOfTheRingJumpsToHalfARingBehindAndLogsOnce)
{
    LogCapture log;
    auto reader = makeReader();
    ASSERT_EQ(reader->start(), S_OK); // last 996
    board->advance(20);                // latest 1020: next 997 < 1012
    ASSERT_EQ(reader->readNext(), S_OK);
    EXPECT_EQ(videoFrames(), (std::vector<UINT64>{1016}));
    EXPECT_EQ(log.count("We are slowpoke! Skipping from 997 to 1016 (19 frames)"), 1);
    ASSERT_EQ(reader->readNext(), S_OK);
    EXPECT_EQ(videoFrames(), (std::vector<UINT64>{1017}));
    EXPECT_EQ(log.count("We are slowpoke!"), 1);
    // The frames jumped over are the gap of the branch: counted by the board, never samples.
    const FDSourceReader::Figures figures = reader->figures();
    EXPECT_EQ(figures.catchUpJumps, 1u);
    EXPECT_EQ(figures.gaps, 19u);
    EXPECT_EQ(figures.delivered, 2u);
    // Only frames passed over because of the quality setting count as skipped. A jump to catch up
    // counts as a gap.
    EXPECT_EQ(figures.skipped, 0u);
    finish(reader);
}

// The oldest frame kept is latest - ring + 1. At 1004 that is 997, which can still be read. At
// 1006 it is 999, so 998 is gone and the reader moves to 1006 - 4 = 1002.
TEST_F(ReaderTest, TheOldestKeptFrameIsReadAndOneOlderIsCaughtUp)
{
    auto reader = makeReader();
    ASSERT_EQ(reader->start(), S_OK); // last 996, next 997
    board->advance(4);                 // latest 1004: 997 is the oldest frame kept
    ASSERT_EQ(reader->readNext(), S_OK);
    EXPECT_EQ(videoFrames(), (std::vector<UINT64>{997}));
    board->advance(2); // latest 1006: 998 has just left the ring
    ASSERT_EQ(reader->readNext(), S_OK);
    EXPECT_EQ(videoFrames(), (std::vector<UINT64>{1002}));
    finish(reader);
}

TEST_F(ReaderTest, CounterGoingBackRestartsFromTheNewCounter)
{
    auto reader = makeReader();
    ASSERT_EQ(reader->start(), S_OK);
    ASSERT_EQ(reader->readNext(), S_OK);
    videoFrames();
    {
        // Set directly because the counter has to go back, and under the board's lock because
        // other threads may be using it.
        std::lock_guard lock(board->mutex);
        board->latest = 3; // the board restarted
    }
    ASSERT_EQ(reader->readNext(), S_OK);
    // The reader places itself as on a start: 3 - 4 clamps to 0, so frame 1 comes next. Without
    // this it would wait until the counter had passed 997 again.
    EXPECT_EQ(videoFrames(), (std::vector<UINT64>{1}));
    // The frames of the counter before the restart are not gaps of the new one.
    EXPECT_EQ(reader->figures().gaps, 0u);
    EXPECT_EQ(reader->figures().delivered, 2u);
    finish(reader);
}

// With a ring of 1 there is no slack: after five more frames 1002 is gone and the jump lands on
// the latest, 1006 - 0. With a ring of 0 there is a new frame by the counter but nothing to read.
TEST_F(ReaderTest, RingDepthOfZeroOrOneNeverCrashesAndDeliversWhatTheBoardKeeps)
{
    board->ring = 1;
    auto reader = makeReader();
    ASSERT_EQ(reader->start(), S_OK); // last = latest
    EXPECT_EQ(reader->readNext(), E_FAIL);
    board->advance(1);
    EXPECT_EQ(reader->readNext(), S_OK);
    EXPECT_EQ(videoFrames(), (std::vector<UINT64>{1001}));
    board->advance(5);
    EXPECT_EQ(reader->readNext(), S_OK); // caught up to the one frame kept
    EXPECT_EQ(videoFrames(), (std::vector<UINT64>{1006}));
    finish(reader);

    board->ring = 0;
    auto empty = makeReader();
    ASSERT_EQ(empty->start(), S_OK);
    board->advance(3);
    EXPECT_EQ(empty->readNext(), E_BOUNDS); // nothing is kept: the read fails, a wake-up waits
    EXPECT_TRUE(empty->wakeUpPending());
    finish(empty);
}

// The quality is compared with Quality4View and Quality4Full to choose one of the three skips.
// Below 600 lines it is first multiplied by SD2HDQulityRatio. One delivery then moves on by 1 plus
// the chosen skip.
struct SkipCase {
    float quality;
    UINT32 height;
    INT32 skip4Full, skip4View, skip4Preview;
    UINT64 advance; // frames between two delivered frames
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of SkipCase. Without
// it a failure would show the raw bytes of the case.
void PrintTo(const SkipCase& c, std::ostream* os) { *os << "quality " << c.quality << ", " << c.height << " lines, skips " << c.skip4Full << "/" << c.skip4View << "/" << c.skip4Preview; }

// ReaderTest already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class SkipRuleTest : public ReaderTest, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(SkipRuleTest, AdvancesByOnePlusTheChosenSkip)
{
    const SkipCase c = GetParam();
    settings.Quality4View = 0.101f;
    settings.Quality4Full = 0.511f;
    settings.SD2HDQulityRatio = 2.0f;
    settings.Skip4Full = c.skip4Full;
    settings.Skip4View = c.skip4View;
    settings.Skip4Preview = c.skip4Preview;
    board->video.height = c.height;
    auto reader = makeReader();
    reader->setQuality(c.quality);
    ASSERT_EQ(reader->start(), S_OK);
    // The largest skip, 3, takes the first read from 996 to 1000, the latest frame, so it succeeds
    // before the board moves.
    ASSERT_EQ(reader->readNext(), S_OK);
    board->advance(4); // enough frames for any skip, none out of the ring
    ASSERT_EQ(reader->readNext(), S_OK);
    const auto frames = videoFrames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1] - frames[0], c.advance);
    // Each delivery passes over advance - 1 frames; those between the two are the one gap.
    const FDSourceReader::Figures figures = reader->figures();
    // With a skip of 3 the two reads pass over 6 frames in total. Only the 3 between the two
    // deliveries are a gap, as nothing had been delivered before the first.
    EXPECT_EQ(figures.skipped, 2 * (c.advance - 1));
    EXPECT_EQ(figures.gaps, c.advance - 1);
    EXPECT_EQ(figures.catchUpJumps, 0u);
    finish(reader);
}

INSTANTIATE_TEST_SUITE_P(
    Qualities, SkipRuleTest,
    ::testing::Values(SkipCase{1.0f, 1080, 0, 1, 3, 1},    // full quality: Skip4Full
                      SkipCase{0.3f, 1080, 0, 1, 3, 2},    // below Quality4Full: Skip4View
                      SkipCase{0.3f, 576, 0, 1, 3, 1},     // SD doubles it to 0.6: Skip4Full
                      SkipCase{0.05f, 1080, 0, 1, 3, 4},   // below Quality4View: Skip4Preview
                      SkipCase{0.05f, 576, 0, 1, 3, 4},    // 0.1 on SD: still below 0.101
                      SkipCase{0.06f, 576, 0, 1, 3, 2},    // 0.12 on SD: Skip4View
                      SkipCase{0.511f, 1080, 0, 1, 3, 1},  // at the threshold: not below it
                      SkipCase{0.3f, 599, 0, 2, 3, 1},     // 599 lines is SD
                      SkipCase{0.3f, 600, 0, 2, 3, 3},     // 600 lines is HD
                      SkipCase{1.0f, 1080, -1, 1, 3, 1})); // a negative skip repeats nothing

// The reader goes through YUY2 only if the picture is interlaced, progressive output isn't forced
// and the quality is above 0.51. In the other cases it uses the board's own NV12 read.
struct Nv12Case {
    float quality;
    double fieldOffset2;
    bool forceProgressive;
    bool throughYuy2;
};

void PrintTo(const Nv12Case& c, std::ostream* os) { *os << "quality " << c.quality << ", field offset " << c.fieldOffset2 << (c.forceProgressive ? ", forced progressive" : ""); }

class Nv12PathTest : public ReaderTest, public ::testing::WithParamInterface<Nv12Case> {};

TEST_P(Nv12PathTest, ChoosesTheDirectReadOrThePackedReadAndConversion)
{
    const Nv12Case c = GetParam();
    board->video.fieldOffset2 = c.fieldOffset2;
    owner.progressive = c.forceProgressive;
    owner.setVideoSubtype(MFVideoFormat_NV12);
    auto reader = makeReader();
    reader->setQuality(c.quality);
    ASSERT_EQ(reader->start(), S_OK);
    ASSERT_EQ(reader->readNext(), S_OK);
    EXPECT_EQ(board->nv12Reads, c.throughYuy2 ? 0 : 1);
    EXPECT_EQ(board->packedReads, c.throughYuy2 ? 1 : 0);
    if (c.throughYuy2) {
        EXPECT_EQ(board->lastPixelCode, FD_PIXEL_YUY2);
    }
    auto samples = owner.video->takeSamples();
    ASSERT_EQ(samples.size(), 1u);
    ComPtr<IMFMediaBuffer> buffer;
    ASSERT_OK(samples[0]->ConvertToContiguousBuffer(&buffer));
    DWORD length = 0;
    buffer->GetCurrentLength(&length);
    // NV12 needs a full luma plane and a half-size chroma plane, 1920 * 1080 * 3 / 2 = 3110400
    // bytes. A longer buffer is accepted.
    EXPECT_GE(length, 1920u * 1080u * 3u / 2u); // both planes
    finish(reader);
}

INSTANTIATE_TEST_SUITE_P(Paths, Nv12PathTest,
                         ::testing::Values(Nv12Case{1.0f, 0.02, false, true},   // interlaced, high quality
                                           Nv12Case{0.51f, 0.02, false, false}, // quality at 0.51: direct
                                           Nv12Case{1.0f, 0.0, false, false},   // progressive input: direct
                                           Nv12Case{1.0f, 0.02, true, false})); // forced progressive: direct

// The default mask 3 stands for channels 0 and 1, and 2/5 gives 4 + 32 = 0x24. With eight channels
// the valid numbers are 0 to 7 and the two must differ. A refused pair is logged and leaves the
// earlier mask in force.
TEST_F(ReaderTest, ChannelMappingAcceptedAndRefused)
{
    LogCapture log;
    board->audio.channels = 8;
    auto reader = makeReader();
    EXPECT_EQ(reader->channelMask(), 3u);
    reader->setChannelMapping(2, 5);
    EXPECT_EQ(reader->channelMask(), 0x24u);
    struct Refused {
        UINT32 left, right;
    };
    for (const Refused r : {Refused{1, 1}, Refused{0, 8}, Refused{9, 1}, Refused{40, 0}}) {
        reader->setChannelMapping(r.left, r.right);
        EXPECT_EQ(reader->channelMask(), 0x24u);
        EXPECT_EQ(log.count(QStringLiteral("Invalid audio channel mapping: %1/%2").arg(r.left).arg(r.right)), 1);
    }
    ASSERT_EQ(reader->start(), S_OK);
    ASSERT_EQ(reader->readNext(), S_OK);
    // The mask is used by the audio read itself, so the board picks the channels.
    EXPECT_EQ(board->lastChannelMask, 0x24u);
    finish(reader);
}

TEST_F(ReaderTest, SampleTimesDurationsAndAttributes)
{
    board->ring = 8;
    auto reader = makeReader();
    ASSERT_EQ(reader->start(), S_OK);
    ASSERT_EQ(reader->readNext(), S_OK); // frame 997 while 1000 is latest
    auto video = owner.video->takeSamples();
    auto audio = owner.audio->takeSamples();
    ASSERT_EQ(video.size(), 1u);
    ASSERT_EQ(audio.size(), 1u);
    const LONGLONG period = 400000;
    LONGLONG time = 0, duration = 0;
    ASSERT_OK(video[0]->GetSampleTime(&time));
    ASSERT_OK(video[0]->GetSampleDuration(&duration));
    // Times are relative to the base time, which belongs to frame 1000. Frame 997 is three periods
    // older: (997 - 1000) * 400000 = -1200000, in units of 100 ns. Negative times are therefore
    // normal just after a start.
    EXPECT_EQ(time, -3 * period);
    EXPECT_EQ(duration, period);
    // The default of 9 makes a missing attribute fail, whether 0 or 1 is expected.
    EXPECT_EQ(MFGetAttributeUINT32(video[0].Get(), MFSampleExtension_Interlaced, 9), 1u);
    EXPECT_EQ(MFGetAttributeUINT32(video[0].Get(), MFSampleExtension_BottomFieldFirst, 9), 0u);
    EXPECT_EQ(MFGetAttributeUINT32(video[0].Get(), MFSampleExtension_SingleField, 9), 0u);
    EXPECT_EQ(MFGetAttributeUINT32(video[0].Get(), MFSampleExtension_CleanPoint, 9), 1u);
    UINT64 stamp = 0;
    EXPECT_OK(video[0]->GetUINT64(MFSampleExtension_DeviceTimestamp, &stamp));

    ASSERT_OK(audio[0]->GetSampleTime(&time));
    ASSERT_OK(audio[0]->GetSampleDuration(&duration));
    EXPECT_EQ(time, -3 * period);
    EXPECT_EQ(duration, period);
    EXPECT_EQ(frameOf(audio[0].Get()), 997u);
    DWORD length = 0;
    ComPtr<IMFMediaBuffer> buffer;
    audio[0]->ConvertToContiguousBuffer(&buffer);
    buffer->GetCurrentLength(&length);
    // One frame at 25 per second holds 48000 / 25 = 1920 samples, with two channels of four bytes
    // each.
    EXPECT_EQ(length, 1920u * 2u * 4u);
    finish(reader);
}

TEST_F(ReaderTest, BottomFieldFirstAndProgressiveAttributes)
{
    board->video.fieldOffset1 = 0.02;
    board->video.fieldOffset2 = 0.0;
    owner.progressive = true;
    auto reader = makeReader();
    EXPECT_FALSE(reader->isInterlaced());
    ASSERT_EQ(reader->start(), S_OK);
    ASSERT_EQ(reader->readNext(), S_OK);
    auto video = owner.video->takeSamples();
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(MFGetAttributeUINT32(video[0].Get(), MFSampleExtension_Interlaced, 9), 0u);
    // Forcing progressive clears the interlaced flag only. The field order still comes from the
    // offsets of the input.
    EXPECT_EQ(MFGetAttributeUINT32(video[0].Get(), MFSampleExtension_BottomFieldFirst, 9), 1u);
    finish(reader);
}

TEST_F(ReaderTest, TwoReadersOfOneBoardStampOneFrameAlike)
{
    // Each reader would work out a slightly different time for the same frame by itself, so equal
    // results show that the stamp is shared.
    board->counterJitter = 1; // every counter read reports a slightly later device time
    auto first = makeReader();
    auto second = makeReader();
    ASSERT_EQ(first->start(), S_OK);
    ASSERT_EQ(second->start(), S_OK);
    ASSERT_EQ(first->readNext(), S_OK);
    ASSERT_EQ(second->readNext(), S_OK);
    auto samples = owner.video->takeSamples();
    ASSERT_EQ(samples.size(), 2u);
    LONGLONG a = 0, b = 0;
    samples[0]->GetSampleTime(&a);
    samples[1]->GetSampleTime(&b);
    // The base times differ because of the jitter, so the sample times can be compared only after
    // adding each reader's own base.
    EXPECT_EQ(a + first->baseTime(), b + second->baseTime());

    // A reader of another board keeps its own stamp.
    auto other = makeReader(8);
    ASSERT_EQ(other->start(), S_OK);
    ASSERT_EQ(other->readNext(), S_OK);
    samples = owner.video->takeSamples();
    ASSERT_EQ(samples.size(), 1u);
    LONGLONG c = 0;
    samples[0]->GetSampleTime(&c);
    EXPECT_NE(c + other->baseTime(), a + first->baseTime());
    finish(first);
    finish(second);
    finish(other);
}

TEST_F(ReaderTest, ADestroyedReaderLeavesNoStampBehind)
{
    board->counterJitter = 1;
    LONGLONG firstTime = 0;
    {
        auto first = makeReader();
        ASSERT_EQ(first->start(), S_OK);
        ASSERT_EQ(first->readNext(), S_OK);
        auto samples = owner.video->takeSamples();
        samples[0]->GetSampleTime(&firstTime);
        firstTime += first->baseTime();
        finish(first);
    }
    auto second = makeReader();
    ASSERT_EQ(second->start(), S_OK);
    ASSERT_EQ(second->readNext(), S_OK);
    auto samples = owner.video->takeSamples();
    LONGLONG time = 0;
    samples[0]->GetSampleTime(&time);
    EXPECT_NE(time + second->baseTime(), firstTime);
    finish(second);
}

TEST_F(ReaderTest, HeldPoolSamplesStallVideoAndAReturnedOneResumesIt)
{
    auto reader = makeReader();
    ASSERT_EQ(reader->start(), S_OK);
    board->advance(20 - 8); // plenty of frames, not out of the ring
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(reader->readNext(), S_OK);
    auto held = owner.video->takeSamples();
    ASSERT_EQ(held.size(), 4u);
    const UINT64 last = reader->lastFrame();
    // A new frame has to be there for this check: without one the read would end in E_FAIL before
    // asking the pool. The failed attempt doesn't move the position, so the same frame is tried
    // again later.
    EXPECT_EQ(reader->readNext(), MF_E_SAMPLEALLOCATOR_EMPTY);
    EXPECT_EQ(reader->lastFrame(), last);

    // Read before the sample is released, because the callback may run at once or on another
    // thread and the call would be missed.
    const int before = owner.video->processCount();
    held.pop_back(); // back to the pool: its return callback asks the video stream again
    ASSERT_TRUE(owner.video->waitForProcessCalls(before + 1));
    EXPECT_EQ(reader->readNext(), S_OK);
    EXPECT_EQ(videoFrames(), (std::vector<UINT64>{last + 1}));
    finish(reader);
}

TEST_F(ReaderTest, FailedPackedReadLeavesLastAndTheFrameIsReadOnTheNextWakeUp)
{
    auto reader = makeReader();
    ASSERT_EQ(reader->start(), S_OK);
    // Only the next packed read fails, so the retry after the wake-up can succeed.
    board->packedFailures = 1;
    board->packedResult = E_UNEXPECTED;
    EXPECT_EQ(reader->readNext(), E_UNEXPECTED);
    EXPECT_EQ(reader->lastFrame(), 996u);
    EXPECT_TRUE(reader->wakeUpPending());
    EXPECT_TRUE(owner.audio->takeSamples().empty()); // no audio of a frame whose video failed

    board->advance(1);
    // Waits for audio, because a sample going back to the pool asks the video stream by itself,
    // and a video call would not prove that the wake-up ran.
    ASSERT_TRUE(owner.audio->waitForProcessCalls(1));
    EXPECT_FALSE(reader->wakeUpPending());
    EXPECT_EQ(reader->readNext(), S_OK);
    EXPECT_EQ(videoFrames(), (std::vector<UINT64>{997}));
    finish(reader);
}

TEST_F(ReaderTest, FailedAudioReadDoesNotSendTheFrameTwice)
{
    auto reader = makeReader();
    ASSERT_EQ(reader->start(), S_OK);
    board->audioFailures = 1;
    board->audioResult = E_UNEXPECTED;
    // Video is sent before audio is read, so the frame has already gone out when the audio fails.
    // The position moves on all the same, and the next read delivers 998 and not 997 again.
    EXPECT_EQ(reader->readNext(), E_UNEXPECTED);
    EXPECT_EQ(reader->readNext(), E_FAIL) << "read again only after the next frame event";
    board->advance(1);
    ASSERT_TRUE(owner.audio->waitForProcessCalls(1));
    EXPECT_EQ(reader->readNext(), S_OK);
    EXPECT_EQ(videoFrames(), (std::vector<UINT64>{997, 998}));
    finish(reader);
}

TEST_F(ReaderTest, MissingInterfacesGiveNullPointerAndNoDelivery)
{
    board->hasVideoRead = false;
    {
        auto reader = makeReader();
        EXPECT_EQ(reader->start(), E_NOINTERFACE);
        EXPECT_FALSE(reader->running());
    }
    board->hasVideoRead = true;
    board->hasNV12 = false;
    owner.setVideoSubtype(MFVideoFormat_NV12);
    board->video.fieldOffset2 = 0.0; // progressive: the NV12 read
    {
        auto reader = makeReader();
        ASSERT_EQ(reader->start(), S_OK);
        EXPECT_EQ(reader->readNext(), E_POINTER);
        EXPECT_EQ(reader->lastFrame(), 996u);
        finish(reader);
    }
    board->hasNV12 = true;
    board->hasAudio = false;
    owner.setVideoSubtype(MFVideoFormat_YUY2);
    {
        auto reader = makeReader();
        ASSERT_EQ(reader->start(), S_OK);
        EXPECT_EQ(reader->readNext(), E_POINTER);
        finish(reader);
    }
}

TEST_F(ReaderTest, OnlyTheStreamsWithAManagerAreRead)
{
    owner.withVideo = false;
    auto reader = makeReader();
    ASSERT_EQ(reader->start(), S_OK);
    ASSERT_EQ(reader->readNext(), S_OK);
    // A stream without a manager costs no board read, and its absence isn't an error.
    EXPECT_EQ(board->packedReads, 0);
    EXPECT_EQ(board->audioReads, 1);
    EXPECT_EQ(owner.audio->takeSamples().size(), 1u);
    finish(reader);
}

// A failing name query is an error of the board and ends construction. A name that merely opens no
// event is accepted, and the timer takes over.
TEST_F(ReaderTest, FrameEventNameFailureThrowsWithTheBoardsResult)
{
    board->eventNameResult = E_ACCESSDENIED;
    try {
        makeReader();
        FAIL() << "no exception";
    } catch (const ComException& e) {
        EXPECT_EQ(e.hr(), E_ACCESSDENIED);
        EXPECT_EQ(e.text(), QStringLiteral("Error"));
    }
}

TEST_F(ReaderTest, StartsFromTheSettingsDefaultQualityAndLogsAQualityChange)
{
    LogCapture log;
    // Set before the reader is made, so that the new reader already reports it.
    settings.DefQuality = 0.42f;
    auto reader = makeReader();
    EXPECT_FLOAT_EQ(reader->quality(), 0.42f);
    reader->setQuality(0.25f);
    EXPECT_FLOAT_EQ(reader->quality(), 0.25f);
    EXPECT_EQ(log.count("FDSource ----- Set Quality 0.25"), 1);
}

// The owner has no device manager here. Samples can be made before the reader is started, and the
// buffer already has its full length: 1920 * 1080 * 2 bytes for YUY2.
TEST_F(ReaderTest, VideoSamplesFallBackToMemoryBuffersWithoutADevice)
{
    auto reader = makeReader();
    ComPtr<IMFSample> sample;
    ASSERT_OK(reader->createVideoSample(&sample));
    ComPtr<IMFMediaBuffer> buffer;
    ASSERT_OK(sample->GetBufferByIndex(0, &buffer));
    ComPtr<IMF2DBuffer> buffer2D;
    EXPECT_OK(buffer.As(&buffer2D));
    DWORD length = 0;
    buffer->GetCurrentLength(&length);
    EXPECT_EQ(length, 1920u * 1080u * 2u);
}

TEST_F(ReaderTest, VideoSamplesTryATextureOnTheDeviceFirst)
{
    auto manager = wincompat::Make<FakeDeviceManager>();
    owner.deviceManager = manager;
    auto reader = makeReader();
    ComPtr<IMFSample> sample;
    ASSERT_OK(reader->createVideoSample(&sample));
    ASSERT_EQ(manager->device->textures, 1);
    const D3D11_TEXTURE2D_DESC& desc = manager->device->lastDesc;
    EXPECT_EQ(desc.Width, 1920u);
    EXPECT_EQ(desc.Height, 1080u);
    EXPECT_EQ(desc.MipLevels, 1u);
    EXPECT_EQ(desc.ArraySize, 1u);
    EXPECT_EQ(desc.Format, DXGI_FORMAT_YUY2);
    EXPECT_EQ(desc.SampleDesc.Count, 1u);
    EXPECT_EQ(desc.Usage, D3D11_USAGE_DEFAULT);
    EXPECT_EQ(desc.BindFlags, 0u);
    // Every device lock must be given back and the handle closed, also when the texture turns out
    // to be of no use.
    EXPECT_EQ(manager->unlocked, manager->locked);
    EXPECT_EQ(manager->closed, 1);
    // No surface buffer can be made of it here: the sample falls back to memory.
    ComPtr<IMFMediaBuffer> buffer;
    ASSERT_OK(sample->GetBufferByIndex(0, &buffer));
    ComPtr<IMF2DBuffer> buffer2D;
    EXPECT_OK(buffer.As(&buffer2D));
}

TEST_F(ReaderTest, PixelAndAudioCodes)
{
    struct Case {
        GUID subtype;
        UINT32 code;
    };
    for (const Case& c : {Case{MFVideoFormat_RGB32, 0}, Case{MFVideoFormat_RGB24, 1}, Case{MFVideoFormat_UYVY, 2},
                          Case{MFVideoFormat_YUY2, 3}, Case{MFVideoFormat_NV12, 3}, Case{MFVideoFormat_ARGB32, 0}}) {
        UINT32 code = 99;
        EXPECT_EQ(pixelCode(c.subtype, &code), S_OK);
        EXPECT_EQ(code, c.code);
    }
    EXPECT_EQ(pixelCode(MFVideoFormat_YUY2, nullptr), E_INVALIDARG);
    EXPECT_EQ(audioCode(MFAudioFormat_Float), 2u);
    EXPECT_EQ(audioCode(MFAudioFormat_PCM), 0u);
}

} // namespace
