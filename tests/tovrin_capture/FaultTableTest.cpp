// Every fault of the simulated board's table that a capture node meets, failing once and always,
// on both capture nodes: what the node's status, error and errorString say, the lines logged,
// and how soon the node is Created again once the fault has gone.
#include "LiveCapture.h"
#include "LogLines.h"
#include "SimMachine.h"
#include "StatusTrail.h"

#include "board/FDBoard.h"
#include "board/FDBoardEnumerator.h"
#include "board/FDInput.h"
#include "capture/FDSource.h"
#include "capture/FDSourceQuad.h"

#include <multimedia/FrameGrabber.h>
#include <multimedia/MediaGraph.h>
#include <wincompat/MFAsync.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

// A fault failing once, and one failing always, each with its own result: two kinds of failure,
// each logged at once.
HRESULT resultOf(UINT32 count) { return static_cast<HRESULT>(count ? 0x8000ffff : 0x80004004); }
std::string hexOf(UINT32 count) { return count ? "0x8000ffff" : "0x80004004"; }

// Inputs of type 9: their inspector polls the aspect alone, so no other caller meets a fault of
// the reader's queries.
std::string machine(bool quad)
{
    std::string inputs;
    for (int i = 0; i < (quad ? 4 : 1); ++i)
        inputs += (i ? ", " : "") + std::string(R"({"channel": )") + std::to_string(i) +
                  R"(, "type": 9, "format": "1080i50"})";
    return R"({"clock": "manual", "startFrame": 100, "boards": [{"boardId": 1, "inputs": [)" + inputs + "]}]}";
}

enum class Node { Source, Quad };
const char* nodeName(Node n) { return n == Node::Source ? "FDSource" : "FDSourceQuad"; }

class FaultTableTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { MFStartup(MF_VERSION); }
    void TearDown() override
    {
        graph.reset();
        boards.reset();
    }

    void load(Node kind)
    {
        this->kind = kind;
        latest = kStartFrame;
        ASSERT_EQ(sim.load(machine(kind == Node::Quad)), "");
        boards = std::make_unique<FDBoardEnumerator>();
        graph = std::make_unique<MediaGraph>();
        auto* grabber = new FrameGrabber(graph.get());
        if (kind == Node::Source) {
            auto inputs = boards->inputs();
            auto* source = new FDSource(graph.get());
            grabber->videoInput()->setSource(source->videoOutput());
            grabber->audioInput()->setSource(source->audioOutput());
            source->setSource(inputs.at(&inputs, 0));
            node = source;
        } else {
            auto list = boards->boards();
            auto* quad = new FDSourceQuad(graph.get());
            grabber->videoInput()->setSource(quad->videoOutput());
            quad->setSource(list.at(&list, 0));
            node = quad;
        }
        this->grabber = grabber;
        graph->addNode(node);
        graph->addNode(grabber);
    }
    bool run()
    {
        graph->setRunning(true);
        return waitFor([&] { return graph->active() && grabber->videoFrames() >= 4; }, kLiveWaitMs) &&
               waitFor([&] { return caughtUp(); }, kLiveWaitMs);
    }
    // Moves the board one frame.
    void advance()
    {
        ASSERT_EQ(sim->Advance(1, 1), S_OK);
        ++latest;
    }
    // The grabber holds the board's latest frame (and its sound): the reader waits for the next
    // frame event, so a fault added now meets the next read from its first call.
    bool caughtUp() const
    {
        const qint64 due = static_cast<qint64>(latest - kStartFrame) * kFramePeriod;
        return grabber->lastVideoTime() == due && (kind != Node::Source || grabber->audioSamples() == 0 ||
                                                   grabber->lastAudioTime() == due);
    }

    static constexpr UINT64 kStartFrame = 100;
    static constexpr qint64 kFramePeriod = 400000; // 1080i50
    UINT64 latest = kStartFrame; // the board's latest frame
    Node kind = Node::Source;
    SimMachine sim;
    std::unique_ptr<FDBoardEnumerator> boards;
    std::unique_ptr<MediaGraph> graph;
    MediaNode* node = nullptr;
    FrameGrabber* grabber = nullptr;
};

// A fault of a running capture: the node Failed with DeviceFailedError and a text that names the
// board, the input, the step and the result; one line of that text (one a second while it lasts);
// the graph's history names the node. Once the fault goes, the next frame sets it back.
TEST_F(FaultTableTest, AFaultWhileCapturingIsNamedAndClearsWithTheNextFrame)
{
    struct Case {
        Node node;
        const char* operation;
        int channel;      // of the fault; -1 every input
        const char* text; // the node's errorString up to the frame number, if it has one
        bool onceFails = true;
    };
    const Case cases[] = {
        {Node::Source, "IFDVideoRead.read", 0, "FD Sim 1 / Input 1: Reading video frame "},
        {Node::Source, "IFDVideoRead.counters", 0, "FD Sim 1 / Input 1: Reading the frame counters failed: "},
        {Node::Source, "IFDCaptureAudio.read", 0, "FD Sim 1 / Input 1: Reading the audio of frame "},
        {Node::Source, "IFDCaptureAudio.timing", 0, "FD Sim 1 / Input 1: Reading the audio of frame "},
        {Node::Quad, "IFDVideoRead.read", 2, "FD Sim 1 / Input 3: Reading video frame "},
        {Node::Quad, "IFDVideoRead.read", 3, "FD Sim 1 / Input 4: Reading video frame "},
        // One input's counters failing (once: one call of one input) is left out; all of them
        // failing is a failure.
        {Node::Quad, "IFDVideoRead.counters", -1, "FD Sim 1 / Input 1: Reading the frame counters failed: ", false},
    };
    for (const Case& c : cases) {
        load(c.node);
        ASSERT_TRUE(run()) << graph->errorString().toStdString();
        for (const UINT32 count : {1u, 0u}) { // once; always
            SCOPED_TRACE(std::string(nodeName(c.node)) + " " + c.operation + (count ? " once" : " always"));
            LogLines log("Multimedia.Tovrin.source");
            StatusTrail trail(node);
            const auto start = std::chrono::steady_clock::now();
            ASSERT_EQ(sim->AddFault(c.operation, resultOf(count), 1, count, 1, c.channel), S_OK);
            if (count == 1 && !c.onceFails) {
                const long long frames = grabber->videoFrames();
                for (int i = 0; i < 2; ++i) {
                    advance();
                    ASSERT_TRUE(waitFor([&] { return caughtUp(); }, kLiveWaitMs));
                }
                EXPECT_GT(grabber->videoFrames(), frames + 1);
                EXPECT_TRUE(trail.steps().empty());
                continue;
            }
            // The next frame's read meets the fault (a request may meet it before the frame).
            advance();
            ASSERT_TRUE(waitFor([&] { return !trail.steps().empty(); }, kLiveWaitMs));
            const auto failed = trail.steps().front();
            EXPECT_EQ(failed.first, MediaNode::Failed);
            EXPECT_EQ(failed.second.rfind(c.text, 0), 0u) << failed.second;
            EXPECT_NE(failed.second.find("failed: " + hexOf(count)), std::string::npos) << failed.second;
            if (count == 0) {
                EXPECT_EQ(node->error(), MediaNode::DeviceFailedError);
                for (int i = 0; i < 3; ++i)
                    advance();
                EXPECT_EQ(node->status(), MediaNode::Failed) << "while the fault lasts";
                ASSERT_EQ(sim->ClearFaults(), S_OK);
            }
            const QStringList lines = log.lines(QtWarningMsg);
            ASSERT_FALSE(lines.isEmpty());
            EXPECT_EQ(lines.front().toStdString(), failed.second) << "the line says what the node says";
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
            EXPECT_LE(lines.size(), 1 + seconds.count()) << "at most one line a second";
            EXPECT_TRUE(graph->errorHistory().contains(QString::fromLatin1(nodeName(c.node)) + ": " +
                                                       QString::fromStdString(failed.second)))
                << graph->errorHistory().join(QLatin1Char('|')).toStdString();
            // The next frame read whole clears it.
            advance();
            ASSERT_TRUE(waitFor([&] { return node->status() == MediaNode::Created && caughtUp(); }, kLiveWaitMs))
                << node->errorString().toStdString();
            EXPECT_EQ(node->error(), MediaNode::NoError);
            EXPECT_EQ(node->errorString(), QString());
        }
        graph->setRunning(false);
        ASSERT_TRUE(waitFor([&] { return !graph->active(); }, kLiveWaitMs));
        TearDown();
    }
}

// A fault while the node makes its capture: the SDK's walk (the board is then not found), the
// board's and the input's queries, the reader's interface queries. Failing always, the node says
// what failed, and one line; failing once, the graph's next start builds it again and it runs
// (an interface missing once is asked for again at the start, so that build runs at once).
TEST_F(FaultTableTest, AFaultWhileTheCaptureIsMadeIsNamedAndTheNextBuildRuns)
{
    constexpr int kSource = 1, kQuad = 2, kBoth = 3;
    struct Case {
        int nodes; // kSource, kQuad or both
        const char* operation;
        int boardId, channel; // of the fault: the manager's calls have neither
        MediaNode::Error error;
        const char* text; // the node's errorString after the device, up to the result
        bool onceRunsAtOnce;
    };
    const Case cases[] = {
        {kBoth, "IFDManager.objectCount", -1, -1, MediaNode::NoSuchDeviceError,
         "the FD SDK does not find it (ComException(\"Null pointer\", 0x80004003))", false},
        {kBoth, "IFDManager.objectOpen", -1, -1, MediaNode::NoSuchDeviceError,
         "the FD SDK does not find it (ComException(\"Null pointer\", 0x80004003))", false},
        {kBoth, "IFDManager.objectInfo", -1, -1, MediaNode::NoSuchDeviceError,
         "the FD SDK does not find it (ComException(\"Null pointer\", 0x80004003))", false},
        {kBoth, "IFDBoard.frameEventName", 1, -1, MediaNode::DeviceFailedError,
         "Opening the capture failed (ComException(\"Error\", ", false},
        {kSource, "IFDCaptureVideo.videoFormat", 1, 0, MediaNode::DeviceFailedError,
         "Opening the capture failed (ComException(\"Error\", ", false},
        // The quad passes over an input whose format it cannot read: no four inputs of one size.
        {kQuad, "IFDCaptureVideo.videoFormat", 1, 0, MediaNode::NoSuchDeviceError,
         "the FD SDK does not find it (ComException(\"Null pointer\", 0x80004003))", false},
        {kBoth, "IFDCaptureVideo.queryInterface", 1, 0, MediaNode::DeviceFailedError,
         "Starting the capture: asking the input for IFDVideoRead failed: ", true},
    };
    for (const Node kind : {Node::Source, Node::Quad}) {
        for (const Case& c : cases) {
            if (!(c.nodes & (kind == Node::Source ? kSource : kQuad)))
                continue;
            for (const UINT32 count : {1u, 0u}) {
                SCOPED_TRACE(std::string(nodeName(kind)) + " " + c.operation + (count ? " once" : " always"));
                load(kind);
                LogLines log("Multimedia.Tovrin.source");
                ASSERT_EQ(sim->AddFault(c.operation, resultOf(count), 1, count, c.boardId, c.channel), S_OK);
                graph->setRunning(true);
                const bool startFault = c.onceRunsAtOnce;
                if (count == 1 && startFault) {
                    EXPECT_TRUE(waitFor([&] { return graph->active() && grabber->videoFrames() >= 1; }, kLiveWaitMs));
                    EXPECT_EQ(node->status(), MediaNode::Created);
                } else {
                    ASSERT_TRUE(waitFor([&] { return node->status() == MediaNode::Failed; }, kLiveWaitMs));
                    EXPECT_EQ(node->error(), startFault ? MediaNode::DeviceFailedError : c.error);
                    const std::string device = kind == Node::Source ? "FD Sim 1 / Input 1"
                                               : startFault         ? "FD Sim 1 / Input 1"
                                                                    : "FD Sim 1 (four equal inputs)";
                    const std::string text = node->errorString().toStdString();
                    EXPECT_EQ(text.rfind(device + ": " + c.text, 0), 0u) << text;
                    if (c.error == MediaNode::DeviceFailedError) {
                        EXPECT_TRUE(node->errorString().contains(QString::fromStdString(hexOf(count)), Qt::CaseInsensitive))
                            << text;
                    }
                    EXPECT_EQ(log.count(node->errorString()), 1);
                    if (count == 1) {
                        graph->setRunning(false);
                        ASSERT_TRUE(waitFor([&] { return !graph->active(); }, kLiveWaitMs));
                        graph->setRunning(true);
                        ASSERT_TRUE(waitFor([&] { return graph->active() && node->status() == MediaNode::Created; },
                                            kLiveWaitMs))
                            << node->errorString().toStdString();
                    }
                }
                graph->setRunning(false);
                ASSERT_TRUE(waitFor([&] { return !graph->active(); }, kLiveWaitMs));
                TearDown();
            }
        }
    }
}

} // namespace
