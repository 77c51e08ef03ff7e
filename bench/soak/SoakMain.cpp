// bench_soak: the capture soak (CaptureSoak.h) for simulated days.
//
//   bench_soak [--days D] [--rate 50|59.94|both] [--start N] [--inputs K] [--ring R]
//
// Defaults: 7 days, both rates one after the other, four inputs, and a start frame half the
// run before 2^32, so the counter crosses 2^32 midway. Prints a line per simulated day and a
// summary per rate; exits 1 when anything was lost, repeated, mistimed or could not run.
#include "CaptureSoak.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The name 59.94 stands for exactly 60000/1001; using the decimal would shift the day length. Text
// that is no number, such as "abc", gives 0 and thus no frames, and runCaptureSoak then refuses
// the name.
double framesPerSecond(const std::string& rate) { return rate == "59.94" ? 60000.0 / 1001 : std::strtod(rate.c_str(), nullptr); }

void print(const char* what, const CaptureSoakFigures& f)
{
    std::printf("%s frames %" PRIu64 " (%" PRIu64 " .. %" PRIu64 "), video %" PRIu64 ", audio blocks %" PRIu64
                " (%" PRIu64 " samples), lost %" PRIu64 ", duplicated %" PRIu64 ", stamp errors %" PRIu64
                ", time errors %" PRIu64 " (at most %" PRId64 " x 100 ns), length errors %" PRIu64 ", read failures %" PRIu64 ", %.1f s\n",
                what, f.frames, f.firstFrame, f.lastFrame, f.videoFrames, f.audioBlocks, f.audioSamples, f.lost,
                f.duplicated, f.stampErrors, f.timeErrors, f.maxTimeError, f.lengthErrors, f.readFailures, f.seconds);
    // Output to a pipe or file is held back in a buffer, so without the flush a long run would
    // show no daily lines until much later.
    std::fflush(stdout);
}

int usage()
{
    // Exit code 2 sets a bad command line apart from 1, a run that failed or was not clean.
    std::fprintf(stderr, "usage: bench_soak [--days D] [--rate 50|59.94|both] [--start N] [--inputs K] [--ring R]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    double days = 7;
    std::string rateArg = "both";
    bool startGiven = false;
    std::uint64_t start = 0;
    std::uint32_t inputs = 4;
    std::uint32_t ring = 2;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Every option takes a value, so a last argument standing alone is an error, whatever its
        // name.
        if (i + 1 >= argc)
            return usage();
        const char* value = argv[++i];
        char* end = nullptr;
        if (arg == "--days") {
            days = std::strtod(value, &end);
            // Written as a negated range so that NaN is refused as well. The upper limit also
            // keeps the default start above zero: half of 1000 days at 59.94 is about 2.59e9
            // frames, less than 2^32.
            if (*end || !(days > 0 && days <= 1000))
                return usage();
        } else if (arg == "--rate") {
            rateArg = value;
        } else if (arg == "--start") {
            start = std::strtoull(value, &end, 10);
            // Tells an explicit --start 0 from no --start at all.
            startGiven = true;
            if (*end)
                return usage();
        } else if (arg == "--ring") {
            ring = static_cast<std::uint32_t>(std::strtoul(value, &end, 10));
            if (*end)
                return usage();
        } else if (arg == "--inputs") {
            inputs = static_cast<std::uint32_t>(std::strtoul(value, &end, 10));
            if (*end)
                return usage();
        } else {
            return usage();
        }
    }
    std::vector<std::string> rates = rateArg == "both" ? std::vector<std::string>{"50", "59.94"}
                                                       : std::vector<std::string>{rateArg};
    bool clean = true;
    for (const std::string& rate : rates) {
        const double fps = framesPerSecond(rate);
        // Rounded to whole frames, as progress falls on exact multiples: 4,320,000 at 50, and
        // 5,178,821 at 59.94, where a day is 5,178,821.18 frames.
        const auto perDay = static_cast<std::uint64_t>(86400 * fps + 0.5);
        CaptureSoakOptions o;
        o.rate = rate;
        o.inputs = inputs;
        o.ringDepth = ring;
        o.frames = static_cast<std::uint64_t>(days * 86400 * fps);
        // Seven days at 50 are 30,240,000 frames, so the default start is 4,294,967,296 -
        // 15,120,000 = 4,279,847,296.
        o.startFrame = startGiven ? start : (1ull << 32) - o.frames / 2;
        std::printf("%s fps: %u inputs, ring depth %u, %.3g simulated days = %" PRIu64 " frames from %" PRIu64 "\n",
                    rate.c_str(), o.inputs, o.ringDepth, days, o.frames, o.startFrame);
        std::fflush(stdout);
        double lastSeconds = 0;
        std::uint64_t day = 0;
        // Called on this thread once per simulated day. The seconds it receives run from the start
        // of the soak, so the previous value is subtracted to give the day's own time.
        const CaptureSoakFigures f = runCaptureSoak(o, perDay, [&](const CaptureSoakFigures& so) {
            ++day;
            const std::string what = rate + " fps day " + std::to_string(day) + " (" +
                                     std::to_string(so.seconds - lastSeconds).substr(0, 6) + " s), first input:";
            lastSeconds = so.seconds;
            print(what.c_str(), so);
        });
        if (!f.failure.empty()) {
            // A rate that could not be set up makes the exit code 1, but the next rate still gets
            // its run.
            std::printf("%s fps: %s\n", rate.c_str(), f.failure.c_str());
            clean = false;
            continue;
        }
        // Seconds of board time. If 604,800 of them took 1,209.6 s of wall time, the line below
        // shows 172.8 s per simulated day and 500 x real time.
        const double simulated = static_cast<double>(f.frames) / fps;
        const std::string what = rate + " fps total:";
        print(what.c_str(), f);
        if (!f.reported.empty())
            std::printf("%s fps: a reader reported: %s\n", rate.c_str(), f.reported.c_str());
        std::printf("%s fps: %.2f s of wall time per simulated day (%.0f x real time), %s\n", rate.c_str(),
                    f.seconds / (simulated / 86400), simulated / f.seconds, f.clean() ? "clean" : "NOT CLEAN");
        // Only ever goes from true to false, so a clean second rate cannot hide a bad first one.
        clean = clean && f.clean();
    }
    return clean ? 0 : 1;
}
