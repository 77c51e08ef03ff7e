// One frame's NV12 <-> YUY2 conversion against two copies of the same source frame (memcpy and a
// copy with non-temporal stores), at three frame sizes, with the frames in the cache (hot) and
// cycled through a pool several times the size of the last-level cache (cold).
//
// Row names: <what>/<width>x<height>/<cold|hot> (the library adds /manual_time), what being
// NV12toYUY2 or YUY2toNV12 (the framework's functions), the same with a /libyuv suffix (libyuv's
// way, for comparison), or copy/memcpy and copy/nt of the NV12 or the YUY2 frame. Time: the operation's own, per frame. Counters: GB/s of
// source frame read, and ratio_to_nt_copy: the row's time over that of the non-temporal copy of
// the same source frame, the two measured in turns within the row (copy/nt rows show about 1).
#include <multimedia/ConvertBuffer.h>

#include <benchmark/benchmark.h>
#include <libyuv/convert_from.h>
#include <libyuv/planar_functions.h>

#include <immintrin.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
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

std::size_t lastLevelCache()
{
    const long l3 = sysconf(_SC_LEVEL3_CACHE_SIZE);
    return l3 > 0 ? std::size_t(l3) : std::size_t(32) << 20;
}

// Pairs of source and target frames; cold pools hold at least four times the last-level cache.
struct Pool {
    std::vector<Buffer> sources;
    std::vector<Buffer> targets;
    std::size_t next = 0;

    Pool(std::size_t sourceBytes, std::size_t targetBytes, bool cold)
    {
        const std::size_t count = cold ? std::max<std::size_t>(2, 4 * lastLevelCache() / (sourceBytes + targetBytes) + 1) : 1;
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

__attribute__((target("avx2"))) void copyNonTemporal(const BYTE* from, BYTE* to, std::size_t bytes)
{
    std::size_t i = 0;
    for (; i + 128 <= bytes; i += 128) {
        const auto* s = reinterpret_cast<const __m256i*>(from + i);
        auto* d = reinterpret_cast<__m256i*>(to + i);
        const __m256i a = _mm256_load_si256(s);
        const __m256i b = _mm256_load_si256(s + 1);
        const __m256i c = _mm256_load_si256(s + 2);
        const __m256i e = _mm256_load_si256(s + 3);
        _mm256_stream_si256(d, a);
        _mm256_stream_si256(d + 1, b);
        _mm256_stream_si256(d + 2, c);
        _mm256_stream_si256(d + 3, e);
    }
    std::memcpy(to + i, from + i, bytes - i);
    _mm_sfence();
}

using Operation = void (*)(const Frame& source, const Frame& target, const BYTE* from, BYTE* to);

void memcpyFrame(const Frame& s, const Frame&, const BYTE* from, BYTE* to) { std::memcpy(to, from, s.bytes); }
void ntCopyFrame(const Frame& s, const Frame&, const BYTE* from, BYTE* to) { copyNonTemporal(from, to, s.bytes); }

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

std::string sizeName(Size s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

void warmUp(Operation op, const Frame& source, const Frame& target, Pool& pool)
{
    for (std::size_t i = 0; i < pool.sources.size(); ++i) {
        auto [from, to] = pool.take();
        op(source, target, from, to);
    }
}

// The operation runs on the next frames of its pool one iteration each; after every lap of
// copyLap frames, a lap of non-temporal copies of a source frame of the same layout runs on a pool
// of its own, so that the two see the machine in the same state through the run. The ratio of
// their times per frame is the baseline ratio. Laps rather than single frames keep the writes
// one of them leaves in flight from landing on the other's clock more than once a lap.
void run(benchmark::State& state, Operation op, Frame source, Frame target, bool cold)
{
    Pool pool(source.bytes, target.bytes, cold);
    Pool copies(source.bytes, source.bytes, cold);
    warmUp(op, source, target, pool);
    warmUp(ntCopyFrame, source, source, copies);
    const std::size_t copyLap = std::max<std::size_t>(16, copies.sources.size());
    double opSeconds = 0;
    double copySeconds = 0;
    std::size_t frames = 0;
    std::size_t copied = 0;
    for (auto _ : state) {
        auto [from, to] = pool.take();
        const auto start = Clock::now();
        op(source, target, from, to);
        benchmark::DoNotOptimize(to);
        benchmark::ClobberMemory();
        const double took = seconds(start);
        state.SetIterationTime(took);
        opSeconds += took;
        if (++frames % copyLap != 0)
            continue;
        const auto copyStart = Clock::now();
        for (std::size_t i = 0; i < copyLap; ++i) {
            auto [copyFrom, copyTo] = copies.take();
            ntCopyFrame(source, source, copyFrom, copyTo);
            benchmark::DoNotOptimize(copyTo);
        }
        benchmark::ClobberMemory();
        copySeconds += seconds(copyStart);
        copied += copyLap;
    }
    if (copied == 0) {
        // A run shorter than one lap: one lap of copies after it.
        const auto copyStart = Clock::now();
        for (std::size_t i = 0; i < copyLap; ++i) {
            auto [copyFrom, copyTo] = copies.take();
            ntCopyFrame(source, source, copyFrom, copyTo);
        }
        copySeconds = seconds(copyStart);
        copied = copyLap;
    }
    state.counters["GB/s"] = double(source.bytes) * double(frames) / opSeconds / 1e9;
    state.counters["ratio_to_nt_copy"] = (opSeconds / double(frames)) / (copySeconds / double(copied));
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
                    ->UseManualTime()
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
