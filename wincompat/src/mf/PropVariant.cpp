/*
 * Allocates task memory and initializes, clears and deep-copies PROPVARIANTs, with `vt` deciding
 * which union member is live. PropVariantClear and PropVariantCopy must handle the same owning
 * kinds: what one duplicates or AddRefs, the other frees or releases, so a copy and its source can
 * be cleared independently. Pointers freed here must come from CoTaskMemAlloc, which is malloc
 * underneath.
 */
#include "wincompat/MFObjects.h"

#include <cstdlib>
#include <cstring>

LPVOID CoTaskMemAlloc(SIZE_T cb)
{
    // malloc(0) may return null, which PropVariantCopy would take for lack of memory when it
    // copies an empty vector.
    return std::malloc(cb ? cb : 1);
}

void CoTaskMemFree(LPVOID pv)
{
    std::free(pv);
}

void PropVariantInit(PROPVARIANT* pvar)
{
    std::memset(pvar, 0, sizeof *pvar);
}

HRESULT PropVariantClear(PROPVARIANT* pvar)
{
    if (!pvar)
        return E_INVALIDARG;
    switch (pvar->vt) {
    case VT_CLSID:
        CoTaskMemFree(pvar->puuid);
        break;
    case VT_LPWSTR:
        CoTaskMemFree(pvar->pwszVal);
        break;
    case VT_VECTOR | VT_UI1:
        CoTaskMemFree(pvar->caub.pElems);
        break;
    case VT_UNKNOWN:
        if (pvar->punkVal)
            pvar->punkVal->Release();
        break;
    default:
        break;
    }
    // Zeroing also sets `vt` to VT_EMPTY, so clearing the same variant again frees nothing.
    PropVariantInit(pvar);
    return S_OK;
}

HRESULT PropVariantCopy(PROPVARIANT* pvarDest, const PROPVARIANT* pvarSrc)
{
    if (!pvarDest || !pvarSrc)
        return E_INVALIDARG;
    // Work goes into a local, so a failure leaves *pvarDest as it was. On success the old contents
    // of *pvarDest are overwritten, not released.
    PROPVARIANT copy = *pvarSrc;
    switch (pvarSrc->vt) {
    case VT_CLSID:
        if (pvarSrc->puuid) {
            copy.puuid = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
            if (!copy.puuid)
                return E_OUTOFMEMORY;
            *copy.puuid = *pvarSrc->puuid;
        }
        break;
    case VT_LPWSTR:
        if (pvarSrc->pwszVal) {
            // The length is in WCHARs without the terminator: "ab" needs (2 + 1) * sizeof(WCHAR)
            // bytes.
            const std::size_t bytes = (std::char_traits<WCHAR>::length(pvarSrc->pwszVal) + 1) * sizeof(WCHAR);
            copy.pwszVal = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
            if (!copy.pwszVal)
                return E_OUTOFMEMORY;
            std::memcpy(copy.pwszVal, pvarSrc->pwszVal, bytes);
        }
        break;
    case VT_VECTOR | VT_UI1:
        copy.caub.pElems = static_cast<BYTE*>(CoTaskMemAlloc(pvarSrc->caub.cElems));
        if (!copy.caub.pElems)
            return E_OUTOFMEMORY;
        if (pvarSrc->caub.cElems)
            std::memcpy(copy.caub.pElems, pvarSrc->caub.pElems, pvarSrc->caub.cElems);
        break;
    case VT_UNKNOWN:
        if (copy.punkVal)
            copy.punkVal->AddRef();
        break;
    case VT_EMPTY:
    case VT_NULL:
    case VT_I4:
    case VT_R8:
    case VT_BOOL:
    case VT_UI1:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
        break;
    default:
        return E_INVALIDARG;  // a kind this stand-in does not hold
    }
    *pvarDest = copy;
    return S_OK;
}
