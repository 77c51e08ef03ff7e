// One work queue: a first-in, first-out list of items and the threads that run them.
//
// Thread: any. The mutex guards the items, the stop flag, the idle count and the lock count; the
// queue's threads take it only to take the next item, and run each item without it.
#pragma once

#include "KeyedItem.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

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
    static void execute(Entry& entry);

    const DWORD id_;
    const unsigned threadCount_;
    const bool private_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Entry> items_;
    unsigned idle_ = 0;
    unsigned locks_;
    bool stopped_ = false;
};

} // namespace wincompat::workqueue
