// What playing a frame out costs: from a due sample in the sink's video stream to the completed
// board frame (the sink's cycle step and the framework's dispatch: the board frame allocated,
// the stream's write, NV12 converted to YUY2 first, the frame completed), beside the board's own
// write of the same frame (allocate, write, complete, straight on the SDK interface, from a YUY2
// frame) and a non-temporal copy of a frame of that size, measured in the same run. Each row
// reports its time as ratios to those two baselines, and the allocations the playout path made
// per frame once warm (the step, the dispatch and the post of the cycle's next run). An NV12 row
// also times the frame's ways to the board without the sink (below, nv12Ways), each as a ratio
// to the board's own write of the same iteration.
//
// Every timed path starts from the same cold caches: before each, a block twice the size of the
// last-level cache is read, which pushes out every frame buffer of every path (the sink's
// conversion buffer and the board's frame memory included, which no path could flush itself) and
// leaves no dirty line whose write-back would be charged to the path that follows.
//
// The sink's own cycle is held back (its driver does nothing), so that the bench takes each
// step: the board is moved on one frame (untimed), the next sample is queued with the time of
// the frame the sink prepares next, and then the step and the dispatch are timed on the sink's
// queue's thread, where the cycle runs them (and so are the baselines and the NV12 ways, so that
// every ratio compares times taken on one thread). There the frame's completion posts the cycle's
// next run to a queue whose thread is busy with the step, which wakes nothing; from any other
// thread the post would wake the queue's sleeping thread, a cost (tens of microseconds) the cycle
// never pays. Before the next frame the bench waits until the queue has taken that run, so that the
// posts do not pile up past the queue's room on a loaded machine (its growth would be counted as
// the playout's).
#include "FrameBuffer.h"
#include "LastLevelCache.h"
#include "Median.h"
#include "NonTemporalCopy.h"
#include "PlayoutLoopback.h"

#include "board/PtrGuard.h"
#include "playout/FDSinkMF.h"
#include "playout/FDSinkVideoStream.h"

#include <multimedia/AsyncCallbackFn.h>
#include <multimedia/ConvertBuffer.h>

#include <fdsim/FDSimControl.h>
#include <multimedia/OutputFrameInfo.h>
#include <wincompat/Com.h>
#include <wincompat/MFAsync.h>
#include <wincompat/MFGuids.h>

#include <benchmark/benchmark.h>
#include <libyuv/convert_from.h>
#include <libyuv/planar_functions.h>

#include <immintrin.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {
thread_local long allocations = 0;
} // namespace

// Counts this thread's allocations (the playout path's, per frame).
void* operator new(std::size_t size)
{
    ++allocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Reads a block twice the last-level cache's size, a line at a time: what was cached before is out.
void coldCaches()
{
    static const std::size_t bytes = 2 * bench::lastLevelCache();
    static const bench::FrameBuffer block = bench::frameBuffer(bytes, 1);
    static volatile std::uint64_t sum = 0;
    std::uint64_t s = 0;
    for (std::size_t i = 0; i < bytes; i += 64)
        s += block.get()[i];
    sum = sum + s;
}

double secondsOf(const std::function<void()>& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

constexpr int kOutputs = 2 + 6; // the sink's, the board's own write's, and one for each NV12 way

struct Sim {
    ComPtr<IFDManager> manager;
    ComPtr<IFDSimControl> control;

    Sim()
    {
        MFStartup(MF_VERSION);
        // The sink plays to channel 0, the board's own write goes to 1, each NV12 way of its own to
        // one from 2 on: every output's frame memory is written once an iteration.
        std::string machine = R"({"clock": "manual", "startFrame": 1000, "boards": [)";
        for (const char* format : {"1080i50", "2160p50"}) {
            machine += machine.back() == '}' ? ", " : "";
            machine += R"({"boardId": )" + std::to_string(format[0] == '1' ? 1 : 2) + R"(, "outputs": [)";
            for (int channel = 0; channel < kOutputs; ++channel)
                machine += (channel ? ", " : "") + std::string(R"({"channel": )") + std::to_string(channel) +
                           R"(, "format": ")" + format + R"("})";
            machine += "]}";
        }
        machine += "]}";
        if (FAILED(CoCreateInstance(CLSID_FDManager, nullptr, FD_MANAGER_CLSCTX, IID_PPV_ARGS(&manager))) ||
            FAILED(manager.As(&control)) || FAILED(control->LoadMachine(machine.c_str()))) {
            std::fprintf(stderr, "no simulated board\n");
            std::exit(1);
        }
    }
    template <class I>
    ComPtr<I> open(UINT32 type, UINT32 boardId, UINT32 channel) const
    {
        int count = 0;
        manager->GetObjectCount(&count);
        for (int i = 0; i < count; ++i) {
            FDObjectInfo rec{};
            manager->GetObjectInfo(i, &rec);
            if (rec.type != type || rec.boardId != boardId || (type != FD_TYPE_BOARD && rec.channel != channel))
                continue;
            ComPtr<IUnknown> object;
            ComPtr<I> face;
            if (SUCCEEDED(manager->OpenObject(i, rec.type, &object)) && SUCCEEDED(object.As(&face)))
                return face;
        }
        std::fprintf(stderr, "no object %u on board %u/%u\n", type, boardId, channel);
        std::exit(1);
    }
};

Sim& sim()
{
    static Sim instance;
    return instance;
}

// The sink with its cycle held back: the bench takes each step itself, on the sink's queue.
// Counts the runs of the cycle its queue has taken.
class BenchSink final : public FDSinkMF {
public:
    BenchSink(PtrGuard<IFDVideoOut>* output, PtrGuard<IFDBoard>* board, bool video, bool audio)
        : FDSinkMF(output, board, video, audio),
          step_(static_cast<IMFMediaSink*>(this), [this](IMFAsyncResult*) { return takeStep(); },
                messageQueue().getQueueId())
    {
    }
    // Runs f on the sink's queue's thread and returns when it has; false when the queue did not
    // run it within a few seconds.
    bool onQueue(const std::function<void()>& f)
    {
        {
            std::lock_guard lock(mutex_);
            pendingStep_ = &f;
        }
        if (FAILED(messageQueue().push(&step_)))
            return false;
        std::unique_lock lock(mutex_);
        return ran_.wait_for(lock, std::chrono::seconds(5), [&] { return pendingStep_ == nullptr; });
    }
    HRESULT ProcessOutput() override
    {
        {
            std::lock_guard lock(mutex_);
            ++runs_;
        }
        ran_.notify_all();
        return S_OK;
    }
    // False when the queue has not taken `runs` runs within a few seconds.
    bool waitForRuns(long runs)
    {
        std::unique_lock lock(mutex_);
        return ran_.wait_for(lock, std::chrono::seconds(5), [&] { return runs_ >= runs; });
    }

private:
    HRESULT takeStep()
    {
        const std::function<void()>* f = nullptr;
        {
            std::lock_guard lock(mutex_);
            f = pendingStep_;
        }
        (*f)();
        {
            std::lock_guard lock(mutex_);
            pendingStep_ = nullptr;
        }
        ran_.notify_all();
        return S_OK;
    }

    vorn::AsyncCallbackFn step_;
    std::mutex mutex_;
    std::condition_variable ran_;
    long runs_ = 0;
    const std::function<void()>* pendingStep_ = nullptr;
};

// A frame of the subtype at the output's size, filled with a mid-grey, as a decoder leaves one.
ComPtr<IMFSample> makeFrame(REFGUID subtype, UINT32 width, UINT32 height)
{
    ComPtr<IMFMediaBuffer> buffer;
    ComPtr<IMF2DBuffer2> frame;
    ComPtr<IMFSample> sample;
    BYTE* scanline0 = nullptr;
    BYTE* start = nullptr;
    LONG pitch = 0;
    DWORD length = 0;
    if (FAILED(MFCreate2DMediaBuffer(width, height, subtype.Data1, FALSE, &buffer)) || FAILED(buffer.As(&frame)) ||
        FAILED(frame->Lock2DSize(MF2DBuffer_LockFlags_Write, &scanline0, &pitch, &start, &length)))
        return nullptr;
    std::memset(start, 0x80, length);
    frame->Unlock2D();
    buffer->SetCurrentLength(length);
    if (FAILED(MFCreateSample(&sample)) || FAILED(sample->AddBuffer(buffer.Get())))
        return nullptr;
    return sample;
}

// The NV12 frame's ways to the board without the sink, each timed from the board frame's
// allocation to its completion on an output of its own: the two store kinds of the conversion, its
// SSE2 kernel, libyuv's way (the chroma split, then I420 to YUY2), the bare data movement of a
// conversion (every byte read and written, nothing computed: what no whole-frame conversion can
// beat), and a way the board's interface does not offer: conversion straight into the board's
// frame memory (a frame the board lends), the floor of any design.
struct Nv12Way {
    const char* name;
    void (*run)(const struct Nv12Job&);
};

struct Nv12Job {
    IFDVideoOut* out;
    UINT64 frame;
    UINT32 width, height;
    const BYTE* source;
    LONG sourcePitch;
    BYTE* target;      // a YUY2 frame buffer
    BYTE* boardFrame;  // stands for the board's own frame memory
    BYTE* u;           // half-size chroma planes
    BYTE* v;
    LONG pitch;        // of target and boardFrame
};

void writeWhole(const Nv12Job& j)
{
    j.out->WriteVideo(j.target, static_cast<UINT32>(std::size_t(j.pitch) * j.height), static_cast<UINT32>(j.pitch),
                      FD_PIXEL_YUY2);
}

template <conversion::Kernel K, conversion::Stores S>
void convertThenWrite(const Nv12Job& j)
{
    j.out->AllocateFrame(j.frame, TRUE);
    conversion::nv12ToYuy2(K, S, j.width, j.height, j.source, j.sourcePitch, j.target, j.pitch);
    writeWhole(j);
    j.out->CompleteFrame();
}

void libyuvThenWrite(const Nv12Job& j)
{
    j.out->AllocateFrame(j.frame, TRUE);
    const int cw = static_cast<int>((j.width + 1) / 2), ch = static_cast<int>((j.height + 1) / 2);
    libyuv::SplitUVPlane(j.source + std::ptrdiff_t(j.height) * j.sourcePitch, j.sourcePitch, j.u, cw, j.v, cw, cw, ch);
    libyuv::I420ToYUY2(j.source, j.sourcePitch, j.u, cw, j.v, cw, j.target, j.pitch, static_cast<int>(j.width),
                       static_cast<int>(j.height));
    writeWhole(j);
    j.out->CompleteFrame();
}

// Each luma and chroma byte read, twice the luma's bytes written past the caches.
__attribute__((target("avx2"))) void moveThenWrite(const Nv12Job& j)
{
    j.out->AllocateFrame(j.frame, TRUE);
    for (std::size_t r = 0; r < j.height; ++r) {
        const BYTE* y = j.source + r * j.sourcePitch;
        const BYTE* uv = j.source + (j.height + r / 2) * j.sourcePitch;
        BYTE* row = j.target + r * j.pitch;
        for (std::size_t x = 0; x + 32 <= j.width; x += 32) {
            _mm256_stream_si256(reinterpret_cast<__m256i*>(row + 2 * x),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + x)));
            _mm256_stream_si256(reinterpret_cast<__m256i*>(row + 2 * x + 32),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(uv + x)));
        }
    }
    _mm_sfence();
    writeWhole(j);
    j.out->CompleteFrame();
}

void straightIntoBoardFrame(const Nv12Job& j)
{
    j.out->AllocateFrame(j.frame, TRUE);
    conversion::nv12ToYuy2(conversion::Kernel::Automatic, conversion::Stores::Automatic, j.width, j.height, j.source,
                           j.sourcePitch, j.boardFrame, j.pitch);
    j.out->CompleteFrame();
}

const Nv12Way nv12Ways[] = {
    {"nt_conversion_and_write", convertThenWrite<conversion::Kernel::Automatic, conversion::Stores::NonTemporal>},
    {"cached_conversion_and_write", convertThenWrite<conversion::Kernel::Automatic, conversion::Stores::Cached>},
    {"sse2_conversion_and_write", convertThenWrite<conversion::Kernel::SSE2, conversion::Stores::Automatic>},
    {"libyuv_conversion_and_write", libyuvThenWrite},
    {"bare_movement_and_write", moveThenWrite},
    {"conversion_straight_into_board_frame", straightIntoBoardFrame},
};
static_assert(std::size(nv12Ways) == kOutputs - 2, "an output for each way");

constexpr int kPoolSize = 4; // samples go round four buffers, as an upstream pool's do
constexpr long kWarmUp = 8;  // frames before the allocations are counted (the conversion buffer is made)

// Each iteration moves the board on one frame and queues the next sample (untimed); then it plays
// one frame three ways, in an order that turns with the iteration, each from cold caches: the
// sink's step and dispatch, the board's own allocate, write and complete of a YUY2 frame of the
// same size on the other output, and a non-temporal copy of a frame. The row's time is the
// playout path's.
void playoutFrame(benchmark::State& state, UINT32 boardId, REFGUID subtype)
{
    Sim& s = sim();
    auto output = wincompat::Make<PtrGuard<IFDVideoOut>>(s.open<IFDVideoOut>(FD_TYPE_OUTPUT, boardId, 0).Get());
    auto board = wincompat::Make<PtrGuard<IFDBoard>>(s.open<IFDBoard>(FD_TYPE_BOARD, boardId, 0).Get());
    ComPtr<IFDVideoOut> direct = s.open<IFDVideoOut>(FD_TYPE_OUTPUT, boardId, 1);
    std::vector<ComPtr<IFDVideoOut>> wayOutputs;
    for (int channel = 2; channel < kOutputs; ++channel)
        wayOutputs.push_back(s.open<IFDVideoOut>(FD_TYPE_OUTPUT, boardId, static_cast<UINT32>(channel)));
    const bool nv12 = subtype == MFVideoFormat_NV12;
    ComPtr<BenchSink> sink = wincompat::Make<BenchSink>(output.Get(), board.Get(), true, false);
    if (!sink) {
        state.SkipWithError("the sink could not be made");
        return;
    }
    const FDVideoOutputFormat format = sink->videoFormat();
    const UINT32 width = format.width, height = format.height;

    ComPtr<IMFMediaTypeHandler> handler;
    ComPtr<IMFMediaType> type;
    DWORD types = 0;
    sink->videoStream()->GetMediaTypeHandler(&handler);
    handler->GetMediaTypeCount(&types);
    for (DWORD i = 0; i < types; ++i) {
        ComPtr<IMFMediaType> each;
        GUID eachSubtype{};
        if (SUCCEEDED(handler->GetMediaTypeByIndex(i, &each)) && SUCCEEDED(each->GetGUID(MF_MT_SUBTYPE, &eachSubtype)) &&
            eachSubtype == subtype)
            type = each;
    }
    if (!type || FAILED(handler->SetCurrentMediaType(type.Get()))) {
        state.SkipWithError("the output takes no such type");
        return;
    }
    std::vector<ComPtr<IMFSample>> frames;
    for (int i = 0; i < kPoolSize; ++i)
        frames.push_back(makeFrame(subtype, width, height));

    const UINT32 pitch = width * 2;
    const std::size_t bytes = std::size_t{pitch} * height;
    const bench::FrameBuffer own = bench::frameBuffer(bytes, 0x80);
    const bench::FrameBuffer copySource = bench::frameBuffer(bytes, 0x80);
    bench::FrameBuffer copyTarget = bench::frameBuffer(bytes, 0);
    bench::FrameBuffer wayTarget = bench::frameBuffer(bytes, 0);
    bench::FrameBuffer boardFrame = bench::frameBuffer(bytes, 0);
    bench::FrameBuffer chromaU = bench::frameBuffer(bytes / 8 + width, 0);
    bench::FrameBuffer chromaV = bench::frameBuffer(bytes / 8 + width, 0);

    sink->OnClockStart(MFGetSystemTime(), 0);
    std::vector<double> playout, write, copy;
    std::vector<std::vector<double>> ways(nv12 ? std::size(nv12Ways) : 0);
    // Room for every figure, so that their growth is not counted as the playout's.
    for (auto* figures : {&playout, &write, &copy})
        figures->reserve(static_cast<std::size_t>(state.max_iterations));
    for (auto& figures : ways)
        figures.reserve(static_cast<std::size_t>(state.max_iterations));
    long allocated = 0;
    long frameCount = 0;
    int turn = 0;
    bool failed = false;
    for (auto _ : state) {
        state.PauseTiming();
        if (!sink->waitForRuns(frameCount)) {
            state.SkipWithError("the sink's queue does not run the cycle");
            break;
        }
        s.control->Advance(static_cast<int>(boardId), 1);
        IMFSample* sample = frames[static_cast<std::size_t>(turn) % frames.size()].Get();
        LONGLONG due = 0;
        sink->GetNextFrameTime(&due);
        sample->SetSampleTime(due);
        failed |= FAILED(sink->videoStream()->ProcessSample(sample));
        UINT64 latest = 0;
        direct->GetFrameCounters(nullptr, nullptr, &latest, nullptr);
        const auto playoutOnce = [&] {
            coldCaches();
            const long before = allocations;
            playout.push_back(secondsOf([&] { failed |= FAILED(sink->ProcessFrame()) || FAILED(sink->DispatchSamples()); }));
            if (++frameCount > kWarmUp)
                allocated += allocations - before;
        };
        const auto writeOnce = [&] {
            coldCaches();
            write.push_back(secondsOf([&] {
                direct->AllocateFrame(latest + 1, TRUE);
                direct->WriteVideo(own.get(), static_cast<UINT32>(bytes), pitch, FD_PIXEL_YUY2);
                direct->CompleteFrame();
            }));
        };
        const auto copyOnce = [&] {
            coldCaches();
            copy.push_back(secondsOf([&] { bench::copyNonTemporal(copySource.get(), copyTarget.get(), bytes); }));
        };
        // NV12: each of its ways to the board without the sink, each from cold caches.
        const auto waysOnce = [&] {
            ComPtr<IMFMediaBuffer> buffer;
            ComPtr<IMF2DBuffer> planes;
            BYTE* data = nullptr;
            LONG sourcePitch = 0;
            if (ways.empty() || FAILED(sample->GetBufferByIndex(0, &buffer)) || FAILED(buffer.As(&planes)) ||
                FAILED(planes->Lock2D(&data, &sourcePitch)))
                return;
            for (std::size_t i = 0; i < ways.size(); ++i) {
                const std::size_t way = (i + static_cast<std::size_t>(turn)) % ways.size();
                const Nv12Job job{wayOutputs[way].Get(), latest + 1, width, height, data, sourcePitch, wayTarget.get(),
                                  boardFrame.get(), chromaU.get(), chromaV.get(), static_cast<LONG>(pitch)};
                coldCaches();
                ways[way].push_back(secondsOf([&] { nv12Ways[way].run(job); }));
            }
            planes->Unlock2D();
        };
        // Every path on the queue's thread, so that the ratios compare times taken on one thread.
        const std::function<void()> timed = [&] {
            switch (turn++ % 3) {
            case 0: playoutOnce(); writeOnce(); copyOnce(); break;
            case 1: writeOnce(); copyOnce(); playoutOnce(); break;
            default: copyOnce(); playoutOnce(); writeOnce(); break;
            }
        };
        const std::function<void()> untimed = [&] { waysOnce(); };
        state.ResumeTiming();
        failed |= !sink->onQueue(timed);
        state.PauseTiming();
        failed |= !sink->onQueue(untimed);
        state.ResumeTiming();
        if (failed) {
            state.SkipWithError("a playout step failed");
            break;
        }
    }
    sink->OnClockStop(MFGetSystemTime());
    sink->Shutdown();
    OutputFrameStatistics stats;
    ComPtr<vorn::IOutputFrameStatisticsProvider> provider;
    if (SUCCEEDED(sink->videoStream()->QueryInterface(IID_PPV_ARGS(&provider))))
        provider->GetOutputFrameStatistics(&stats);
    if (!failed && stats.presented + 8 < static_cast<UINT64>(frameCount))
        state.SkipWithError("not every frame went out with its own sample");
    const double p = bench::median(playout), w = bench::median(write), c = bench::median(copy);
    state.counters["playout_ms"] = p * 1e3;
    state.counters["board_write_ms"] = w * 1e3;
    state.counters["nt_copy_ms"] = c * 1e3;
    state.counters["playout_to_board_write"] = bench::medianRatio(playout, write);
    state.counters["board_write_to_nt_copy"] = bench::medianRatio(write, copy);
    for (std::size_t i = 0; i < ways.size(); ++i)
        state.counters[std::string(nv12Ways[i].name) + "_to_board_write"] = bench::medianRatio(ways[i], write);
    // What the sink adds to the conversion and the write done on their own with the stores its
    // conversion picks at these sizes (the first way): its cycle step, the dispatch and the post of
    // the next run, as on the YUY2 path.
    if (!ways.empty())
        state.counters["playout_to_nt_conversion_and_write"] = bench::medianRatio(playout, ways[0]);
    state.counters["allocs_per_frame"] =
        frameCount > kWarmUp ? static_cast<double>(allocated) / static_cast<double>(frameCount - kWarmUp) : 0.0;
}

} // namespace

BENCHMARK_CAPTURE(playoutFrame, yuy2_1080, 1u, MFVideoFormat_YUY2)->Name("playout/YUY2/1920x1080")->Iterations(200);
BENCHMARK_CAPTURE(playoutFrame, nv12_1080, 1u, MFVideoFormat_NV12)->Name("playout/NV12toYUY2/1920x1080")->Iterations(200);
BENCHMARK_CAPTURE(playoutFrame, yuy2_2160, 2u, MFVideoFormat_YUY2)->Name("playout/YUY2/3840x2160")->Iterations(100);
BENCHMARK_CAPTURE(playoutFrame, nv12_2160, 2u, MFVideoFormat_NV12)->Name("playout/NV12toYUY2/3840x2160")->Iterations(100);

//   bench_playout                                      the per-frame rows
//   bench_playout --loopback [secs] [1080i50|2160p50] [ppm]  real time through a graph
//                                                      (PlayoutLoopback.h; default 30 s of 1080i50;
//                                                      with ppm the input on a board that far apart)
int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--loopback") == 0)
            return playoutLoopback(argc, argv, i + 1 < argc ? std::atoi(argv[i + 1]) : 30,
                                   i + 2 < argc ? argv[i + 2] : "1080i50", i + 3 < argc ? argv[i + 3] : nullptr);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
