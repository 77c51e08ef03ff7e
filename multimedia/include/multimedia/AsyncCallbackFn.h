// vorn::AsyncCallbackFn: an IMFAsyncCallback that runs a function.
//
// With an owner, the callback is meant to be a member of that owner: AddRef and Release go to the
// owner, so an item that is still queued keeps the owner alive until it has run or been cancelled.
// Without an owner it counts its own references: make it with wincompat::Make<AsyncCallbackFn>.
//
// Threads: Invoke runs on a work-queue thread; the function must take its own locks.
#pragma once

#include <wincompat/MFAsync.h>
#include <wincompat/RefCounted.h>

#include <functional>

namespace vorn {

class AsyncCallbackFn final : public wincompat::RefCounted<IMFAsyncCallback> {
public:
    using Callback = std::function<HRESULT(IMFAsyncResult*)>;

    // queue: the work queue GetParameters names (where MFScheduleWorkItem and
    // MFPutWaitingWorkItem run the item); flags: the MFASYNC_* flags it reports.
    AsyncCallbackFn(IUnknown* owner, Callback callback, DWORD queue, DWORD flags = 0);
    AsyncCallbackFn(const AsyncCallbackFn&) = delete;
    AsyncCallbackFn& operator=(const AsyncCallbackFn&) = delete;
    ~AsyncCallbackFn() override = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetParameters(DWORD* pdwFlags, DWORD* pdwQueue) override;
    HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* pAsyncResult) override;

    DWORD queue() const { return queue_; }

private:
    IUnknown* owner_; // not counted: the owner holds this object
    Callback callback_;
    DWORD queue_;
    DWORD flags_;
};

// The QueryInterface of an object whose only interface is IMFAsyncCallback.
HRESULT queryAsyncCallback(IMFAsyncCallback* self, REFIID riid, void** ppv);
// The body of GetParameters: E_POINTER for a null out pointer.
HRESULT reportParameters(DWORD flags, DWORD queue, DWORD* pdwFlags, DWORD* pdwQueue);

} // namespace vorn
