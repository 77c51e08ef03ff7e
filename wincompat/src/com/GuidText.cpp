// GUIDs as UTF-16 text.
#include "wincompat/Com.h"
#include "wincompat/Kernel.h"

HRESULT CLSIDFromString(LPCWSTR lpsz, CLSID* pclsid)
{
    if (!lpsz || !pclsid)
        return E_INVALIDARG;
    return wincompat::guidFromString(wincompat::utf16ToUtf8(lpsz), pclsid) ? S_OK : CO_E_CLASSSTRING;
}

int StringFromGUID2(REFGUID rguid, LPWSTR lpsz, int cchMax)
{
    const std::string text = wincompat::guidToString(rguid);
    // cchMax must leave room for the closing zero, which the returned count includes: a text of 38
    // characters needs 39 and returns 39. A smaller buffer is left untouched.
    if (!lpsz || cchMax < int(text.size()) + 1)
        return 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        lpsz[i] = char16_t(text[i]);
    lpsz[text.size()] = 0;
    return int(text.size()) + 1;
}
