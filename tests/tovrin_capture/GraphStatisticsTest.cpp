// The graph's statistics of a capture branch, end to end: a board input on the manual clock
// through an FDSource into a FrameGrabber whose host clock the test drives, so that every frame
// arrives at a host time the test chose.
#include "LiveCapture.h"
#include "SimMachine.h"

#include "board/FDBoardEnumerator.h"
#include "board/FDInput.h"
#include "capture/FDSource.h"

#include <multimedia/FrameGrabber.h>
#include <multimedia/MediaGraph.h>
#include <wincompat/MFAsync.h>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

std::atomic<LONGLONG> hostNow{0};
LONGLONG testHostClock() { return hostNow.load(); }

constexpr LONGLONG kPeriod = 400000; // 1080i50: 25 frames a second
constexpr UINT64 kStartFrame = 100;
constexpr UINT64 kBacklog = 4; // half the ring: delivered at once on start

class GraphStatisticsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { MFStartup(MF_VERSION); }

    void SetUp() override
    {
        ASSERT_EQ(sim.load(R"({"clock": "manual", "startFrame": 100, "boards": [{"boardId": 1, "inputs": [)"
                           R"({"channel": 0, "format": "1080i50"}]}]})"),
                  "");
        hostNow = 1'000'000'000;
        boards = std::make_unique<FDBoardEnumerator>();
        auto inputs = boards->inputs();
        ASSERT_GT(inputs.count(&inputs), 0);
        graph = std::make_unique<MediaGraph>();
        source = new FDSource(graph.get());
        source->setObjectName(QStringLiteral("capture"));
        grabber = new FrameGrabber(graph.get());
        grabber->setObjectName(QStringLiteral("grabber"));
        grabber->setHostClock(&testHostClock);
        grabber->videoInput()->setSource(source->videoOutput());
        grabber->audioInput()->setSource(source->audioOutput());
        source->setSource(inputs.at(&inputs, 0));
        graph->addNode(source);
        graph->addNode(grabber);
        graph->setRunning(true);
        ASSERT_TRUE(waitFor([&] { return graph->active(); }, kLiveWaitMs)) << graph->errorString().toStdString();
        ASSERT_TRUE(waitFor([&] { return grabber->videoFrames() >= static_cast<qint64>(kBacklog); }, kLiveWaitMs));
    }

    void TearDown() override
    {
        if (graph) {
            graph->setRunning(false);
            waitFor([&] { return !graph->active(); }, kLiveWaitMs);
        }
        graph.reset();
        boards.reset();
    }

    // One board frame, arriving `hostStep` after the one before by the host clock.
    void frame(LONGLONG hostStep)
    {
        const qint64 before = grabber->videoFrames();
        hostNow += hostStep;
        ASSERT_EQ(sim->Advance(1, 1), S_OK);
        ASSERT_TRUE(waitFor([&] { return grabber->videoFrames() > before; }, kLiveWaitMs)) << "frame " << before;
    }

    // The one branch of the graph, gathered now.
    QVariantMap branch()
    {
        graph->updateStatistics();
        const QVariantList entries = graph->statistics();
        EXPECT_EQ(entries.size(), 1);
        return entries.value(0).toMap();
    }

    SimMachine sim;
    std::unique_ptr<FDBoardEnumerator> boards;
    std::unique_ptr<MediaGraph> graph;
    FDSource* source = nullptr;       // owned by graph
    FrameGrabber* grabber = nullptr;  // owned by graph
};

TEST_F(GraphStatisticsTest, AStalledInputShowsARateOfZeroAndTheFramesItMissedAsGaps)
{
    for (int i = 0; i < 30; ++i)
        frame(kPeriod);
    QVariantMap b = branch();
    EXPECT_EQ(b.value("source").toString(), "capture");
    EXPECT_EQ(b.value("sink").toString(), "grabber");
    EXPECT_EQ(b.value("sourceType").toString(), "FDSource");
    EXPECT_EQ(b.value("sinkType").toString(), "FrameGrabber");
    EXPECT_EQ(b.value("frames").toLongLong(), static_cast<qint64>(kBacklog) + 30);
    EXPECT_EQ(b.value("sourceFrames").toLongLong(), static_cast<qint64>(kBacklog) + 30);
    EXPECT_NEAR(b.value("frameRate").toDouble(), 25.0, 0.01);
    EXPECT_DOUBLE_EQ(b.value("nominalFrameRate").toDouble(), 25.0);
    EXPECT_EQ(b.value("gaps").toLongLong(), 0);
    EXPECT_EQ(b.value("dropped").toLongLong(), 0);

    // The board stands still for two seconds of host time: nothing comes, the rate falls to 0.
    ASSERT_EQ(sim->SetStalled(1, TRUE), S_OK);
    for (int i = 0; i < 50; ++i) {
        hostNow += kPeriod;
        ASSERT_EQ(sim->Advance(1, 1), S_OK); // a stalled board does not move
    }
    b = branch();
    EXPECT_EQ(b.value("frameRate").toDouble(), 0.0);
    EXPECT_EQ(b.value("frames").toLongLong(), static_cast<qint64>(kBacklog) + 30);

    // It comes back with its counter 50 frames on, past its ring of 8: the reader jumps to half a
    // ring behind, and the frames it never got are the branch's gaps.
    QSignalSpy figuresChanged(source, &FDSource::figuresChanged);
    ASSERT_EQ(sim->SetStalled(1, FALSE), S_OK);
    ASSERT_EQ(sim->JumpCounter(1, 49), S_OK);
    const qint64 before = grabber->videoFrames();
    hostNow += kPeriod;
    ASSERT_EQ(sim->Advance(1, 1), S_OK);
    // From half a ring behind the new latest frame up to it: 5 frames; the 45 after the last frame
    // delivered before the stall, up to the one jumped to, were never samples.
    ASSERT_TRUE(waitFor([&] { return grabber->videoFrames() >= before + 5; }, kLiveWaitMs));
    const qint64 missed = 50 - 5;
    b = branch();
    EXPECT_EQ(b.value("gaps").toLongLong(), missed);
    EXPECT_EQ(b.value("catchUpJumps").toLongLong(), 1);
    EXPECT_EQ(b.value("skipped").toLongLong(), 0);
    EXPECT_EQ(b.value("dropped").toLongLong(), 1) << "one break in the sample times";
    // The node shows the same as QML properties.
    source->updateFigures();
    EXPECT_EQ(figuresChanged.count(), 1);
    EXPECT_EQ(source->gaps(), missed);
    EXPECT_EQ(source->catchUpJumps(), 1);
    EXPECT_EQ(source->deliveredFrames(), static_cast<qint64>(kBacklog) + 35);
}

// A board whose clock runs 1 % fast: its frames come 1.01 times as often by the host's clock, while
// their times stay exact frame periods apart. The host clock here steps so.
TEST_F(GraphStatisticsTest, ABoardOnePercentFastShowsTenThousandPpmOfDrift)
{
    QSignalSpy changed(graph.get(), &MediaGraph::statisticsChanged);
    // Three seconds of host time: the drift is fitted from one second after the first frame.
    LONGLONG host = 0;
    for (int i = 1; i <= 76; ++i) {
        const LONGLONG next = i * kPeriod * 100 / 101;
        frame(next - host);
        host = next;
    }
    const QVariantMap b = branch();
    EXPECT_NEAR(b.value("clockDrift").toDouble(), 10000.0, 50.0);
    EXPECT_NEAR(b.value("frameRate").toDouble(), 25.25, 0.05);
    EXPECT_EQ(b.value("gaps").toLongLong(), 0);
    EXPECT_EQ(b.value("late").toLongLong(), 0);
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(graph->statistics().value(0).toMap(), b) << "the property holds what was gathered";
}

} // namespace
