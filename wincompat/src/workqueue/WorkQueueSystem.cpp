#include "WorkQueueSystem.h"

#include "AsyncResult.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace wincompat::workqueue {

namespace {

// How long the last MFShutdown waits for running items, as the platform does.
constexpr auto kShutdownWait = std::chrono::seconds(5);

bool isStandardQueue(DWORD id)
{
    switch (id) {
    case MFASYNC_CALLBACK_QUEUE_STANDARD:
    case MFASYNC_CALLBACK_QUEUE_RT:
    case MFASYNC_CALLBACK_QUEUE_IO:
    case MFASYNC_CALLBACK_QUEUE_TIMER:
    case MFASYNC_CALLBACK_QUEUE_MULTITHREADED:
    case MFASYNC_CALLBACK_QUEUE_LONG_FUNCTION:
        return true;
    default:
        return false;
    }
}

// Gives 2 threads on a single core and 4 on sixteen; hardware_concurrency() may return 0 when the
// number is unknown, which also becomes 2.
unsigned poolSize() { return std::clamp(std::thread::hardware_concurrency(), 2u, 4u); }

// The queue a callback asks for; the standard queue when it names none.
DWORD queueOf(IMFAsyncCallback* callback)
{
    DWORD flags = 0, queue = MFASYNC_CALLBACK_QUEUE_UNDEFINED;
    // A callback whose GetParameters fails is treated like one that names no queue, not as an
    // error.
    if (FAILED(callback->GetParameters(&flags, &queue)) || queue == MFASYNC_CALLBACK_QUEUE_UNDEFINED)
        return MFASYNC_CALLBACK_QUEUE_STANDARD;
    return queue;
}

} // namespace

WorkQueueSystem& WorkQueueSystem::instance()
{
    // Never destroyed: queue threads may still end while the process exits.
    static WorkQueueSystem* system = new WorkQueueSystem;
    return *system;
}

WorkQueueSystem::WorkQueueSystem() : timer_([this](const std::shared_ptr<KeyedItem>& item) { fire(item); }) {}

HRESULT WorkQueueSystem::startup(ULONG version)
{
    // Only the high word is compared, so the low word of the version may differ.
    if (version >> 16 != MF_SDK_VERSION)
        return MF_E_BAD_STARTUP_VERSION;
    std::lock_guard lock(mutex_);
    ++starts_;
    return S_OK;
}

HRESULT WorkQueueSystem::shutdown()
{
    std::vector<std::shared_ptr<WorkQueue>> queues;
    {
        std::lock_guard lock(mutex_);
        // After two startups the first shutdown leaves a count of 1 and stops nothing; the second
        // goes on. A shutdown without a startup also returns S_OK and does not take the count
        // below zero.
        if (starts_ == 0 || --starts_ > 0)
            return S_OK;
        // The queues are moved out so that they can be stopped without mutex_, which running
        // callbacks may need for their own calls.
        for (auto& [id, queue] : queues_)
            queues.push_back(std::move(queue));
        queues_.clear();
    }
    stopAll(std::move(queues));
    return S_OK;
}

void WorkQueueSystem::dropPending(const std::function<bool(const KeyedItem&)>& which)
{
    std::vector<std::pair<std::shared_ptr<KeyedItem>, std::shared_ptr<kernel::WaitRegistration>>> pending;
    {
        std::lock_guard lock(keysMutex_);
        for (auto it = keys_.begin(); it != keys_.end();) {
            if (which(*it->second)) {
                // The registration is taken under keysMutex_, which guards it, but unregistered
                // after the lock, since the event's callback takes the same mutex in fire().
                pending.emplace_back(it->second, std::move(it->second->wait));
                it = keys_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& [item, wait] : pending) {
        kernel::EventTable::instance().unregisterWait(wait);
        timer_.remove(*item);
        // When drop() fails the result is left alone, because execute() moves it out of an item
        // that it has set running.
        if (item->drop())
            item->result.Reset();
    }
}

void WorkQueueSystem::stopAll(std::vector<std::shared_ptr<WorkQueue>> queues)
{
    // Keyed items go first, so that fewer of them can still fire into queues that are being
    // stopped.
    dropPending([](const KeyedItem&) { return true; });
    for (auto& queue : queues)
        queue->stop();
    queues.clear();
    // A shutdown from a queue's own thread cannot wait for that thread.
    const unsigned own = WorkQueue::current() ? 1 : 0;
    std::unique_lock lock(threadsMutex_);
    // Returns after the wait even if callbacks are still running; their threads hold their own
    // references to the queues.
    threadsEnded_.wait_for(lock, kShutdownWait, [&] { return liveThreads_ <= own; });
}

std::shared_ptr<WorkQueue> WorkQueueSystem::queue(DWORD id)
{
    std::lock_guard lock(mutex_);
    auto it = queues_.find(id);
    if (it != queues_.end())
        return it->second;
    if (!isStandardQueue(id))
        return nullptr;
    // Made and entered under the same lock as the lookup, so two first users of a standard id
    // share one queue.
    auto queue = std::make_shared<WorkQueue>(id, poolSize(), false);
    queues_.emplace(id, queue);
    queue->start();
    return queue;
}

HRESULT WorkQueueSystem::allocate(MFASYNC_WORKQUEUE_TYPE type, DWORD* id)
{
    if (!id)
        return E_POINTER;
    if (type != MF_STANDARD_WORKQUEUE && type != MF_WINDOW_WORKQUEUE && type != MF_MULTITHREADED_WORKQUEUE)
        return E_INVALIDARG;
    std::shared_ptr<WorkQueue> queue;
    {
        std::lock_guard lock(mutex_);
        // As on the platform, a private queue needs the platform started: before the first
        // MFStartup and after the last MFShutdown there is none to give.
        if (starts_ == 0)
            return MF_E_SHUTDOWN;
        // Private ids use the high word; they are reused only after 65535 allocations.
        DWORD candidate = 0;
        for (DWORD tries = 0; tries < 0xFFFF && candidate == 0; ++tries) {
            const DWORD n = nextPrivate_;
            nextPrivate_ = n == 0xFFFF ? 1 : n + 1;
            if (!queues_.count(n << 16))
                candidate = n << 16;
        }
        if (candidate == 0)
            return E_OUTOFMEMORY;
        queue = std::make_shared<WorkQueue>(candidate, type == MF_MULTITHREADED_WORKQUEUE ? poolSize() : 1, true);
        queues_.emplace(candidate, queue);
        queue->start();
    }
    *id = queue->id();
    return S_OK;
}

HRESULT WorkQueueSystem::lock(DWORD id)
{
    std::shared_ptr<WorkQueue> q = queue(id);
    return q ? q->lock() : MF_E_INVALID_WORKQUEUE;
}

HRESULT WorkQueueSystem::unlock(DWORD id)
{
    // The platform answers any id in the system range (UNDEFINED, the standard queues, ids it does
    // not use) with S_OK, and never stops a standard queue for it.
    if (!(id & MFASYNC_CALLBACK_QUEUE_PRIVATE_MASK))
        return S_OK;
    std::shared_ptr<WorkQueue> q;
    {
        std::lock_guard lock(mutex_);
        auto it = queues_.find(id);
        if (it == queues_.end())
            return MF_E_INVALID_WORKQUEUE;
        q = it->second;
    }
    if (!q->unlock())
        return S_OK;
    {
        std::lock_guard lock(mutex_);
        auto it = queues_.find(id);
        // The mutex was released in between, so a shutdown may have emptied the table and the id
        // may belong to a new queue, which must stay.
        if (it != queues_.end() && it->second == q)
            queues_.erase(it);
    }
    // Does not wait for the queue's threads, so a callback may make the last unlock of the queue
    // it runs on.
    q->stop();
    // Scheduled and waiting items bound for the queue have not started either.
    dropPending([id](const KeyedItem& item) { return item.queue == id; });
    return S_OK;
}

HRESULT WorkQueueSystem::put(DWORD queueId, IMFAsyncResult* result)
{
    if (!result || !callbackOf(result))
        return E_INVALIDARG;
    std::shared_ptr<WorkQueue> q = queue(queueId);
    if (!q)
        return MF_E_INVALID_WORKQUEUE;
    return q->put({ComPtr<IMFAsyncResult>(result), nullptr});
}

HRESULT WorkQueueSystem::invoke(IMFAsyncResult* result)
{
    if (!result || !callbackOf(result))
        return E_INVALIDARG;
    return put(queueOf(callbackOf(result)), result);
}

std::shared_ptr<KeyedItem> WorkQueueSystem::addKeyed(IMFAsyncResult* result, HRESULT* hr)
{
    if (!result || !callbackOf(result)) {
        *hr = E_INVALIDARG;
        return nullptr;
    }
    const DWORD queueId = queueOf(callbackOf(result));
    // Looked up so that an unknown queue is reported to the caller now. The item keeps only the
    // id, and fire() looks the queue up again. This comes before keysMutex_ is taken, as queue()
    // takes mutex_ and may start threads.
    if (!queue(queueId)) {
        *hr = MF_E_INVALID_WORKQUEUE;
        return nullptr;
    }
    std::lock_guard lock(keysMutex_);
    auto item = std::allocate_shared<KeyedItem>(kernel::PoolAllocator<KeyedItem>(), nextKey_++, queueId, result);
    keys_.emplace(item->key, item);
    *hr = S_OK;
    return item;
}

HRESULT WorkQueueSystem::schedule(IMFAsyncResult* result, INT64 timeout, MFWORKITEM_KEY* key)
{
    HRESULT hr;
    std::shared_ptr<KeyedItem> item = addKeyed(result, &hr);
    if (!item)
        return hr;
    // The platform's convention is a negative delay; a positive one is taken as the same delay.
    const INT64 delay = timeout < 0 ? -timeout : timeout;
    // Must be set before add(), which sorts the item by it.
    item->due = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay);
    // The key is written before the timer gets the item, so a short delay cannot run the callback
    // before the caller's key is filled in.
    if (key)
        *key = item->key;
    timer_.add(item);
    return S_OK;
}

HRESULT WorkQueueSystem::putWaiting(HANDLE event, IMFAsyncResult* result, MFWORKITEM_KEY* key)
{
    HRESULT hr;
    std::shared_ptr<KeyedItem> item = addKeyed(result, &hr);
    if (!item)
        return hr;
    const MFWORKITEM_KEY itemKey = item->key;
    // A null event never fires: the item waits until it is cancelled or the platform shuts down.
    if (event) {
        // By key, so that the callback is held in place: an item that is gone is no longer known.
        auto wait = kernel::EventTable::instance().registerWait(event, [this, itemKey] { fire(itemKey); });
        if (!wait) {
            dropItem(item);
            return E_HANDLE;
        }
        bool kept = false;
        {
            std::lock_guard lock(keysMutex_);
            // The event may fire, or the item may be dropped, between registerWait() and this
            // point. The registration is stored only while the item is known and still Pending;
            // otherwise no later cancel would find it, and it is unregistered below.
            if (keys_.count(itemKey) && item->state == KeyedItem::Pending) {
                item->wait = wait;
                kept = true;
            }
        }
        if (!kept)
            kernel::EventTable::instance().unregisterWait(wait);
    }
    if (key)
        *key = itemKey;
    return S_OK;
}

void WorkQueueSystem::fire(const std::shared_ptr<KeyedItem>& item)
{
    // Fails when the item was cancelled or has already fired, so it is not queued twice.
    if (!item->advance(KeyedItem::Pending, KeyedItem::Queued))
        return;
    std::shared_ptr<WorkQueue> q = queue(item->queue);
    // The queue may have stopped since the item was posted; the item is then dropped and its
    // callback is not called.
    if (!q || FAILED(q->put({nullptr, item})))
        dropItem(item);
}

void WorkQueueSystem::fire(MFWORKITEM_KEY key)
{
    std::shared_ptr<KeyedItem> item;
    {
        std::lock_guard lock(keysMutex_);
        auto it = keys_.find(key);
        if (it == keys_.end())
            return;
        item = it->second;
    }
    fire(item);
}

HRESULT WorkQueueSystem::cancel(MFWORKITEM_KEY key)
{
    std::shared_ptr<KeyedItem> item;
    std::shared_ptr<kernel::WaitRegistration> wait;
    {
        std::lock_guard lock(keysMutex_);
        auto it = keys_.find(key);
        // An unknown key and an item that can no longer be dropped get the same answer. In the
        // second case the entry stays in the table for forget() to remove.
        if (it == keys_.end() || !it->second->drop())
            return MF_E_NOT_FOUND;
        item = std::move(it->second);
        keys_.erase(it);
        wait = std::move(item->wait);
    }
    kernel::EventTable::instance().unregisterWait(wait);
    // Does nothing for an item that waits on an event or has already left the timer. An item
    // already on a queue stays in its list until execute() finds that it cannot advance.
    timer_.remove(*item);
    item->result.Reset();
    return S_OK;
}

void WorkQueueSystem::forget(MFWORKITEM_KEY key)
{
    std::shared_ptr<KeyedItem> item;  // released after the lock
    std::lock_guard lock(keysMutex_);
    auto it = keys_.find(key);
    if (it != keys_.end()) {
        item = std::move(it->second);
        keys_.erase(it);
    }
}

void WorkQueueSystem::dropItem(const std::shared_ptr<KeyedItem>& item)
{
    // Someone else has already dropped the item or started it, and the result is theirs to
    // release.
    if (!item->drop())
        return;
    forget(item->key);
    item->result.Reset();
}

void WorkQueueSystem::threadStarted()
{
    std::lock_guard lock(threadsMutex_);
    ++liveThreads_;
}

void WorkQueueSystem::threadEnded()
{
    std::lock_guard lock(threadsMutex_);
    // A waiter needs the count to reach 0, or 1 when it is itself on a queue thread, so both
    // values must wake it.
    if (--liveThreads_ <= 1)
        threadsEnded_.notify_all();
}

} // namespace wincompat::workqueue
