// Fakes for the work-queue tests: a counted state object and a callback that records its calls.
#pragma once

#include "wincompat/ComPtr.h"
#include "wincompat/Kernel.h"
#include "wincompat/MFAsync.h"

#include <Conformance.h>
#include <FakeUnknown.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace wqtest {

constexpr auto kTimeout = std::chrono::seconds(10);

// Waits, bounded by kTimeout, until done() holds; done() is read under the mutex.
inline bool waitUntil(std::mutex& m, std::condition_variable& cv, const std::function<bool()>& done)
{
    std::unique_lock lock(m);
    return cv.wait_for(lock, kTimeout, done);
}

// An IUnknown whose references a test can watch.
class CountedState final : public FakeUnknown<IUnknown> {
public:
    explicit CountedState(int tag = 0) : FakeUnknown(FakeLifetime::TestOwned), tag(tag) {}
    // A queue may still be letting go of its last reference: wait for it, as the object lives here.
    ~CountedState() override { waitReleased(kTimeout); }

    const int tag;
};

// Records each Invoke: the state's tag and the thread. Optionally blocks in Invoke until released.
class RecordingCallback final : public FakeUnknown<IMFAsyncCallback> {
public:
    explicit RecordingCallback(DWORD queue = MFASYNC_CALLBACK_QUEUE_STANDARD)
        : FakeUnknown(FakeLifetime::TestOwned), queue_(queue)
    {
    }
    // A queue thread may still hold the result of the last Invoke: wait until it lets go.
    ~RecordingCallback() override
    {
        waitReleased(kTimeout);
        if (gate_)
            CloseHandle(gate_);
    }

    HRESULT STDMETHODCALLTYPE GetParameters(DWORD* flags, DWORD* queue) override
    {
        *flags = 0;
        *queue = queue_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override
    {
        IUnknown* state = result->GetStateNoAddRef();
        {
            std::lock_guard lock(m);
            tags.push_back(state ? static_cast<CountedState*>(state)->tag : -1);
            threads.push_back(std::this_thread::get_id());
            ++running;
        }
        cv.notify_all();
        if (gate_)
            WaitForSingleObject(gate_, INFINITE);
        {
            std::lock_guard lock(m);
            --running;
            ++finished;
        }
        cv.notify_all();
        return S_OK;
    }

    // From now on Invoke waits until openGate().
    void closeGate() { gate_ = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    void openGate() { SetEvent(gate_); }

    bool waitInvoked(std::size_t n) { return waitUntil(m, cv, [&] { return tags.size() >= n; }); }
    bool waitFinished(std::size_t n) { return waitUntil(m, cv, [&] { return finished >= n; }); }
    std::size_t invoked()
    {
        std::lock_guard lock(m);
        return tags.size();
    }
    std::vector<int> order()
    {
        std::lock_guard lock(m);
        return tags;
    }
    std::vector<std::thread::id> threadsSeen()
    {
        std::lock_guard lock(m);
        return threads;
    }

private:
    const DWORD queue_;
    HANDLE gate_ = nullptr;
    std::mutex m;
    std::condition_variable cv;
    std::vector<int> tags;
    std::vector<std::thread::id> threads;
    unsigned running = 0;
    std::size_t finished = 0;
};

} // namespace wqtest
