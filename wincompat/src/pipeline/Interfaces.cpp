/*
 * Picks the pointer that answers a QueryInterface from an object's table of interfaces, and finds
 * the IUnknown by which two pointers can be compared.
 */
#include "Interfaces.h"

namespace wincompat::pipeline {

void* interfaceFrom(REFIID riid, std::initializer_list<InterfaceEntry> entries)
{
    if (entries.size() == 0)
        return nullptr;
    // COM identity needs one stable IUnknown per object, so the first entry must not vary.
    if (riid == IID_IUnknown)
        return entries.begin()->face;
    for (const InterfaceEntry& entry : entries) {
        if (entry.iid == riid)
            return entry.face;
    }
    return nullptr;
}

ComPtr<IUnknown> identityOf(IUnknown* object)
{
    ComPtr<IUnknown> identity;
    if (object)
        object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(identity.GetAddressOf()));
    return identity;
}

} // namespace wincompat::pipeline
