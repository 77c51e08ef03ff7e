// IUnknown and IClassFactory. On Windows this header hands over to <unknwn.h>.
#pragma once

#include "Guid.h"

#ifdef _WIN32
#include <unknwn.h>
#else

#include <type_traits>

// The identifier is defined before the struct, so it is in place by the time the typed
// QueryInterface below asks for __uuidof.
WINCOMPAT_DEFINE_IID(IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

    // Takes the identifier from the pointer's own type, so the two cannot disagree. A class that
    // overrides the two-argument form hides this one by name; call it through an interface
    // pointer.
    template <class Q>
    HRESULT QueryInterface(Q** pp)
    {
        return QueryInterface(__uuidof(Q), reinterpret_cast<void**>(pp));
    }

protected:
    // Protected and non-virtual: deleting through an interface pointer does not compile, which
    // leaves Release as the way to end an object.
    ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;

WINCOMPAT_DEFINE_IID(IClassFactory, 0x00000001, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

struct IClassFactory : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) = 0;

protected:
    ~IClassFactory() = default;
};

#endif // _WIN32
