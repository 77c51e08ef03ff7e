#include "AsyncResult.h"

#include <atomic>
#include <cstring>

namespace wincompat::workqueue {

AsyncResult::AsyncResult(IUnknown* object, IMFAsyncCallback* callback, IUnknown* state)
    : object_(object), state_(state)
{
    std::memset(&overlapped, 0, sizeof overlapped);
    pCallback = callback;
    if (pCallback)
        pCallback->AddRef();  // released in the destructor
    hrStatusResult = S_OK;
    dwBytesTransferred = 0;
    hEvent = nullptr;
}

AsyncResult::~AsyncResult()
{
    if (pCallback)
        pCallback->Release();
}

HRESULT AsyncResult::QueryInterface(REFIID riid, void** ppv)
{
    const bool known = riid == IID_IUnknown || riid == IID_IMFAsyncResult;
    return wincompat::answerQuery(ppv, known ? static_cast<IMFAsyncResult*>(this) : nullptr, this);
}

HRESULT AsyncResult::GetState(IUnknown** ppunkState)
{
    // Nothing set: E_POINTER with the output left as it was, as the platform does.
    if (!ppunkState || !state_)
        return E_POINTER;
    return state_.CopyTo(ppunkState);
}

HRESULT AsyncResult::GetStatus() { return std::atomic_ref(hrStatusResult).load(); }

HRESULT AsyncResult::SetStatus(HRESULT hrStatus)
{
    std::atomic_ref(hrStatusResult).store(hrStatus);
    return S_OK;
}

HRESULT AsyncResult::GetObject(IUnknown** ppObject)
{
    // Nothing set: E_POINTER with the output left as it was, as the platform does.
    if (!ppObject || !object_)
        return E_POINTER;
    return object_.CopyTo(ppObject);
}

IUnknown* AsyncResult::GetStateNoAddRef() { return state_.Get(); }

} // namespace wincompat::workqueue
