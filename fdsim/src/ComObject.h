// The base of the simulator's COM objects. A derived class answers QueryInterface for its
// interfaces; wincompat::RefCounted keeps the count, and wincompat::Make makes the objects.
#pragma once

#include <wincompat/RefCounted.h>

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

// The simulator's objects count with wincompat::RefCounted; this adds the hand-out of an interface.
template <class... Interfaces>
class ComObject : public wincompat::RefCounted<Interfaces...> {
protected:
    ComObject() = default;

    // The end of QueryInterface: hands out `found` with a new reference (nullptr: E_NOINTERFACE).
    HRESULT answer(void* found, void** out) { return wincompat::answerQuery(out, found, this); }
};

} // namespace fdsim
