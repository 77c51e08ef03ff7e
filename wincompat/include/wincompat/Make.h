// Make<T>(args...): the one way to create a counted object. It hands back a ComPtr<T> holding the
// only reference, so no caller needs to know how many references a new object starts with.
//
// Every counted base says that number as `static constexpr ULONG kReferencesAtCreation`: 1 where the
// constructor counts the creator's reference (the stand-ins' objects, the simulated board's), 0
// where the first holder takes it (the framework's CUnknown). Make adopts the one or takes the
// first, and nothing else in the code does either.
//
// A constructor that throws (ComException) throws out of Make and leaves nothing behind; when the
// object cannot be allocated Make hands back an empty ComPtr (the caller answers E_OUTOFMEMORY).
// An object aggregated by an outer unknown is not made here, since its interfaces count on the
// outer: the framework's MakeAggregated keeps such an object through its non-delegating face.
#pragma once

#include "ComPtr.h"

#include <new>
#include <utility>

namespace wincompat {

template <class T, class... Args>
ComPtr<T> Make(Args&&... args)
{
    constexpr ULONG initial = T::kReferencesAtCreation;
    static_assert(initial == 0 || initial == 1, "a new object holds no reference or the creator's one");
    ComPtr<T> made;
    T* raw = new (std::nothrow) T(std::forward<Args>(args)...);
    if constexpr (initial == 1)
        made.Attach(raw);
    else
        made = raw;
    return made;
}

} // namespace wincompat
