// Small fakes shared by the Media Foundation stand-in tests.
#pragma once

#include "wincompat/ComPtr.h"
#include "wincompat/MFObjects.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// An IUnknown that counts its references, to see who holds it; it lives on the test's stack.
class CountedUnknown final : public IUnknown {
public:
    CountedUnknown() = default;
    CountedUnknown(const CountedUnknown&) = delete;
    CountedUnknown& operator=(const CountedUnknown&) = delete;
    // A queue thread may still be letting go of a result that holds this object as its state
    // after the callback ran: wait for it (bounded), as the object lives on the test's stack.
    ~CountedUnknown()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (refs > 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }

    std::atomic<ULONG> refs{1};  // the test's own reference
};

// An async callback that runs a function and counts its calls; it lives on the test's stack.
class TestCallback final : public IMFAsyncCallback {
public:
    explicit TestCallback(std::function<void(IMFAsyncResult*)> onInvoke = {}) : onInvoke_(std::move(onInvoke)) {}
    // A queue thread may still be letting go of the result of the last Invoke, which holds this
    // callback: wait for it, as the object lives on the test's stack.
    ~TestCallback()
    {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(10), [&] { return refs == 1; });
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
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
        std::lock_guard lock(mutex_);
        cv_.notify_all();
        return --refs;
    }
    HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override
    {
        if (onInvoke_)
            onInvoke_(result);
        std::lock_guard lock(mutex_);
        ++calls_;
        cv_.notify_all();
        return S_OK;
    }

    int calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Whether `n` calls came within a generous bound (the callback may run on a work queue).
    bool waitForCalls(int n)
    {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return calls_ >= n; });
    }

    std::atomic<ULONG> refs{1};

private:
    std::function<void(IMFAsyncResult*)> onInvoke_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    int calls_ = 0;
};
