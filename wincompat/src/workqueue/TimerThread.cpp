/*
 * Keeps scheduled items sorted by due time and hands each to the fire function on one detached
 * thread. add() and remove() change the map under the mutex, while run() sleeps until the first
 * slot is due. An item's due time must stay unchanged while it is in the map, because remove()
 * rebuilds the slot from it.
 */
#include "TimerThread.h"

#include <thread>

namespace wincompat::workqueue {

void TimerThread::add(const std::shared_ptr<KeyedItem>& item)
{
    {
        std::lock_guard lock(mutex_);
        due_.emplace(Slot{item->due, item->key}, item);
        if (!started_) {
            started_ = true;
            std::thread([this] { run(); }).detach();
        }
    }
    // The new item may be due before the one the thread is waiting for, so the wait must be worked
    // out again.
    changed_.notify_one();
}

void TimerThread::remove(const KeyedItem& item)
{
    std::shared_ptr<KeyedItem> removed;  // released after the lock
    std::lock_guard lock(mutex_);
    auto it = due_.find(Slot{item.due, item.key});
    if (it != due_.end()) {
        removed = std::move(it->second);
        due_.erase(it);
    }
}

void TimerThread::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        if (due_.empty()) {
            changed_.wait(lock);
            continue;
        }
        auto first = due_.begin();
        // A copy: the item may be removed while the thread waits.
        const auto when = first->first.first;
        if (when > std::chrono::steady_clock::now()) {
            changed_.wait_until(lock, when);
            continue;
        }
        std::shared_ptr<KeyedItem> item = std::move(first->second);
        due_.erase(first);
        lock.unlock();
        fire_(item);
        // Let go before the mutex is taken again, so that the item's destruction cannot run under
        // it.
        item.reset();
        lock.lock();
    }
}

} // namespace wincompat::workqueue
