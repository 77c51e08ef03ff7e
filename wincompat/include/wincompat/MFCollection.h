// IMFCollection: an ordered list of objects. On Windows this header hands over to
// <mfobjects.h>; here it declares the stand-in.
#pragma once

#include "Unknown.h"

#ifdef _WIN32
#include <mfobjects.h>
#else

WINCOMPAT_DEFINE_IID(IMFCollection, 0x5bc8a76b, 0x869a, 0x46a3, 0x9b, 0x03, 0xfa, 0x21, 0x8a, 0x66, 0xae, 0xbe);
struct IMFCollection : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetElementCount(DWORD* pcElements) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetElement(DWORD dwElementIndex, IUnknown** ppUnkElement) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddElement(IUnknown* pUnkElement) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveElement(DWORD dwElementIndex, IUnknown** ppUnkElement) = 0;
    virtual HRESULT STDMETHODCALLTYPE InsertElementAt(DWORD dwIndex, IUnknown* pUnknown) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveAllElements() = 0;

protected:
    ~IMFCollection() = default;
};

HRESULT MFCreateCollection(IMFCollection** ppIMFCollection);

#endif // _WIN32
