// The framework's own cost per sample through one branch (request, delivery, ProcessSample; a
// 1080p YUY2 sample that is never copied), beside a non-temporal copy of one 1080p YUY2 frame
// measured in the same run. "per_copy" is the branch's time per sample over the copy's time.
#include "Median.h"
#include "NonTemporalCopy.h"
#include "PatternBranch.h"
#include "ProcessUsage.h"

#include "multimedia/CBaseSource.h"
#include "multimedia/CBaseSourceStream.h"
#include "multimedia/FrameGrabber.h"
#include "multimedia/ISampleRequestManager.h"
#include "multimedia/MFMessageQueue.h"
#include "multimedia/SamplePool.h"
#include "multimedia/MediaGraph.h"
#include "multimedia/PatternSource.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Two bytes a pixel in YUY2: 1920 x 1080 x 2 = 4,147,200 bytes. That is a whole multiple of 64
// (64,800 lines), as aligned_alloc requires of a size asked for with 64-byte alignment.
constexpr std::size_t kFrameBytes = 1920u * 1080u * 2u;

// Stays 0 when the copy benchmark is filtered out, so both readers test it before dividing and
// then leave out "per_copy". The copy is registered first because benchmarks run in registration
// order.
double g_copySeconds = 0; // one frame's copy, from the baseline run


void BM_NonTemporalCopy1080pYUY2(benchmark::State& state)
{
    auto* src = static_cast<std::uint8_t*>(std::aligned_alloc(64, kFrameBytes));
    auto* dst = static_cast<std::uint8_t*>(std::aligned_alloc(64, kFrameBytes));
    // Writing both buffers before the timing has their pages mapped, so that first-touch page
    // faults are not charged to the copy.
    std::memset(src, 0x80, kFrameBytes);
    std::memset(dst, 0, kFrameBytes);
    for (auto _ : state) {
        bench::copyNonTemporal(src, dst, kFrameBytes);
        // Nothing reads dst afterwards; these two calls keep the compiler from dropping the copies
        // as dead stores.
        benchmark::DoNotOptimize(dst);
        benchmark::ClobberMemory();
    }
    const auto start = std::chrono::steady_clock::now();
    // The baseline is timed in a loop of its own, apart from the library's iterations, and
    // averaged over 200 frames. The library may call this function several times while it settles
    // the iteration count; the last call's figure is the one kept.
    constexpr int kRounds = 200;
    for (int i = 0; i < kRounds; ++i)
        bench::copyNonTemporal(src, dst, kFrameBytes);
    g_copySeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kRounds;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFrameBytes));
    std::free(src);
    std::free(dst);
}
BENCHMARK(BM_NonTemporalCopy1080pYUY2)->Unit(benchmark::kMicrosecond);

// An unpaced pattern source into a frame grabber: each sample is requested by the sink, served
// and delivered by the source, and processed by the sink. The argument is keepLastFrame: with 1
// the grabber also keeps the latest frame for its picture, as it does by default.
void BM_BranchPerSample1080pYUY2(benchmark::State& state)
{
    bench::PatternBranch branch(1920, 1080, 0, state.range(0) != 0);
    if (!branch.graph) {
        state.SkipWithError(branch.failure.toUtf8().constData());
        return;
    }
    constexpr qint64 kBatch = 2000;
    if (!branch.waitFor(100)) {
        state.SkipWithError("no samples arrived");
        return;
    }
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!branch.waitFor(branch.grabber->videoFrames() + kBatch)) {
            state.SkipWithError("the branch stalled");
            break;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const double samples = static_cast<double>(state.iterations()) * kBatch;
    const double perSample = samples > 0 ? seconds / samples : 0;
    state.SetItemsProcessed(static_cast<int64_t>(samples));
    state.counters["us_per_sample"] = perSample * 1e6;
    if (g_copySeconds > 0)
        state.counters["per_copy"] = perSample / g_copySeconds;
}
BENCHMARK(BM_BranchPerSample1080pYUY2)->ArgName("keepLastFrame")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The framework alone at a live pace: 16x16 frames at 50 per second, nothing copied. Each
// iteration is two seconds (about 100 frames); the counters are the whole process's CPU time and context switches
// per frame, which are what pacing costs (every thread that wakes for a frame and sleeps again).
void BM_PacedFrameworkPerFrame(benchmark::State& state)
{
    bench::PatternBranch branch(16, 16, 50, true);
    if (!branch.graph) {
        state.SkipWithError(branch.failure.toUtf8().constData());
        return;
    }
    if (!branch.waitFor(25)) {
        state.SkipWithError("no samples arrived");
        return;
    }
    // One sleep of the bench's own thread per window, so that the figures are the branch's.
    constexpr auto kWindow = std::chrono::seconds(2);
    std::vector<double> cpu, switches;
    for (auto _ : state) {
        const qint64 first = branch.grabber->videoFrames();
        const bench::ProcessUsage before = bench::processUsage();
        std::this_thread::sleep_for(kWindow);
        const bench::ProcessUsage after = bench::processUsage();
        const double frames = static_cast<double>(branch.grabber->videoFrames() - first);
        if (frames < 50) {
            state.SkipWithError("the branch stalled");
            break;
        }
        cpu.push_back((after.cpuSeconds - before.cpuSeconds) / frames);
        switches.push_back((after.contextSwitches - before.contextSwitches) / frames);
    }
    state.counters["cpu_us_per_frame"] = bench::median(cpu) * 1e6;
    state.counters["switches_per_frame"] = bench::median(switches);
}
BENCHMARK(BM_PacedFrameworkPerFrame)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same request, delivery and hand-over without the session's thread hops: a stream of
// CBaseSourceStream with a request manager and a fixed pool, its MEMediaSample events read and
// released on the requesting thread. What is left is the framework's own work per sample.
class InlineStream final : public CBaseSourceStream {
public:
    // Takes the address of the source's pool pointer, not the pool itself, and reads through it on
    // each request. The source must therefore outlive any request made to the stream.
    InlineStream(vorn::ISource* source, vorn::ISamplePoolFixed** pool)
        : CBaseSourceStream(source, 0, vorn::createSampleRequestManager(nullptr, nullptr, nullptr)), pool_(pool)
    {
        setSubtypes({MFVideoFormat_YUY2});
    }
    // Takes a sample from the pool, stamps it and hands it to the request manager. An empty pool
    // is not an error: S_OK leaves the request pending, and the pool's on-return callback in
    // InlineSource has it processed again.
    HRESULT OnSampleRequest() override
    {
        ComPtr<IMFSample> sample;
        HRESULT hr = (*pool_)->getSample(&sample);
        if (FAILED(hr))
            return hr == MF_E_SAMPLEALLOCATOR_EMPTY ? S_OK : hr;
        // Times are in 100 ns units, so 400000 is 40 ms, or 25 frames a second. The time advances
        // only once a sample was obtained, so an empty pool leaves no gap in the timestamps.
        sample->SetSampleTime(time_);
        sample->SetSampleDuration(400000);
        time_ += 400000;
        return requestManager()->deliverSample(sample.Get());
    }
    HRESULT CreateMediaType(REFGUID subtype, IMFMediaType** type) override
    {
        ComPtr<IMFMediaType> made;
        HRESULT hr = MFCreateMediaType(&made);
        if (SUCCEEDED(hr))
            hr = made->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
        if (SUCCEEDED(hr))
            hr = made->SetGUID(MF_MT_SUBTYPE, subtype);
        if (SUCCEEDED(hr))
            hr = MFSetAttributeSize(made.Get(), MF_MT_FRAME_SIZE, 1920, 1080);
        // The caller's pointer is written only when every step succeeded, and Detach passes the
        // reference on to the caller.
        if (SUCCEEDED(hr))
            *type = made.Detach();
        return hr;
    }

private:
    vorn::ISamplePoolFixed** pool_;
    LONGLONG time_ = 0;
};

class InlineSource final : public CBaseSource {
public:
    explicit InlineSource(HRESULT& hr) : CBaseSource(hr, MFMEDIASOURCE_IS_LIVE)
    {
        // The callback uses stream_, which is still null here; it is assigned below, before the
        // source can start and samples can circulate. The queue is a member initialised before
        // this body runs, so its id is already valid.
        pool_ = vorn::createFixedSizeSamplePool(
            this, [this] { stream_->requestManager()->processPendingRequests(); },
            [](IMFSample** sample) {
                ComPtr<IMFMediaBuffer> buffer;
                HRESULT result = MFCreateMemoryBuffer(static_cast<DWORD>(kFrameBytes), &buffer);
                if (SUCCEEDED(result))
                    result = MFCreateVideoSampleFromSurface(buffer.Get(), sample);
                return result;
            },
            queue_.getQueueId());
        pool_->setSize(4);
        rawPool_ = pool_.get();
        stream_ = std::make_shared<InlineStream>(this, &rawPool_);
        if (SUCCEEDED(hr))
            hr = Initialize({stream_});
    }
    std::shared_ptr<InlineStream> stream_;

private:
    vorn::MFMessageQueue queue_{vorn::MFMessageQueue::PrivateSerial, 4};
    std::shared_ptr<vorn::ISamplePoolFixed> pool_;
    vorn::ISamplePoolFixed* rawPool_ = nullptr;
};

void BM_FrameworkInlinePerSample1080pYUY2(benchmark::State& state)
{
    HRESULT hr = S_OK;
    ComPtr<InlineSource> source = wincompat::Make<InlineSource>(hr);
    ComPtr<IMFPresentationDescriptor> descriptor;
    if (!source)
        hr = E_OUTOFMEMORY;
    if (SUCCEEDED(hr))
        hr = source->CreatePresentationDescriptor(&descriptor);
    // A zeroed PROPVARIANT is VT_EMPTY, which asks Start for the current position rather than a
    // seek.
    PROPVARIANT position{};
    if (SUCCEEDED(hr))
        hr = source->Start(descriptor.Get(), nullptr, &position);
    if (FAILED(hr)) {
        state.SkipWithError("the source did not start");
        return;
    }
    IMFMediaStream* stream = source->stream_->mediaStream();
    ComPtr<IMFMediaEvent> event;
    // Drains the events that starting queued, until the non-blocking call fails on an empty queue.
    // Otherwise the timed loop would take one of them for its first sample.
    while (SUCCEEDED(stream->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event))) {
    }
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // The pool's on-return may serve the request on the source's queue: wait for its sample.
        if (FAILED(stream->RequestSample(nullptr)) || FAILED(stream->GetEvent(0, &event))) {
            state.SkipWithError("no sample for the request");
            break;
        }
        PROPVARIANT value{};
        event->GetValue(&value);
        PropVariantClear(&value); // the sample goes back to its pool here
        // The event holds its own reference to the sample, so it too is dropped before the next
        // request.
        event.Reset();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (g_copySeconds > 0 && state.iterations() > 0)
        state.counters["per_copy"] = seconds / static_cast<double>(state.iterations()) / g_copySeconds;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    // Media Foundation expects a source to be shut down before its last reference is released.
    source->Shutdown();
}
// A request may be served on the source's queue while this thread waits, so wall time is measured.
BENCHMARK(BM_FrameworkInlinePerSample1080pYUY2)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
