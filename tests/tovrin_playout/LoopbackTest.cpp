// Loopback in real time: a board input captured and played back out to a board output through a
// graph. The output's records say, frame by frame, what went to air: the frame number, the
// captured frame its picture came from and the captured frame its sound came from.
#include "LiveLoopback.h"
#include "PlayoutBoard.h"
#include "RunTestsWithSettings.h"

#include "board/FDBoardEnumerator.h"
#include "settings/FDSettings.h"

#include <wincompat/MFAsync.h>
#include <wincompat/MFGuids.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ostream>

namespace {

struct LoopbackCase {
    const char* format;
    std::size_t frames; // several seconds
    int grabbers = 0;   // FrameGrabbers watching the same capture beside the output
    bool failOne = false; // the first grabber's sink goes away half way
};

void PrintTo(const LoopbackCase& c, std::ostream* os)
{
    *os << c.format << (c.grabbers ? " watched" : "") << (c.failOne ? ", one watcher failing" : "");
}

class LoopbackTest : public ::testing::TestWithParam<LoopbackCase> {
protected:
    static void SetUpTestSuite() { MFStartup(MF_VERSION); }
};

// Frames before the first picture: the ones the sink prepares before the first captured frame
// reaches it.
constexpr std::size_t kMostWithoutPicture = 8;
// The start: the first half second, while the sink takes its pace from the board's first frames.
constexpr std::size_t kSettled = 25;

TEST_P(LoopbackTest, EveryFrameGoesOutOnceInOrderOnTimeWithItsSoundAtAConstantLatency)
{
    const LoopbackCase c = GetParam();
    PlayoutBoard board;
    ASSERT_TRUE(board.load(playoutMachine("realtime", c.format)));
    const LoopbackRun run = runLoopback(board.sim, board.input(), board.output(), 1, 0, c.frames, c.grabbers,
                                        c.failOne ? c.frames / 2 : 0);
    ASSERT_EQ(run.failure, QString());
    const AirFigures f = airFigures(run.records, kSettled);
    SCOPED_TRACE(f.anomalies);
    EXPECT_LE(f.withoutPicture, kMostWithoutPicture);
    EXPECT_EQ(f.again, 0u) << "a frame was completed twice or out of order";
    EXPECT_EQ(f.late, 0u);
    EXPECT_EQ(f.repeated, 0u);
    EXPECT_EQ(f.dropped, 0u);
    EXPECT_EQ(f.largerSteps, 0u);
    EXPECT_EQ(f.latencyChanges, 0u) << "from " << f.firstLatency << " to " << f.lastLatency;
    EXPECT_GT(f.firstLatency, 0);
    EXPECT_EQ(f.soundMismatches, 0u);
    EXPECT_EQ(f.silentFrames, 0u) << "frames went out with a picture but without their sound";
    for (std::size_t i = kSettled + 1; i < run.records.size(); ++i)
        ASSERT_EQ(run.records[i].frameNumber, run.records[i - 1].frameNumber + 1) << "after record " << i - 1;
    // What the sink counted reaches the graph's statistics: every frame went out with its own
    // picture and sound, and the source missed none.
    ASSERT_EQ(run.branches, 1 + c.grabbers);
    const QVariantMap& b = run.branch;
    EXPECT_EQ(b.value("sinkType").toString(), "FDSink");
    EXPECT_EQ(b.value("sourceType").toString(), "FDSource");
    EXPECT_GE(b.value("frames").toULongLong(), c.frames);
    EXPECT_GT(b.value("presented").toULongLong(), 0u);
    EXPECT_LE(b.value("presented").toULongLong(), b.value("frames").toULongLong());
    EXPECT_EQ(b.value("gaps").toLongLong(), 0);
    EXPECT_EQ(b.value("catchUpJumps").toLongLong(), 0);
    EXPECT_GT(b.value("audioSamplesWritten").toLongLong(), 0);
    EXPECT_EQ(b.value("soundWriteFailures").toLongLong(), 0);
    EXPECT_GT(b.value("nominalFrameRate").toDouble(), 0.0);
    // The sink took the variant's format from the capture, and every picture reached the output
    // as a whole YUY2 frame: NV12 converted on its way (its bytes as they are would be a frame of
    // another length), YUY2 as it was.
    const bool nv12 = FDSettings::instance()->ForceNV12;
    EXPECT_TRUE(run.playedSubtype == (nv12 ? MFVideoFormat_NV12 : MFVideoFormat_YUY2));
    const QSize size = board.output()->frameSize();
    for (const FDSimOutputRecord& r : run.records) {
        if (r.videoBytes > 0) {
            ASSERT_EQ(r.pixelCode, 3u) << (nv12 ? "NV12 converted to YUY2" : "YUY2");
            ASSERT_EQ(r.videoBytes, 2u * size.width() * size.height()) << "frame " << r.frameNumber;
        }
    }
    // The grabbers beside the output, fed by the same capture through a tee, got every frame the
    // output aired (and the ones still on their way to it) in order, none twice, with sound.
    // One whose sink went away half way stopped there and held nobody up.
    ASSERT_EQ(run.grabbers.size(), static_cast<std::size_t>(c.grabbers));
    for (std::size_t i = 0; i < run.grabbers.size(); ++i) {
        const GrabberRun& g = run.grabbers[i];
        if (c.failOne && i == 0) {
            EXPECT_LT(static_cast<std::size_t>(g.videoFrames), run.records.size() - f.withoutPicture);
            continue;
        }
        EXPECT_GE(static_cast<std::size_t>(g.videoFrames), run.records.size() - f.withoutPicture);
        EXPECT_EQ(g.droppedFrames, 0);
        EXPECT_EQ(g.repeatedFrames, 0);
        EXPECT_GT(g.audioSamples, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, LoopbackTest,
                         ::testing::Values(LoopbackCase{"1080i50", 100}, LoopbackCase{"2160p50", 150},
                                           LoopbackCase{"1080i50", 150, 2},
                                           LoopbackCase{"1080i50", 150, 2, true}));

// The output on a second board whose clock runs `ppm` apart from the input's (2%: what a real
// board drifts in hours, here in seconds).
std::string twoBoards(int ppm)
{
    return R"({"clock": "realtime", "startFrame": 1000, "boards": [
        {"boardId": 1, "name": "Capture", "inputs": [{"channel": 0, "format": "1080p50"}]},
        {"boardId": 2, "name": "Playout", "clockOffsetPpm": )" +
           std::to_string(ppm) + R"(, "outputs": [{"channel": 0, "format": "1080p50"}]}]})";
}

struct DriftCase {
    const char* what;
    int ppm;
};

void PrintTo(const DriftCase& c, std::ostream* os) { *os << c.what; }

class DriftTest : public ::testing::TestWithParam<DriftCase> {
protected:
    static void SetUpTestSuite() { MFStartup(MF_VERSION); }
};

// The map of a drifting board's clock fits its rate from one second of frames on.
constexpr std::size_t kDriftSettled = 50;

// A slower output drops a captured frame every 10^6 / ppm frames; a faster one first uses up the
// frames it keeps ahead, then repeats one as often. Either stays a single frame at a time, and
// the sound stays with its picture (a repeated picture goes out with silence).
TEST_P(DriftTest, RepeatsAndDropsStaySingleFramesAtTheRateOfTheOffset)
{
    const DriftCase c = GetParam();
    SimMachine sim;
    ASSERT_EQ(sim.load(twoBoards(c.ppm)), "");
    FDBoardEnumerator boards;
    auto inputs = boards.inputs();
    auto outputs = boards.outputs();
    ASSERT_EQ(inputs.count(&inputs), 1);
    ASSERT_EQ(outputs.count(&outputs), 1);
    constexpr std::size_t frames = 500; // ten seconds
    const LoopbackRun run = runLoopback(sim, inputs.at(&inputs, 0), outputs.at(&outputs, 0), 2, 0, frames);
    ASSERT_EQ(run.failure, QString());
    const AirFigures f = airFigures(run.records, kDriftSettled);
    SCOPED_TRACE(f.anomalies);
    const double implied = static_cast<double>(run.records.size() - kDriftSettled) * std::abs(c.ppm) / 1e6;
    EXPECT_EQ(f.again, 0u);
    EXPECT_EQ(f.late, 0u);
    EXPECT_EQ(f.largerSteps, 0u);
    EXPECT_EQ(f.adjacentAnomalies, 0u) << "a repeat or drop came right after another";
    EXPECT_EQ(f.soundMismatches, 0u);
    EXPECT_LE(f.silentFrames, f.repeated);
    if (c.ppm < 0) {
        EXPECT_EQ(f.repeated, 0u);
        EXPECT_NEAR(static_cast<double>(f.dropped), implied, 2.0);
    } else {
        EXPECT_EQ(f.dropped, 0u);
        EXPECT_LE(static_cast<double>(f.repeated), implied + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Offsets, DriftTest,
                         ::testing::Values(DriftCase{"output slow", -20000}, DriftCase{"output fast", 20000}));

} // namespace

// The settings file asks for NV12 when the binary is built for it: the capture then delivers
// NV12 and the sink converts.
int main(int argc, char** argv)
{
    QByteArray text(FDSettings::defaultText());
    if (LOOPBACK_NV12)
        text.replace("ForceNV12=0", "ForceNV12=1");
    return runTestsWithSettings(argc, argv, QStringLiteral("loopback"), text);
}
