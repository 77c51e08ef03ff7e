#pragma once

#include <multimedia/CUnknown.h>
#include <multimedia/CriticalSection.h>
#include <wincompat/ComPtr.h>

// A counted holder of one SDK interface with the lock that serialises every call into it, across
// the QML engine's thread, the inspector thread and the capture and playout threads. Every call
// goes through a GuardedCall: a reference to the guard, then its lock, for the length of the call.
//
// Lock: `lock` guards calls into `iface`; it is the innermost lock of the module (node, graph and
// media-object locks may be held when it is taken, and nothing is taken while it is held).
//
// Made with wincompat::Make<PtrGuard<I>>(iface): null when it cannot be allocated.
template <class I>
class PtrGuard : public CUnknown {
public:
    explicit PtrGuard(I* i) : CUnknown(L"PtrGuard", nullptr), iface(i) {}

    ULONG AddRef() { return NonDelegatingAddRef(); }
    ULONG Release() { return NonDelegatingRelease(); }

    const ComPtr<I> iface;
    CriticalSection lock;

protected:
    ~PtrGuard() override = default;
};

// Hands out `guard` with one reference for the caller, and a copy of `info` when infoOut is not
// null: E_INVALIDARG for a null guardOut, E_FAIL (with *guardOut null) when there is no guard.
template <class I, class Info>
HRESULT handOutGuard(PtrGuard<I>* guard, const Info& info, PtrGuard<I>** guardOut, Info* infoOut)
{
    if (!guardOut)
        return E_INVALIDARG;
    *guardOut = guard;
    if (infoOut)
        *infoOut = info;
    if (!guard)
        return E_FAIL;
    guard->AddRef();
    return S_OK;
}

// One bracketed call into a guarded interface: holds a reference to the guard and its lock for
// its own lifetime.
template <class I>
class GuardedCall {
public:
    explicit GuardedCall(PtrGuard<I>* guard) : guard_(guard) { guard_->lock.lock(); }
    ~GuardedCall() { guard_->lock.unlock(); }
    GuardedCall(const GuardedCall&) = delete;
    GuardedCall& operator=(const GuardedCall&) = delete;

    I* operator->() const { return guard_->iface.Get(); }
    I* get() const { return guard_->iface.Get(); }

private:
    ComPtr<PtrGuard<I>> guard_;
};
