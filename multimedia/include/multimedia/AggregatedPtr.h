// MakeAggregated<T>(outer, args...): the one way to make an aggregatable object, a CUnknown whose
// constructor takes its outer unknown first. It hands back an AggregatedPtr<T> holding the only
// reference, or an empty one when the object cannot be allocated; a constructor's exception
// passes through and leaves nothing behind.
//
// COM's rule for an aggregated object: its outer unknown keeps the object's non-delegating
// IUnknown, the one face that counts on the object itself, while every interface face counts on
// the outer. A holder that kept the object through one of its interfaces would keep the outer
// alive instead (a cycle when the outer holds the object) and never the object. So
// AggregatedPtr<T> holds the non-delegating face in a ComPtr<IUnknown> and reaches the object's
// own operations through a pointer that lives exactly as long as that reference. Without an outer
// the non-delegating face is the object's IUnknown, and the same holder serves.
#pragma once

#include "CUnknown.h"

#include <wincompat/ComPtr.h>

#include <new>
#include <type_traits>
#include <utility>

template <class T>
class AggregatedPtr {
public:
    AggregatedPtr() = default;
    AggregatedPtr(const AggregatedPtr&) = default;
    AggregatedPtr& operator=(const AggregatedPtr&) = default;
    AggregatedPtr(AggregatedPtr&& o) noexcept : inner_(std::move(o.inner_)), object_(std::exchange(o.object_, nullptr)) {}
    AggregatedPtr& operator=(AggregatedPtr&& o) noexcept
    {
        AggregatedPtr(std::move(o)).swap(*this);
        return *this;
    }
    // A holder of a derived object is a holder of its base.
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    AggregatedPtr(AggregatedPtr<U>&& o) noexcept : inner_(std::move(o.inner_)), object_(std::exchange(o.object_, nullptr))
    {
    }

    T* operator->() const { return object_; }
    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // Hands the object out through its face I with a new count for the caller (a face counts on
    // the outer unknown, as COM's rule says); null and S_OK when empty.
    template <class I>
    HRESULT CopyTo(I** out) const
    {
        if (!out)
            return E_POINTER;
        *out = object_;
        if (*out)
            (*out)->AddRef();
        return S_OK;
    }
    // Drops the reference; the object goes when it was the last one.
    void reset() { AggregatedPtr().swap(*this); }

private:
    template <class U>
    friend class AggregatedPtr;
    template <class U, class... Args>
    friend AggregatedPtr<U> MakeAggregated(IUnknown* outer, Args&&... args);

    explicit AggregatedPtr(T* object) : inner_(object->nonDelegatingUnknown()), object_(object) {}
    void swap(AggregatedPtr& o) noexcept
    {
        inner_.Swap(o.inner_);
        std::swap(object_, o.object_);
    }

    ComPtr<IUnknown> inner_;
    T* object_ = nullptr;
};

// outer: the controlling unknown, or nullptr for an object on its own; it is not counted.
template <class T, class... Args>
AggregatedPtr<T> MakeAggregated(IUnknown* outer, Args&&... args)
{
    static_assert(std::is_base_of_v<CUnknown, T>, "only a CUnknown has a non-delegating face");
    static_assert(T::kReferencesAtCreation == 0, "the holder takes the first reference");
    T* raw = new (std::nothrow) T(outer, std::forward<Args>(args)...);
    return raw ? AggregatedPtr<T>(raw) : AggregatedPtr<T>();
}
