// What capturing a frame costs: from readNext to the sample handed to the stream's request
// manager, beside the board's own copy of the same frame (a direct packed read through the SDK
// interface) and a non-temporal copy of a frame of that size, measured in the same run. Each row
// reports its time as ratios to those two baselines. The copy takes its frames from a ring larger
// than the last-level cache, as a board copies frames that its own hardware, not this core, wrote.
// The quad row composes one 3840x2160 picture from four 1920x1080 inputs; its direct read is the
// board's four copies of the same frames into the quarters of one picture.
//
//   bench_capture                 the per-frame rows
//   bench_capture --latency       real time: frame event to the start of that frame's read
//   bench_capture --soak [secs]   real time: CPU of four 1080i50 captures at once (default 30 s)
#include "FrameBuffer.h"
#include "LastLevelCache.h"
#include "Median.h"
#include "NonTemporalCopy.h"

#include "FakeReaderOwner.h"

#include "capture/FDSourceReader.h"
#include "capture/FDSourceReaderQuad.h"
#include "settings/FDSettings.h"

#include <fdsim/FDSimControl.h>
#include <multimedia/HnsTime.h>
#include <wincompat/Com.h>
#include <wincompat/MFAsync.h>
#include <wincompat/MFGuids.h>

#include <benchmark/benchmark.h>

#include <immintrin.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Takes `bytes` from `p` out of every cache (untimed): the frames each path writes are all out of
// the cache before they are written, as a buffer coming back from downstream would be.
void evict(const BYTE* p, std::size_t bytes)
{
    for (std::size_t i = 0; i < bytes; i += 64)
        _mm_clflush(p + i);
    _mm_mfence();
}

void evictFrame(IMFSample* sample)
{
    ComPtr<IMFMediaBuffer> buffer;
    ComPtr<IMF2DBuffer> frame;
    BYTE* scanline0 = nullptr;
    LONG pitch = 0;
    DWORD bytes = 0;
    if (FAILED(sample->GetBufferByIndex(0, &buffer)) || FAILED(buffer.As(&frame)) ||
        FAILED(frame->GetContiguousLength(&bytes)) || FAILED(frame->Lock2D(&scanline0, &pitch)))
        return;
    evict(scanline0, bytes);
    frame->Unlock2D();
}

// A request manager that keeps the last three samples (as a sink downstream would, so that the
// video pool goes round all four of its buffers) and lets each go back to its pool after that,
// and that asks the reader again after a wake-up, as a stream with an outstanding request would.
// The oldest of the three waits apart, so that retireOldest can take its frame out of the cache
// before it goes back. heldMutex_ guards held_ and oldest_; nothing is called while it is held.
class DropManager final : public NullRequestManager {
public:
    HRESULT deliverSample(IMFSample* sample) override
    {
        const long n = delivered.fetch_add(1, std::memory_order_relaxed);
        ComPtr<IMFSample> released; // goes back to its pool on return, after the lock
        std::lock_guard lock(heldMutex_);
        ComPtr<IMFSample>& slot = held_[static_cast<std::size_t>(n) % held_.size()];
        released = std::move(oldest_);
        oldest_ = std::move(slot);
        slot = sample;
        return S_OK;
    }
    HRESULT processPendingRequests() override
    {
        if (onProcess)
            onProcess();
        return S_OK;
    }

    void retireOldest()
    {
        ComPtr<IMFSample> sample;
        {
            std::lock_guard lock(heldMutex_);
            sample = std::move(oldest_);
        }
        if (sample)
            evictFrame(sample.Get());
    }

    std::atomic<long> delivered{0};
    std::function<void()> onProcess;

private:
    std::mutex heldMutex_;
    std::array<ComPtr<IMFSample>, 2> held_;
    ComPtr<IMFSample> oldest_;
};

// Video alone unless withAudio is set; a failure is said by the reader's warning line.
class Owner final : public FakeReaderOwner<DropManager> {
public:
    explicit Owner(REFGUID subtype) : FakeReaderOwner(subtype) { withAudio = false; }
    void reportFailure(HRESULT, const QString&) override {}
};

struct Sim {
    ComPtr<IFDManager> manager;
    ComPtr<IFDSimControl> control;

    explicit Sim(const std::string& machine)
    {
        MFStartup(MF_VERSION);
        if (FAILED(CoCreateInstance(CLSID_FDManager, nullptr, FD_MANAGER_CLSCTX, IID_PPV_ARGS(&manager))) ||
            FAILED(manager.As(&control)) || FAILED(control->LoadMachine(machine.c_str()))) {
            std::fprintf(stderr, "no simulated board\n");
            std::exit(1);
        }
    }
    FDObjectInfo input(UINT32 boardId, UINT32 channel) const
    {
        int count = 0;
        manager->GetObjectCount(&count);
        for (int i = 0; i < count; ++i) {
            FDObjectInfo rec{};
            manager->GetObjectInfo(i, &rec);
            if (rec.boardId == boardId && rec.channel == channel && rec.type == FD_TYPE_CAPTURE)
                return rec;
        }
        std::fprintf(stderr, "no input %u/%u\n", boardId, channel);
        std::exit(1);
    }
    ComPtr<IFDVideoRead> videoRead(UINT32 boardId, UINT32 channel) const
    {
        int count = 0;
        manager->GetObjectCount(&count);
        for (int i = 0; i < count; ++i) {
            FDObjectInfo rec{};
            manager->GetObjectInfo(i, &rec);
            if (rec.boardId != boardId || rec.channel != channel || rec.type != FD_TYPE_CAPTURE)
                continue;
            ComPtr<IUnknown> object;
            ComPtr<IFDVideoRead> read;
            if (SUCCEEDED(manager->OpenObject(i, rec.type, &object)) && SUCCEEDED(object.As(&read)))
                return read;
        }
        return nullptr;
    }
};

std::string manualMachine()
{
    return R"({"clock": "manual", "startFrame": 1000, "boards": [)"
           R"({"boardId": 1, "inputs": [{"channel": 0, "format": "1080i50"}]},)"
           R"({"boardId": 2, "inputs": [{"channel": 0, "format": "2160p50"}]},)"
           R"({"boardId": 3, "inputs": [{"channel": 0, "format": "1080i50"}, {"channel": 1, "format": "1080i50"},)"
           R"({"channel": 2, "format": "1080i50"}, {"channel": 3, "format": "1080i50"}]}]})";
}

Sim& manualSim()
{
    static Sim sim(manualMachine());
    return sim;
}


constexpr int kPoolSize = 4; // the reader's video pool: each frame goes to the next of 4 buffers

double secondsOf(const std::function<void()>& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The board's own copy of the frame a path takes, into `to` (`bytes` long, rows `pitch` apart).
using DirectRead = std::function<void(BYTE* to, UINT32 bytes, UINT32 pitch)>;

// Each iteration moves the board on one frame and takes the buffers it will write out of the
// cache (untimed), then takes that frame three ways, in an order that turns with the iteration
// so that none always goes first: the capture path (readNext, which delivers into the next pooled
// sample), the board's own copy of the same frame into one of four buffers with a video buffer's
// pitch, and a non-temporal copy of the next frame of the ring into another of them. The row's
// time is the capture path's.
void timeFrames(benchmark::State& state, UINT32 boardId, FDSourceReader& reader, Owner& owner,
                const DirectRead& directRead)
{
    Sim& sim = manualSim();
    const UINT32 pitch = (reader.width() * 2 + 63) / 64 * 64;
    const std::size_t bytes = std::size_t{pitch} * reader.height();
    std::vector<bench::FrameBuffer> ring;
    for (std::size_t i = 0; i < 4 * bench::lastLevelCache() / bytes + 1; ++i)
        ring.push_back(bench::frameBuffer(bytes, 0x80));
    // The direct read and the copy take turns with the same four buffers (the pool has its own):
    // buffers of their own differed by up to 10% in the same copy, from where their pages lay.
    std::vector<bench::FrameBuffer> targets;
    for (int i = 0; i < kPoolSize; ++i) {
        targets.push_back(bench::frameBuffer(bytes, 0));
    }
    reader.start();
    std::vector<double> capture, direct, copy;
    int turn = 0;
    bool failed = false;
    for (auto _ : state) {
        state.PauseTiming();
        sim.control->Advance(static_cast<int>(boardId), 1);
        BYTE* readTarget = targets[turn % kPoolSize].get();
        BYTE* copyTarget = targets[(turn + kPoolSize / 2) % kPoolSize].get();
        owner.video->retireOldest();
        evict(readTarget, bytes);
        evict(copyTarget, bytes);
        const BYTE* from = ring[static_cast<std::size_t>(turn) % ring.size()].get();
        const auto captureOnce = [&] {
            capture.push_back(secondsOf([&] { failed |= reader.readNext() != S_OK; }));
        };
        const auto directOnce = [&] {
            direct.push_back(secondsOf([&] { directRead(readTarget, static_cast<UINT32>(bytes), pitch); }));
        };
        const auto copyOnce = [&] { copy.push_back(secondsOf([&] { bench::copyNonTemporal(from, copyTarget, bytes); })); };
        state.ResumeTiming();
        switch (turn++ % 3) {
        case 0: captureOnce(); directOnce(); copyOnce(); break;
        case 1: directOnce(); copyOnce(); captureOnce(); break;
        default: copyOnce(); captureOnce(); directOnce(); break;
        }
        if (failed) {
            state.SkipWithError("readNext failed");
            break;
        }
    }
    reader.stop();
    const double c = bench::median(capture), d = bench::median(direct), n = bench::median(copy);
    state.counters["capture_ms"] = c * 1e3;
    state.counters["direct_read_ms"] = d * 1e3;
    state.counters["nt_copy_ms"] = n * 1e3;
    state.counters["capture_to_direct_read"] = bench::medianRatio(capture, direct);
    state.counters["direct_read_to_nt_copy"] = bench::medianRatio(direct, copy);
}

void captureFrame(benchmark::State& state, UINT32 boardId, REFGUID subtype)
{
    Sim& sim = manualSim();
    FDSettings settings;
    settings.loaded = true;
    Owner owner(subtype);
    auto reader = FDSourceReader::create(nullptr, &owner, sim.input(boardId, 0), &settings);
    auto read = sim.videoRead(boardId, 0);
    timeFrames(state, boardId, *reader.get(), owner, [&](BYTE* to, UINT32 bytes, UINT32 pitch) {
        UINT64 frame = FD_LATEST_FRAME;
        read->ReadFrame(to, bytes, pitch, &frame, nullptr, FD_PIXEL_YUY2, 0);
    });
}

// Board 3's four inputs as one picture, beside the board's four copies into its quarters.
void quadFrame(benchmark::State& state)
{
    constexpr UINT32 kBoard = 3;
    Sim& sim = manualSim();
    FDSettings settings;
    settings.loaded = true;
    Owner owner(MFVideoFormat_YUY2);
    FDObjectInfo board{};
    board.kind = FD_KIND_OBJECT;
    board.type = FD_TYPE_BOARD;
    board.boardId = kBoard;
    auto reader = FDSourceReaderQuad::create(nullptr, &owner, board, &settings);
    std::array<ComPtr<IFDVideoRead>, 4> reads;
    for (UINT32 i = 0; i < 4; ++i)
        reads[i] = sim.videoRead(kBoard, i);
    const UINT32 row = 1920 * 2, rows = 1080;
    timeFrames(state, kBoard, *reader.get(), owner, [&](BYTE* to, UINT32 bytes, UINT32 pitch) {
        const UINT32 offsets[4] = {0, row, rows * pitch, rows * pitch + row};
        UINT64 frame = FD_LATEST_FRAME;
        for (std::size_t i = 0; i < 4; ++i)
            reads[i]->ReadFrame(to + offsets[i], bytes - offsets[i], pitch, &frame, nullptr, FD_PIXEL_YUY2, 0);
    });
}

// Real time: how long after the board's frame tick (its device time, which is system time here)
// the reader's wake-up starts that frame's read.
int latency()
{
    Sim sim(R"({"clock": "realtime", "boards": [{"boardId": 1, "inputs": [{"channel": 0, "format": "1080p60"}]}]})");
    FDSettings settings;
    settings.loaded = true;
    Owner owner(MFVideoFormat_YUY2);
    auto read = sim.videoRead(1, 0);
    auto reader = FDSourceReader::create(nullptr, &owner, sim.input(1, 0), &settings);
    std::mutex mutex;
    std::vector<double> micros;
    UINT64 lastSeen = 0;
    // Called by the wake-up and by the pool's return callback; only the first call for a new
    // board frame is a wake-up.
    owner.video->onProcess = [&] {
        const LONGLONG now = HnsTime::systemTime();
        UINT64 latest = 0;
        INT64 deviceTime = 0;
        read->GetFrameCounters(nullptr, nullptr, &latest, &deviceTime);
        {
            std::lock_guard lock(mutex);
            if (latest != lastSeen)
                micros.push_back(static_cast<double>(now - deviceTime) / 10.0);
            lastSeen = latest;
        }
        reader->readNext();
    };
    reader->start();
    while (reader->readNext() == S_OK) {
    }
    std::this_thread::sleep_for(std::chrono::seconds(6));
    reader->stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard lock(mutex);
    if (micros.size() < 10) {
        std::printf("too few wake-ups: %zu\n", micros.size());
        return 1;
    }
    std::sort(micros.begin(), micros.end());
    std::printf("wake-up latency over %zu frames: median %.1f us, p99 %.1f us, max %.1f us\n", micros.size(),
                micros[micros.size() / 2], micros[micros.size() * 99 / 100], micros.back());
    return 0;
}

template <class F>
double bestSeconds(F&& f, int rounds = 30)
{
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Real time: four 1080i50 inputs captured at once, each reader woken by its board's frame event.
int soak(int seconds)
{
    std::string machine = R"({"clock": "realtime", "boards": [)";
    for (int b = 1; b <= 4; ++b)
        machine += std::string(b > 1 ? "," : "") + R"({"boardId": )" + std::to_string(b) +
                   R"(, "inputs": [{"channel": 0, "format": "1080i50"}]})";
    machine += "]}";
    Sim sim(machine);
    FDSettings settings;
    settings.loaded = true;
    std::vector<std::unique_ptr<Owner>> owners;
    std::vector<FDSourceReader::Ptr> readers;
    for (UINT32 b = 1; b <= 4; ++b) {
        owners.push_back(std::make_unique<Owner>(MFVideoFormat_YUY2));
        owners.back()->withAudio = true;
        readers.push_back(FDSourceReader::create(nullptr, owners.back().get(), sim.input(b, 0), &settings));
        FDSourceReader* reader = readers.back().get();
        owners.back()->video->onProcess = [reader] {
            while (reader->readNext() == S_OK) {
            }
        };
    }
    const double cpu0 = cpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    for (auto& r : readers) {
        r->start();
        while (r->readNext() == S_OK) {
        }
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    for (auto& r : readers)
        r->stop();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double cpu = cpuSeconds() - cpu0;
    long frames = 0;
    for (auto& o : owners)
        frames += o->video->delivered.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    // The board's copies alone, for the same number of frames.
    auto read = sim.videoRead(1, 0);
    const std::size_t bytes = std::size_t{1920 * 2} * 1080;
    bench::FrameBuffer to = bench::frameBuffer(bytes, 0);
    const double perCopy = bestSeconds([&] {
        UINT64 frame = FD_LATEST_FRAME;
        read->ReadFrame(to.get(), static_cast<UINT32>(bytes), 1920 * 2, &frame, nullptr, FD_PIXEL_YUY2, 0);
    });
    std::printf("4 x 1080i50 for %.1f s: %ld frames (%.1f per input per second), CPU %.1f%% of one core; the "
                "frame copies alone %.1f%%\n",
                wall, frames, static_cast<double>(frames) / 4.0 / wall, 100.0 * cpu / wall,
                100.0 * perCopy * static_cast<double>(frames) / wall);
    return 0;
}

} // namespace

BENCHMARK_CAPTURE(captureFrame, 1920x1080, 1u, MFVideoFormat_YUY2)->Name("capture/YUY2/1920x1080")->Iterations(200);
BENCHMARK_CAPTURE(captureFrame, 1920x1080nv12, 1u, MFVideoFormat_NV12)
    ->Name("capture/NV12viaYUY2/1920x1080i")
    ->Iterations(200);
BENCHMARK_CAPTURE(captureFrame, 3840x2160, 2u, MFVideoFormat_YUY2)->Name("capture/YUY2/3840x2160")->Iterations(100);
BENCHMARK(quadFrame)->Name("quad/YUY2/4x1920x1080")->Iterations(100);

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--latency") == 0)
            return latency();
        if (std::strcmp(argv[i], "--soak") == 0)
            return soak(i + 1 < argc ? std::atoi(argv[i + 1]) : 30);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
