// The reference count shared by the simulator's COM objects. A derived class answers
// QueryInterface for its interfaces; the object deletes itself when the count reaches zero.
#pragma once

#include <wincompat/Unknown.h>

#include <atomic>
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

template <class... Interfaces>
class ComObject : public Interfaces... {
public:
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG n = --refs_;
        if (n == 0)
            delete this;
        return n;
    }

protected:
    ComObject() = default;
    virtual ~ComObject() = default;

    // Hands out `iface` with a new reference.
    template <class I>
    HRESULT answer(I* iface, void** out)
    {
        *out = iface;
        AddRef();
        return S_OK;
    }

private:
    std::atomic<ULONG> refs_{1};
};

} // namespace fdsim
