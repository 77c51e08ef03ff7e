// Media Foundation start-up, asynchronous callbacks and work queues. On Windows this header
// hands over to <mfapi.h> and <mfobjects.h>; here it declares the stand-in.
//
// Work queues run their items on threads of their own. A scheduled item runs once after its
// delay; a waiting item runs once when its event is signalled (SetEvent or PulseEvent); a
// cancelled key never runs; cancelling a key that already ran fails and harms nothing;
// unlocking a queue lets its running items finish first.
//
// Queues: the standard queues (MFASYNC_CALLBACK_QUEUE_STANDARD, _RT, _IO, _TIMER, _MULTITHREADED,
// _LONG_FUNCTION) are pools of a few threads each, run items concurrently and exist from first use
// to MFShutdown. A private queue of MFAllocateWorkQueue or MF_STANDARD_WORKQUEUE /
// MF_WINDOW_WORKQUEUE has one thread and runs its items in order; MF_MULTITHREADED_WORKQUEUE gives
// a pool. A private queue shuts down when its lock count reaches 0 (MFAllocateWorkQueue counts
// one): items not started are dropped and released, running ones finish; the call does not wait
// for them. Priorities are accepted and ignored: each queue runs its items first in, first out.
//
// A scheduled or waiting item runs on the queue its callback's GetParameters names (the standard
// queue when it names none or fails). A queued item holds its result, and so its callback and
// state, until it has run or been cancelled. MFCancelWorkItem succeeds for an item that has not
// started, which then never runs; for one that ran, was cancelled or is unknown it answers
// MF_E_NOT_FOUND. MFStartup is counted; the last MFShutdown cancels every pending item, drops what
// the queues hold and waits (a few seconds at most) for running items; the work-queue calls start
// the platform on first use, so a missing MFStartup costs nothing.
//
// As on the platform, an IMFAsyncResult given to these calls is one of MFCreateAsyncResult or an
// implementation that derives from MFASYNCRESULT: the callback is read from its pCallback. Any
// other result (or one without a callback) is refused with E_INVALIDARG.
#pragma once

#include "Kernel.h"
#include "Unknown.h"

#ifdef _WIN32
#include <mfapi.h>
#include <mfobjects.h>
#else

constexpr ULONG MF_SDK_VERSION = 0x0002;
constexpr ULONG MF_API_VERSION = 0x0070;
constexpr ULONG MF_VERSION = (MF_SDK_VERSION << 16 | MF_API_VERSION);
constexpr DWORD MFSTARTUP_NOSOCKET = 0x1;
constexpr DWORD MFSTARTUP_LITE = MFSTARTUP_NOSOCKET;
constexpr DWORD MFSTARTUP_FULL = 0;
HRESULT MFStartup(ULONG version, DWORD flags = MFSTARTUP_FULL);
HRESULT MFShutdown();

WINCOMPAT_DEFINE_IID(IMFAsyncResult, 0xac6b7889, 0x0740, 0x4d51, 0x86, 0x19, 0x90, 0x59, 0x94, 0xa5, 0x5c, 0xc6);
struct IMFAsyncResult : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetState(IUnknown** ppunkState) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStatus() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetStatus(HRESULT hrStatus) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetObject(IUnknown** ppObject) = 0;
    virtual IUnknown* STDMETHODCALLTYPE GetStateNoAddRef() = 0;

protected:
    ~IMFAsyncResult() = default;
};

WINCOMPAT_DEFINE_IID(IMFAsyncCallback, 0xa27003cf, 0x2354, 0x4f2a, 0x8d, 0x6a, 0xab, 0x7c, 0xff, 0x15, 0x43, 0x7e);
struct IMFAsyncCallback : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetParameters(DWORD* pdwFlags, DWORD* pdwQueue) = 0;
    virtual HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* pAsyncResult) = 0;

protected:
    ~IMFAsyncCallback() = default;
};

// The platform's base of every asynchronous result: the implementation owns a reference on
// pCallback (released when the result goes). hEvent is carried, not used.
struct MFASYNCRESULT : IMFAsyncResult {
    OVERLAPPED overlapped;
    IMFAsyncCallback* pCallback;
    HRESULT hrStatusResult;
    DWORD dwBytesTransferred;
    HANDLE hEvent;

protected:
    ~MFASYNCRESULT() = default;
};

using MFWORKITEM_KEY = UINT64;

// Standard queues.
constexpr DWORD MFASYNC_CALLBACK_QUEUE_UNDEFINED = 0x00000000;
constexpr DWORD MFASYNC_CALLBACK_QUEUE_STANDARD = 0x00000001;
constexpr DWORD MFASYNC_CALLBACK_QUEUE_RT = 0x00000002;
constexpr DWORD MFASYNC_CALLBACK_QUEUE_IO = 0x00000003;
constexpr DWORD MFASYNC_CALLBACK_QUEUE_TIMER = 0x00000004;
constexpr DWORD MFASYNC_CALLBACK_QUEUE_MULTITHREADED = 0x00000005;
constexpr DWORD MFASYNC_CALLBACK_QUEUE_LONG_FUNCTION = 0x00000007;
constexpr DWORD MFASYNC_CALLBACK_QUEUE_PRIVATE_MASK = 0xFFFF0000;
constexpr DWORD MFASYNC_CALLBACK_QUEUE_ALL = 0xFFFFFFFF;

// Callback flags (GetParameters).
constexpr DWORD MFASYNC_FAST_IO_PROCESSING_CALLBACK = 0x00000001;
constexpr DWORD MFASYNC_SIGNAL_CALLBACK = 0x00000002;
constexpr DWORD MFASYNC_BLOCKING_CALLBACK = 0x00000004;
constexpr DWORD MFASYNC_REPLY_CALLBACK = 0x00000008;
constexpr DWORD MFASYNC_LOCALIZE_REMOTE_CALLBACK = 0x00000010;

enum MFASYNC_WORKQUEUE_TYPE {
    MF_STANDARD_WORKQUEUE = 0,
    MF_WINDOW_WORKQUEUE = 1,
    MF_MULTITHREADED_WORKQUEUE = 2,
};

HRESULT MFCreateAsyncResult(IUnknown* punkObject, IMFAsyncCallback* pCallback, IUnknown* punkState,
                            IMFAsyncResult** ppAsyncResult);
// Runs the result's callback on the queue its GetParameters names.
HRESULT MFInvokeCallback(IMFAsyncResult* pAsyncResult);

HRESULT MFAllocateWorkQueue(DWORD* pdwWorkQueue);
HRESULT MFAllocateWorkQueueEx(MFASYNC_WORKQUEUE_TYPE WorkQueueType, DWORD* pdwWorkQueue);
HRESULT MFLockWorkQueue(DWORD dwWorkQueue);
HRESULT MFUnlockWorkQueue(DWORD dwWorkQueue);

HRESULT MFPutWorkItem(DWORD dwQueue, IMFAsyncCallback* pCallback, IUnknown* pState);
HRESULT MFPutWorkItem2(DWORD dwQueue, LONG Priority, IMFAsyncCallback* pCallback, IUnknown* pState);
HRESULT MFPutWorkItemEx(DWORD dwQueue, IMFAsyncResult* pResult);
HRESULT MFPutWorkItemEx2(DWORD dwQueue, LONG Priority, IMFAsyncResult* pResult);
// A negative Timeout is a delay in milliseconds (the platform's convention); the item runs once.
HRESULT MFScheduleWorkItem(IMFAsyncCallback* pCallback, IUnknown* pState, INT64 Timeout, MFWORKITEM_KEY* pKey);
HRESULT MFScheduleWorkItemEx(IMFAsyncResult* pResult, INT64 Timeout, MFWORKITEM_KEY* pKey);
// Runs the result's callback once when hEvent is signalled. A NULL handle succeeds and never runs.
HRESULT MFPutWaitingWorkItem(HANDLE hEvent, LONG Priority, IMFAsyncResult* pResult, MFWORKITEM_KEY* pKey);
HRESULT MFCancelWorkItem(MFWORKITEM_KEY Key);

#endif // _WIN32
