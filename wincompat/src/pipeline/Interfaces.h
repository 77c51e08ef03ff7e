// IUnknown for the pipeline's stand-in objects: the reference count and a QueryInterface that
// answers the interfaces the object lists. Objects start with one reference, the creator's.
#pragma once

#include "../mf/RefCount.h"
#include "wincompat/ComPtr.h"

#include <initializer_list>

namespace wincompat::pipeline {

// One interface an object answers: its IID and the object seen as that interface.
struct InterfaceEntry {
    const IID& iid;
    IUnknown* face;
};

// Answers riid from the entries (IUnknown with the first one); E_NOINTERFACE otherwise.
HRESULT queryEntries(REFIID riid, void** ppv, std::initializer_list<InterfaceEntry> entries);

// The IUnknown identity of an object (null for null), to tell whether two pointers are one object.
ComPtr<IUnknown> identityOf(IUnknown* object);

// Derived implements `HRESULT query(REFIID, void**)` (usually with queryEntries) and has a public
// destructor. An object with several interface bases declares the three IUnknown methods itself
// and forwards them to `comQueryInterface`, `comAddRef` and `comRelease`.
template <class Derived, class Base>
class ComObject : public Base {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override { return comQueryInterface(riid, ppv); }
    ULONG STDMETHODCALLTYPE AddRef() override { return comAddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return comRelease(); }

protected:
    ComObject() = default;
    ~ComObject() = default;

    HRESULT comQueryInterface(REFIID riid, void** ppv)
    {
        if (!ppv)
            return E_POINTER;
        return static_cast<Derived*>(this)->query(riid, ppv);
    }
    ULONG comAddRef() { return refs_.addRef(); }
    ULONG comRelease()
    {
        const ULONG left = refs_.release();
        if (left == 0)
            delete static_cast<Derived*>(this);
        return left;
    }

private:
    mf::RefCount refs_;
};

} // namespace wincompat::pipeline
