// The playout sink's cycle on a manual board clock, step by step: the tests call the steps the
// sink's queue would run, with the presentation clock stopped unless a case starts it.
#include "PlayoutBoard.h"
#include "WaitFor.h"

#include "playout/FDSinkAudioStream.h"
#include "playout/FDSinkVideoStream.h"

#include <multimedia/ComException.h>
#include <multimedia/HnsTime.h>
#include <wincompat/MFGuids.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>

namespace {

constexpr LONGLONG kPeriod = 400000; // 1080i50: 25 frames a second

class SinkCycleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { MFStartup(MF_VERSION); }
    void SetUp() override { ASSERT_TRUE(board.load(playoutMachine("manual", "1080i50"))); }
    void TearDown() override
    {
        if (sink)
            sink->Shutdown();
    }

    // Prepares, allocates and completes the next frame, as a dispatch with nothing to write does.
    void completeNext()
    {
        ASSERT_EQ(sink->ProcessFrame(), S_OK);
        ASSERT_EQ(sink->AllocateFrame(), S_OK);
        ASSERT_EQ(sink->CompleteFrame(), S_OK);
    }

    PlayoutBoard board;
    ComPtr<FDSinkMF> sink;
};

TEST_F(SinkCycleTest, KeepsAtMostEightFramesAheadThenWaitsForTheBoardsFrameEvent)
{
    sink = board.makeSink(true, true);
    EXPECT_TRUE(sink->hasFrameEvent());
    // Completed frames 1001 .. 1007 while the board stays on 1000: the next one would be the
    // eighth ahead.
    for (UINT64 frame = 1001; frame <= 1007; ++frame) {
        completeNext();
        EXPECT_EQ(sink->currentFrame(), frame);
    }
    EXPECT_EQ(sink->ProcessFrame(), E_FAIL);
    EXPECT_FALSE(sink->hasPendingWorkItem());
    EXPECT_EQ(sink->ProcessOutput(), S_OK);
    EXPECT_TRUE(sink->hasPendingWorkItem()) << "the cycle waits for the board";
    EXPECT_EQ(sink->ProcessOutput(), S_OK); // still the one wait

    ASSERT_EQ(board.advance(), S_OK);
    EXPECT_TRUE(waitFor([&] { return !sink->hasPendingWorkItem(); })) << "the frame event did not wake the cycle";
    ASSERT_EQ(sink->ProcessFrame(), S_OK);
    EXPECT_EQ(sink->currentFrame(), 1008u);

    const auto records = board.records();
    ASSERT_EQ(records.size(), 7u);
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].frameNumber, 1001 + i);
        EXPECT_FALSE(records[i].late);
    }
}

TEST_F(SinkCycleTest, ACounterJumpIsLoggedAndPreparationGoesOnAtTheBoardsNextFrame)
{
    sink = board.makeSink(true, true);
    completeNext(); // 1001
    PlayoutLog log;
    ASSERT_EQ(board.sim->JumpCounter(1, 3), S_OK); // the board is on 1003
    ASSERT_EQ(sink->ProcessFrame(), S_OK);
    EXPECT_EQ(sink->currentFrame(), 1004u);
    EXPECT_EQ(log.count("Multimedia.Tovrin.FDSink", QStringLiteral("FD frame number diff = 3")), 1)
        << log.lines("Multimedia.Tovrin.FDSink").join('\n').toStdString();
    ASSERT_EQ(sink->ProcessFrame(), S_OK); // the same frame again: no jump
    EXPECT_EQ(log.lines("Multimedia.Tovrin.FDSink").filter(QStringLiteral("diff")).size(), 1);
}

TEST_F(SinkCycleTest, ACounterThatJumpsOnEveryFrameIsLoggedAtMostOnceASecond)
{
    sink = board.makeSink(true, true);
    completeNext(); // 1001
    PlayoutLog log;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(board.sim->JumpCounter(1, 3), S_OK);
        ASSERT_EQ(sink->ProcessFrame(), S_OK);
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    const auto lines = log.lines("Multimedia.Tovrin.FDSink").filter(QStringLiteral("FD frame number diff = "));
    EXPECT_GE(lines.size(), 1) << "the first jump at once";
    EXPECT_LE(lines.size(), 1 + seconds.count()) << lines.join('\n').toStdString();
}

// The first frame of a sink, and the first after a start, follow no frame of their run: the
// board's counter did not jump, however far it is from the frame prepared last.
TEST_F(SinkCycleTest, NoCounterJumpIsLoggedForTheFirstFrameOfAStart)
{
    sink = board.makeSink(true, false);
    PlayoutLog log;
    completeNext(); // 1001, the first frame: 1001 from 0
    ASSERT_EQ(board.advance(20), S_OK);
    // The start is posted; the clock is not running, so the queue leaves it to the step, which
    // maps it and prepares 1021, 20 on from 1001.
    ASSERT_EQ(sink->ProcessStart(HnsTime::QPCTime(), 0), S_OK);
    ASSERT_EQ(sink->ProcessFrame(), S_OK);
    EXPECT_EQ(sink->currentFrame(), 1021u);
    EXPECT_TRUE(log.lines("Multimedia.Tovrin.FDSink").filter(QStringLiteral("diff")).isEmpty())
        << log.lines("Multimedia.Tovrin.FDSink").join('\n').toStdString();

    ASSERT_EQ(board.sim->JumpCounter(1, 3), S_OK); // while it runs: 1024 follows 1021
    ASSERT_EQ(sink->ProcessFrame(), S_OK);
    EXPECT_EQ(sink->currentFrame(), 1024u);
    EXPECT_EQ(log.count("Multimedia.Tovrin.FDSink", QStringLiteral("FD frame number diff = 3")), 1)
        << log.lines("Multimedia.Tovrin.FDSink").join('\n').toStdString();
}

TEST_F(SinkCycleTest, EachBoardFrameIsOneFrameClockEntry)
{
    sink = board.makeSink(true, false);
    ASSERT_EQ(sink->ProcessFrame(), S_OK);
    ASSERT_EQ(sink->ProcessFrame(), S_OK);
    EXPECT_EQ(sink->frameClockSize(), 1u);
    ASSERT_EQ(board.advance(), S_OK);
    ASSERT_EQ(sink->ProcessFrame(), S_OK);
    EXPECT_EQ(sink->frameClockSize(), 2u);
}

TEST_F(SinkCycleTest, TheAspectSetsTheWideFlagOfEachFrame)
{
    sink = board.makeSink(true, false);
    struct Case {
        UINT32 width, height;
        bool wide;
    };
    const Case cases[] = {{16, 9, true}, {4, 3, false}, {5, 4, false}, {14, 9, true}};
    for (const Case& c : cases) {
        sink->setAspect(c.width, c.height);
        completeNext();
    }
    const auto records = board.records();
    ASSERT_EQ(records.size(), std::size(cases));
    for (std::size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(records[i].wide != 0, cases[i].wide) << cases[i].width << ":" << cases[i].height;
}

TEST_F(SinkCycleTest, TheFrameRateIsNominalUntilTenBoardFramesThenMeasured)
{
    sink = board.makeSink(true, false);
    INT64 num = 0, den = 0;
    EXPECT_EQ(sink->GetAverageFrameRate(&num, &den), E_FAIL) << "the clock is not running";
    EXPECT_EQ(sink->GetAverageFrameRate(nullptr, &den), E_INVALIDARG);
    LONGLONG next = 0;
    EXPECT_EQ(sink->GetNextFrameTime(&next), E_FAIL);

    ASSERT_EQ(sink->OnClockStart(HnsTime::QPCTime(), 0), S_OK);
    for (std::size_t pairs = 1; pairs <= 10; ++pairs) {
        if (pairs > 1) {
            ASSERT_EQ(board.advance(), S_OK);
        }
        ASSERT_TRUE(waitFor([&] { return sink->frameClockSize() == pairs; })) << pairs;
        ASSERT_EQ(sink->GetAverageFrameRate(&num, &den), S_OK);
        if (pairs < 10) { // the output's own rate
            EXPECT_EQ(num, 250'000'000) << pairs;
            EXPECT_EQ(den, 10'000'000) << pairs;
        } else { // nine frames over nine periods of the board's clock
            EXPECT_EQ(num, 90'000'000);
            EXPECT_EQ(den, 9 * kPeriod);
        }
    }
    // The next frame is one nominal period after the sink's own clock, which the cycle moves on.
    LONGLONG clock = 0;
    MFTIME system = 0;
    ASSERT_EQ(sink->GetCorrelatedTime(0, &clock, &system), S_OK);
    ASSERT_EQ(sink->GetNextFrameTime(&next), S_OK);
    EXPECT_EQ(next, clock + kPeriod);
    ASSERT_EQ(board.advance(), S_OK);
    LONGLONG later = 0;
    ASSERT_TRUE(waitFor([&] { return SUCCEEDED(sink->GetNextFrameTime(&later)) && later > next; }))
        << "the next frame time stays " << next << " while the board goes on";
}

// The start maps the board's clock so that output begins seven frame periods after the clock's
// start, on a frame of the board's grid. The step after it is made to fail, so the start's own
// pair stays what the clock reports.
TEST_F(SinkCycleTest, OutputStartsSevenPeriodsAfterTheClocksStart)
{
    struct Case {
        const char* what;
        LONGLONG offset;
        LONGLONG presentation;
    };
    const Case cases[] = {{"from 0", 0, 0},
                          {"from 5 s", HnsTime::seconds(5), HnsTime::seconds(5)},
                          {"from the current position, no clock", PRESENTATION_CURRENT_POSITION, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sink = board.makeSink(true, true);
        // The start's read goes through, the step's fails.
        ASSERT_EQ(board.sim->AddFault("IFDVideoOut.counters", E_FAIL, 2, 1, 1, 0), S_OK);
        const LONGLONG start = HnsTime::QPCTime();
        ASSERT_EQ(sink->OnClockStart(start, c.offset), S_OK);
        ASSERT_TRUE(waitFor([&] { return sink->hasPendingWorkItem(); })) << "the failed step waits for the board";
        LONGLONG clock = -1;
        MFTIME system = 0;
        ASSERT_EQ(sink->GetCorrelatedTime(0, &clock, &system), S_OK);
        EXPECT_EQ(clock, c.presentation);
        // Seven periods on, to the nearest frame of the board's grid.
        EXPECT_LE(std::llabs(system - (start + 7 * kPeriod)), kPeriod / 2);

        ASSERT_EQ(sink->OnClockStop(HnsTime::QPCTime()), S_OK);
        ASSERT_EQ(sink->GetCorrelatedTime(0, &clock, &system), S_OK);
        EXPECT_EQ(clock, 0) << "stopped";
        ASSERT_EQ(sink->Shutdown(), S_OK);
        EXPECT_FALSE(sink->hasPendingWorkItem()) << "the shutdown cancels the wait";
        board.sim->ClearFaults();
        sink.Reset();
    }
}

TEST_F(SinkCycleTest, ASinkWithOnlyAudioRunsItsCycleAndCountsTheSoundOfEachFrame)
{
    ASSERT_TRUE(board.load(playoutMachine("manual", "1080i59.94")));
    sink = board.makeSink(false, true);
    EXPECT_EQ(sink->videoStream(), nullptr);
    DWORD streams = 0;
    ASSERT_EQ(sink->GetStreamSinkCount(&streams), S_OK);
    EXPECT_EQ(streams, 1u);
    // 48 kHz at 29.97 frames a second; a frame prepared twice keeps its count.
    for (UINT32 expected : {1602u, 1601u, 1602u, 1601u, 1602u}) {
        ASSERT_EQ(sink->ProcessFrame(), S_OK);
        EXPECT_EQ(sink->audioStream()->desiredAudioSamples(), expected);
        ASSERT_EQ(sink->ProcessFrame(), S_OK);
        EXPECT_EQ(sink->audioStream()->desiredAudioSamples(), expected) << "prepared again";
        ASSERT_EQ(sink->AllocateFrame(), S_OK);
        ASSERT_EQ(sink->CompleteFrame(), S_OK);
    }
    EXPECT_EQ(board.records().size(), 5u);
}

TEST_F(SinkCycleTest, ABoardWithoutAFrameEventIsWaitedForOnAOneFrameTimer)
{
    ASSERT_TRUE(board.load(playoutMachine("manual", "1080i50", R"("frameEvent": false)")));
    sink = board.makeSink(true, true);
    EXPECT_FALSE(sink->hasFrameEvent());
    ASSERT_EQ(board.sim->AddFault("IFDVideoOut.counters", E_FAIL, 1, 0, 1, 0), S_OK);
    EXPECT_EQ(sink->ProcessFrame(), E_FAIL);
    EXPECT_EQ(sink->ProcessOutput(), S_OK);
    EXPECT_TRUE(sink->hasPendingWorkItem());
    EXPECT_TRUE(waitFor([&] { return !sink->hasPendingWorkItem(); })) << "the timer did not run";
}

TEST_F(SinkCycleTest, ABoardThatCannotTellItsFrameIsWaitedForAndLoggedOnceASecond)
{
    sink = board.makeSink(true, true);
    ASSERT_EQ(board.sim->AddFault("IFDVideoOut.counters", E_ACCESSDENIED, 1, 0, 1, 0), S_OK);
    PlayoutLog log;
    const QString line = QStringLiteral("Reading the output's frame counters failed: 0x80070005");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sink->ProcessOutput(), S_OK);
        EXPECT_TRUE(sink->hasPendingWorkItem()) << "the cycle waits for the board's next frame";
    }
    EXPECT_EQ(log.count("Multimedia.Tovrin.FDSink", line), 1) << log.lines("Multimedia.Tovrin.FDSink").join('\n').toStdString();
}

TEST_F(SinkCycleTest, AFormatOrEventNameTheBoardCannotTellFailsTheConstruction)
{
    for (const char* operation : {"IFDVideoOut.videoFormat", "IFDVideoOut.audioFormat", "IFDBoard.frameEventName"}) {
        SCOPED_TRACE(operation);
        const HRESULT failure = static_cast<HRESULT>(0x80070015); // not ready
        ASSERT_EQ(board.sim->AddFault(operation, failure, 1, 0, -1, -1), S_OK);
        try {
            board.makeSink(true, true);
            ADD_FAILURE() << "no exception";
        } catch (const ComException& e) {
            EXPECT_EQ(e.hr(), failure);
            EXPECT_EQ(e.text(), QStringLiteral("Error"));
        }
        board.sim->ClearFaults();
    }
}

// A counter that goes back further than the board holds frames ahead: the cycle goes on from the
// board's frame at once instead of waiting, with the cap reached, for the counter to come back.
TEST_F(SinkCycleTest, ACounterThatGoesBackFarIsRebasedAndTheOutputGoesOn)
{
    sink = board.makeSink(true, false);
    for (int i = 0; i < 5; ++i)
        completeNext(); // 1001 .. 1005
    PlayoutLog log;
    ASSERT_EQ(board.sim->JumpCounter(1, -900), S_OK); // the board is on 100
    ASSERT_EQ(sink->ProcessFrame(), S_OK);
    EXPECT_EQ(sink->currentFrame(), 101u);
    EXPECT_EQ(log.count("Multimedia.Tovrin.FDSink", QStringLiteral("FD frame counter went back from 1005 to 100: going on at 101")), 1)
        << log.lines("Multimedia.Tovrin.FDSink").join('\n').toStdString();
    ASSERT_EQ(sink->AllocateFrame(), S_OK);
    ASSERT_EQ(sink->CompleteFrame(), S_OK);
    ASSERT_EQ(sink->ProcessFrame(), S_OK);
    EXPECT_EQ(sink->currentFrame(), 102u) << "and on from there";

    // A step back within the board's reach waits until the counter passes the frames queued.
    ASSERT_EQ(board.sim->JumpCounter(1, -3), S_OK); // on 97, 101 completed
    ASSERT_EQ(sink->AllocateFrame(), S_OK);
    ASSERT_EQ(sink->CompleteFrame(), S_OK); // 102
    EXPECT_EQ(sink->ProcessFrame(), S_OK);
    EXPECT_EQ(sink->currentFrame(), 103u);
}

// The clock's start runs on the sink's queue; its counter read failing once is said and tried
// again at the board's next frame event, and output begins then.
TEST_F(SinkCycleTest, AStartWhoseCounterReadFailsIsSaidAndTriedAgainAtTheNextFrame)
{
    sink = board.makeSink(true, true);
    std::mutex mutex;
    QStringList heard;
    sink->setFailureHandler([&](const QString& text) {
        std::lock_guard lock(mutex);
        heard << text;
    });
    ASSERT_EQ(board.sim->AddFault("IFDVideoOut.counters", E_FAIL, 1, 1, 1, 0), S_OK);
    ASSERT_EQ(sink->OnClockStart(HnsTime::QPCTime(), 0), S_OK);
    ASSERT_TRUE(waitFor([&] { return sink->waitsForFrameEvent(); })) << "the failed start waits for the board";
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(heard, QStringList{QStringLiteral("Reading the output's frame counters failed: 0x80004005")});
    }
    EXPECT_EQ(sink->currentFrame(), 0u);
    ASSERT_EQ(board.advance(), S_OK);
    ASSERT_TRUE(waitFor([&] { return sink->currentFrame() == PlayoutBoard::startFrame + 2; }))
        << "prepared " << sink->currentFrame();
    LONGLONG clock = -1;
    MFTIME system = 0;
    ASSERT_EQ(sink->GetCorrelatedTime(0, &clock, &system), S_OK);
    EXPECT_LT(clock, 0) << "the frames before the presentation's start";
}

} // namespace
