// The media source side of a reader under test: its owner hands it request managers that keep
// what it delivers and count how often they are asked to process their requests.
#pragma once

#include "FakeReaderOwner.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

class RecordingManager final : public NullRequestManager {
public:
    HRESULT deliverSample(IMFSample* sample) override
    {
        std::lock_guard lock(mutex_);
        samples.emplace_back(sample);
        changed_.notify_all();
        return S_OK;
    }
    HRESULT processPendingRequests() override
    {
        std::function<void()> action;
        {
            std::lock_guard lock(mutex_);
            ++processCalls;
            action = onProcess;
            changed_.notify_all();
        }
        if (action)
            action();
        return S_OK;
    }

    // Waits (bounded) until processPendingRequests has been called `calls` times in all.
    bool waitForProcessCalls(int calls, std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return processCalls >= calls; });
    }
    bool waitForSamples(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return samples.size() >= count; });
    }
    int processCount()
    {
        std::lock_guard lock(mutex_);
        return processCalls;
    }
    std::vector<ComPtr<IMFSample>> takeSamples()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(samples, {});
    }

    // What each call does after counting; set while the reader runs, so under the lock.
    void setOnProcess(std::function<void()> action)
    {
        std::lock_guard lock(mutex_);
        onProcess = std::move(action);
    }
    std::vector<ComPtr<IMFSample>> samples;
    int processCalls = 0;

private:
    std::function<void()> onProcess;
    std::mutex mutex_;
    std::condition_variable changed_;
};

using FakeOwner = FakeReaderOwner<RecordingManager>;
