// Media Foundation's start-up, asynchronous results and work-queue calls.
#include "AsyncResult.h"
#include "WorkQueueSystem.h"

using wincompat::workqueue::AsyncResult;
using wincompat::workqueue::WorkQueueSystem;

// The flags are ignored and only the high 16 bits of the version are compared. Each accepted call
// needs its own MFShutdown before the queues stop.
HRESULT MFStartup(ULONG version, DWORD) { return WorkQueueSystem::instance().startup(version); }
HRESULT MFShutdown() { return WorkQueueSystem::instance().shutdown(); }

// A null object, callback or state is accepted here; a result without a callback is refused later,
// by the calls that queue it. Detach hands the new reference to the caller.
HRESULT MFCreateAsyncResult(IUnknown* punkObject, IMFAsyncCallback* pCallback, IUnknown* punkState,
                            IMFAsyncResult** ppAsyncResult)
{
    if (!ppAsyncResult)
        return E_POINTER;
    *ppAsyncResult = wincompat::Make<AsyncResult>(punkObject, pCallback, punkState).Detach();
    return *ppAsyncResult ? S_OK : E_OUTOFMEMORY;
}

HRESULT MFInvokeCallback(IMFAsyncResult* pAsyncResult) { return WorkQueueSystem::instance().invoke(pAsyncResult); }

HRESULT MFAllocateWorkQueue(DWORD* pdwWorkQueue)
{
    return WorkQueueSystem::instance().allocate(MF_STANDARD_WORKQUEUE, pdwWorkQueue);
}

// A multithreaded queue gets two to four threads, so its items may overlap; the other accepted
// types get one thread, which runs items one at a time.
HRESULT MFAllocateWorkQueueEx(MFASYNC_WORKQUEUE_TYPE WorkQueueType, DWORD* pdwWorkQueue)
{
    return WorkQueueSystem::instance().allocate(WorkQueueType, pdwWorkQueue);
}

HRESULT MFLockWorkQueue(DWORD dwWorkQueue) { return WorkQueueSystem::instance().lock(dwWorkQueue); }
HRESULT MFUnlockWorkQueue(DWORD dwWorkQueue) { return WorkQueueSystem::instance().unlock(dwWorkQueue); }

HRESULT MFPutWorkItem(DWORD dwQueue, IMFAsyncCallback* pCallback, IUnknown* pState)
{
    return MFPutWorkItem2(dwQueue, 0, pCallback, pState);
}

HRESULT MFPutWorkItem2(DWORD dwQueue, LONG, IMFAsyncCallback* pCallback, IUnknown* pState)
{
    if (!pCallback)
        return E_INVALIDARG;
    ComPtr<IMFAsyncResult> result;
    HRESULT hr = MFCreateAsyncResult(nullptr, pCallback, pState, &result);
    if (FAILED(hr))
        return hr;
    return WorkQueueSystem::instance().put(dwQueue, result.Get());
}

HRESULT MFPutWorkItemEx(DWORD dwQueue, IMFAsyncResult* pResult) { return WorkQueueSystem::instance().put(dwQueue, pResult); }

HRESULT MFPutWorkItemEx2(DWORD dwQueue, LONG, IMFAsyncResult* pResult)
{
    return WorkQueueSystem::instance().put(dwQueue, pResult);
}

// Timeout is in milliseconds and its sign does not matter: -50 and 50 both make the item due 50 ms
// from now.
HRESULT MFScheduleWorkItem(IMFAsyncCallback* pCallback, IUnknown* pState, INT64 Timeout, MFWORKITEM_KEY* pKey)
{
    if (!pCallback)
        return E_INVALIDARG;
    ComPtr<IMFAsyncResult> result;
    HRESULT hr = MFCreateAsyncResult(nullptr, pCallback, pState, &result);
    if (FAILED(hr))
        return hr;
    return WorkQueueSystem::instance().schedule(result.Get(), Timeout, pKey);
}

HRESULT MFScheduleWorkItemEx(IMFAsyncResult* pResult, INT64 Timeout, MFWORKITEM_KEY* pKey)
{
    return WorkQueueSystem::instance().schedule(pResult, Timeout, pKey);
}

HRESULT MFPutWaitingWorkItem(HANDLE hEvent, LONG, IMFAsyncResult* pResult, MFWORKITEM_KEY* pKey)
{
    return WorkQueueSystem::instance().putWaiting(hEvent, pResult, pKey);
}

// Succeeds until the item starts, even when it already sits in a queue: its entry then stays there
// and is skipped when a thread reaches it. Later calls get MF_E_NOT_FOUND.
HRESULT MFCancelWorkItem(MFWORKITEM_KEY Key) { return WorkQueueSystem::instance().cancel(Key); }
