// What a capture read costs in the simulator, against plain copies of a frame of the same size
// measured in the same run: the simulator should cost about one copy, so that a capture benchmark
// measures the plugin.
#include "NonTemporalCopy.h"

#include <fdsdk/FDSdk.h>
#include <fdsim/FDSimControl.h>
#include <wincompat/Com.h>
#include <wincompat/ComPtr.h>

#include <benchmark/benchmark.h>


#include <cstring>
#include <vector>

namespace {

// Packed YUY2 takes two bytes per pixel, so a row is 3840 bytes with no padding and a frame is
// 3840 * 1080 = 4,147,200 bytes.
constexpr UINT32 kWidth = 1920, kHeight = 1080, kPitch = kWidth * 2;
constexpr std::size_t kFrameBytes = std::size_t{kPitch} * kHeight;

// The interfaces to one simulated input. A setup step that fails leaves the later pointers null,
// so each benchmark tests the one it needs and skips itself with an error.
struct Board {
    ComPtr<IFDManager> manager;
    ComPtr<IFDSimControl> control;
    ComPtr<IFDVideoRead> read;
    ComPtr<IFDCaptureNV12> nv12;
    ComPtr<IFDCaptureAudio> audio;

    Board()
    {
        CoCreateInstance(CLSID_FDManager, nullptr, FD_MANAGER_CLSCTX, IID_IFDManager,
                         reinterpret_cast<void**>(manager.GetAddressOf()));
        if (!manager || FAILED(manager.As(&control)))
            return;
        // With the manual clock the board moves on only when told to, and nothing here advances
        // it, so the reads are not paced by a frame rate.
        control->LoadMachine(R"({"clock": "manual", "boards": [{"boardId": 1, "inputs": [{"format": "1080i50"}]}]})");
        ComPtr<IUnknown> object;
        manager->OpenObject(1, FD_TYPE_CAPTURE, object.GetAddressOf());
        if (object) {
            object.As(&read);
            object.As(&nv12);
            object.As(&audio);
        }
    }
};

// Built on the first call and shared by the read benchmarks; they call it before their timed
// loops, so the setup stays out of the figures.
Board& board()
{
    static Board b;
    return b;
}

void BM_ReadPackedYUY2(benchmark::State& state)
{
    Board& b = board();
    if (!b.read) {
        state.SkipWithError("no simulated board");
        return;
    }
    std::vector<BYTE> dest(kFrameBytes);
    for (auto _ : state) {
        // Passed by address, so it is set again each time: every read asks for the latest frame,
        // whatever the call before left in it.
        UINT64 frame = FD_LATEST_FRAME;
        b.read->ReadFrame(dest.data(), static_cast<UINT32>(dest.size()), kPitch, &frame, nullptr, FD_PIXEL_YUY2, 0);
        benchmark::DoNotOptimize(dest.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_ReadPackedYUY2);

void BM_ReadNV12(benchmark::State& state)
{
    Board& b = board();
    if (!b.nv12) {
        state.SkipWithError("no simulated board");
        return;
    }
    // NV12 takes 12 bits per pixel: 2,073,600 bytes of luma and 1,036,800 of chroma, 3,110,400 in
    // all. That is three quarters of a YUY2 frame, so compare bytes per second, not times.
    std::vector<BYTE> dest(std::size_t{kWidth} * kHeight * 3 / 2);
    for (auto _ : state) {
        UINT64 frame = FD_LATEST_FRAME;
        // The chroma plane follows the luma directly, and both have rows of kWidth bytes.
        b.nv12->ReadNV12(dest.data(), dest.data() + kWidth * kHeight, kWidth, kWidth, kWidth, kHeight, &frame, nullptr,
                         nullptr, 1);
        benchmark::DoNotOptimize(dest.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * dest.size()));
}
BENCHMARK(BM_ReadNV12);

void BM_ReadAudioFloat(benchmark::State& state)
{
    Board& b = board();
    if (!b.audio) {
        state.SkipWithError("no simulated board");
        return;
    }
    std::vector<float> dest(1920 * 2);
    for (auto _ : state) {
        UINT64 frame = FD_LATEST_FRAME;
        UINT32 length = 0;
        // The buffer size is given in bytes: 3840 floats of 4 bytes are 15,360.
        b.audio->ReadAudio(reinterpret_cast<BYTE*>(dest.data()), static_cast<UINT32>(dest.size() * 4), &frame, &length,
                           FD_AUDIO_FLOAT, 0x3);
        benchmark::DoNotOptimize(dest.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ReadAudioFloat);

// Baseline: one copy of a whole YUY2 frame.
void BM_BaselineMemcpyFrame(benchmark::State& state)
{
    // Both vectors are written when made, so first-use page faults fall outside the loop.
    std::vector<BYTE> src(kFrameBytes, 0x80), dest(kFrameBytes);
    for (auto _ : state) {
        std::memcpy(dest.data(), src.data(), kFrameBytes);
        benchmark::DoNotOptimize(dest.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_BaselineMemcpyFrame);

// Baseline: the same copy with non-temporal stores, which leave the cache alone.
void BM_BaselineNonTemporalFrame(benchmark::State& state)
{
    // The streaming stores fault on a target that is not 32-byte aligned, which a plain vector of
    // BYTE does not promise; the element type's alignment carries over to the vector's storage.
    struct alignas(32) Block {
        BYTE bytes[32];
    };
    // The frame divides evenly into 129,600 blocks, so no bytes are left over.
    std::vector<Block> src(kFrameBytes / 32, Block{{0x40}}), dest(kFrameBytes / 32);
    for (auto _ : state) {
        bench::copyNonTemporal(src.front().bytes, dest.front().bytes, kFrameBytes);
        benchmark::DoNotOptimize(dest.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_BaselineNonTemporalFrame);

} // namespace

BENCHMARK_MAIN();
