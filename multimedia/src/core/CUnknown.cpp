#include "multimedia/CUnknown.h"

#include <wincompat/RefCounted.h>

CUnknown::CUnknown(const wchar_t* name, IUnknown* outer)
    : name_(name), inner_(this), owner_(outer ? outer : &inner_)
{
}

CUnknown::~CUnknown() = default;

HRESULT STDMETHODCALLTYPE CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    return GetInterface(riid == IID_IUnknown ? &inner_ : nullptr, ppv);
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingAddRef()
{
    return count_.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingRelease()
{
    const ULONG left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        // A destructor that hands out and drops a reference to this object (releasing an
        // aggregated inner object does) must not bring the count to zero a second time.
        count_.store(1, std::memory_order_relaxed);
        delete this;
    }
    return left;
}

HRESULT STDMETHODCALLTYPE CUnknown::InnerUnknown::QueryInterface(REFIID riid, void** ppv)
{
    return object->NonDelegatingQueryInterface(riid, ppv);
}

ULONG STDMETHODCALLTYPE CUnknown::InnerUnknown::AddRef()
{
    return object->NonDelegatingAddRef();
}

ULONG STDMETHODCALLTYPE CUnknown::InnerUnknown::Release()
{
    return object->NonDelegatingRelease();
}

HRESULT GetInterface(IUnknown* p, void** ppv) { return wincompat::answerQuery(ppv, p, p); }
