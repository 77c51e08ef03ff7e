// What playing a frame out costs: from a due sample in the sink's video stream to the completed
// board frame (the sink's cycle step and the framework's dispatch: the board frame allocated,
// the stream's write, NV12 converted to YUY2 first, the frame completed), beside the board's own
// write of the same frame (allocate, write, complete, straight on the SDK interface, from a YUY2
// frame) and a non-temporal copy of a frame of that size, measured in the same run. Each row
// reports its time as ratios to those two baselines, and the allocations the playout path made
// per frame once warm (the step, the dispatch and the post of the cycle's next run). An NV12 row also times the conversion through the caches plus the board's write, with
// no sink: the floor of any NV12 playout through a whole-frame write.
//
// The sink's own cycle is held back (its driver does nothing), so that this thread takes each
// step: the board is moved on one frame (untimed), the next sample is queued with the time of
// the frame the sink prepares next, and then the step and the dispatch are timed.
#include "FrameBuffer.h"
#include "LastLevelCache.h"
#include "Median.h"
#include "NonTemporalCopy.h"

#include "board/PtrGuard.h"
#include "playout/FDSinkMF.h"
#include "playout/FDSinkVideoStream.h"

#include <multimedia/ConvertBuffer.h>

#include <fdsim/FDSimControl.h>
#include <multimedia/OutputFrameInfo.h>
#include <wincompat/Com.h>
#include <wincompat/MFAsync.h>
#include <wincompat/MFGuids.h>

#include <benchmark/benchmark.h>

#include <immintrin.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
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

void evict(const BYTE* p, std::size_t bytes)
{
    for (std::size_t i = 0; i < bytes; i += 64)
        _mm_clflush(p + i);
    _mm_mfence();
}

double secondsOf(const std::function<void()>& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Sim {
    ComPtr<IFDManager> manager;
    ComPtr<IFDSimControl> control;

    Sim()
    {
        MFStartup(MF_VERSION);
        // The sink plays to channel 0, the board's own write goes to 1, the conversion through the
        // caches to 2.
        const char* machine = R"({"clock": "manual", "startFrame": 1000, "boards": [)"
                              R"({"boardId": 1, "outputs": [{"channel": 0, "format": "1080i50"},)"
                              R"( {"channel": 1, "format": "1080i50"}, {"channel": 2, "format": "1080i50"}]},)"
                              R"({"boardId": 2, "outputs": [{"channel": 0, "format": "2160p50"},)"
                              R"( {"channel": 1, "format": "2160p50"}, {"channel": 2, "format": "2160p50"}]}]})";
        if (FAILED(CoCreateInstance(CLSID_FDManager, nullptr, FD_MANAGER_CLSCTX, IID_PPV_ARGS(&manager))) ||
            FAILED(manager.As(&control)) || FAILED(control->LoadMachine(machine))) {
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

// The sink with its cycle held back: the bench takes each step itself.
class BenchSink final : public FDSinkMF {
public:
    using FDSinkMF::FDSinkMF;
    HRESULT ProcessOutput() override { return S_OK; }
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

void evictSample(IMFSample* sample)
{
    ComPtr<IMFMediaBuffer> buffer;
    BYTE* data = nullptr;
    DWORD length = 0;
    if (FAILED(sample->GetBufferByIndex(0, &buffer)) || FAILED(buffer->Lock(&data, nullptr, &length)))
        return;
    evict(data, length);
    buffer->Unlock();
}

constexpr int kPoolSize = 4; // samples go round four buffers, as an upstream pool's do
constexpr long kWarmUp = 8;  // frames before the allocations are counted (the conversion buffer is made)

// Each iteration moves the board on one frame, queues the next sample and takes all frame buffers
// of the three paths out of the cache (untimed); then it plays one frame three ways, in an order
// that turns with the iteration: the sink's step and dispatch, the board's own allocate, write and
// complete of a YUY2 frame of the same size on the other output, and a non-temporal copy of a
// frame of a ring larger than the cache. The row's time is the playout path's.
void playoutFrame(benchmark::State& state, UINT32 boardId, REFGUID subtype)
{
    Sim& s = sim();
    auto output = wincompat::Make<PtrGuard<IFDVideoOut>>(s.open<IFDVideoOut>(FD_TYPE_OUTPUT, boardId, 0).Get());
    auto board = wincompat::Make<PtrGuard<IFDBoard>>(s.open<IFDBoard>(FD_TYPE_BOARD, boardId, 0).Get());
    ComPtr<IFDVideoOut> direct = s.open<IFDVideoOut>(FD_TYPE_OUTPUT, boardId, 1);
    ComPtr<IFDVideoOut> third = s.open<IFDVideoOut>(FD_TYPE_OUTPUT, boardId, 2);
    const bool nv12 = subtype == MFVideoFormat_NV12;
    ComPtr<BenchSink> sink(new BenchSink(output.Get(), board.Get(), true, false));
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
    std::vector<bench::FrameBuffer> ring;
    for (std::size_t i = 0; i < 4 * bench::lastLevelCache() / bytes + 1; ++i)
        ring.push_back(bench::frameBuffer(bytes, 0x80));
    bench::FrameBuffer copyTarget = bench::frameBuffer(bytes, 0);
    bench::FrameBuffer cachedTarget = bench::frameBuffer(bytes, 0);

    sink->OnClockStart(MFGetSystemTime(), 0);
    std::vector<double> playout, write, copy, cached;
    // Room for every figure, so that their growth is not counted as the playout's.
    for (auto* figures : {&playout, &write, &copy, &cached})
        figures->reserve(static_cast<std::size_t>(state.max_iterations));
    long allocated = 0;
    long frameCount = 0;
    int turn = 0;
    bool failed = false;
    for (auto _ : state) {
        state.PauseTiming();
        s.control->Advance(static_cast<int>(boardId), 1);
        IMFSample* sample = frames[static_cast<std::size_t>(turn) % frames.size()].Get();
        LONGLONG due = 0;
        sink->GetNextFrameTime(&due);
        sample->SetSampleTime(due);
        evictSample(sample);
        const BYTE* from = ring[static_cast<std::size_t>(turn) % ring.size()].get();
        const BYTE* own = ring[static_cast<std::size_t>(turn + 1) % ring.size()].get();
        evict(copyTarget.get(), bytes);
        failed |= FAILED(sink->videoStream()->ProcessSample(sample));
        UINT64 latest = 0;
        direct->GetFrameCounters(nullptr, nullptr, &latest, nullptr);
        const auto playoutOnce = [&] {
            const long before = allocations;
            playout.push_back(secondsOf([&] { failed |= FAILED(sink->ProcessFrame()) || FAILED(sink->DispatchSamples()); }));
            if (++frameCount > kWarmUp)
                allocated += allocations - before;
        };
        const auto writeOnce = [&] {
            write.push_back(secondsOf([&] {
                direct->AllocateFrame(latest + 1, TRUE);
                direct->WriteVideo(own, static_cast<UINT32>(bytes), pitch, FD_PIXEL_YUY2);
                direct->CompleteFrame();
            }));
        };
        const auto copyOnce = [&] { copy.push_back(secondsOf([&] { bench::copyNonTemporal(from, copyTarget.get(), bytes); })); };
        // NV12: the conversion into a YUY2 frame through the caches, then the board's write of it.
        const auto cachedOnce = [&] {
            if (!nv12)
                return;
            ComPtr<IMFMediaBuffer> buffer;
            ComPtr<IMF2DBuffer> planes;
            BYTE* data = nullptr;
            LONG sourcePitch = 0;
            if (FAILED(sample->GetBufferByIndex(0, &buffer)) || FAILED(buffer.As(&planes)) ||
                FAILED(planes->Lock2D(&data, &sourcePitch)))
                return;
            cached.push_back(secondsOf([&] {
                third->AllocateFrame(latest + 1, TRUE);
                conversion::nv12ToYuy2(conversion::Kernel::Automatic, conversion::Stores::Cached, width, height, data,
                                       sourcePitch, cachedTarget.get(), static_cast<LONG>(pitch));
                third->WriteVideo(cachedTarget.get(), static_cast<UINT32>(bytes), pitch, FD_PIXEL_YUY2);
                third->CompleteFrame();
            }));
            planes->Unlock2D();
        };
        evict(cachedTarget.get(), bytes);
        state.ResumeTiming();
        switch (turn++ % 3) {
        case 0: playoutOnce(); writeOnce(); copyOnce(); break;
        case 1: writeOnce(); copyOnce(); playoutOnce(); break;
        default: copyOnce(); playoutOnce(); writeOnce(); break;
        }
        state.PauseTiming();
        evictSample(sample);
        cachedOnce();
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
    if (nv12)
        state.counters["cached_conversion_and_write_to_board_write"] = bench::medianRatio(cached, write);
    state.counters["allocs_per_frame"] =
        frameCount > kWarmUp ? static_cast<double>(allocated) / static_cast<double>(frameCount - kWarmUp) : 0.0;
}

} // namespace

BENCHMARK_CAPTURE(playoutFrame, yuy2_1080, 1u, MFVideoFormat_YUY2)->Name("playout/YUY2/1920x1080")->Iterations(200);
BENCHMARK_CAPTURE(playoutFrame, nv12_1080, 1u, MFVideoFormat_NV12)->Name("playout/NV12toYUY2/1920x1080")->Iterations(200);
BENCHMARK_CAPTURE(playoutFrame, yuy2_2160, 2u, MFVideoFormat_YUY2)->Name("playout/YUY2/3840x2160")->Iterations(100);
BENCHMARK_CAPTURE(playoutFrame, nv12_2160, 2u, MFVideoFormat_NV12)->Name("playout/NV12toYUY2/3840x2160")->Iterations(100);

BENCHMARK_MAIN();
