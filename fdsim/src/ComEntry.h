// What the simulator's COM operations share. Its objects count with wincompat::RefCounted, answer
// QueryInterface through wincompat::answerQuery, and are made by wincompat::Make.
#pragma once

#include <wincompat/WinTypes.h>

#include <new>

namespace fdsim {

// Runs the body of a COM operation that allocates: no exception leaves it. A failed allocation
// answers E_OUTOFMEMORY, anything else E_FAIL.
template <class Body>
HRESULT comEntry(Body&& body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

} // namespace fdsim
