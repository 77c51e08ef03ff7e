/*
 * Wraps a callable as an IMFAsyncCallback, so that Media Foundation can invoke it on a chosen work
 * queue. With an owner, references are counted on the owner, which then has to keep this object
 * alive; without one, the object counts its own.
 */
#include "multimedia/AsyncCallbackFn.h"

#include <utility>

namespace vorn {

AsyncCallbackFn::AsyncCallbackFn(IUnknown* owner, Callback callback, DWORD queue, DWORD flags)
    : owner_(owner), callback_(std::move(callback)), queue_(queue), flags_(flags)
{
}

HRESULT queryAsyncCallback(IMFAsyncCallback* self, REFIID riid, void** ppv)
{
    const bool known = riid == IID_IUnknown || riid == IID_IMFAsyncCallback;
    return wincompat::answerQuery(ppv, known ? self : nullptr, self);
}

HRESULT reportParameters(DWORD flags, DWORD queue, DWORD* pdwFlags, DWORD* pdwQueue)
{
    // Both pointers are checked before either is written, so a failed call changes nothing.
    if (!pdwFlags || !pdwQueue)
        return E_POINTER;
    *pdwFlags = flags;
    *pdwQueue = queue;
    return S_OK;
}

HRESULT AsyncCallbackFn::QueryInterface(REFIID riid, void** ppv)
{
    return queryAsyncCallback(this, riid, ppv);
}

// AddRef and Release must choose the same counter, so owner_ may not change while references are
// out.
ULONG AsyncCallbackFn::AddRef()
{
    if (owner_)
        return owner_->AddRef();
    return RefCounted::AddRef();
}

ULONG AsyncCallbackFn::Release()
{
    if (owner_)
        return owner_->Release();
    return RefCounted::Release();
}

HRESULT AsyncCallbackFn::GetParameters(DWORD* pdwFlags, DWORD* pdwQueue)
{
    return reportParameters(flags_, queue_, pdwFlags, pdwQueue);
}

HRESULT AsyncCallbackFn::Invoke(IMFAsyncResult* pAsyncResult)
{
    if (!callback_)
        return E_UNEXPECTED;
    return callback_(pAsyncResult);
}

} // namespace vorn
