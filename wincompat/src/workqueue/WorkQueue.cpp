/*
 * Runs queued callbacks on detached threads that share one ring of items under one mutex. A put
 * appends an entry and wakes a sleeper if needed; a thread's loop takes the oldest entry, releases
 * the mutex and invokes the callback. Stopping empties the ring and ends each thread after its
 * current item. Entries with a key must first win a state change, since a cancel can reach them
 * while they are queued.
 */
#include "WorkQueue.h"

#include "AsyncResult.h"
#include "WorkQueueSystem.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <thread>
#include <vector>

namespace wincompat::workqueue {

namespace {

// Set for the length of run(), so that a shutdown called from a callback knows not to wait for its
// own thread.
thread_local const WorkQueue* currentQueue = nullptr;

using Clock = std::chrono::steady_clock;

// About what a sleeping thread's wake-up costs: a gap shorter than this is cheaper spun over.
// Long enough to bridge the gap between an unpaced branch's consecutive items, short enough that
// an idle queue gives its core back at once.
constexpr auto kSpinTime = std::chrono::microseconds(30);
// Of the last eight gaps, how many must have been short for a thread to spin.
constexpr int kShortGapsToSpin = 6;

void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

} // namespace

WorkQueue::WorkQueue(DWORD id, unsigned threads, bool privateQueue)
    : id_(id), threadCount_(threads), private_(privateQueue), locks_(privateQueue ? 1 : 0)
{
}

const WorkQueue* WorkQueue::current() { return currentQueue; }

void WorkQueue::start()
{
    auto& system = WorkQueueSystem::instance();
    for (unsigned i = 0; i < threadCount_; ++i) {
        // Counted before the thread exists, so that a shutdown waiting for threads cannot miss it.
        system.threadStarted();
        std::thread([self = shared_from_this()]() mutable {
            self->run();
            // The queue reference goes before the thread is reported ended, so a shutdown that saw
            // the count fall is not followed by this thread releasing the queue.
            self.reset();
            WorkQueueSystem::instance().threadEnded();
        }).detach();
    }
}

HRESULT WorkQueue::put(Entry entry)
{
    bool wake;
    {
        std::lock_guard lock(mutex_);
        if (stopped_)
            return MF_E_SHUTDOWN;
        // Only the first put after running dry is measured. With bits 00111111, two long gaps give
        // 11111100, still six short ones; a third leaves five and spinning ends.
        if (dryAt_ != Clock::time_point{}) {
            const bool shortGap = Clock::now() - dryAt_ < kSpinTime;
            shortGaps_ = static_cast<std::uint8_t>((shortGaps_ << 1) | (shortGap ? 1 : 0));
            dryAt_ = {};
        }
        items_.push(std::move(entry));
        queued_.store(items_.size(), std::memory_order_release);
        // With one spinner, a single item is left to it; a second item wakes a sleeper.
        wake = idle_ > 0 && items_.size() > spinning_;
    }
    if (wake)
        wake_.notify_one();
    return S_OK;
}

HRESULT WorkQueue::lock()
{
    std::lock_guard lock(mutex_);
    if (stopped_)
        return MF_E_SHUTDOWN;
    if (private_)
        ++locks_;
    return S_OK;
}

bool WorkQueue::unlock()
{
    std::lock_guard lock(mutex_);
    // The zero check keeps the unsigned count from wrapping, and only the call that takes it from
    // 1 to 0 returns true.
    if (!private_ || stopped_ || locks_ == 0)
        return false;
    return --locks_ == 0;
}

void WorkQueue::Ring::push(Entry entry)
{
    if (count_ == slots_.size()) {
        // Growing also unwraps the ring: with 16 full slots and head 5, slot 5 moves to index 0
        // and slot 0 to index 11.
        std::vector<Entry> larger(std::max<std::size_t>(16, 2 * slots_.size()));
        for (std::size_t i = 0; i < count_; ++i)
            larger[i] = std::move(slots_[(head_ + i) % slots_.size()]);
        slots_.swap(larger);
        head_ = 0;
    }
    slots_[(head_ + count_) % slots_.size()] = std::move(entry);
    ++count_;
}

// The ring must not be empty; both callers check first.
WorkQueue::Entry WorkQueue::Ring::pop()
{
    Entry entry = std::move(slots_[head_]);
    head_ = (head_ + 1) % slots_.size();
    --count_;
    return entry;
}

void WorkQueue::stop()
{
    // Entries are swapped out and released after the mutex is freed, because dropping one can run
    // a result's destructor and takes the key table's lock.
    Ring dropped;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        std::swap(dropped, items_);
        queued_.store(0, std::memory_order_relaxed);
        stopping_.store(true, std::memory_order_release);
    }
    wake_.notify_all();
    while (!dropped.empty()) {
        Entry entry = dropped.pop();
        if (entry.keyed)
            WorkQueueSystem::instance().dropItem(entry.keyed);
    }
}

void WorkQueue::run()
{
    currentQueue = this;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (items_.empty() && dryAt_ == Clock::time_point{})
            dryAt_ = Clock::now();
        if (items_.empty() && !stopped_ && spinning_ == 0 && worthSpinning()) {
            ++spinning_;
            lock.unlock();
            spin();
            lock.lock();
            --spinning_;
        }
        // Checked again after each wake-up, which may be spurious or come after another thread
        // took the item.
        while (items_.empty() && !stopped_) {
            ++idle_;
            wake_.wait(lock);
            --idle_;
        }
        if (stopped_)
            break;
        Entry entry = items_.pop();
        queued_.store(items_.size(), std::memory_order_relaxed);
        lock.unlock();
        execute(entry);
        entry = {};  // the item's references go before the next item is taken
        lock.lock();
    }
    currentQueue = nullptr;
}

bool WorkQueue::worthSpinning() const { return std::popcount(shortGaps_) >= kShortGapsToSpin; }

void WorkQueue::spin() const
{
    const auto until = Clock::now() + kSpinTime;
    for (unsigned round = 1;; ++round) {
        // Read without the mutex, so this is only a hint; run() looks at the ring again under the
        // lock.
        if (queued_.load(std::memory_order_acquire) > 0 || stopping_.load(std::memory_order_acquire))
            return;
        cpuRelax();
        if (round % 32 == 0 && Clock::now() >= until)
            return;
    }
}

void WorkQueue::execute(Entry& entry)
{
    ComPtr<IMFAsyncResult> result = std::move(entry.result);
    if (entry.keyed) {
        if (!entry.keyed->advance(KeyedItem::Queued, KeyedItem::Running))
            return;  // cancelled after it was queued
        // Winning the change to Running gives this thread the result. Forgetting the key before
        // the call means the callback can no longer cancel its own item.
        result = std::move(entry.keyed->result);
        WorkQueueSystem::instance().forget(entry.keyed->key);
    }
    if (IMFAsyncCallback* callback = callbackOf(result.Get()))
        callback->Invoke(result.Get());
}

} // namespace wincompat::workqueue
