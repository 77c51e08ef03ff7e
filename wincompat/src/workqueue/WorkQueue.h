// One work queue: a first-in, first-out list of items and the threads that run them.
//
// Thread: any. The mutex guards the items, the stop flag, the idle and spinning counts and the lock
// count; the queue's threads take it only to take the next item, and run each item without it.
//
// A thread that runs out of items first spins a few microseconds before it sleeps: items that
// come at a high rate (a branch's samples) are then taken without a wake-up. One thread spins at
// a time, and a put wakes a sleeper only when there are more items than spinners to take them.
#pragma once

#include "KeyedItem.h"

#include <atomic>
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
    unsigned idle_ = 0;
    unsigned spinning_ = 0;
    // Mirrors of items_.size() and stopped_ for the spinning thread, written under the mutex.
    std::atomic<std::size_t> queued_{0};
    std::atomic<bool> stopping_{false};
    unsigned locks_;
    bool stopped_ = false;
};

} // namespace wincompat::workqueue
