#include "TestSource.h"
#include "TestUtil.h"
#include "multimedia/FrameGrabber.h"
#include "multimedia/MediaGraph.h"

#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A graph of one test source feeding a frame grabber's video input.
class GraphTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApp();
        graph = std::make_unique<MediaGraph>();
        source = new TestSourceNode(graph.get());
        grabber = new FrameGrabber(graph.get());
        grabber->videoInput()->setSource(source->videoOutput());
        graph->addNode(source);
        graph->addNode(grabber);
    }
    // Takes the source and the grabber along, as children; both plain pointers dangle afterwards.
    void TearDown() override { graph.reset(); }

    // Compares with the graph's total, so a count already reached returns at once: to wait for a
    // rebuild, ask for one more than before.
    bool built(int count) { return waitFor([&] { return graph->buildCount() >= count; }); }
    // count is a total as well: to wait for new frames, callers add to the figure they have read.
    bool framesReach(qint64 count, int timeoutMs = 5000)
    {
        return waitFor([&] { return grabber->videoFrames() >= count; }, timeoutMs);
    }
    bool run() { return setRunningAndWait(*graph, true); }
    bool halt() { return setRunningAndWait(*graph, false); }

    std::unique_ptr<MediaGraph> graph;
    TestSourceNode* source = nullptr; // children of the graph
    FrameGrabber* grabber = nullptr;
};

} // namespace

TEST_F(GraphTest, SamplesArriveInOrderWithoutGaps)
{
    ASSERT_TRUE(built(1));
    EXPECT_EQ(graph->errorString(), QString());
    EXPECT_EQ(source->status(), MediaNode::Created);
    EXPECT_EQ(grabber->status(), MediaNode::Created);
    ASSERT_TRUE(run());
    ASSERT_TRUE(framesReach(50));
    ASSERT_TRUE(halt());
    EXPECT_EQ(grabber->videoFormat(), QStringLiteral("YUY2")) << "the first type the sink accepts";
    EXPECT_EQ(grabber->frameWidth(), static_cast<int>(kTestWidth));
    // Equal to one frame's duration, so no two neighbours were further apart. With the first frame
    // at time 0, the last of 50 would be at 49 durations.
    EXPECT_EQ(grabber->largestGap(), kTestFrameDuration);
    EXPECT_EQ(grabber->droppedFrames(), 0);
    EXPECT_EQ(grabber->lastVideoTime(), (grabber->videoFrames() - 1) * kTestFrameDuration);
}

TEST_F(GraphTest, StartStopRestartManyTimes)
{
    ASSERT_TRUE(built(1));
    qint64 frames = 0;
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(run()) << "cycle " << i << ": " << graph->errorString().toStdString();
        ASSERT_TRUE(framesReach(frames + 2)) << "cycle " << i;
        ASSERT_TRUE(halt()) << "cycle " << i;
        frames = grabber->videoFrames();
    }
    EXPECT_EQ(graph->buildCount(), 1) << "running does not rebuild";
}

TEST_F(GraphTest, RequestsOfOneTurnRebuildOnce)
{
    ASSERT_TRUE(built(1));
    ASSERT_TRUE(run());
    ASSERT_TRUE(framesReach(3));
    const int creates = source->createCount();
    for (int i = 0; i < 5; ++i)
        source->requestCreate();
    grabber->setVideoFormats({QStringLiteral("RGB32"), QStringLiteral("YUY2")});
    ASSERT_TRUE(built(2));
    // built(2) is content with two or more. One more turn of the loop lets a surplus rebuild
    // happen, so that the exact count below can catch it.
    QCoreApplication::processEvents();
    EXPECT_EQ(graph->buildCount(), 2);
    EXPECT_EQ(source->createCount(), creates + 1);
    ASSERT_TRUE(waitFor([&] { return graph->active(); })) << "restarted because it was running";
    const qint64 frames = grabber->videoFrames();
    EXPECT_TRUE(framesReach(frames + 3));
}

TEST_F(GraphTest, TypeChoiceTakesTheFirstTypeTheSinkAccepts)
{
    grabber->setVideoFormats({QStringLiteral("RGB32")});
    ASSERT_TRUE(built(1));
    ASSERT_TRUE(run());
    ASSERT_TRUE(framesReach(2));
    EXPECT_EQ(grabber->videoFormat(), QStringLiteral("RGB32"));
}

// A branch whose ends agree on no format fails its sink node, in words naming both ends, and the
// graph runs the branches that can run.
TEST_F(GraphTest, ARefusedBranchFailsItsNodeAndLeavesTheOthersRunning)
{
    source->setObjectName(QStringLiteral("camera"));
    auto* program = new FrameGrabber(graph.get());
    program->setObjectName(QStringLiteral("program"));
    program->setVideoFormats({QStringLiteral("NV12")});
    program->videoInput()->setSource((new TestSourceNode(graph.get()))->videoOutput());
    graph->addNode(program->videoInput()->getConnectedOutput()->node());
    graph->addNode(program);
    program->videoInput()->getConnectedOutput()->node()->setObjectName(QStringLiteral("archive"));
    ASSERT_TRUE(built(1));
    EXPECT_EQ(program->status(), MediaNode::Failed);
    EXPECT_EQ(program->error(), MediaNode::FormatRefusedError);
    EXPECT_EQ(program->errorString(), QStringLiteral("archive gives YUY2 or RGB32, program takes NV12"));
    EXPECT_EQ(graph->errorString(), QStringLiteral("program: archive gives YUY2 or RGB32, program takes NV12"));
    EXPECT_EQ(graph->error(), MediaNode::FormatRefusedError);
    ASSERT_TRUE(run());
    EXPECT_TRUE(framesReach(5)) << "the healthy branch runs";
    EXPECT_EQ(program->videoFrames(), 0);

    // Refused alone, nothing runs.
    grabber->setVideoFormats({QStringLiteral("NV12")});
    ASSERT_TRUE(built(2));
    EXPECT_FALSE(graph->session());
    EXPECT_EQ(grabber->error(), MediaNode::FormatRefusedError);
    EXPECT_FALSE(graph->active());
}

TEST_F(GraphTest, AFailingNodeLeavesTheRestRunning)
{
    auto* broken = new TestSourceNode(graph.get());
    broken->setObjectName(QStringLiteral("broken"));
    broken->setFailCreate(true);
    auto* second = new FrameGrabber(graph.get());
    second->videoInput()->setSource(broken->videoOutput());
    graph->addNode(broken);
    graph->addNode(second);
    ASSERT_TRUE(built(1));
    EXPECT_EQ(broken->status(), MediaNode::Failed);
    EXPECT_EQ(broken->errorString(), QStringLiteral("Broken on purpose"));
    EXPECT_EQ(broken->error(), MediaNode::DeviceFailedError);
    EXPECT_EQ(graph->errorString(), QStringLiteral("broken: Broken on purpose (0x80004005)"));
    EXPECT_EQ(graph->error(), MediaNode::DeviceFailedError);
    ASSERT_TRUE(run());
    EXPECT_TRUE(framesReach(5));
    EXPECT_EQ(second->videoFrames(), 0);
}

TEST_F(GraphTest, DeliveryFromAnotherThreadNeverDeadlocks)
{
    source->setProducerThread(true);
    source->requestCreate();
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(built(1));
        ASSERT_TRUE(run()) << "round " << round;
        ASSERT_TRUE(framesReach(grabber->videoFrames() + 20)) << "round " << round;
        ASSERT_TRUE(halt()) << "round " << round;
    }
}

TEST_F(GraphTest, PoolExhaustionRecoversWhenTheSinkLetsGo)
{
    grabber->setHoldCount(static_cast<int>(kTestPoolSize));
    ASSERT_TRUE(built(1));
    ASSERT_TRUE(run());
    ASSERT_TRUE(framesReach(kTestPoolSize));
    // The sink holds every sample of the pool: the source cannot deliver a fifth.
    ASSERT_TRUE(waitFor([&] { return source->source()->pool()->outstanding() == kTestPoolSize; }));
    // Gives a surplus frame the chance to arrive before the count is compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(grabber->videoFrames(), static_cast<qint64>(kTestPoolSize));
    grabber->setHoldCount(0);
    // Ten frames beyond the pool's size can come only if returned samples are used again.
    EXPECT_TRUE(framesReach(kTestPoolSize + 10)) << "the pool's on-return asked the source again";
}

TEST_F(GraphTest, SaveFrameWritesAPicture)
{
    ASSERT_TRUE(built(1));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("frame.png"));
    EXPECT_FALSE(grabber->saveFrame(path)) << "no frame yet";
    ASSERT_TRUE(run());
    ASSERT_TRUE(framesReach(2));
    ASSERT_TRUE(grabber->saveFrame(path));
    // Read back from disk: a file that does not load gives a null image of width 0, which fails
    // the checks too.
    QImage image(path);
    EXPECT_EQ(image.width(), static_cast<int>(kTestWidth));
    EXPECT_EQ(image.height(), static_cast<int>(kTestHeight));
}

TEST_F(GraphTest, BadInput)
{
    // An unconnected pin: the source alone is no branch.
    ASSERT_TRUE(built(1));
    grabber->videoInput()->setSource(nullptr);
    ASSERT_TRUE(built(2));
    EXPECT_EQ(graph->errorString(), QStringLiteral("the graph has no branch"));
    EXPECT_EQ(graph->error(), MediaNode::GraphIncompleteError);
    EXPECT_EQ(grabber->status(), MediaNode::NotCreated);
    EXPECT_FALSE(graph->session());

    // A node destroyed while running: the graph rebuilds without it and nothing crashes.
    grabber->videoInput()->setSource(source->videoOutput());
    ASSERT_TRUE(built(3));
    ASSERT_TRUE(run());
    ASSERT_TRUE(framesReach(3));
    delete grabber;
    grabber = nullptr;
    ASSERT_TRUE(built(4));
    EXPECT_FALSE(graph->session());
    EXPECT_EQ(source->videoOutput()->getConnectedInput(), nullptr);
}

// An output feeds every input bound to it, through a tee: each grabber gets its frames in order,
// never one twice, and a branch whose sink goes away leaves the other running.
TEST_F(GraphTest, AnOutputFeedsEveryInputBoundToIt)
{
    auto* other = new FrameGrabber(graph.get());
    graph->addNode(other);
    other->videoInput()->setSource(source->videoOutput());
    EXPECT_EQ(grabber->videoInput()->getConnectedOutput(), source->videoOutput()) << "the first keeps its source";
    EXPECT_EQ(source->videoOutput()->getConnectedInputs(), (QList<NodeInput*>{grabber->videoInput(), other->videoInput()}));
    ASSERT_TRUE(built(1));
    EXPECT_EQ(graph->errorString(), QString());
    ASSERT_TRUE(run());
    ASSERT_TRUE(framesReach(50));
    EXPECT_TRUE(waitFor([&] { return other->videoFrames() >= 50; }));
    for (FrameGrabber* each : {grabber, other}) {
        EXPECT_EQ(each->repeatedFrames(), 0);
        EXPECT_EQ(each->frameWidth(), static_cast<int>(kTestWidth));
    }
    const QVariantList branches = graph->statistics();
    EXPECT_EQ(branches.size(), 2) << "one entry for each branch of the tee";

    // The second sink goes: the first goes on.
    other->destroy();
    const qint64 before = grabber->videoFrames();
    EXPECT_TRUE(framesReach(before + 50));

    // An input bound elsewhere leaves the output it was fed by.
    auto* second = new TestSourceNode(graph.get());
    graph->addNode(second);
    other->videoInput()->setSource(second->videoOutput());
    EXPECT_EQ(source->videoOutput()->getConnectedInputs(), QList<NodeInput*>{grabber->videoInput()});
    delete other;
    EXPECT_TRUE(second->videoOutput()->getConnectedInputs().isEmpty());
}

// A node's failure, as its media objects tell it while running or its create tells it: the node
// and the graph show its kind and words, say so once by their error signals, and let go of it
// when the node delivers again; the graph's history keeps it.
TEST_F(GraphTest, ANodesErrorShowsInTheNodeAndTheGraphUntilItRecovers)
{
    source->setObjectName(QStringLiteral("camera"));
    ASSERT_TRUE(built(1));
    ASSERT_TRUE(run());
    qRegisterMetaType<MediaNode::Error>();
    QSignalSpy nodeErrors(source, qOverload<MediaNode::Error, const QString&>(&MediaNode::error));
    QSignalSpy graphErrors(graph.get(), qOverload<MediaNode::Error, const QString&>(&MediaGraph::error));
    source->reportFailure(MediaNode::DeviceInUseError, QStringLiteral("Taken"));
    source->reportFailure(MediaNode::DeviceInUseError, QStringLiteral("Taken")); // no news
    EXPECT_EQ(source->status(), MediaNode::Failed);
    EXPECT_EQ(source->error(), MediaNode::DeviceInUseError);
    ASSERT_EQ(nodeErrors.count(), 1);
    EXPECT_EQ(nodeErrors[0][0].value<MediaNode::Error>(), MediaNode::DeviceInUseError);
    EXPECT_EQ(nodeErrors[0][1], QStringLiteral("Taken"));
    EXPECT_EQ(graph->error(), MediaNode::DeviceInUseError);
    EXPECT_EQ(graph->errorString(), QStringLiteral("camera: Taken"));
    ASSERT_EQ(graphErrors.count(), 1);
    EXPECT_EQ(graphErrors[0][1], QStringLiteral("camera: Taken"));

    // A failed session event the node already told of is not told twice, another one is; once
    // the node delivers again, nothing fails.
    const auto sourceError = [&](const char16_t* text) {
        ASSERT_EQ(source->source()->reportError(E_FAIL, reinterpret_cast<const WCHAR*>(text)), S_OK);
    };
    sourceError(u"Taken");
    sourceError(u"Stream 0 stalled");
    ASSERT_TRUE(waitFor([&] { return graph->errorString().contains(QStringLiteral("stalled")); }));
    EXPECT_EQ(graph->errorString(), QStringLiteral("camera: Taken; Stream 0 stalled"));
    source->reportRecovery();
    EXPECT_EQ(source->status(), MediaNode::Created);
    EXPECT_EQ(source->error(), MediaNode::NoError);
    EXPECT_EQ(source->errorString(), QString());
    EXPECT_EQ(graph->error(), MediaNode::NoError);
    EXPECT_EQ(graph->errorString(), QString());
    EXPECT_EQ(graphErrors.count(), 2) << "the event the node had not told of; a recovery is no error";
    EXPECT_EQ(graph->errorHistory(), (QStringList{QStringLiteral("camera: Taken"), QStringLiteral("Stream 0 stalled")}));

    // A failed session event while no node fails stays until the next build.
    sourceError(u"Stream 0 stalled again");
    ASSERT_TRUE(waitFor([&] { return !graph->errorString().isEmpty(); }));
    EXPECT_EQ(graph->errorString(), QStringLiteral("Stream 0 stalled again"));
    EXPECT_EQ(graph->error(), MediaNode::DeviceFailedError);

    // A create that knows the kind of its failure keeps it; the rest of the graph runs.
    source->setRefuseWith(MediaNode::NoSuchDeviceError);
    source->requestCreate();
    ASSERT_TRUE(built(2));
    EXPECT_EQ(source->status(), MediaNode::Failed);
    EXPECT_EQ(source->error(), MediaNode::NoSuchDeviceError);
    EXPECT_EQ(graph->errorString(),
              QStringLiteral("camera: Refused on purpose; the graph has no branch"));
    EXPECT_EQ(graph->error(), MediaNode::NoSuchDeviceError);
    source->setRefuseWith(MediaNode::NoError);
    source->requestCreate();
    ASSERT_TRUE(built(3));
    EXPECT_EQ(source->error(), MediaNode::NoError);
    EXPECT_EQ(graph->errorString(), QString()) << "a build clears what the last one said";
    EXPECT_EQ(graph->errorHistory().size(), 5);
}
