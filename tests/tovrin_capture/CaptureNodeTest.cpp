#include "LiveCapture.h"
#include "SimMachine.h"
#include "StatusTrail.h"

#include "board/FDBoardEnumerator.h"
#include "board/FDInput.h"
#include "capture/FDSource.h"
#include "capture/FDSourceMF.h"
#include "settings/FDSettings.h"

#include <multimedia/ComException.h>
#include <multimedia/FrameGrabber.h>
#include <multimedia/MediaGraph.h>
#include <wincompat/MFAsync.h>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <ostream>

#include <functional>
#include <memory>
#include <string>

namespace {

// The start frame is repeated in kStartFrame, and the expected error texts name frame 101, one
// step after it, so these have to change together.
std::string machine(const char* clock, const char* format)
{
    return std::string(R"({"clock": ")") + clock + R"(", "startFrame": 100, "boards": [{"boardId": 1, "inputs": [)" +
           R"({"channel": 0, "format": ")" + format + R"(", "audioChannels": 4}]}]})";
}

class CaptureNodeTest : public ::testing::Test {
protected:
    // LiveCaptureTest inherits this, so it runs once for each of the two suites.
    static void SetUpTestSuite() { MFStartup(MF_VERSION); }

    void load(const char* clock, const char* format)
    {
        ASSERT_EQ(sim.load(machine(clock, format)), "");
        // The machine has to be loaded before the enumerator is made, because the enumerator lists
        // the boards it finds. It also replaces the one that an earlier `input` came from, so the
        // input is fetched anew.
        boards = std::make_unique<FDBoardEnumerator>();
        auto inputs = boards->inputs();
        ASSERT_GT(inputs.count(&inputs), 0);
        input = inputs.at(&inputs, 0);
    }
    // By now the nodes and graphs local to the test body are gone, while the simulator still
    // exists.
    void TearDown() override { boards.reset(); }

    // A running graph of a capture node of the input into a grabber: the node; *grabber receives
    // the grabber.
    FDSource* runInto(MediaGraph& graph, FrameGrabber** grabber)
    {
        auto* node = new FDSource(&graph);
        *grabber = new FrameGrabber(&graph);
        (*grabber)->videoInput()->setSource(node->videoOutput());
        (*grabber)->audioInput()->setSource(node->audioOutput());
        // The outputs are connected and the input is set before the graph starts, so it starts on
        // a complete chain.
        node->setSource(input);
        graph.addNode(node);
        graph.addNode(*grabber);
        graph.setRunning(true);
        return node;
    }

    SimMachine sim;
    std::unique_ptr<FDBoardEnumerator> boards;
    FDInput* input = nullptr;
};

TEST_F(CaptureNodeTest, WithoutAnInputTheStatusIsZeroAndNoSourceIsMade)
{
    FDSource node;
    node.create();
    EXPECT_EQ(node.status(), 0);
    EXPECT_EQ(node.mediaSource(), nullptr);
    EXPECT_EQ(node.audioChannelsAmount(), 0u);
}

TEST_F(CaptureNodeTest, OnlyTheAudioOutputConnectedGivesOnlyAnAudioTopologyNode)
{
    load("manual", "1080i50");
    FDSource node;
    FrameGrabber grabber;
    grabber.audioInput()->setSource(node.audioOutput());
    node.setSource(input);
    // Made after setSource(), so the count covers create() alone, which learns the four channels
    // from the board.
    QSignalSpy channels(&node, &FDSource::audioChannelsAmountChanged);
    node.create();
    EXPECT_EQ(node.status(), MediaNode::Created);
    ASSERT_EQ(node.mfNodes().size(), 1u);
    EXPECT_EQ(node.videoOutput()->mfNode(), nullptr);
    EXPECT_NE(node.audioOutput()->mfNode(), nullptr);
    EXPECT_EQ(channels.count(), 1);
    EXPECT_EQ(node.audioChannelsAmount(), 4u);
    node.destroy();
    EXPECT_EQ(node.mediaSource(), nullptr);
}

TEST_F(CaptureNodeTest, PropertyWritesRecreateAsTheirRulesSay)
{
    load("manual", "1080i50");
    FDSource node;
    // The spy only counts the requests. Nothing here acts on them, so the node has no source until
    // create() is called below.
    QSignalSpy recreate(&node, &MediaNode::createRequested);

    struct Write {
        const char* name;
        std::function<void()> write;
        int requests;
    };
    // Without a source: everything but the quality asks for a rebuild.
    for (const Write& w : {Write{"source", [&] { node.setSource(input); }, 1},
                           Write{"source again", [&] { node.setSource(input); }, 0},
                           Write{"hardwareOutput", [&] { node.setHardwareOutput(true); }, 1},
                           Write{"forceProgressive", [&] { node.setForceProgressive(true); }, 1},
                           Write{"leftChannelIndex", [&] { node.setLeftChannelIndex(2); }, 1},
                           Write{"rightChannelIndex", [&] { node.setRightChannelIndex(3); }, 1},
                           Write{"quality", [&] { node.setQuality(0.5); }, 0}}) {
        // Cleared before each write so that the count belongs to that write alone. The writes
        // share one node and their order matters: "source again" is a repeat only because the
        // source was set just before.
        recreate.clear();
        w.write();
        EXPECT_EQ(recreate.count(), w.requests) << w.name;
    }
    node.create();
    ASSERT_NE(node.mediaSource(), nullptr);
    // The mask has one bit for each chosen channel: indexes 2 and 3 give 4 + 8 = 0xC. Values
    // written before the source existed reach it when it is made.
    EXPECT_EQ(node.mediaSource()->reader()->channelMask(), 0xCu);
    EXPECT_TRUE(node.mediaSource()->forceProgressive());

    // With one: the channel indexes go to it at once, the quality too.
    QSignalSpy left(&node, &FDSource::leftChannelIndexChanged);
    recreate.clear();
    node.setLeftChannelIndex(0);
    node.setQuality(0.25);
    EXPECT_EQ(recreate.count(), 0);
    EXPECT_EQ(left.count(), 1);
    // The left index is now 0 and the right one is still 3, so the mask is 1 + 8 = 9, without a
    // rebuild.
    EXPECT_EQ(node.mediaSource()->reader()->channelMask(), 0x9u);
    EXPECT_FLOAT_EQ(node.mediaSource()->reader()->quality(), 0.25f);
    node.setForceProgressive(false);
    EXPECT_EQ(recreate.count(), 1);
    node.destroy();
}

TEST_F(CaptureNodeTest, ANewSourceStartsFromTheSettingsQualityNotTheNodes)
{
    load("manual", "1080i50");
    FDSource node;
    node.setQuality(0.3);
    node.setSource(input);
    node.create();
    ASSERT_NE(node.mediaSource(), nullptr);
    // The 0.3 written before create() does not reach the reader; a quality takes effect on a
    // source only when it is written while that source exists.
    EXPECT_FLOAT_EQ(node.mediaSource()->reader()->quality(), FDSettings::instance()->DefQuality);
    node.destroy();
}

TEST_F(CaptureNodeTest, AnEqualChannelPairOnARunningNodeKeepsTheOldMapping)
{
    load("manual", "1080i50");
    FDSource node;
    node.setSource(input);
    node.create();
    ASSERT_NE(node.mediaSource(), nullptr);
    node.setLeftChannelIndex(1); // 1/1
    // A pair of 1/1 would give the mask 2. The reader still has 3, which is channels 0 and 1, the
    // pair it was created with.
    EXPECT_EQ(node.mediaSource()->reader()->channelMask(), 3u);
    node.destroy();
}

// The reader's "Null pointer" becomes the node's NoSuchDeviceError, naming the board and input.
TEST_F(CaptureNodeTest, AnInputWhoseBoardIsGoneIsNoSuchDevice)
{
    load("manual", "1080i50");
    FDSource node;
    node.setSource(input);
    ASSERT_EQ(sim.load(R"({"clock": "manual", "boards": []})"), "");
    EXPECT_NO_THROW(node.create());
    EXPECT_EQ(node.status(), MediaNode::Failed);
    EXPECT_EQ(node.error(), MediaNode::NoSuchDeviceError);
    EXPECT_EQ(node.errorString(), "FD Sim 1 / Input 1: the FD SDK does not find it "
                                  "(ComException(\"Null pointer\", 0x80004003))");
    node.destroy();
}

// A running capture that can no longer deliver says what failed, in the node's status and error
// and in the graph's error, through the session's error event.
TEST_F(CaptureNodeTest, ACaptureThatCannotDeliverSaysWhatFailedInTheNodeAndTheGraph)
{
    struct Case {
        const char* name;
        std::function<void(SimMachine&)> fail;
        const char* text;
    };
    const Case cases[] = {
        {"the audio read fails", [](SimMachine& board) {
             ASSERT_EQ(board->AddFault("IFDCaptureAudio.read", E_FAIL, 1, 0, -1, -1), S_OK);
             ASSERT_EQ(board->Advance(1, 1), S_OK);
         }, "FD Sim 1 / Input 1: Reading the audio of frame 101 failed: 0x80004005"},
        {"the machine is replaced", [](SimMachine& board) {
             ASSERT_EQ(board.load(R"({"clock": "manual", "boards": []})"), "");
         }, "FD Sim 1 / Input 1: Reading the frame counters failed: 0x80010108"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load("manual", "1080i50");
        MediaGraph graph;
        FrameGrabber* grabber = nullptr;
        FDSource* node = runInto(graph, &grabber);
        // The board's backlog out, sound included (1920 samples a frame), before the failure.
        ASSERT_TRUE(waitFor([&] {
            return graph.active() && grabber->videoFrames() >= 4 && grabber->audioSamples() >= 4 * 1920;
        }, kLiveWaitMs)) << graph.errorString().toStdString();
        ASSERT_EQ(node->status(), MediaNode::Created);
        c.fail(sim);
        ASSERT_TRUE(waitFor([&] { return node->status() == MediaNode::Failed && !graph.errorString().isEmpty(); },
                            kLiveWaitMs));
        EXPECT_EQ(node->errorString().toStdString(), c.text);
        EXPECT_EQ(node->error(), MediaNode::DeviceFailedError);
        EXPECT_EQ(graph.errorString().toStdString(), std::string("FDSource: ") + c.text) << "the node's words, once, named";
        EXPECT_EQ(graph.error(), MediaNode::DeviceFailedError);
        graph.setRunning(false);
        EXPECT_TRUE(waitFor([&] { return !graph.active(); }, kLiveWaitMs));
    }
}

// A read that fails once: the node says what failed, and the next whole frame sets it back to
// Created with no error.
TEST_F(CaptureNodeTest, ACaptureWhoseReadFailedOnceIsCreatedAgainWithTheNextFrame)
{
    load("manual", "1080i50");
    MediaGraph graph;
    FrameGrabber* grabber = nullptr;
    FDSource* node = runInto(graph, &grabber);
    ASSERT_TRUE(waitFor([&] { return graph.active() && grabber->videoFrames() >= 4; }, kLiveWaitMs))
        << graph.errorString().toStdString();
    // The board's latest frame (100, at time 0) has gone out with its sound: the next audio read
    // is frame 101's.
    ASSERT_TRUE(waitFor([&] { return grabber->lastVideoTime() == 0 && grabber->lastAudioTime() == 0; }, kLiveWaitMs));
    StatusTrail trail(node);
    ASSERT_EQ(sim->AddFault("IFDCaptureAudio.read", E_FAIL, 1, 1, -1, -1), S_OK);
    ASSERT_EQ(sim->Advance(1, 1), S_OK);
    ASSERT_TRUE(waitFor([&] { return node->status() == MediaNode::Failed; }, kLiveWaitMs));
    ASSERT_EQ(sim->Advance(1, 1), S_OK);
    ASSERT_TRUE(waitFor([&] { return node->status() == MediaNode::Created; }, kLiveWaitMs));
    EXPECT_EQ(trail.steps(), (Trail{{MediaNode::Failed, "FD Sim 1 / Input 1: Reading the audio of frame 101 failed: 0x80004005"},
                                    {MediaNode::Created, ""}}));
    graph.setRunning(false);
    EXPECT_TRUE(waitFor([&] { return !graph.active(); }, kLiveWaitMs));
}

// The start frame's time is the presentation start: the reader begins half a ring (8 / 2) behind
// it, so the first frames out are the board's backlog, before time 0.
constexpr UINT64 kStartFrame = 100;
constexpr UINT64 kBacklog = 4;

// A manual board clock, moved one frame whenever the grabber has got every frame so far: nothing
// but the plugin and the graph stands between the board's exact frame times and the grabber.
TEST_F(CaptureNodeTest, TheFirstFramesAfterStartFollowOneFrameApartWithNoGap)
{
    load("manual", "1080i50");
    constexpr LONGLONG period = 400000;
    std::size_t advanced = 0;
    const LiveFigures f = captureLive(input, 20, fdsim::StampLayout::YUY2, [&](std::size_t seen) {
        // One step is outstanding at a time: the clock first moves when 4 frames have been seen,
        // then at 5, then at 6. It can't run ahead of the grabber, so no frame is skipped for lack
        // of time.
        if (seen >= kBacklog + advanced) {
            ASSERT_EQ(sim->Advance(1, 1), S_OK);
            ++advanced;
        }
    });
    ASSERT_EQ(f.failure, QString());
    EXPECT_EQ(f.slowpokeJumps, 0);
    expectEveryFrameInTurn(f, period, 0);
    ASSERT_TRUE(f.video.front().stamp);
    // The backlog is frames 97 to 100, since 100 - 4 + 1 = 97. Frame 100 has time 0, so the first
    // one is three periods earlier, at -1200000.
    EXPECT_EQ(f.video.front().stamp->frame, kStartFrame - kBacklog + 1);
    EXPECT_EQ(f.video.front().time, -static_cast<LONGLONG>(kBacklog - 1) * period);
    EXPECT_EQ(f.droppedFrames, 0);
    EXPECT_EQ(f.largestGap, period);
}

// The input runs through a graph into a frame grabber: 1080i50 on the board's real-time clock;
// 2160p50 on a manual clock moved a frame whenever the grabber has every frame so far, as the
// first-frames test does. Whether the reader keeps up with 2160p50 in real time is the capture
// bench's figure (capture/YUY2/3840x2160): on a loaded machine a timed test of it fails for want
// of a core, not for a fault.
struct LiveCase {
    const char* format;
    const char* clock;
    // In units of 100 ns: 400000 is 40 ms, a whole frame of 1080i50, and 200000 is 20 ms, a frame
    // of 2160p50.
    LONGLONG frameDuration;
    int width;
    long long frames; // about two and a half seconds
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LiveCase. A failing case is then shown by its format and not as raw bytes.
void PrintTo(const LiveCase& c, std::ostream* os) { *os << c.format; }

class LiveCaptureTest : public CaptureNodeTest, public ::testing::WithParamInterface<LiveCase> {};

TEST_P(LiveCaptureTest, EveryFrameArrivesInOrderWithItsAudio)
{
    const LiveCase c = GetParam();
    load(c.clock, c.format);
    const bool manual = std::string(c.clock) == "manual";
    std::size_t advanced = 0;
    const LivePump pump = [&](std::size_t seen) {
        if (seen >= kBacklog + advanced) {
            ASSERT_EQ(sim->Advance(1, 1), S_OK);
            ++advanced;
        }
    };
    const LiveFigures f = captureLive(input, c.frames, fdsim::StampLayout::YUY2, manual ? pump : LivePump{});
    ASSERT_EQ(f.failure, QString());
    EXPECT_EQ(f.nodeStatus, MediaNode::Created);
    EXPECT_EQ(f.frameWidth, c.width);
    EXPECT_EQ(f.videoFormat, QStringLiteral("YUY2"));
    EXPECT_EQ(f.slowpokeJumps, 0) << "the reader fell behind the board";
    expectEveryFrameInTurn(f, c.frameDuration, manual ? 0 : realtimeTolerance(c.frameDuration));
}

INSTANTIATE_TEST_SUITE_P(Formats, LiveCaptureTest,
                         ::testing::Values(LiveCase{"1080i50", "realtime", 400000, 1920, 60},
                                           LiveCase{"2160p50", "manual", 200000, 3840, 120}));

} // namespace
