// Fakes for the work-queue tests: a counted state object and a callback that records its calls.
#pragma once

#include "wincompat/ComPtr.h"
#include "wincompat/Kernel.h"
#include "wincompat/MFAsync.h"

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
class CountedState final : public IUnknown {
public:
    explicit CountedState(int tag = 0) : tag(tag) {}
    // A queue may still be letting go of its last reference: wait for it, as the object lives here.
    ~CountedState() { waitReleased(); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid != IID_IUnknown) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override
    {
        std::lock_guard lock(m);
        return ++refs;
    }
    ULONG STDMETHODCALLTYPE Release() override
    {
        std::lock_guard lock(m);
        cv.notify_all();
        return --refs;
    }
    // Waits until only the test's own reference is left.
    bool waitReleased() { return waitUntil(m, cv, [this] { return refs == 1; }); }
    ULONG count()
    {
        std::lock_guard lock(m);
        return refs;
    }

    const int tag;

private:
    std::mutex m;
    std::condition_variable cv;
    ULONG refs = 1;  // the test's own; never deleted by Release
};

// Records each Invoke: the state's tag and the thread. Optionally blocks in Invoke until released.
class RecordingCallback final : public IMFAsyncCallback {
public:
    explicit RecordingCallback(DWORD queue = MFASYNC_CALLBACK_QUEUE_STANDARD) : queue_(queue) {}
    // A queue thread may still hold the result of the last Invoke: wait until it lets go.
    ~RecordingCallback()
    {
        waitUntil(m, cv, [this] { return refs == 1; });
        if (gate_)
            CloseHandle(gate_);
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMFAsyncCallback) {
            *ppv = static_cast<IMFAsyncCallback*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        std::lock_guard lock(m);
        cv.notify_all();
        return --refs;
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

    std::atomic<ULONG> refs{1};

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
