// One frame's NV12 <-> YUY2 conversion against two copies of the same source frame (memcpy and a
// copy with non-temporal stores), at three frame sizes, with the frames in the cache (hot) and
// cycled through a pool several times the size of the last-level cache (cold).
//
// Row names: <what>/<width>x<height>/<cold|hot>, what being NV12toYUY2 or YUY2toNV12 (the
// framework's functions), the same with a /libyuv suffix (libyuv's way, for comparison),
// move/NV12toYUY2 and move/YUY2toNV12 (the bare data movement of a conversion: the source
// frame's bytes read and the target frame's written with non-temporal stores, nothing computed;
// what no conversion on this machine can beat), or copy/memcpy and copy/nt of the NV12 or the
// YUY2 frame. Counters: GB/s of source frame read, and ratio_to_nt_copy: the median over the
// row's iterations of its time per frame over that of the copy/nt of the same source frame.
// Each iteration times one lap of the row's operation and one lap of the copy over the same pool
// of frames, the order turning each time, so that both see the same state of a machine whose
// memory is shared with others; a baseline measured seconds apart swung the ratio by 15% here.
// (Interleaving single frames instead slowed the rows' own frames.)
#include "FrameBuffer.h"
#include "LastLevelCache.h"
#include "Median.h"
#include "NonTemporalCopy.h"

#include <multimedia/ConvertBuffer.h>

#include <benchmark/benchmark.h>
#include <libyuv/convert_from.h>
#include <libyuv/planar_functions.h>

#include <immintrin.h>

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

// Pairs of source and target frames. In a cold pool the sources alone are four times the
// last-level cache: targets written with non-temporal stores never enter it, so counting them
// would leave a copy's sources only twice the cache, and a good part of them still found there.
struct Pool {
    std::vector<bench::FrameBuffer> sources;
    std::vector<bench::FrameBuffer> targets;
    std::size_t next = 0;

    Pool(std::size_t sourceBytes, std::size_t targetBytes, bool cold)
    {
        const std::size_t count = cold ? std::max<std::size_t>(2, 4 * bench::lastLevelCache() / sourceBytes + 1) : 1;
        for (std::size_t i = 0; i < count; ++i) {
            sources.push_back(bench::frameBuffer(sourceBytes, 0x80));
            targets.push_back(bench::frameBuffer(targetBytes, 0x80));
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

// The bare data movement of a conversion, in its pattern: the bytes of each source row (and of
// the chroma row it shares) go to the target rows unchanged, 32 at a time, with non-temporal
// stores. The tail of a row narrower than a multiple of 32 pixels is copied plainly.
__attribute__((target("avx2"))) inline __m256i load(const BYTE* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) void stream32(BYTE* to, const BYTE* from)
{
    _mm256_stream_si256(reinterpret_cast<__m256i*>(to), load(from));
}

__attribute__((target("avx2"))) void moveNv12ToYuy2(const Frame& s, const Frame& t, const BYTE* from, BYTE* to)
{
    const std::size_t w = s.size.width;
    for (std::size_t r = 0; r < s.size.height; ++r) {
        const BYTE* y = from + r * s.pitch;
        const BYTE* uv = from + (s.size.height + r / 2) * s.pitch;
        BYTE* out = to + r * t.pitch;
        std::size_t x = 0;
        for (; x + 32 <= w; x += 32) {
            stream32(out + 2 * x, y + x);
            stream32(out + 2 * x + 32, uv + x);
        }
        std::memcpy(out + 2 * x, y + x, w - x);
        std::memcpy(out + w + x, uv + x, w - x);
    }
    _mm_sfence();
}

// Two YUY2 rows to two Y rows and their chroma row; the chroma takes both rows' second halves,
// combined by one xor, so that every source byte is read.
__attribute__((target("avx2"))) void moveYuy2ToNv12(const Frame& s, const Frame& t, const BYTE* from, BYTE* to)
{
    const std::size_t w = s.size.width;
    for (std::size_t r = 0; r + 1 < s.size.height; r += 2) {
        const BYTE* a = from + r * s.pitch;
        const BYTE* b = a + s.pitch;
        BYTE* y0 = to + r * t.pitch;
        BYTE* y1 = y0 + t.pitch;
        BYTE* uv = to + (t.size.height + r / 2) * t.pitch;
        std::size_t x = 0;
        for (; x + 32 <= w; x += 32) {
            stream32(y0 + x, a + 2 * x);
            stream32(y1 + x, b + 2 * x);
            _mm256_stream_si256(reinterpret_cast<__m256i*>(uv + x),
                                _mm256_xor_si256(load(a + 2 * x + 32), load(b + 2 * x + 32)));
        }
        std::memcpy(y0 + x, a + 2 * x, w - x);
        std::memcpy(y1 + x, b + 2 * x, w - x);
        std::memcpy(uv + x, a + 2 * x + (w - x), w - x);
    }
    _mm_sfence();
}

void moveFrame(const Frame& s, const Frame& t, const BYTE* from, BYTE* to)
{
    if (s.format == Format::NV12)
        moveNv12ToYuy2(s, t, from, to);
    else
        moveYuy2ToNv12(s, t, from, to);
}

// Frames in one lap: the whole pool, and enough of them that a lap of hot frames is not a
// handful of microseconds.
std::size_t lapFrames(const Pool& pool) { return std::max<std::size_t>(pool.sources.size(), 32); }

// Seconds per frame of op over one lap of the pool.
double secondsPerFrame(Operation op, const Frame& s, const Frame& t, Pool& pool)
{
    const std::size_t frames = lapFrames(pool);
    const auto start = Clock::now();
    for (std::size_t i = 0; i < frames; ++i) {
        auto [from, to] = pool.take();
        op(s, t, from, to);
    }
    return std::chrono::duration<double>(Clock::now() - start).count() / double(frames);
}

std::string sizeName(Size s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

void run(benchmark::State& state, Operation op, Frame source, Frame target, bool cold)
{
    // One pool for both, its targets large enough for either: two pools of the same frames
    // differed by up to 10% here in the copy alone (where their pages happened to lie).
    Pool pool(source.bytes, std::max(source.bytes, target.bytes), cold);
    // The first laps fault in nothing (the pool is touched) but warm the code and the TLB.
    secondsPerFrame(op, source, target, pool);
    secondsPerFrame(ntCopyFrame, source, source, pool);
    std::vector<double> perFrame, ratios;
    bool ownFirst = true;
    for (auto _ : state) {
        // Turn and turn about, so that neither lap always follows the other's writes.
        double own = 0, copy = 0;
        if (ownFirst)
            own = secondsPerFrame(op, source, target, pool);
        copy = secondsPerFrame(ntCopyFrame, source, source, pool);
        if (!ownFirst)
            own = secondsPerFrame(op, source, target, pool);
        ownFirst = !ownFirst;
        state.SetIterationTime(own);
        perFrame.push_back(own);
        ratios.push_back(own / copy);
    }
    state.counters["GB/s"] = double(source.bytes) / bench::median(perFrame) / 1e9;
    state.counters["ratio_to_nt_copy"] = bench::median(ratios);
}

void registerAll()
{
    for (bool cold : {true, false}) {
        const char* mode = cold ? "cold" : "hot";
        for (Size size : sizes) {
            const Frame nv12 = frameOf(Format::NV12, size);
            const Frame yuy2 = frameOf(Format::YUY2, size);
            std::string tail = "/"; // appended: g++ 12 at -O3 takes "/" + std::string for an overlap
            tail += sizeName(size);
            tail += '/';
            tail += mode;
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
                {"move/NV12toYUY2" + tail, moveFrame, nv12, yuy2},
                {"copy/nt/YUY2" + tail, ntCopyFrame, yuy2, yuy2},
                {"copy/memcpy/YUY2" + tail, memcpyFrame, yuy2, yuy2},
                {"YUY2toNV12" + tail, yuy2ToNv12, yuy2, nv12},
                {"YUY2toNV12" + tail + "/libyuv", yuy2ToNv12Libyuv, yuy2, nv12},
                {"move/YUY2toNV12" + tail, moveFrame, yuy2, nv12},
            };
            for (const Row& r : rows)
                benchmark::RegisterBenchmark(r.name.c_str(), run, r.op, r.source, r.target, cold)
                    ->UseManualTime()
                    ->Iterations(41)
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
