/*
 * Exercises the quad capture node the way an application uses it: created by hand, or run in a
 * graph into a frame grabber, against a simulated board. A JSON machine is loaded first, the board
 * is then taken from an enumerator and handed to the node with setSource, and create or the
 * running graph makes the media source behind it. Manual-clock tests move the board frame by frame
 * and so know which frame number fails; the real-time test checks order and timing.
 */
#include "LiveCapture.h"
#include "SimMachine.h"
#include "StatusTrail.h"
#include "WaitFor.h"

#include "board/FDBoard.h"
#include "board/FDBoardEnumerator.h"
#include "capture/CFDSourceVideoStream.h"
#include "capture/FDSourceQuad.h"
#include "capture/FDSourceQuadMF.h"

#include <multimedia/ComException.h>
#include <multimedia/FrameGrabber.h>
#include <multimedia/MediaGraph.h>
#include <wincompat/MFAsync.h>
#include <wincompat/MFGuids.h>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

// Describes one board whose inputs share a format and sit on channels 0 to inputs - 1; inputs = 3
// gives channels 0, 1 and 2, one too few for a quad. The strings go into the JSON unescaped.
std::string quadMachine(const char* clock, const char* format, int inputs)
{
    std::string list;
    for (int i = 0; i < inputs; ++i)
        list += (i ? ", " : "") + std::string(R"({"channel": )") + std::to_string(i) + R"(, "format": ")" + format +
                R"("})";
    return std::string(R"({"clock": ")") + clock + R"(", "startFrame": 100, "boards": [{"boardId": 1, "inputs": [)" +
           list + "]}]}";
}

// The board pointer comes from the enumerator, so it is of use only between load and TearDown.
// Nodes and graphs are locals of the tests and are gone before TearDown drops the enumerator; sim,
// declared first, is destroyed last.
class QuadNodeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { MFStartup(MF_VERSION); }

    void load(const char* clock, const char* format, int inputs = 4)
    {
        ASSERT_EQ(sim.load(quadMachine(clock, format, inputs)), "");
        boards = std::make_unique<FDBoardEnumerator>();
        auto list = boards->boards();
        ASSERT_GT(list.count(&list), 0);
        board = list.at(&list, 0);
    }
    void TearDown() override { boards.reset(); }

    SimMachine sim;
    std::unique_ptr<FDBoardEnumerator> boards;
    FDBoard* board = nullptr;
};

// Looks only at the first type offered. A failed query, an empty list and a type without the
// attribute each give ~0u, which equals neither interlace mode expected below, so such a case
// cannot pass by chance.
UINT32 offeredInterlace(FDSourceQuadMF* source)
{
    std::vector<ComPtr<IMFMediaType>> types;
    if (FAILED(source->videoStream()->GetAvailableMediaTypes(&types)) || types.empty())
        return ~0u;
    return MFGetAttributeUINT32(types.front().Get(), MF_MT_INTERLACE_MODE, ~0u);
}

TEST_F(QuadNodeTest, WithoutABoardTheStatusIsZeroAndNoSourceIsMade)
{
    FDSourceQuad node;
    node.create();
    EXPECT_EQ(node.status(), MediaNode::NotCreated);
    EXPECT_EQ(node.mediaSource(), nullptr);
}

TEST_F(QuadNodeTest, TheNodeHasOneVideoOutputAndItsSourceNoAudio)
{
    load("manual", "576i50");
    FDSourceQuad node;
    FrameGrabber grabber;
    grabber.videoInput()->setSource(node.videoOutput());
    node.setSource(board);
    node.create();
    EXPECT_EQ(node.status(), MediaNode::Created);
    EXPECT_EQ(node.getOutput(1), nullptr);
    ASSERT_EQ(node.mfNodes().size(), 1u);
    EXPECT_NE(node.videoOutput()->mfNode(), nullptr);
    ASSERT_NE(node.mediaSource(), nullptr);
    EXPECT_EQ(node.mediaSource()->audioStream(), nullptr);
    ComPtr<IMFPresentationDescriptor> descriptor;
    ASSERT_EQ(node.mediaSource()->CreatePresentationDescriptor(&descriptor), S_OK);
    DWORD streams = 0;
    ASSERT_EQ(descriptor->GetStreamDescriptorCount(&streams), S_OK);
    EXPECT_EQ(streams, 1u);
    std::vector<ComPtr<IMFMediaType>> types;
    ASSERT_EQ(node.mediaSource()->videoStream()->GetAvailableMediaTypes(&types), S_OK);
    ASSERT_FALSE(types.empty());
    UINT32 width = 0, height = 0;
    ASSERT_EQ(MFGetAttributeSize(types.front().Get(), MF_MT_FRAME_SIZE, &width, &height), S_OK);
    // Two 720 x 576 inputs side by side and two below them: 2 x 720 = 1440 wide, 2 x 576 = 1152
    // high.
    EXPECT_EQ(width, 1440u);
    EXPECT_EQ(height, 1152u);
    node.destroy();
    EXPECT_EQ(node.mediaSource(), nullptr);
}

TEST_F(QuadNodeTest, PropertyWritesRecreateTheNodeAndForcedProgressiveIsOffered)
{
    load("manual", "576i50");
    FDSourceQuad node;
    QSignalSpy recreate(&node, &MediaNode::createRequested);
    struct Write {
        const char* name;
        std::function<void()> write;
        int requests;
    };
    // The rows depend on their order: each "again" row writes the value the row before it has just
    // set, and an unchanged value must not ask for the node to be recreated.
    for (const Write& w : {Write{"source", [&] { node.setSource(board); }, 1},
                           Write{"source again", [&] { node.setSource(board); }, 0},
                           Write{"hardwareOutput", [&] { node.setHardwareOutput(true); }, 1},
                           Write{"hardwareOutput again", [&] { node.setHardwareOutput(true); }, 0}}) {
        recreate.clear();
        w.write();
        EXPECT_EQ(recreate.count(), w.requests) << w.name;
    }
    node.create();
    ASSERT_NE(node.mediaSource(), nullptr);
    EXPECT_EQ(offeredInterlace(node.mediaSource()), static_cast<UINT32>(MFVideoInterlace_FieldInterleavedUpperFirst));

    QSignalSpy psf(&node, &FDSourceQuad::psfChanged);
    recreate.clear();
    node.setForceProgressive(true);
    EXPECT_EQ(recreate.count(), 1);
    EXPECT_EQ(psf.count(), 1);
    node.create(); // as the graph does on the request
    ASSERT_NE(node.mediaSource(), nullptr);
    EXPECT_TRUE(node.mediaSource()->forceProgressive());
    EXPECT_EQ(offeredInterlace(node.mediaSource()), static_cast<UINT32>(MFVideoInterlace_Progressive));
    node.destroy();
}

// The reader's "Null pointer" becomes the node's NoSuchDeviceError, naming the board.
TEST_F(QuadNodeTest, ABoardWithoutFourEqualInputsIsNoSuchDevice)
{
    load("manual", "576i50", 3);
    FDSourceQuad node;
    node.setSource(board);
    // A reader that cannot be made throws a ComException; create has to turn it into status, error
    // and text, because its caller gets no exception to handle.
    EXPECT_NO_THROW(node.create());
    EXPECT_EQ(node.status(), MediaNode::Failed);
    EXPECT_EQ(node.error(), MediaNode::NoSuchDeviceError);
    EXPECT_EQ(node.errorString(), "FD Sim 1 (four equal inputs): the FD SDK does not find it "
                                  "(ComException(\"Null pointer\", 0x80004003))");
    EXPECT_EQ(node.mediaSource(), nullptr);
    node.destroy();
}

// A read of one input failing shows in the quad node's status, and the next whole frame clears it;
// the graph's error keeps what failed.
TEST_F(QuadNodeTest, AReadThatFailedOnceShowsInTheStatusUntilTheNextWholeFrame)
{
    load("manual", "576i50");
    MediaGraph graph;
    auto* node = new FDSourceQuad(&graph);
    auto* grabber = new FrameGrabber(&graph);
    grabber->videoInput()->setSource(node->videoOutput());
    node->setSource(board);
    graph.addNode(node);
    graph.addNode(grabber);
    graph.setRunning(true);
    // Frames 97 to 100, half the ring, arrive at once on start. Waiting for all four leaves 101 as
    // the next frame, the number in the error text below.
    ASSERT_TRUE(waitFor([&] { return graph.active() && grabber->videoFrames() >= 4; }, kLiveWaitMs))
        << graph.errorString().toStdString();
    StatusTrail trail(node);
    // The fault strikes a single read of the input with index 2, counted from zero, which the
    // error text calls Input 3.
    ASSERT_EQ(sim->AddFault("IFDVideoRead.read", E_UNEXPECTED, 1, 1, 1, 2), S_OK);
    ASSERT_EQ(sim->Advance(1, 1), S_OK);
    // The reader may read the frame again before the board's next one: the trail tells it all.
    ASSERT_TRUE(waitFor([&] { return !trail.steps().empty(); }, kLiveWaitMs));
    ASSERT_EQ(sim->Advance(1, 1), S_OK);
    ASSERT_TRUE(waitFor([&] { return node->status() == MediaNode::Created; }, kLiveWaitMs));
    // The board and the input that failed, the third.
    const std::string text = "FD Sim 1 / Input 3: Reading video frame 101 failed: 0x8000ffff";
    EXPECT_EQ(trail.steps(), (Trail{{MediaNode::Failed, text}, {MediaNode::Created, ""}}));
    EXPECT_EQ(graph.errorString(), QString()) << "every branch runs again";
    EXPECT_TRUE(graph.errorHistory().contains(QString::fromStdString("FDSourceQuad: " + text)))
        << graph.errorHistory().join(QLatin1Char('|')).toStdString();
    // Stopping is waited for while the board and the simulator still exist, since both outlive
    // this local graph.
    graph.setRunning(false);
    EXPECT_TRUE(waitFor([&] { return !graph.active(); }, kLiveWaitMs));
}

// Real time: four 1080i50 inputs through a graph into a frame grabber, about three seconds.
TEST_F(QuadNodeTest, EveryComposedFrameArrivesOnceAndInOrderLive)
{
    load("realtime", "1080i50");
    const LiveFigures f = captureLiveQuad(board, 75, 1920, 1080);
    ASSERT_EQ(f.failure, QString());
    EXPECT_EQ(f.nodeStatus, MediaNode::Created);
    EXPECT_EQ(f.frameWidth, 3840);
    EXPECT_EQ(f.videoFormat, QStringLiteral("YUY2"));
    EXPECT_EQ(f.audioSamples, 0);
    EXPECT_EQ(f.slowpokeJumps, 0) << "the reader fell behind the board";
    // The quad reader's figures are the node's: every composed frame it delivered, none missed.
    EXPECT_GE(f.sourceStatistics.value("sourceFrames").toLongLong(), f.videoFrames);
    EXPECT_EQ(f.sourceStatistics.value("catchUpJumps").toLongLong(), 0);
    EXPECT_EQ(f.sourceStatistics.value("gaps").toLongLong(), 0);
    // 400000 units of 100 ns are 40 ms, one frame at 25 a second; the channels are listed in input
    // order.
    expectEveryQuadFrameInTurn(f, 400000, realtimeTolerance(400000), {0, 1, 2, 3});
}

} // namespace
