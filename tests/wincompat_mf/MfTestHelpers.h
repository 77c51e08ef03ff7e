// Small fakes shared by the Media Foundation stand-in tests.
#pragma once

#include "wincompat/ComPtr.h"
#include "wincompat/MFObjects.h"

#include <Conformance.h>
#include <FakeUnknown.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// An IUnknown that counts its references, to see who holds it; it lives on the test's stack.
class CountedUnknown final : public FakeUnknown<IUnknown> {
public:
    CountedUnknown() : FakeUnknown(FakeLifetime::TestOwned) {}
    // A queue thread may still be letting go of a result that holds this object as its state
    // after the callback ran: wait for it (bounded), as the object lives on the test's stack.
    ~CountedUnknown() override { waitReleased(); }
};

// An async callback that runs a function and counts its calls; it lives on the test's stack.
class TestCallback final : public FakeUnknown<IMFAsyncCallback> {
public:
    explicit TestCallback(std::function<void(IMFAsyncResult*)> onInvoke = {})
        : FakeUnknown(FakeLifetime::TestOwned), onInvoke_(std::move(onInvoke))
    {
    }
    // A queue thread may still be letting go of the result of the last Invoke, which holds this
    // callback: wait for it, as the object lives on the test's stack.
    ~TestCallback() override { waitReleased(); }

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

private:
    std::function<void(IMFAsyncResult*)> onInvoke_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    int calls_ = 0;
};
