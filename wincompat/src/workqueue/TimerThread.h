// The thread that fires scheduled items when they are due, earliest first (in key order when due
// together).
//
// Thread: any. The mutex guards the due items and the thread's state; the fire function is called
// on the timer thread without it.
#pragma once

#include "KeyedItem.h"

#include "../kernel/PoolAllocator.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace wincompat::workqueue {

class TimerThread {
public:
    using Fire = std::function<void(const std::shared_ptr<KeyedItem>&)>;
    explicit TimerThread(Fire fire) : fire_(std::move(fire)) {}

    // Starts the thread on first use; it lives as long as the process and runs no caller code.
    void add(const std::shared_ptr<KeyedItem>& item);
    void remove(const KeyedItem& item);

private:
    using Slot = std::pair<std::chrono::steady_clock::time_point, MFWORKITEM_KEY>;
    void run();

    const Fire fire_;
    std::mutex mutex_;
    std::condition_variable changed_;
    using Due = std::pair<const Slot, std::shared_ptr<KeyedItem>>;
    std::map<Slot, std::shared_ptr<KeyedItem>, std::less<Slot>, kernel::PoolAllocator<Due>> due_; // nodes pooled
    bool started_ = false;
};

} // namespace wincompat::workqueue
