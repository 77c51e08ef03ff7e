// The process's work queues, keyed items and the platform's start count.
//
// Once warm, a scheduled or waiting item allocates nothing from its post to its run or cancel:
// the items and the nodes of the key table come from pools.
//
// Thread: any. mutex_ guards the start count and the table of queues; keysMutex_ guards the keyed
// items that have not run or been dropped (and each one's `wait`); threadsMutex_ counts the queue
// threads alive. keysMutex_ and threadsMutex_ are leaves (threadsMutex_ is taken under mutex_ when
// a queue starts its threads); no caller code, queue, timer or event is called with any of them held.
#pragma once

#include "TimerThread.h"
#include "WorkQueue.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace wincompat::workqueue {

class WorkQueueSystem {
public:
    static WorkQueueSystem& instance();

    HRESULT startup(ULONG version);
    HRESULT shutdown();

    HRESULT allocate(MFASYNC_WORKQUEUE_TYPE type, DWORD* id);
    HRESULT lock(DWORD id);
    HRESULT unlock(DWORD id);

    HRESULT put(DWORD queue, IMFAsyncResult* result);
    // Puts the result on the queue its callback names.
    HRESULT invoke(IMFAsyncResult* result);
    HRESULT schedule(IMFAsyncResult* result, INT64 timeout, MFWORKITEM_KEY* key);
    HRESULT putWaiting(HANDLE event, IMFAsyncResult* result, MFWORKITEM_KEY* key);
    HRESULT cancel(MFWORKITEM_KEY key);

    // For the queues: an item that ran leaves the table; one whose queue went is dropped.
    void forget(MFWORKITEM_KEY key);
    void dropItem(const std::shared_ptr<KeyedItem>& item);
    void threadStarted();
    void threadEnded();

private:
    WorkQueueSystem();
    // The queue of that id; a standard queue is made on first use. Null for an unknown id.
    std::shared_ptr<WorkQueue> queue(DWORD id);
    std::shared_ptr<KeyedItem> addKeyed(IMFAsyncResult* result, HRESULT* hr);
    void fire(const std::shared_ptr<KeyedItem>& item);
    // The waiting item of that key, when it is still known.
    void fire(MFWORKITEM_KEY key);
    // Drops the keyed items not yet started that `which` picks, releasing their results.
    void dropPending(const std::function<bool(const KeyedItem&)>& which);
    void stopAll(std::vector<std::shared_ptr<WorkQueue>> queues);

    std::mutex mutex_;
    unsigned starts_ = 0;
    std::unordered_map<DWORD, std::shared_ptr<WorkQueue>> queues_;
    DWORD nextPrivate_ = 1;

    std::mutex keysMutex_;
    using KeyEntry = std::pair<const MFWORKITEM_KEY, std::shared_ptr<KeyedItem>>;
    std::unordered_map<MFWORKITEM_KEY, std::shared_ptr<KeyedItem>, std::hash<MFWORKITEM_KEY>,
                       std::equal_to<MFWORKITEM_KEY>, kernel::PoolAllocator<KeyEntry>>
        keys_;
    MFWORKITEM_KEY nextKey_ = 1;

    std::mutex threadsMutex_;
    std::condition_variable threadsEnded_;
    unsigned liveThreads_ = 0;

    TimerThread timer_;
};

} // namespace wincompat::workqueue
