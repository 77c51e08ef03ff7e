// One frame's NV12 <-> YUY2 conversion against two copies of the same source frame (memcpy and a
// copy with non-temporal stores), at three frame sizes, with the frames in the cache (hot) and
// cycled through a pool several times the size of the last-level cache (cold).
//
// Row names: <what>/<width>x<height>/<cold|hot>, what being NV12toYUY2 or YUY2toNV12 (the
// framework's functions), the same with a /libyuv suffix (libyuv's way, for comparison), or
// copy/memcpy and copy/nt of the NV12 or the YUY2 frame. Counters: GB/s of source frame read, and
// ratio_to_nt_copy: the row's time per frame over that of the copy/nt row of the same source
// frame and mode, which runs just before the conversions in this run (or, when a filter leaves
// it out, is measured first on a pool of its own). Interleaving the copies with a row's frames
// was tried: it slowed the rows' own frames and was dropped.
#include "NonTemporalCopy.h"

#include <multimedia/ConvertBuffer.h>

#include <benchmark/benchmark.h>
#include <libyuv/convert_from.h>
#include <libyuv/planar_functions.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Size {
    UINT32 width;
    UINT32 height;
};
const Size sizes[] = {{720, 576}, {1920, 1080}, {3840, 2160}};

LONG pitchFor(std::size_t rowBytes) { return LONG((rowBytes + 63) / 64 * 64); }

enum class Format { NV12, YUY2 };

struct Frame {
    Format format;
    Size size;
    LONG pitch;
    std::size_t bytes;
};

Frame frameOf(Format f, Size s)
{
    const LONG pitch = f == Format::NV12 ? pitchFor(s.width) : pitchFor(2 * std::size_t(s.width));
    const std::size_t rows = f == Format::NV12 ? s.height + s.height / 2 : s.height;
    return {f, s, pitch, std::size_t(pitch) * rows};
}

struct AlignedFree {
    void operator()(BYTE* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<BYTE, AlignedFree>;

Buffer allocate(std::size_t bytes)
{
    auto* p = static_cast<BYTE*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64));
    // Touch every page so that first-use faults stay out of the timings.
    std::memset(p, 0x80, bytes);
    return Buffer(p);
}

// The kernel's figure for the cache this thread's core shares; the C library's may be the sum over
// every core complex of the package (256 MiB for eight 32 MiB ones), which would only make each
// pool eight times larger than it needs to be.
std::size_t lastLevelCache()
{
    std::ifstream sysfs("/sys/devices/system/cpu/cpu0/cache/index3/size");
    std::size_t kib = 0;
    char unit = 0;
    if (sysfs >> kib >> unit && unit == 'K' && kib > 0)
        return kib << 10;
    const long l3 = sysconf(_SC_LEVEL3_CACHE_SIZE);
    return l3 > 0 ? std::size_t(l3) : std::size_t(32) << 20;
}

// Pairs of source and target frames. In a cold pool the sources alone are four times the
// last-level cache: targets written with non-temporal stores never enter it, so counting them
// would leave a copy's sources only twice the cache, and a good part of them still found there.
struct Pool {
    std::vector<Buffer> sources;
    std::vector<Buffer> targets;
    std::size_t next = 0;

    Pool(std::size_t sourceBytes, std::size_t targetBytes, bool cold)
    {
        const std::size_t count = cold ? std::max<std::size_t>(2, 4 * lastLevelCache() / sourceBytes + 1) : 1;
        for (std::size_t i = 0; i < count; ++i) {
            sources.push_back(allocate(sourceBytes));
            targets.push_back(allocate(targetBytes));
        }
    }
    std::pair<const BYTE*, BYTE*> take()
    {
        const std::size_t i = next;
        next = (next + 1) % sources.size();
        return {sources[i].get(), targets[i].get()};
    }
};


using Operation = void (*)(const Frame& source, const Frame& target, const BYTE* from, BYTE* to);

void memcpyFrame(const Frame& s, const Frame&, const BYTE* from, BYTE* to) { std::memcpy(to, from, s.bytes); }
void ntCopyFrame(const Frame& s, const Frame&, const BYTE* from, BYTE* to) { bench::copyNonTemporal(from, to, s.bytes); }

void nv12ToYuy2(const Frame& s, const Frame& t, const BYTE* from, BYTE* to)
{
    ConvertBufferFromNV12toYUY2(s.size.width, s.size.height, from, s.pitch, to, t.pitch);
}

void yuy2ToNv12(const Frame& s, const Frame& t, const BYTE* from, BYTE* to)
{
    ConvertBufferFromYUY2toNV12(s.size.width, s.size.height, from, s.pitch, to, t.pitch);
}

void yuy2ToNv12Libyuv(const Frame& s, const Frame& t, const BYTE* from, BYTE* to)
{
    const int w = int(s.size.width), h = int(s.size.height);
    libyuv::YUY2ToNV12(from, s.pitch, to, t.pitch, to + std::ptrdiff_t(h) * t.pitch, t.pitch, w, h);
}

// The library has no direct NV12 to YUY2: split the chroma, then interleave the three planes.
void nv12ToYuy2Libyuv(const Frame& s, const Frame& t, const BYTE* from, BYTE* to)
{
    const int w = int(s.size.width), h = int(s.size.height);
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    static thread_local std::vector<BYTE> u, v;
    u.resize(std::size_t(cw) * ch);
    v.resize(std::size_t(cw) * ch);
    libyuv::SplitUVPlane(from + std::ptrdiff_t(h) * s.pitch, s.pitch, u.data(), cw, v.data(), cw, cw, ch);
    libyuv::I420ToYUY2(from, s.pitch, u.data(), cw, v.data(), cw, to, t.pitch, w, h);
}

// Seconds per frame of op over the pool, after one warm-up lap of it.
double secondsPerFrame(Operation op, const Frame& s, const Frame& t, Pool& pool, std::size_t frames)
{
    for (std::size_t i = 0; i < pool.sources.size(); ++i) {
        auto [from, to] = pool.take();
        op(s, t, from, to);
    }
    const auto start = Clock::now();
    for (std::size_t i = 0; i < frames; ++i) {
        auto [from, to] = pool.take();
        op(s, t, from, to);
    }
    return std::chrono::duration<double>(Clock::now() - start).count() / double(frames);
}

std::string sizeName(Size s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

std::string baselineKey(const Frame& source, bool cold)
{
    return sizeName(source.size) + (source.format == Format::NV12 ? "/NV12/" : "/YUY2/") + (cold ? "cold" : "hot");
}

// Time per frame of the non-temporal copy of each source frame in this run: the copy/nt rows
// (registered before the conversions they serve) leave theirs here.
std::map<std::string, double>& baselines()
{
    static std::map<std::string, double> measured;
    return measured;
}

// For a run whose filter left the copy row out: measure it here, best of five laps.
double ntCopyBaseline(const Frame& source, bool cold)
{
    auto it = baselines().find(baselineKey(source, cold));
    if (it != baselines().end())
        return it->second;
    Pool pool(source.bytes, source.bytes, cold);
    double best = 1e9;
    for (int lap = 0; lap < 5; ++lap)
        best = std::min(best, secondsPerFrame(ntCopyFrame, source, source, pool, 40));
    return baselines()[baselineKey(source, cold)] = best;
}

void run(benchmark::State& state, Operation op, Frame source, Frame target, bool cold)
{
    Pool pool(source.bytes, target.bytes, cold);
    for (std::size_t i = 0; i < pool.sources.size(); ++i) {
        auto [from, to] = pool.take();
        op(source, target, from, to);
    }
    double seconds = 0;
    for (auto _ : state) {
        auto [from, to] = pool.take();
        const auto start = Clock::now();
        op(source, target, from, to);
        benchmark::DoNotOptimize(to);
        benchmark::ClobberMemory();
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    const double perFrame = seconds / double(state.iterations());
    if (op == ntCopyFrame)
        baselines()[baselineKey(source, cold)] = perFrame;
    state.counters["GB/s"] = double(source.bytes) / perFrame / 1e9;
    state.counters["ratio_to_nt_copy"] = perFrame / ntCopyBaseline(source, cold);
}

void registerAll()
{
    for (bool cold : {true, false}) {
        const char* mode = cold ? "cold" : "hot";
        for (Size size : sizes) {
            const Frame nv12 = frameOf(Format::NV12, size);
            const Frame yuy2 = frameOf(Format::YUY2, size);
            const std::string tail = "/" + sizeName(size) + "/" + mode;
            struct Row {
                std::string name;
                Operation op;
                Frame source;
                Frame target;
            };
            const Row rows[] = {
                {"copy/nt/NV12" + tail, ntCopyFrame, nv12, nv12},
                {"copy/memcpy/NV12" + tail, memcpyFrame, nv12, nv12},
                {"NV12toYUY2" + tail, nv12ToYuy2, nv12, yuy2},
                {"NV12toYUY2" + tail + "/libyuv", nv12ToYuy2Libyuv, nv12, yuy2},
                {"copy/nt/YUY2" + tail, ntCopyFrame, yuy2, yuy2},
                {"copy/memcpy/YUY2" + tail, memcpyFrame, yuy2, yuy2},
                {"YUY2toNV12" + tail, yuy2ToNv12, yuy2, nv12},
                {"YUY2toNV12" + tail + "/libyuv", yuy2ToNv12Libyuv, yuy2, nv12},
            };
            for (const Row& r : rows)
                benchmark::RegisterBenchmark(r.name.c_str(), run, r.op, r.source, r.target, cold)
                    ->Unit(benchmark::kMicrosecond);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
