// FakeUnknown<Interfaces...>: the IUnknown of a test's or a benchmark's fake. A fake writes the
// methods of its interfaces only, answering E_NOTIMPL for those its test does not use.
//
// QueryInterface answers IID_IUnknown with the first interface, each listed interface by its
// identifier, and whatever the fake's find() adds (an interface its listed ones derive from, say);
// anything else E_NOINTERFACE. The count starts at 1 and is public as refs(), for the tests that
// check what a component holds. A counted fake is made with wincompat::Make and deleted by its
// last Release; a fake that lives on the test's stack or in a fixture is TestOwned: its count
// starts at the test's own reference, Release never deletes it, and waitReleased() waits (bounded)
// until a queue thread that still lets go of a reference has done so, before the fake goes.
#pragma once

#include <wincompat/Make.h>
#include <wincompat/RefCounted.h>
#include <wincompat/Unknown.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

enum class FakeLifetime { Counted, TestOwned };

template <class First, class... Rest>
class FakeUnknown : public First, public Rest... {
public:
    static constexpr ULONG kReferencesAtCreation = 1;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        return wincompat::answerQuery(ppv, ppv ? interfaceFor(riid) : nullptr, this);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        if (lifetime_ == FakeLifetime::TestOwned) {
            // Under the lock, so that the fake outlives this call once waitReleased returns.
            std::lock_guard lock(mutex_);
            const ULONG left = --refs_;
            released_.notify_all();
            return left;
        }
        const ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }

    ULONG refs() const { return refs_.load(); }
    // TestOwned: true once only the test's own reference is left, false after the timeout.
    bool waitReleased(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock lock(mutex_);
        return released_.wait_for(lock, timeout, [this] { return refs_.load() == 1; });
    }

protected:
    explicit FakeUnknown(FakeLifetime lifetime = FakeLifetime::Counted) : lifetime_(lifetime) {}
    FakeUnknown(const FakeUnknown&) = delete;
    FakeUnknown& operator=(const FakeUnknown&) = delete;
    virtual ~FakeUnknown() = default;

    // An interface beyond the listed ones, or nullptr.
    virtual void* find(REFIID) { return nullptr; }

private:
    void* interfaceFor(REFIID riid)
    {
        if (riid == IID_IUnknown || riid == __uuidof(First))
            return static_cast<First*>(this);
        void* found = nullptr;
        (void)((found = riid == __uuidof(Rest) ? static_cast<Rest*>(this) : nullptr) || ...);
        return found ? found : find(riid);
    }

    const FakeLifetime lifetime_;
    std::atomic<ULONG> refs_{1};
    std::mutex mutex_; // TestOwned: taken by Release and waitReleased
    std::condition_variable released_;
};
