// Work-queue latency and throughput, each against a bare std::thread hand-off measured in the
// same run: "ratio" is the work queue's figure over the baseline's (lower is better for latency,
// higher for throughput).
#include "wincompat/ComPtr.h"
#include "wincompat/Kernel.h"
#include "wincompat/MFAsync.h"

#include "Median.h"

#include <FakeUnknown.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Takes the vector by value because it sorts, so the caller's samples keep their order. The index
// truncates and stays in range for a non-empty vector: 2000 samples read v[1980], 100 samples read
// v[99], the largest. No samples give 0.
double percentile99(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() * 99 / 100];
}

// The baseline: one thread that runs the functions handed to it through a mutex, a condition
// variable and a deque, the least a queue with a sleeping thread can do.
class BareThread {
public:
    BareThread() : thread_([this] { run(); }) {}
    ~BareThread()
    {
        {
            // Setting the flag under the mutex keeps run() from missing it between testing its
            // wait condition and going to sleep, which would leave join() waiting forever.
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        cv_.notify_one();
        thread_.join();
    }
    void put(std::function<void()> f)
    {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(f));
        }
        cv_.notify_one();
    }

private:
    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            cv_.wait(lock, [&] { return stop_ || !items_.empty(); });
            // The queue is tested, not stop_, so items still pending at destruction run before the
            // thread ends.
            if (items_.empty())
                return;
            auto f = std::move(items_.front());
            items_.pop_front();
            // The function runs unlocked so that put() isn't blocked meanwhile; the lock is
            // retaken because the next wait needs it held.
            lock.unlock();
            f();
            lock.lock();
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> items_;
    bool stop_ = false;
    // Declared last so that the mutex, condition variable, deque and flag are already constructed
    // when run() starts using them.
    std::thread thread_;
};

// Stamps the time its Invoke starts and counts its calls.
class StampCallback final : public FakeUnknown<IMFAsyncCallback> {
public:
    explicit StampCallback(DWORD queue) : FakeUnknown(FakeLifetime::TestOwned), queue_(queue) {}
    // MFPutWaitingWorkItem is given no queue id, so the callback names its queue here.
    HRESULT STDMETHODCALLTYPE GetParameters(DWORD* flags, DWORD* queue) override
    {
        *flags = 0;
        *queue = queue_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult*) override
    {
        // The stamp is stored before the count's release increment. A thread that sees the new
        // count through waitCalls' acquire load therefore also sees this call's stamp, even though
        // the store itself is relaxed.
        stamp.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        calls.fetch_add(1, std::memory_order_release);
        return S_OK;
    }
    // Spins until the call count reaches n (the producer keeps its core; the queue thread has the other).
    void waitCalls(std::uint64_t n) const
    {
        while (calls.load(std::memory_order_acquire) < n)
            std::this_thread::yield();
    }
    // Spins until the queue has let go of every result.
    void waitReleased() const
    {
        while (refs() > 1)
            std::this_thread::yield();
    }
    // Meaningful once waitCalls has returned and while no further item is pending, since every
    // Invoke overwrites the one stamp.
    Clock::time_point started() const { return Clock::time_point(Clock::duration(stamp.load())); }

    std::atomic<std::uint64_t> calls{0};
    std::atomic<Clock::rep> stamp{0};

private:
    const DWORD queue_;
};

// Latency from a hand-off to the start of the run, on the bare thread.
double baselineLatencyUs(int samples)
{
    BareThread thread;
    std::atomic<std::uint64_t> calls{0};
    std::atomic<Clock::rep> stamp{0};
    std::vector<double> us;
    for (int i = 0; i < samples; ++i) {
        const auto t0 = Clock::now();
        // The lambda refers to locals that are destroyed before the thread is joined. Waiting for
        // the count in every round ensures no item still needs them, and also keeps items from
        // queuing behind each other.
        thread.put([&] {
            stamp.store(Clock::now().time_since_epoch().count());
            calls.fetch_add(1);
        });
        while (calls.load() < std::uint64_t(i + 1))
            std::this_thread::yield();
        us.push_back(microseconds(Clock::time_point(Clock::duration(stamp.load())) - t0));
    }
    return bench::median(us);
}

void reportLatency(benchmark::State& state, const std::vector<double>& us, double baseline)
{
    state.counters["median_us"] = bench::median(us);
    state.counters["p99_us"] = percentile99(us);
    state.counters["baseline_median_us"] = baseline;
    // A median of 6 us against a baseline of 4 us gives 1.5; a zero baseline reports 0 instead of
    // dividing.
    state.counters["ratio"] = baseline > 0 ? bench::median(us) / baseline : 0;
}

void BM_PutWorkItemToInvoke_Latency_vsBareThread(benchmark::State& state)
{
    MFStartup(MF_VERSION);
    DWORD queue = 0;
    MFAllocateWorkQueue(&queue);
    StampCallback callback(queue);
    const double baseline = baselineLatencyUs(2000);
    std::vector<double> us;
    // Room for 65536 samples up front keeps early iterations free of reallocation.
    us.reserve(1 << 16);
    std::uint64_t n = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        MFPutWorkItem(queue, &callback, nullptr);
        callback.waitCalls(++n);
        us.push_back(microseconds(callback.started() - t0));
    }
    reportLatency(state, us, baseline);
    // Invoke raises the count before it returns, so the queue may still hold references after the
    // last waitCalls. They must be gone before the callback, a local, is destroyed.
    callback.waitReleased();
    MFUnlockWorkQueue(queue);
    MFShutdown();
}
// Wall time is used because the measured work runs on another thread, which this thread's CPU time
// would not show.
BENCHMARK(BM_PutWorkItemToInvoke_Latency_vsBareThread)->UseRealTime();

void BM_SetEventToWaitingItemInvoke_Latency_vsBareThread(benchmark::State& state)
{
    MFStartup(MF_VERSION);
    DWORD queue = 0;
    MFAllocateWorkQueue(&queue);
    StampCallback callback(queue);
    // Auto-reset and initially unsignalled: one SetEvent satisfies one wait. With a manual-reset
    // event, the next iteration's item would fire before its SetEvent.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    const double baseline = baselineLatencyUs(2000);
    std::vector<double> us;
    us.reserve(1 << 16);
    std::uint64_t n = 0;
    for (auto _ : state) {
        ComPtr<IMFAsyncResult> result;
        MFCreateAsyncResult(nullptr, &callback, nullptr, &result);
        // The wait is registered before the clock is read, so its cost stays out of the sample. If
        // SetEvent comes before the wait has begun, the event stays signalled until a wait
        // consumes it.
        MFPutWaitingWorkItem(event, 0, result.Get(), nullptr);
        const auto t0 = Clock::now();
        SetEvent(event);
        callback.waitCalls(++n);
        us.push_back(microseconds(callback.started() - t0));
    }
    reportLatency(state, us, baseline);
    callback.waitReleased();
    CloseHandle(event);
    MFUnlockWorkQueue(queue);
    MFShutdown();
}
BENCHMARK(BM_SetEventToWaitingItemInvoke_Latency_vsBareThread)->UseRealTime();

// Items a second through one serial queue, pushed in batches by one producer.
void BM_PutWorkItem_Throughput_vsBareThread(benchmark::State& state)
{
    constexpr int kBatch = 10'000;
    MFStartup(MF_VERSION);
    DWORD queue = 0;
    MFAllocateWorkQueue(&queue);
    StampCallback callback(queue);

    double baselineSeconds = 0;
    {
        BareThread thread;
        std::atomic<int> done{0};
        const auto t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i)
            thread.put([&] { done.fetch_add(1); });
        // Also keeps `done` alive for every queued lambda, as it is destroyed before the thread.
        while (done.load() < kBatch)
            std::this_thread::yield();
        baselineSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    }

    std::uint64_t n = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i)
            MFPutWorkItem(queue, &callback, nullptr);
        // The callback's count is never reset, so the target accumulates: 10000, then 20000, and
        // so on.
        n += kBatch;
        callback.waitCalls(n);
        // Covers both pushing the batch and draining it, as the baseline's time does.
        seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    // Averages over all iterations, while the baseline is a single batch. Three batches in 0.015 s
    // make 2,000,000 items a second; a baseline batch in 0.01 s makes 1,000,000, so the ratio is
    // 2.
    const double itemsPerSecond = double(n) / seconds;
    const double baselinePerSecond = kBatch / baselineSeconds;
    state.counters["items_per_s"] = itemsPerSecond;
    state.counters["baseline_items_per_s"] = baselinePerSecond;
    state.counters["ratio"] = itemsPerSecond / baselinePerSecond;
    callback.waitReleased();
    MFUnlockWorkQueue(queue);
    MFShutdown();
}
BENCHMARK(BM_PutWorkItem_Throughput_vsBareThread)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
