// One work queue: a first-in, first-out list of items and the threads that run them.
//
// Thread: any. The mutex guards the items, the stop flag, the idle and spinning counts, the lock
// count and the record of gaps; the queue's threads take it only to take the next item, and run
// each item without it.
//
// A thread that runs out of items may spin a few microseconds before it sleeps, so that items
// that come at a high rate (an unpaced branch's samples) are taken without a wake-up. It spins
// only while items come faster than a wake-up costs: the queue records whether each of the last
// eight gaps between running dry and the next put was shorter than a spin, and spins when most
// were; a paced queue, whose items come a frame apart, sleeps at once. One thread spins at a
// time, and a put wakes a sleeper only when there are more items than spinners to take them.
#pragma once

#include "KeyedItem.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace wincompat::workqueue {

class WorkQueue : public std::enable_shared_from_this<WorkQueue> {
public:
    struct Entry {
        ComPtr<IMFAsyncResult> result;    // an item without a key
        std::shared_ptr<KeyedItem> keyed; // or one with a key
    };

    // A private queue starts with a lock count of one; a standard queue is not counted.
    WorkQueue(DWORD id, unsigned threads, bool privateQueue);

    DWORD id() const { return id_; }
    // Starts the threads; each keeps the queue alive until it ends.
    void start();
    // MF_E_SHUTDOWN once the queue stopped.
    HRESULT put(Entry entry);
    HRESULT lock();
    // True when this unlock brought a private queue's count to zero (the caller then stops it).
    bool unlock();
    // Takes no more items and drops those not started; running items finish on their threads.
    void stop();

    // The queue whose thread is calling, or null.
    static const WorkQueue* current();

private:
    void run();
    // Spins until an item is queued, the queue stops, or the spin's time is up.
    void spin() const;
    static void execute(Entry& entry);

    const DWORD id_;
    const unsigned threadCount_;
    const bool private_;
    std::mutex mutex_;
    std::condition_variable wake_;
    // The items, first in first out: a ring that grows only when full, so that a queue that
    // keeps within its largest backlog so far puts and takes without allocating.
    class Ring {
    public:
        bool empty() const { return count_ == 0; }
        std::size_t size() const { return count_; }
        void push(Entry entry);
        Entry pop();

    private:
        std::vector<Entry> slots_;
        std::size_t head_ = 0;
        std::size_t count_ = 0;
    };

    Ring items_;
    // When the queue last ran dry (none while it has items), and one bit for each of the last
    // gaps from there to the next put: set when it was shorter than a spin.
    std::chrono::steady_clock::time_point dryAt_{};
    std::uint8_t shortGaps_ = 0;
    bool worthSpinning() const;
    unsigned idle_ = 0;
    unsigned spinning_ = 0;
    // Mirrors of items_.size() and stopped_ for the spinning thread, written under the mutex.
    std::atomic<std::size_t> queued_{0};
    std::atomic<bool> stopping_{false};
    unsigned locks_;
    bool stopped_ = false;
};

} // namespace wincompat::workqueue
