// Helpers of the framework's tests: a Qt application for the event loop, the bounded wait that
// keeps the event loop turning until a condition holds (waitFor), and a graph started or stopped
// with that wait.
#pragma once

#include "WaitFor.h"

#include "multimedia/MediaGraph.h"

#include <QCoreApplication>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

// Starts or stops the graph and waits (bounded) until it is running or stopped.
inline bool setRunningAndWait(MediaGraph& graph, bool running)
{
    graph.setRunning(running);
    return waitFor([&] { return graph.active() == running; });
}

inline void ensureApp()
{
    static int argc = 1;
    static char name[] = "multimedia_graph_test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv); // lives for the process
}

// A counter other threads bump and a test waits on.
class Signal {
public:
    // Notifies with the lock held: a waiter that has seen the count may destroy the signal.
    void bump()
    {
        std::lock_guard lock(mutex_);
        ++count_;
        changed_.notify_all();
    }
    bool waitFor(int count, int timeoutMs = 5000)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return count_ >= count; });
    }
    int count()
    {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};
