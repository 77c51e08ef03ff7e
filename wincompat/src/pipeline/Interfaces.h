// Helpers for the pipeline's stand-in objects, whose IUnknown is mf::ComObject<Impl> (the
// reference count and QueryInterface over Impl's interfaceFor).
#pragma once

#include "../mf/ComObject.h"
#include "wincompat/ComPtr.h"

#include <initializer_list>

namespace wincompat::pipeline {

// One interface an object answers: its IID and the object seen as that interface.
struct InterfaceEntry {
    const IID& iid;
    IUnknown* face;
};

// The face for riid among the entries (IUnknown gives the first one), or null; for interfaceFor.
void* interfaceFrom(REFIID riid, std::initializer_list<InterfaceEntry> entries);

// The IUnknown identity of an object (null for null), to tell whether two pointers are one object.
ComPtr<IUnknown> identityOf(IUnknown* object);

} // namespace wincompat::pipeline
