// The playout through a running graph on the board's manual clock, with bad input from upstream
// and an output that fails: what goes to air, what is counted, what is logged and what the node
// and the graph say.
#include "PlayoutGraph.h"
#include "StatusTrail.h"
#include "WaitFor.h"

#include "playout/FDSinkAudioStream.h"
#include "playout/FDSinkVideoStream.h"

#include <multimedia/FrameGrabber.h>
#include <multimedia/HnsTime.h>
#include <multimedia/PatternSource.h>
#include <wincompat/MFGuids.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

constexpr const char* kSinkLog = "Multimedia.Tovrin.FDSink";
constexpr LONGLONG kPeriod = 400000; // 25 frames a second
constexpr UINT64 kFirst = PlayoutBoard::startFrame + 1;

// What the node and the graph say of a failure the sink logged as `line`: the output's name first.
std::string said(const QString& line) { return "Output 1: " + line.toStdString(); }

class GraphFaultTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { MFStartup(MF_VERSION); }
    void SetUp() override { ASSERT_TRUE(play.load()); }
    void TearDown() override { play.graph.reset(); }

    void start(bool video = true, bool audio = false)
    {
        play.build(video, audio);
        ASSERT_TRUE(play.run()) << play.graph->errorString().toStdString();
    }
    // The picture stamps of the frames that went to air, in order (-1: no picture); and checks
    // that every frame was completed once, in order.
    std::vector<long long> onAir() const
    {
        std::vector<long long> stamps;
        UINT64 last = 0;
        for (const FDSimOutputRecord& r : play.board.records()) {
            EXPECT_FALSE(r.again) << "frame " << r.frameNumber << " completed again or out of order";
            EXPECT_GT(r.frameNumber, last);
            last = r.frameNumber;
            stamps.push_back(r.videoStampValid ? static_cast<long long>(r.videoStamp) : -1);
        }
        return stamps;
    }
    // Runs the board on, a frame each time the sink waits for the board (or, with `whileIdle`,
    // also each time it waits for samples: the board then catches up with it), until `done`.
    bool runUntil(const std::function<bool()>& done, bool whileIdle = false)
    {
        return waitFor([&] {
            if (done())
                return true;
            if (play.sink() && (whileIdle ? play.sink()->hasPendingWorkItem() : play.sink()->waitsForFrameEvent()))
                play.advance();
            return false;
        });
    }
    // The pictures that went to air, each once (a repeat of the one before left out).
    std::vector<long long> pictures() const
    {
        std::vector<long long> out;
        for (long long stamp : onAir())
            if (stamp >= 0 && (out.empty() || out.back() != stamp))
                out.push_back(stamp);
        return out;
    }
    // Plays frames until the sink is as far ahead of the board as it goes and waits for the board's
    // next frame: what is sent now is all queued when the next frame is prepared. Gives that
    // frame's presentation time and length (it follows the one before without a gap).
    void blockAtTheBoard(LONGLONG* time, LONGLONG* duration)
    {
        playAhead(FDSinkMF::aheadLimit - 2);
        const UINT64 last = kFirst + FDSinkMF::aheadLimit - 2;
        LONGLONG lastTime = 0;
        ASSERT_TRUE(play.preparing(last, &lastTime, duration));
        ASSERT_EQ(play.video()->push(stampedPicture(last - PlayoutBoard::startFrame, lastTime, *duration).Get()), S_OK);
        if (play.audio()) {
            ASSERT_EQ(play.audio()->push(stampedSound(last - PlayoutBoard::startFrame, lastTime).Get()), S_OK);
        }
        ASSERT_TRUE(play.completed(last));
        ASSERT_TRUE(waitFor([&] { return play.sink()->waitsForFrameEvent(); }));
        *time = lastTime + *duration;
    }
    // Plays `count` frames from the first, stamped from `stamp`: the sink is then that many
    // frames ahead of the board.
    void playAhead(UINT64 count, UINT64 stamp = 1)
    {
        for (UINT64 i = 0; i < count; ++i)
            ASSERT_TRUE(play.play(kFirst + i, stamp + i)) << i;
    }

    UINT64 calls(const char* operation) const { return play.board.calls(operation); }

    PlayoutGraph play;
};

TEST_F(GraphFaultTest, PictureAndSoundGoOutFrameByFrame)
{
    start(true, true);
    for (UINT64 i = 0; i < 12; ++i)
        ASSERT_TRUE(play.play(kFirst + i, 500 + i)) << i;
    const auto records = play.board.records();
    ASSERT_EQ(records.size(), 12u);
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].frameNumber, kFirst + i);
        EXPECT_EQ(records[i].videoStamp, 500 + i);
        EXPECT_EQ(records[i].audioStamp, 500 + i);
        EXPECT_EQ(records[i].audioBytes, kFrameSound * 8);
        EXPECT_FALSE(records[i].late);
    }
    const OutputFrameStatistics video = play.videoStatistics();
    EXPECT_EQ(video.presented, 12u);
    EXPECT_EQ(video.dropped + video.late + video.repeated, 0u);
    const OutputFrameStatistics audio = play.audioStatistics();
    EXPECT_EQ(audio.audioSamplesWritten, 12u * kFrameSound);
    EXPECT_EQ(audio.audioSamplesPadded + audio.audioSamplesDiscarded + audio.soundWriteFailures, 0u);
    EXPECT_EQ(play.node->status(), MediaNode::Created);
    ASSERT_TRUE(play.halt());
}

// An upstream that times its samples from 0, as a session's sources do, on a board whose clock is
// not the wall clock: the samples are due at the start, each goes out once and in order.
TEST_F(GraphFaultTest, SamplesFromTimeZeroGoOutOnABoardWhoseClockIsNotTheWallClock)
{
    start();
    for (LONGLONG i = 0; i < 3; ++i)
        ASSERT_EQ(play.video()->push(stampedPicture(700 + i, i * kPeriod, kPeriod).Get()), S_OK);
    ASSERT_TRUE(runUntil([&] { return play.videoStatistics().presented == 3; }))
        << "presented " << play.videoStatistics().presented << ", frame " << play.sink()->currentFrame();
    EXPECT_EQ(pictures(), (std::vector<long long>{700, 701, 702}));
    EXPECT_EQ(play.videoStatistics().late, 0u);
    EXPECT_EQ(play.videoStatistics().dropped, 0u);
    ASSERT_TRUE(play.halt());
}

// The start ties the manual board's clock (far from the wall clock) to the system's by the frame
// the board is on; the board's first frame event, which comes when the wall clock has run on
// more than a frame, ties it anew. No frame is lost or mistimed at that tie: the frames keep
// following each other a period apart, and an upstream timed on that grid gets each of its
// samples into its own frame, sound with its picture.
TEST_F(GraphFaultTest, TheBoardsFirstFrameEventTiesItsClockWithoutLosingOrMistimingAFrame)
{
    start(true, true);
    const LONGLONG started = HnsTime::QPCTime();
    // The frames prepared ahead before the tie, and three after it: the board runs on by less than
    // the spacing at which its later frames go into the tie.
    constexpr UINT64 frames = FDSinkMF::aheadLimit + 2;
    LONGLONG first = 0;
    for (UINT64 i = 0; i < frames; ++i) {
        const UINT64 frame = kFirst + i;
        if (frame == play.boardFrame() + FDSinkMF::aheadLimit && i < FDSinkMF::aheadLimit) {
            // The board's first frame comes three frame periods of wall-clock time after the start.
            ASSERT_TRUE(waitFor([&] { return HnsTime::QPCTime() - started > 3 * kPeriod; }));
        }
        LONGLONG time = 0, duration = 0;
        ASSERT_TRUE(play.preparing(frame, &time, &duration)) << i;
        if (i == 0)
            first = time;
        EXPECT_EQ(time, first + static_cast<LONGLONG>(i) * kPeriod) << "frame " << frame;
        EXPECT_EQ(duration, kPeriod) << "frame " << frame;
        const LONGLONG grid = first + static_cast<LONGLONG>(i) * kPeriod;
        ASSERT_EQ(play.video()->push(stampedPicture(i + 1, grid, kPeriod).Get()), S_OK);
        ASSERT_EQ(play.audio()->push(stampedSound(i + 1, grid).Get()), S_OK);
        ASSERT_TRUE(play.completed(frame)) << i;
    }
    std::vector<long long> expected;
    for (UINT64 i = 0; i < frames; ++i)
        expected.push_back(static_cast<long long>(i + 1));
    EXPECT_EQ(onAir(), expected);
    for (const FDSimOutputRecord& r : play.board.records())
        EXPECT_EQ(r.audioStamp, r.videoStamp) << "frame " << r.frameNumber;
    const OutputFrameStatistics video = play.videoStatistics();
    EXPECT_EQ(video.presented, frames);
    EXPECT_EQ(video.dropped + video.late + video.repeated, 0u);
    const OutputFrameStatistics audio = play.audioStatistics();
    EXPECT_EQ(audio.audioSamplesDiscarded + audio.audioSamplesPadded, 0u);
    ASSERT_TRUE(play.halt());
}

TEST_F(GraphFaultTest, ABadSampleIsDroppedAndSaidAndTheNextFrameGoesOut)
{
    struct Case {
        const char* what;
        std::function<ComPtr<IMFSample>()> make;
        HRESULT result;
    };
    const Case cases[] = {
        {"no buffer",
         [] {
             ComPtr<IMFSample> sample;
             MFCreateSample(&sample);
             return sample;
         },
         E_UNEXPECTED},
        {"a buffer too short", [] { return makeSample(0, 0, 0, kPlayWidth * 2 * (kPlayHeight - 1)); },
         MF_E_BUFFERTOOSMALL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(play.load());
        start();
        PlayoutLog log;
        StatusTrail trail(play.node);
        ASSERT_TRUE(play.play(kFirst, 1));
        LONGLONG time = 0;
        ASSERT_TRUE(play.preparing(kFirst + 1, &time));
        ComPtr<IMFSample> bad = c.make();
        bad->SetSampleTime(time);
        ASSERT_EQ(play.video()->push(bad.Get()), S_OK);
        ASSERT_TRUE(play.completed(kFirst + 1));
        ASSERT_TRUE(play.play(kFirst + 2, 3)) << "the next frame goes out";
        EXPECT_EQ(onAir(), (std::vector<long long>{1, 1, 3})) << "the bad sample's frame shows the last picture";
        const OutputFrameStatistics stats = play.videoStatistics();
        EXPECT_EQ(stats.presented, 2u);
        EXPECT_EQ(stats.dropped, 1u);
        EXPECT_EQ(stats.repeated, 1u);
        const QString line = QStringLiteral("Writing the video frame failed: 0x%1")
                                 .arg(static_cast<quint32>(c.result), 8, 16, QLatin1Char('0'));
        EXPECT_EQ(log.count(kSinkLog, line), 1) << log.lines(kSinkLog).join('\n').toStdString();
        EXPECT_EQ(trail.steps(), (Trail{{MediaNode::Failed, said(line)}, {MediaNode::Created, ""}}))
            << "the bad sample's frame is said, the next frame clears it";
        ASSERT_TRUE(play.halt());
        play.graph.reset();
    }
}

// A frame size the output cannot show: the sink's branch is refused in words naming both ends'
// formats, and the healthy branch of the same graph runs on.
TEST_F(GraphFaultTest, AFrameSizeTheOutputCannotShowIsRefusedAndTheRestRuns)
{
    play.build(true, false, playoutVideoType(MFVideoFormat_YUY2, 1280, 720));
    play.source->setObjectName(QStringLiteral("camera"));
    play.node->setObjectName(QStringLiteral("program"));
    auto* pattern = new PatternSource(play.graph.get());
    auto* grabber = new FrameGrabber(play.graph.get());
    grabber->videoInput()->setSource(pattern->videoOutput());
    play.graph->addNode(pattern);
    play.graph->addNode(grabber);
    play.graph->setRunning(true);
    ASSERT_TRUE(waitFor([&] { return grabber->videoFrames() >= 5; })) << play.graph->errorString().toStdString();
    EXPECT_EQ(play.node->status(), MediaNode::Failed);
    EXPECT_EQ(play.node->error(), MediaNode::FormatRefusedError);
    EXPECT_EQ(play.node->errorString(), QStringLiteral("camera gives 1280x720 at 25, program takes 720x16 at 25"));
    EXPECT_EQ(play.graph->errorString(),
              QStringLiteral("program: camera gives 1280x720 at 25, program takes 720x16 at 25"));
    EXPECT_TRUE(play.graph->active());
    EXPECT_TRUE(play.board.records().empty());
}

TEST_F(GraphFaultTest, ASampleForAFrameAlreadyOnAirIsDroppedNeverAiredLate)
{
    start();
    ASSERT_TRUE(play.play(kFirst, 1));
    LONGLONG time = 0, duration = 0;
    ASSERT_TRUE(play.preparing(kFirst + 1, &time, &duration));
    ASSERT_EQ(play.video()->push(stampedPicture(9, time - 3 * duration, duration).Get()), S_OK);
    ASSERT_TRUE(play.play(kFirst + 1, 2));
    EXPECT_EQ(onAir(), (std::vector<long long>{1, 2}));
    const OutputFrameStatistics stats = play.videoStatistics();
    EXPECT_EQ(stats.presented, 2u);
    EXPECT_EQ(stats.late, 0u);
    EXPECT_EQ(stats.dropped, 1u);
    ASSERT_TRUE(play.halt());
}

TEST_F(GraphFaultTest, ATimeThatGoesBackCutsOffWhatWasQueuedAfterIt)
{
    start();
    LONGLONG time = 0, duration = 0;
    ASSERT_NO_FATAL_FAILURE(blockAtTheBoard(&time, &duration));
    // Two samples for later frames, then one from before them.
    ASSERT_EQ(play.video()->push(stampedPicture(20, time + 2 * duration, duration).Get()), S_OK);
    ASSERT_EQ(play.video()->push(stampedPicture(21, time + 3 * duration, duration).Get()), S_OK);
    ASSERT_EQ(play.video()->push(stampedPicture(22, time, duration).Get()), S_OK);
    ASSERT_TRUE(waitFor([&] { return play.videoStatistics().dropped == 2; })) << "the later two are cut off";
    play.advance();
    ASSERT_TRUE(play.completed(kFirst + 7));
    ASSERT_TRUE(play.play(kFirst + 8, 23));
    EXPECT_EQ(onAir(), (std::vector<long long>{1, 2, 3, 4, 5, 6, 7, 22, 23}));
    const OutputFrameStatistics stats = play.videoStatistics();
    EXPECT_EQ(stats.presented, 9u);
    EXPECT_EQ(stats.dropped, 2u);
    EXPECT_EQ(stats.late, 0u);
    ASSERT_TRUE(play.halt());
}

TEST_F(GraphFaultTest, ABurstOfAHundredSamplesKeepsTheNewestAndCountsTheRest)
{
    start(true, true);
    LONGLONG time = 0, duration = 0;
    ASSERT_NO_FATAL_FAILURE(blockAtTheBoard(&time, &duration));
    // A hundred frames' worth at once, picture and sound, the newest for the next frame.
    const int asked = play.video()->requests();
    for (LONGLONG i = 99; i >= 0; --i) {
        ASSERT_EQ(play.video()->push(stampedPicture(1000 - i, time - i * duration, duration).Get()), S_OK);
        ASSERT_EQ(play.audio()->push(stampedSound(1000 - i, time - i * duration).Get()), S_OK);
    }
    // What the queues cannot hold is pushed out as it comes.
    ASSERT_TRUE(waitFor([&] {
        return play.videoStatistics().dropped == 100 - BaseLiveSinkVideoStream::kQueueDepth &&
               play.audioStatistics().dropped == 100 - BaseLiveSinkAudioStream::kQueueDepth;
    })) << play.videoStatistics().dropped << ", " << play.audioStatistics().dropped;
    play.advance();
    ASSERT_TRUE(play.completed(kFirst + 7));
    ASSERT_TRUE(play.play(kFirst + 8, 1001));
    EXPECT_EQ(onAir(), (std::vector<long long>{1, 2, 3, 4, 5, 6, 7, 1000, 1001}));
    for (const FDSimOutputRecord& r : play.board.records()) {
        EXPECT_TRUE(r.audioStampValid) << "frame " << r.frameNumber;
        EXPECT_EQ(r.audioStamp, r.videoStamp) << "frame " << r.frameNumber << ": the sound of its picture";
        EXPECT_EQ(r.audioBytes, kFrameSound * 8) << "frame " << r.frameNumber;
    }
    const OutputFrameStatistics video = play.videoStatistics();
    EXPECT_EQ(video.presented, 9u);
    EXPECT_EQ(video.dropped, 99u);
    EXPECT_EQ(video.late + video.repeated, 0u);
    const OutputFrameStatistics audio = play.audioStatistics();
    EXPECT_EQ(audio.presented, 9u);
    EXPECT_EQ(audio.audioSamplesDiscarded, 99u * kFrameSound) << "the sound of each picture passed over, and no more";
    EXPECT_EQ(audio.audioSamplesPadded, 0u);
    EXPECT_EQ(audio.audioSamplesWritten, 9u * kFrameSound);
    // While what it holds has passed its window, one request stays out: the source is never held
    // back, and the asking ends with the burst.
    EXPECT_LE(play.video()->requests() - asked, 100 + static_cast<int>(BaseLiveSinkVideoStream::kQueueDepth));
    ASSERT_TRUE(play.halt());
}

TEST_F(GraphFaultTest, AfterTheEndOfTheStreamTheLastPictureStaysOnAir)
{
    start();
    ASSERT_TRUE(play.play(kFirst, 1));
    ASSERT_EQ(play.video()->end(), S_OK);
    // The board catches up with the frames prepared ahead: each frame then goes out at once.
    ASSERT_TRUE(runUntil([&] { return play.board.records().size() >= 11; }, true));
    const std::vector<long long> stamps = onAir();
    ASSERT_GE(stamps.size(), 11u);
    for (std::size_t i = 0; i < stamps.size(); ++i)
        EXPECT_EQ(stamps[i], 1) << "frame " << i;
    const OutputFrameStatistics stats = play.videoStatistics();
    EXPECT_EQ(stats.presented, 1u);
    EXPECT_EQ(stats.repeated, stamps.size() - 1);
    // A sample after the end plays again.
    const UINT64 next = play.sink()->lastCompletedFrame() + 1;
    ASSERT_TRUE(play.play(next, 2));
    EXPECT_EQ(onAir().back(), 2);
    EXPECT_EQ(play.node->status(), MediaNode::Created);
    ASSERT_TRUE(play.halt());
}

// Stopped with frames prepared ahead and started again, several times: each start's samples, timed
// from 0 again as an upstream times a new start, go out after the frames already on the board,
// none late or dropped.
TEST_F(GraphFaultTest, StoppedAndStartedAgainEachStartPlaysFromItsOwnBeginning)
{
    play.build(true, false);
    std::vector<long long> expected;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(play.run()) << play.graph->errorString().toStdString();
        for (LONGLONG i = 0; i < 3; ++i) {
            const long long stamp = 100 * round + i;
            ASSERT_EQ(play.video()->push(stampedPicture(static_cast<UINT64>(stamp), i * kPeriod, kPeriod).Get()), S_OK);
            expected.push_back(stamp);
        }
        ASSERT_TRUE(runUntil([&] { return play.videoStatistics().presented == expected.size(); }))
            << "presented " << play.videoStatistics().presented;
        ASSERT_TRUE(play.halt());
    }
    EXPECT_EQ(pictures(), expected);
    const OutputFrameStatistics stats = play.videoStatistics();
    EXPECT_EQ(stats.late, 0u);
    EXPECT_EQ(stats.dropped, 0u);
}

TEST_F(GraphFaultTest, AnOutputRemovedWhileItPlaysStopsTheSinkAndSaysSo)
{
    start(true, true);
    ASSERT_TRUE(play.play(kFirst, 1));
    PlayoutLog log;
    ASSERT_EQ(play.board.sim.load(R"({"clock": "manual", "boards": []})"), "");
    ASSERT_TRUE(waitFor([&] { return play.node->status() == MediaNode::Failed; }))
        << log.lines(kSinkLog).join('\n').toStdString();
    const QString line = QStringLiteral("Reading the output's frame counters failed: 0x80010108");
    EXPECT_EQ(play.node->errorString().toStdString(), said(line));
    EXPECT_EQ(log.count(kSinkLog, line), 1) << log.lines(kSinkLog).join('\n').toStdString();
    EXPECT_TRUE(play.halt());
    play.graph.reset(); // no hang, nothing left running
}

// Every operation of the output failing once: the frame it hit is lost or tried again, the next
// ones go out; the failure is logged and reported, and the next frame that goes out whole sets
// the node back to Created.
TEST_F(GraphFaultTest, AnOutputOperationFailingOnceCostsAtMostItsFrame)
{
    struct Case {
        const char* operation;
        const char* line;               // the sink's log line, or none
        std::vector<long long> pictures; // on air
        UINT64 videoDropped;
        UINT64 soundWriteFailures;
    };
    const Case cases[] = {
        {"IFDVideoOut.frameAllocate", "Allocating the output frame failed: 0x80004005", {1, 2, 3, 4, 5, 6}, 0, 0},
        {"IFDVideoOut.videoWrite", "Writing the video frame failed: 0x80004005", {1, 2, 3, 4, 6}, 1, 0},
        {"IFDVideoOut.soundWrite", "Writing the sound failed: 0x80004005", {1, 2, 3, 4, 5, 6}, 0, 1},
        {"IFDVideoOut.frameComplete", "Completing the output frame failed: 0x80004005", {1, 2, 3, 4, 6}, 0, 0},
        // The read that fails may be the one that only asks whether frames are queued: no line then.
        {"IFDVideoOut.counters", nullptr, {1, 2, 3, 4, 5, 6}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        ASSERT_TRUE(play.load());
        start(true, true);
        playAhead(4);
        PlayoutLog log;
        StatusTrail trail(play.node);
        LONGLONG time = 0, duration = 0;
        ASSERT_TRUE(play.preparing(kFirst + 4, &time, &duration));
        ASSERT_EQ(play.board.sim->AddFault(c.operation, E_FAIL, 1, 1, -1, -1), S_OK);
        ASSERT_EQ(play.video()->push(stampedPicture(5, time, duration).Get()), S_OK);
        ASSERT_EQ(play.audio()->push(stampedSound(5, time).Get()), S_OK);
        ASSERT_TRUE(runUntil([&] { return play.sink()->lastCompletedFrame() >= kFirst + 4; }));
        ASSERT_TRUE(play.play(play.sink()->lastCompletedFrame() + 1, 6)) << "the next frame goes out";
        EXPECT_EQ(pictures(), c.pictures);
        EXPECT_EQ(play.videoStatistics().dropped, c.videoDropped);
        EXPECT_EQ(play.audioStatistics().soundWriteFailures, c.soundWriteFailures);
        onAir(); // each frame once, in order
        const Trail steps = trail.steps();
        if (c.line) {
            EXPECT_EQ(log.count(kSinkLog, QString::fromLatin1(c.line)), 1) << log.lines(kSinkLog).join('\n').toStdString();
            EXPECT_EQ(steps, (Trail{{MediaNode::Failed, said(QString::fromLatin1(c.line))}, {MediaNode::Created, ""}}));
        }
        if (c.soundWriteFailures > 0) {
            EXPECT_EQ(log.count("Multimedia.Tovrin", QStringLiteral("FDWriteSoundData failed!")), 1)
                << "the sound's own line, as it stands";
        }
        EXPECT_EQ(play.node->status(), MediaNode::Created);
        EXPECT_EQ(play.node->errorString(), QString());
        ASSERT_TRUE(play.halt());
        play.graph.reset();
    }
}

// The operations the cycle itself tries again failing from some frame on: nothing spins (each
// frame event costs a bounded number of calls), the line goes out once, the node says what failed.
TEST_F(GraphFaultTest, AnOutputThatAlwaysRefusesItsFramesIsTriedOncePerFrame)
{
    struct Case {
        const char* operation;
        const char* line;
    };
    const Case cases[] = {
        {"IFDVideoOut.frameAllocate", "Allocating the output frame failed: 0x80004005"},
        {"IFDVideoOut.counters", "Reading the output's frame counters failed: 0x80004005"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        ASSERT_TRUE(play.load());
        start(true, true);
        playAhead(4);
        PlayoutLog log;
        LONGLONG time = 0, duration = 0;
        ASSERT_TRUE(play.preparing(kFirst + 4, &time, &duration));
        ASSERT_EQ(play.board.sim->AddFault(c.operation, E_FAIL, 1, 0, -1, -1), S_OK);
        ASSERT_EQ(play.video()->push(stampedPicture(5, time, duration).Get()), S_OK);
        ASSERT_EQ(play.audio()->push(stampedSound(5, time).Get()), S_OK);
        ASSERT_TRUE(waitFor([&] { return play.sink()->waitsForFrameEvent(); })) << "the sink waits for the board";
        ASSERT_TRUE(play.drainSink());
        for (int event = 0; event < 3; ++event) {
            const UINT64 before = calls(c.operation);
            play.advance();
            ASSERT_TRUE(waitFor([&] { return calls(c.operation) > before && play.sink()->waitsForFrameEvent(); }))
                << "event " << event << ": " << calls(c.operation) - before << " calls";
            ASSERT_TRUE(play.drainSink());
            EXPECT_LE(calls(c.operation) - before, 2u) << "event " << event;
        }
        EXPECT_EQ(log.count(kSinkLog, QString::fromLatin1(c.line)), 1) << log.lines(kSinkLog).join('\n').toStdString();
        ASSERT_TRUE(waitFor([&] { return play.node->status() == MediaNode::Failed; }));
        EXPECT_EQ(play.node->errorString().toStdString(), said(QString::fromLatin1(c.line)));
        EXPECT_EQ(play.board.records().size(), 4u) << "no frame went out";
        onAir();
        ASSERT_TRUE(play.halt());
        play.graph.reset();
    }
}

// A write or completion the output always refuses: every frame still goes by, at a bounded cost in
// calls, and the failure is said once.
TEST_F(GraphFaultTest, AnOutputThatAlwaysRefusesWritesOrCompletionsGoesOnFrameByFrame)
{
    struct Case {
        const char* operation;
        const char* line; // the sink's line
        std::size_t records;
    };
    const Case cases[] = {
        {"IFDVideoOut.videoWrite", "Writing the video frame failed: 0x80004005", 7},
        {"IFDVideoOut.soundWrite", "Writing the sound failed: 0x80004005", 7},
        {"IFDVideoOut.frameComplete", "Completing the output frame failed: 0x80004005", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        ASSERT_TRUE(play.load());
        start(true, true);
        playAhead(2);
        PlayoutLog log;
        StatusTrail trail(play.node);
        ASSERT_EQ(play.board.sim->AddFault(c.operation, E_FAIL, 1, 0, -1, -1), S_OK);
        for (UINT64 i = 2; i < 7; ++i) {
            const UINT64 before = calls(c.operation);
            ASSERT_TRUE(play.play(kFirst + i, 1 + i)) << i;
            ASSERT_TRUE(play.drainSink());
            EXPECT_GE(calls(c.operation) - before, 1u) << i;
            EXPECT_LE(calls(c.operation) - before, 2u) << i;
        }
        EXPECT_EQ(play.board.records().size(), c.records);
        onAir();
        EXPECT_EQ(log.count(kSinkLog, QString::fromLatin1(c.line)), 1) << log.lines(kSinkLog).join('\n').toStdString();
        ASSERT_TRUE(waitFor([&] { return play.node->status() == MediaNode::Failed; }));
        EXPECT_EQ(play.node->errorString().toStdString(), said(QString::fromLatin1(c.line)));
        EXPECT_TRUE(play.graph->errorString().contains(QString::fromLatin1(c.line)))
            << play.graph->errorString().toStdString();
        EXPECT_EQ(trail.steps().size(), 1u) << "a frame that goes by with the failure clears nothing";
        if (QString::fromLatin1(c.operation).endsWith(QLatin1String("soundWrite"))) {
            EXPECT_EQ(log.count("Multimedia.Tovrin", QStringLiteral("FDWriteSoundData failed!")), 1);
            EXPECT_EQ(play.audioStatistics().soundWriteFailures, 5u);
        }
        ASSERT_TRUE(play.halt());
        play.graph.reset();
    }
}

// A fault that clears and comes back: each time the node says it, and each time the next whole
// frame clears it.
TEST_F(GraphFaultTest, AFailureAfterTheFaultClearedIsToldAgain)
{
    start();
    playAhead(2);
    StatusTrail trail(play.node);
    const std::string line = said(QStringLiteral("Writing the video frame failed: 0x80004005"));
    for (UINT64 i = 2; i < 6; i += 2) {
        SCOPED_TRACE(i);
        ASSERT_EQ(play.board.sim->AddFault("IFDVideoOut.videoWrite", E_FAIL, 1, 1, -1, -1), S_OK);
        ASSERT_TRUE(play.play(kFirst + i, 1 + i));
        ASSERT_TRUE(play.play(kFirst + i + 1, 2 + i));
    }
    EXPECT_EQ(trail.steps(), (Trail{{MediaNode::Failed, line}, {MediaNode::Created, ""}, {MediaNode::Failed, line}, {MediaNode::Created, ""}}));
    ASSERT_TRUE(play.halt());
}

// The sink waits at the board for its next frame when the board stalls or goes away: the timer
// beside the wait wakes it, and the node says what happened, naming the output, with no hang.
TEST_F(GraphFaultTest, AnOutputBoardThatStallsOrGoesAwayWhileTheSinkWaitsIsSaid)
{
    struct Case {
        const char* what;
        std::function<void(PlayoutGraph&)> fault;
        const char* line;
    };
    const Case cases[] = {
        {"stalled", [](PlayoutGraph& p) { ASSERT_EQ(p.board.sim->SetStalled(1, TRUE), S_OK); },
         "Waiting for the output's next frame failed: 0x800705b4"},
        {"gone", [](PlayoutGraph& p) { ASSERT_EQ(p.board.sim.load(R"({"clock": "manual", "boards": []})"), ""); },
         "Reading the output's frame counters failed: 0x80010108"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(play.load());
        start();
        EXPECT_EQ(play.sink()->watchdogMilliseconds(), 1000) << "a second at 25 frames a second";
        LONGLONG time = 0, duration = 0;
        blockAtTheBoard(&time, &duration);
        PlayoutLog log;
        c.fault(play);
        ASSERT_TRUE(waitFor([&] { return play.node->status() == MediaNode::Failed; }))
            << log.lines(kSinkLog).join('\n').toStdString();
        EXPECT_EQ(play.node->errorString().toStdString(), said(QString::fromLatin1(c.line)));
        EXPECT_TRUE(play.graph->errorString().contains(said(QString::fromLatin1(c.line)).c_str()))
            << play.graph->errorString().toStdString();
        EXPECT_EQ(log.count(kSinkLog, QString::fromLatin1(c.line)), 1) << log.lines(kSinkLog).join('\n').toStdString();
        EXPECT_TRUE(play.halt());
        play.graph.reset();
    }
}

// A refused allocation is said whatever its result, and tried again once a frame, never in a loop.
TEST_F(GraphFaultTest, EveryRefusedAllocationIsSaidAndTriedOncePerFrame)
{
    for (HRESULT refusal : {E_PENDING, MF_E_INVALIDREQUEST, MF_E_SHUTDOWN}) {
        const QString line = QStringLiteral("Allocating the output frame failed: 0x%1")
                                 .arg(static_cast<quint32>(refusal), 8, 16, QLatin1Char('0'));
        SCOPED_TRACE(line.toStdString());
        ASSERT_TRUE(play.load());
        start();
        playAhead(2);
        LONGLONG time = 0, duration = 0;
        ASSERT_TRUE(play.preparing(kFirst + 2, &time, &duration));
        ASSERT_EQ(play.board.sim->AddFault("IFDVideoOut.frameAllocate", refusal, 1, 0, -1, -1), S_OK);
        ASSERT_EQ(play.video()->push(stampedPicture(3, time, duration).Get()), S_OK);
        ASSERT_TRUE(waitFor([&] { return play.sink()->waitsForFrameEvent(); })) << "the sink waits for the board";
        ASSERT_TRUE(play.drainSink());
        const UINT64 before = calls("IFDVideoOut.frameAllocate");
        play.advance();
        ASSERT_TRUE(waitFor([&] { return calls("IFDVideoOut.frameAllocate") > before && play.sink()->waitsForFrameEvent(); }));
        ASSERT_TRUE(play.drainSink());
        EXPECT_LE(calls("IFDVideoOut.frameAllocate") - before, 2u);
        ASSERT_TRUE(waitFor([&] { return play.node->status() == MediaNode::Failed; }));
        EXPECT_EQ(play.node->errorString().toStdString(), said(line));
        ASSERT_TRUE(play.halt());
        play.graph.reset();
    }
}

} // namespace
