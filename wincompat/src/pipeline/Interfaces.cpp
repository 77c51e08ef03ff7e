#include "ComObject.h"

namespace wincompat::pipeline {

HRESULT queryEntries(REFIID riid, void** ppv, std::initializer_list<InterfaceEntry> entries)
{
    *ppv = nullptr;
    if (entries.size() == 0)
        return E_NOINTERFACE;
    IUnknown* found = nullptr;
    if (riid == IID_IUnknown) {
        found = entries.begin()->face;
    } else {
        for (const InterfaceEntry& entry : entries) {
            if (entry.iid == riid) {
                found = entry.face;
                break;
            }
        }
    }
    if (!found)
        return E_NOINTERFACE;
    found->AddRef();
    *ppv = found;
    return S_OK;
}

ComPtr<IUnknown> identityOf(IUnknown* object)
{
    ComPtr<IUnknown> identity;
    if (object)
        object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(identity.GetAddressOf()));
    return identity;
}

} // namespace wincompat::pipeline
