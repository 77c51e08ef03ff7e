// Capture on one board and playout on another whose clocks run apart, through a running graph,
// on the manual clock: each step of simulated time gives each board the frames of its own clock.
// The output's records say what went to air: after the first seconds the picture advances by one
// captured frame per output frame, but for isolated single drops (capture fast) or repeats
// (capture slow) at the rate the offset implies; the latency in time holds; every new picture has
// its own sound.
#include "LiveLoopback.h"
#include "PlayoutGraph.h"
#include "WaitFor.h"

#include "board/FDBoardEnumerator.h"
#include "capture/FDSource.h"
#include "playout/FDSink.h"
#include "playout/FDSinkAudioStream.h"
#include "playout/FDSinkMF.h"
#include "playout/FDSinkVideoStream.h"

#include <multimedia/MediaGraph.h>
#include <wincompat/MFAsync.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <string>

namespace {

constexpr UINT64 kStart = 1000;
constexpr std::size_t kSettled = 75; // 3 s

std::string machine(int inputPpm, int outputPpm)
{
    const auto board = [](int id, const char* kind, int ppm) {
        return "{\"boardId\": " + std::to_string(id) + ", \"clockOffsetPpm\": " + std::to_string(ppm) + ", \"" + kind +
               "\": [{\"channel\": 0, \"format\": \"16p25\"}]}";
    };
    return "{\"clock\": \"manual\", \"startFrame\": " + std::to_string(kStart) + ", \"boards\": [" +
           board(1, "inputs", inputPpm) + ", " + board(2, "outputs", outputPpm) + "]}";
}

// A board's frame after `steps` steps of simulated time, as the simulator counts it.
UINT64 frameAfter(UINT64 steps, int ppm)
{
    return kStart + steps * static_cast<UINT64>(1'000'000 + ppm) / 1'000'000;
}

struct ApartCase {
    const char* what;
    int inputPpm;
    int outputPpm;
    UINT64 steps;
};

void PrintTo(const ApartCase& c, std::ostream* os) { *os << c.what; }

class ClockApartTest : public ::testing::TestWithParam<ApartCase> {
protected:
    static void SetUpTestSuite() { MFStartup(MF_VERSION); }
};

TEST_P(ClockApartTest, SlipsAreSingleFramesAtTheRateOfTheOffsetAndTheSoundStaysWithItsPicture)
{
    const ApartCase c = GetParam();
    SimMachine sim;
    ASSERT_EQ(sim.load(machine(c.inputPpm, c.outputPpm)), "");
    FDBoardEnumerator boards;
    auto inputs = boards.inputs();
    auto outputs = boards.outputs();
    ASSERT_EQ(inputs.count(&inputs), 1);
    ASSERT_EQ(outputs.count(&outputs), 1);

    auto graph = std::make_unique<MediaGraph>();
    auto* source = new FDSource(graph.get());
    auto* node = new FDSink(graph.get());
    node->videoInput()->setSource(source->videoOutput());
    node->audioInput()->setSource(source->audioOutput());
    source->setSource(inputs.at(&inputs, 0));
    node->setOutput(outputs.at(&outputs, 0));
    graph->addNode(source);
    graph->addNode(node);
    graph->setRunning(true);
    ASSERT_TRUE(waitFor([&] { return graph->active() && node->mediaSink(); })) << graph->errorString().toStdString();
    FDSinkMF* sink = node->mediaSink();
    const auto reads = [&] { return sim.calls("IFDVideoRead.read", 1, 0); };

    // Each step: the boards move, the capture reads what its board gave, and the sink takes it,
    // until it has prepared all it may ahead of the board or holds nothing more to present.
    std::size_t unsettled = 0;
    for (UINT64 step = 1; step <= c.steps; ++step) {
        const UINT64 wanted = reads() + (frameAfter(step, c.inputPpm) - frameAfter(step - 1, c.inputPpm));
        ASSERT_EQ(sim->Advance(-1, 1), S_OK);
        const UINT64 board = frameAfter(step, c.outputPpm);
        const bool settled = waitFor(
            [&] {
                const OutputFrameStatistics video = statisticsOf(sink->videoStream().get());
                return reads() >= wanted && video.received >= reads() &&
                       (sink->lastCompletedFrame() >= board + FDSinkMF::aheadLimit - 1 ||
                        video.presented + video.dropped == video.received);
            },
            2000);
        unsettled += settled ? 0 : 1;
    }
    EXPECT_EQ(sink->timelineEpoch(), 1u) << "the timeline was anchored once, at the start";
    graph->setRunning(false);
    ASSERT_TRUE(waitFor([&] { return !graph->active(); }));
    const OutputFrameStatistics video = statisticsOf(sink->videoStream().get());
    graph.reset();

    UINT64 count = 0;
    sim->GetOutputRecordCount(2, 0, &count);
    std::vector<FDSimOutputRecord> records(count);
    for (UINT64 i = 0; i < count; ++i)
        sim->GetOutputRecord(2, 0, i, &records[i]);
    ASSERT_GT(records.size(), kSettled + 100);
    EXPECT_LE(unsettled, 10u) << "steps after which the pipeline did not settle in time";

    const AirFigures f = airFigures(records, kSettled);
    SCOPED_TRACE(f.anomalies);
    EXPECT_EQ(f.again, 0u);
    EXPECT_EQ(f.late, 0u);
    EXPECT_EQ(f.largerSteps, 0u) << "no catch-up jump, no lost picture";
    EXPECT_EQ(f.adjacentAnomalies, 0u) << "a drop or repeat right after another";
    EXPECT_EQ(f.soundMismatches, 0u);
    EXPECT_LE(f.silentFrames, f.repeated) << "only a repeated picture goes out without its sound";
    // The offset of the input against the output decides the slips: drops when it is fast,
    // repeats when it is slow, one per 10^6 / |offset| output frames.
    const double offset = (1e6 + c.inputPpm) / (1e6 + c.outputPpm) - 1;
    const double implied = static_cast<double>(records.size() - kSettled) * std::abs(offset);
    const std::size_t slips = offset > 0 ? f.dropped : f.repeated;
    EXPECT_EQ(offset > 0 ? f.repeated : f.dropped, 0u);
    EXPECT_GE(static_cast<double>(slips), std::floor(implied * 0.5)) << implied << " implied";
    EXPECT_LE(static_cast<double>(slips), std::ceil(implied * 1.5)) << implied << " implied";
    // The latency in time (steps of simulated time from capture to air) is a sawtooth one frame
    // high: it moves by the offset every frame and back by a whole frame at each slip. It stays
    // within that frame of its value at 3 s, give or take a quarter frame for where a slip falls:
    // the timeline is fitted to arrivals the output can only count in whole frames.
    double first = 0, low = 1e300, high = -1e300;
    for (std::size_t i = kSettled; i < records.size(); ++i) {
        const FDSimOutputRecord& r = records[i];
        if (!r.videoStampValid)
            continue;
        const double aired = static_cast<double>(r.frameNumber - kStart) * 1e6 / (1e6 + c.outputPpm);
        const double captured = static_cast<double>(r.videoStamp - kStart) * 1e6 / (1e6 + c.inputPpm);
        const double latency = aired - captured;
        if (i == kSettled)
            first = latency;
        low = std::min(low, latency);
        high = std::max(high, latency);
    }
    EXPECT_LE(high - first, 1.25) << "latency from " << low << " to " << high << " steps, " << first << " at 3 s";
    EXPECT_LE(first - low, 1.25) << "latency from " << low << " to " << high << " steps, " << first << " at 3 s";
    EXPECT_GT(video.presented, 0u);
}

INSTANTIATE_TEST_SUITE_P(Offsets, ClockApartTest,
                         ::testing::Values(ApartCase{"input 20000 fast", 20000, 0, 700},
                                           ApartCase{"input 20000 slow", -20000, 0, 700},
                                           ApartCase{"input 1000 fast", 1000, 0, 2200},
                                           ApartCase{"input 1000 slow", -1000, 0, 2200},
                                           ApartCase{"output 20000 fast", 0, 20000, 700},
                                           ApartCase{"output 20000 slow", 0, -20000, 700}));

} // namespace
