// Real time: board 1's input 0 captured by an FDSource and played out by an FDSink on the same
// board's output 0, through a MediaGraph, as the loopback tests run it (LiveLoopback.h). From the
// output's records: how long after the board's frame event each frame was completed, and the
// latency from capture to air in frames. From the process: its CPU time over wall time, the
// simulated board's threads included, beside the share of it the frame copies take.
#include "PlayoutLoopback.h"

#include "FrameBuffer.h"
#include "LastLevelCache.h"
#include "Median.h"
#include "PrivateSettings.h"
#include "NonTemporalCopy.h"

#include "LiveLoopback.h"

#include "board/FDBoardEnumerator.h"

#include <wincompat/MFAsync.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

struct LoopbackFormat {
    const char* name;
    std::size_t width;
    std::size_t height;
    std::size_t framesPerSecond;
};

constexpr LoopbackFormat kFormats[] = {{"1080i50", 1920, 1080, 25}, {"2160p50", 3840, 2160, 50}};

// The first half second, while the sink takes its pace from the board's first frames.
constexpr std::size_t kSettled = 25;

// The copies of a frame on its way: the board's read into the sample (the simulator draws the
// picture into it, one cached row per line) and the board's write (the simulator copies the
// sample into its frame). Nothing else copies a YUY2 frame: the simulator decodes the stamp from
// its top 8 lines, and keeps its completed frame by swapping buffers.
constexpr double kCopiesPerFrame = 2;

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The median time of one copy of a YUY2 frame of `bytes`, cold: each copy goes from one frame of a
// ring larger than the last-level cache to the next, as a board copies frames that this core did
// not write.
template <class Copy>
double coldCopySeconds(std::size_t bytes, Copy copy)
{
    std::vector<bench::FrameBuffer> ring;
    for (std::size_t i = 0; i < 4 * bench::lastLevelCache() / bytes + 2; ++i)
        ring.push_back(bench::frameBuffer(bytes, static_cast<std::uint8_t>(i)));
    std::vector<double> seconds;
    for (std::size_t i = 0; i < 4 * ring.size(); ++i) {
        const std::uint8_t* from = ring[i % ring.size()].get();
        std::uint8_t* to = ring[(i + 1) % ring.size()].get();
        const auto t0 = std::chrono::steady_clock::now();
        copy(from, to, bytes);
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return bench::median(seconds);
}

std::string machine(const char* format)
{
    return std::string(R"({"clock": "realtime", "startFrame": 1000, "boards": [{"boardId": 1, "name": "Loopback", )"
                       R"("inputs": [{"channel": 0, "format": ")") +
           format + R"("}], "outputs": [{"channel": 0, "format": ")" + format + R"("}]}]})";
}

} // namespace

int playoutLoopback(int argc, char** argv, int seconds, const char* formatName)
{
    const LoopbackFormat* format = std::find_if(std::begin(kFormats), std::end(kFormats), [&](const LoopbackFormat& f) {
        return std::strcmp(f.name, formatName) == 0;
    });
    if (format == std::end(kFormats) || seconds <= 0) {
        std::fprintf(stderr, "usage: bench_playout --loopback [seconds > 0] [1080i50|2160p50]\n");
        return 2;
    }
    bench::PrivateSettings settings;
    if (!settings.valid())
        return 1;
    QCoreApplication app(argc, argv);
    settings.name(QStringLiteral("loopback"));
    MFStartup(MF_VERSION);
    SimMachine sim;
    if (const std::string failure = sim.load(machine(format->name)); !failure.empty()) {
        std::fprintf(stderr, "the machine did not load: %s\n", failure.c_str());
        return 1;
    }
    FDBoardEnumerator boards;
    auto inputs = boards.inputs();
    auto outputs = boards.outputs();
    if (inputs.count(&inputs) != 1 || outputs.count(&outputs) != 1) {
        std::fprintf(stderr, "the board shows no input or no output\n");
        return 1;
    }

    const std::size_t frames = static_cast<std::size_t>(seconds) * format->framesPerSecond;
    const double cpu0 = processCpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    const LoopbackRun run = runLoopback(sim, inputs.at(&inputs, 0), outputs.at(&outputs, 0), 1, 0, frames);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double cpu = processCpuSeconds() - cpu0;
    if (!run.failure.isEmpty()) {
        std::fprintf(stderr, "the loopback failed: %s\n", qPrintable(run.failure));
        return 1;
    }
    if (run.records.size() <= kSettled) {
        std::fprintf(stderr, "too few frames went out: %zu\n", run.records.size());
        return 1;
    }

    std::vector<double> millis;
    for (std::size_t i = kSettled; i < run.records.size(); ++i)
        millis.push_back(static_cast<double>(run.records[i].completedTime - run.records[i].boardTime) / 1e4);
    std::sort(millis.begin(), millis.end());
    const AirFigures f = airFigures(run.records, kSettled);

    const std::size_t bytes = format->width * 2 * format->height;
    const double ntCopy = coldCopySeconds(bytes, bench::copyNonTemporal);
    const double plainCopy = coldCopySeconds(bytes, [](const std::uint8_t* from, std::uint8_t* to, std::size_t n) {
        std::memcpy(to, from, n);
    });
    // At the board's rate: the frames out over the run also count those the sink prepared ahead.
    const double copiesPerSecond = kCopiesPerFrame * static_cast<double>(format->framesPerSecond);

    std::printf("%s loopback for %.1f s (the graph's start and stop included): %zu frames out\n", format->name, wall,
                run.records.size());
    std::printf("frame event to completion, records %zu on (%zu frames): median %.2f ms, p99 %.2f ms, max %.2f ms\n",
                kSettled, millis.size(), millis[millis.size() / 2], millis[millis.size() * 99 / 100], millis.back());
    std::printf("capture to air: %lld frames first, %lld last, %zu changes; late %zu, again %zu, repeated %zu, "
                "dropped %zu, larger steps %zu, sound mismatches %zu, silent %zu, before the first picture %zu\n",
                f.firstLatency, f.lastLatency, f.latencyChanges, f.late, f.again, f.repeated, f.dropped,
                f.largerSteps, f.soundMismatches, f.silentFrames, f.withoutPicture);
    std::printf("CPU %.2f%% of one core (process CPU time over wall time, the simulated board's threads included)\n",
                100.0 * cpu / wall);
    std::printf("frame copies, estimated: %.0f copies per frame (the board's read into the sample, the board's "
                "write) x %zu frames per second = %.0f per second, x one cold copy of a %zux%zu YUY2 frame "
                "timed in this run (median): non-temporal %.0f us -> %.2f%% of one core, memcpy %.0f us -> "
                "%.2f%% of one core\n",
                kCopiesPerFrame, format->framesPerSecond, copiesPerSecond, format->width, format->height,
                ntCopy * 1e6, 100.0 * copiesPerSecond * ntCopy, plainCopy * 1e6, 100.0 * copiesPerSecond * plainCopy);
    return 0;
}
