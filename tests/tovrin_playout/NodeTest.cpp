// The playout node: what create makes for each set of connected inputs, and which property
// writes re-create it.
#include "LogLines.h"
#include "PlayoutBoard.h"

#include "capture/FDSource.h"
#include "playout/FDSink.h"
#include "playout/FDSinkAudioStream.h"

#include <multimedia/ComException.h>
#include <multimedia/NodePin.h>

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Each test gets its own fixture, so frame numbers and records start afresh. The nodes are locals
// of the test bodies and are destroyed before these members, so they are gone before the upstream
// pins and the board output they were connected to.
class NodeTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, because the nodes built here hold Media
    // Foundation objects such as topology nodes and stream sinks.
    static void SetUpTestSuite() { MFStartup(MF_VERSION); }
    void SetUp() override { ASSERT_TRUE(board.load(playoutMachine("manual", "1080i50"))); }

    PlayoutBoard board;
    FDSource upstream; // its outputs feed the node's inputs; it is never created
};

// A node that had a sink and loses its output goes back to NotCreated (0), not only a new one.
TEST_F(NodeTest, WithoutAnOutputTheStatusIsZero)
{
    FDSink node;
    node.getInput(0)->setSource(upstream.videoOutput());
    node.setOutput(board.output());
    node.create();
    ASSERT_EQ(node.status(), MediaNode::Created);
    node.destroy();
    node.setOutput(nullptr);
    node.create();
    EXPECT_EQ(node.status(), MediaNode::NotCreated);
    EXPECT_EQ(node.mediaSink(), nullptr);
}

// Runs the four combinations of video and audio through a fresh node each, all on the same output.
// The sink's streams, the list of topology nodes and each pin's own node must all agree on which
// inputs were connected.
TEST_F(NodeTest, CreateMakesOneOutputNodeForEachConnectedInput)
{
    struct Case {
        const char* what;
        bool video, audio;
    };
    for (const Case& c : {Case{"none", false, false}, Case{"audio only", false, true}, Case{"video only", true, false},
                          Case{"both", true, true}}) {
        SCOPED_TRACE(c.what);
        FDSink node;
        if (c.video)
            node.videoInput()->setSource(upstream.videoOutput());
        if (c.audio)
            node.audioInput()->setSource(upstream.audioOutput());
        node.setOutput(board.output());
        // Counted before create so that the case without inputs can show the count unchanged:
        // create has to give up before it opens the device, not open it and then back out.
        const auto opened = board.sim.calls("IFDManager.objectOpen", -1, -1);
        node.create();
        if (!c.video && !c.audio) {
            EXPECT_EQ(node.status(), MediaNode::NotCreated);
            EXPECT_EQ(node.mediaSink(), nullptr);
            EXPECT_EQ(board.sim.calls("IFDManager.objectOpen", -1, -1), opened) << "the output was opened";
            continue;
        }
        EXPECT_EQ(node.status(), MediaNode::Created);
        ASSERT_NE(node.mediaSink(), nullptr);
        EXPECT_EQ(node.mediaSink()->videoStream() != nullptr, c.video);
        EXPECT_EQ(node.mediaSink()->audioStream() != nullptr, c.audio);
        // Each bool converts to 0 or 1, so "both" expects 1 + 1 = 2 nodes and "audio only" expects
        // 0 + 1 = 1.
        EXPECT_EQ(node.mfNodes().size(), std::size_t{c.video} + std::size_t{c.audio});
        EXPECT_EQ(node.videoInput()->mfNode() != nullptr, c.video);
        EXPECT_EQ(node.audioInput()->mfNode() != nullptr, c.audio);
        // The topology node's object must be the stream sink itself. Its identifier is 1 for audio
        // even in the "audio only" case, so the number belongs to the kind of stream and not to
        // its position among those made.
        if (IMFTopologyNode* n = node.audioInput()->mfNode()) {
            ComPtr<IUnknown> object;
            ASSERT_EQ(n->GetObject(&object), S_OK);
            ComPtr<IMFStreamSink> stream;
            ASSERT_EQ(object.As(&stream), S_OK);
            // Starts at a value other than the expected 1, so a GetIdentifier that wrote nothing
            // would fail the check below.
            DWORD id = 9;
            stream->GetIdentifier(&id);
            EXPECT_EQ(id, 1u);
        }
        node.destroy();
        EXPECT_EQ(node.mediaSink(), nullptr);
    }
}

// The second write passes the same output again and still has to emit both signals. This differs
// from setAspect, which ignores an equal value.
TEST_F(NodeTest, EveryWriteOfTheOutputRecreatesTheNode)
{
    FDSink node;
    QSignalSpy recreate(&node, &MediaNode::createRequested);
    QSignalSpy changed(&node, &FDSink::outputChanged);
    node.setOutput(board.output());
    node.setOutput(board.output());
    EXPECT_EQ(recreate.count(), 2);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(node.output(), board.output());
}

TEST_F(NodeTest, ANewAspectReachesTheRunningSinkWithoutARebuild)
{
    FDSink node;
    node.videoInput()->setSource(upstream.videoOutput());
    node.setOutput(board.output());
    node.create();
    ASSERT_NE(node.mediaSink(), nullptr);
    QSignalSpy recreate(&node, &MediaNode::createRequested);
    QSignalSpy aspect(&node, &FDSink::aspectChanged);
    EXPECT_EQ(node.aspect(), QSize(16, 9));
    node.setAspect(QSize(16, 9));
    EXPECT_EQ(aspect.count(), 0) << "the same aspect is no change";
    // Taken once and used for both frames: the new aspect has to reach this very sink, since no
    // create runs between the writes.
    FDSinkMF* sink = node.mediaSink();
    // The node starts at 16:9, so 4:3 has to come first for both writes to be changes. Each pass
    // sends one frame through process, allocate and complete, which gives one record per aspect:
    // not wide, then wide.
    for (const QSize& size : {QSize(4, 3), QSize(16, 9)}) {
        node.setAspect(size);
        ASSERT_EQ(sink->ProcessFrame(), S_OK);
        ASSERT_EQ(sink->AllocateFrame(), S_OK);
        ASSERT_EQ(sink->CompleteFrame(), S_OK);
    }
    EXPECT_EQ(aspect.count(), 2);
    EXPECT_EQ(recreate.count(), 0);
    const auto records = board.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_FALSE(records[0].wide);
    EXPECT_TRUE(records[1].wide);
    node.destroy();
}

// A zero or negative side is named in a warning and otherwise taken: the ratio of the two, as
// the sink holds them (unsigned), decides the wide flag.
TEST_F(NodeTest, ADegenerateAspectIsNamedInAWarningAndTakenAsItIs)
{
    struct Case {
        QSize aspect;
        const char* line;
        bool wide;
    };
    // Read as 32-bit unsigned values, -16 and -9 become 4294967280 and 4294967287, a ratio just
    // under 1, so the flag is off; signed arithmetic would have given 16:9 and set it. Each entry
    // also differs from the one before it, so each write counts as a change.
    const Case cases[] = {
        {QSize(16, 0), "FDSink: aspect 16x0 has a side that is not positive", true},
        {QSize(-16, -9), "FDSink: aspect -16x-9 has a side that is not positive", false},
        {QSize(0, 0), "FDSink: aspect 0x0 has a side that is not positive", false},
    };
    FDSink node;
    node.videoInput()->setSource(upstream.videoOutput());
    node.setOutput(board.output());
    node.create();
    FDSinkMF* sink = node.mediaSink();
    ASSERT_NE(sink, nullptr);
    LogLines log("Multimedia.Tovrin");
    for (const Case& c : cases) {
        node.setAspect(c.aspect);
        EXPECT_EQ(node.aspect(), c.aspect);
        ASSERT_EQ(sink->ProcessFrame(), S_OK);
        ASSERT_EQ(sink->AllocateFrame(), S_OK);
        ASSERT_EQ(sink->CompleteFrame(), S_OK);
    }
    // Repeats the last value of the table. It must add no fourth line to the three expected below.
    node.setAspect(QSize(0, 0));
    QStringList lines;
    for (const Case& c : cases)
        lines.append(QString::fromLatin1(c.line));
    EXPECT_EQ(log.lines(QtWarningMsg), lines) << "one line for each new value";
    const auto records = board.records();
    ASSERT_EQ(records.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(records[i].wide, cases[i].wide) << cases[i].line;
    node.destroy();
}

TEST_F(NodeTest, AnOutputWhoseBoardIsGoneIsNoSuchDevice)
{
    FDSink node;
    node.videoInput()->setSource(upstream.videoOutput());
    node.setOutput(board.output());
    // Loading a machine without boards takes the device away while the node still holds its
    // output. The failure then shows up in create, which must report it through status and error
    // and not throw.
    ASSERT_EQ(board.sim.load(R"({"clock": "manual", "boards": []})"), "");
    EXPECT_NO_THROW(node.create());
    EXPECT_EQ(node.status(), MediaNode::Failed);
    EXPECT_EQ(node.error(), MediaNode::NoSuchDeviceError);
    EXPECT_EQ(node.errorString().toStdString(), "Playout / Output 1: the FD SDK does not find it (0x80004003)");
    EXPECT_EQ(node.mediaSink(), nullptr);
}

// A new sink on the output (the node created again, or another node once the first let go)
// numbers its frames after every frame an earlier sink queued there, completed or only allocated:
// none goes out twice.
TEST_F(NodeTest, ANewSinkOnAnOutputStartsAfterEveryFrameQueuedThere)
{
    FDSink first;
    first.videoInput()->setSource(upstream.videoOutput());
    first.setOutput(board.output());
    first.create();
    FDSinkMF* sink = first.mediaSink();
    ASSERT_NE(sink, nullptr);
    // Stops short of completing the third frame, so the output has seen 1003 allocated but has
    // only two finished frames. A successor that counted completed frames alone would start at
    // 1003 again.
    for (int i = 0; i < 3; ++i) { // 1001 and 1002 completed, 1003 allocated only
        ASSERT_EQ(sink->ProcessFrame(), S_OK);
        ASSERT_EQ(sink->AllocateFrame(), S_OK);
        if (i < 2) {
            ASSERT_EQ(sink->CompleteFrame(), S_OK);
        }
    }
    // Called without destroy, so create itself has to replace the running sink and carry the
    // numbering on: 1003 was the last frame allocated, so the new sink's first is 1004.
    first.create(); // a rebuild: a new sink on the same node
    ASSERT_NE(first.mediaSink(), sink);
    ASSERT_EQ(first.mediaSink()->ProcessFrame(), S_OK);
    EXPECT_EQ(first.mediaSink()->currentFrame(), 1004u);
    ASSERT_EQ(first.mediaSink()->AllocateFrame(), S_OK);
    first.destroy();

    // Shares nothing with the first node but the output, so the numbering cannot come from state
    // kept in the node. Frame 1004 was allocated and not completed, and still counts: the next is
    // 1005.
    FDSink second; // a graph made again
    second.videoInput()->setSource(upstream.videoOutput());
    second.setOutput(board.output());
    second.create();
    ASSERT_EQ(second.status(), MediaNode::Created);
    ASSERT_EQ(second.mediaSink()->ProcessFrame(), S_OK);
    EXPECT_EQ(second.mediaSink()->currentFrame(), 1005u);
    ASSERT_EQ(second.mediaSink()->AllocateFrame(), S_OK);
    ASSERT_EQ(second.mediaSink()->CompleteFrame(), S_OK);
    // Completed frames are 1001, 1002 and 1005; the numbers that were only allocated are skipped,
    // not reused.
    for (const FDSimOutputRecord& r : board.records())
        EXPECT_FALSE(r.again) << "frame " << r.frameNumber << " completed again";
}

// An output has one holder at a time. The claim is made in create, not in setOutput, which both
// nodes call freely, and it lasts until the holder's destroy.
TEST_F(NodeTest, ASecondNodeOnAnOutputInUseIsRefusedUntilTheFirstLetsGo)
{
    FDSink first;
    first.videoInput()->setSource(upstream.videoOutput());
    first.setOutput(board.output());
    first.create();
    ASSERT_EQ(first.status(), MediaNode::Created);
    FDSink second;
    second.videoInput()->setSource(upstream.videoOutput());
    second.setOutput(board.output());
    second.create();
    EXPECT_EQ(second.status(), MediaNode::Failed);
    EXPECT_EQ(second.error(), MediaNode::DeviceInUseError);
    EXPECT_EQ(second.errorString(), board.output()->name().trimmed() + QStringLiteral(" is already in use by another FDSink"));
    EXPECT_EQ(second.mediaSink(), nullptr) << "the output was not touched";
    // Rebuilds while the refused node still points at the same output, which shows that the failed
    // attempt did not take the claim over.
    first.create(); // the holder's own rebuild is no second user
    EXPECT_EQ(first.status(), MediaNode::Created);
    first.destroy();
    // Retries on the same node that failed, with its pins and output untouched: a refusal leaves
    // it able to be created once the output is free.
    second.create();
    EXPECT_EQ(second.status(), MediaNode::Created);
    EXPECT_NE(second.mediaSink(), nullptr);
}

} // namespace
