// RefCounted<Interfaces...>: the reference count of an object that answers QueryInterface for its
// interfaces itself. It is made with wincompat::Make, which hands over the creator's reference; the
// last Release deletes it through its virtual destructor. The count is atomic, so references may
// be taken and dropped on any thread.
#pragma once

#include "Make.h"
#include "Unknown.h"

#include <atomic>

namespace wincompat {

// The end of a QueryInterface that looked riid up as `found` (nullptr when the object does not
// have it): E_POINTER for a null ppv, else *ppv set, and a reference taken through `object` when
// the interface was found.
template <class Object>
HRESULT answerQuery(void** ppv, void* found, Object* object)
{
    if (!ppv)
        return E_POINTER;
    *ppv = found;
    if (!found)
        return E_NOINTERFACE;
    object->AddRef();
    return S_OK;
}

template <class... Interfaces>
class RefCounted : public Interfaces... {
public:
    static constexpr ULONG kReferencesAtCreation = 1;

    ULONG STDMETHODCALLTYPE AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    RefCounted() = default;
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;
    virtual ~RefCounted() = default;

private:
    std::atomic<ULONG> refs_{kReferencesAtCreation};
};

} // namespace wincompat
