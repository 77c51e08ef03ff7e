// ComPtr<T>: owns one counted reference. On Windows this header hands over to <wrl/client.h>;
// with mingw-w64's headers it does not, since their ComPtr::Attach adds a reference that the
// platform's does not (and Make, which attaches the creator's reference, would leak every object).
#pragma once

#include "Unknown.h"

#if defined(_WIN32) && !defined(__MINGW32__)
#include <wrl/client.h>

using Microsoft::WRL::ComPtr;
#else

#include <type_traits>
#include <utility>

namespace Microsoft::WRL {

// Declared ahead because operator& of ComPtr returns it.
template <class T>
class ComPtrRef;

template <class T>
class ComPtr {
public:
    using InterfaceType = T;

    ComPtr() noexcept = default;
    ComPtr(std::nullptr_t) noexcept {}
    // Adds a count of its own, and the caller keeps theirs. A reference the caller already owns
    // and wants to hand over goes through Attach instead, or its count is never given back.
    ComPtr(T* p) noexcept : ptr_(p) { addRef(); }
    ComPtr(const ComPtr& o) noexcept : ptr_(o.ptr_) { addRef(); }
    ComPtr(ComPtr&& o) noexcept : ptr_(std::exchange(o.ptr_, nullptr)) {}
    // Takes part only when U* converts to T*, so a derived interface pointer converts to its base
    // and unrelated ones fail to compile.
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    ComPtr(const ComPtr<U>& o) noexcept : ptr_(o.Get())
    {
        addRef();
    }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    ComPtr(ComPtr<U>&& o) noexcept : ptr_(o.Detach())
    {
    }
    ~ComPtr() { release(); }

    ComPtr& operator=(std::nullptr_t) noexcept
    {
        release();
        return *this;
    }
    ComPtr& operator=(T* p) noexcept
    {
        // The temporary takes its count on p before the swap, and the old reference is released as
        // it dies. Assigning the pointer already held therefore cannot drop the last count in
        // between.
        ComPtr(p).Swap(*this);
        return *this;
    }
    ComPtr& operator=(const ComPtr& o) noexcept
    {
        ComPtr(o).Swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& o) noexcept
    {
        ComPtr(std::move(o)).Swap(*this);
        return *this;
    }

    T* Get() const noexcept { return ptr_; }
    T* operator->() const noexcept { return ptr_; }
    T& operator*() const noexcept { return *ptr_; }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }

    T* const* GetAddressOf() const noexcept { return &ptr_; }
    // Unlike operator&, this releases nothing: writing through it over a held pointer loses that
    // pointer's count.
    T** GetAddressOf() noexcept { return &ptr_; }
    T** ReleaseAndGetAddressOf() noexcept
    {
        release();
        return &ptr_;
    }
    // As on the platform, taking the address releases what the pointer held; the result converts
    // to T** and void** for out parameters, and to ComPtr* for As().
    ComPtrRef<T> operator&() noexcept { return ComPtrRef<T>(this); }

    // Hands the reference to the caller.
    T* Detach() noexcept { return std::exchange(ptr_, nullptr); }
    // Takes over a reference the caller owns.
    void Attach(T* p) noexcept
    {
        // p is stored without AddRef, so it must bring its own count, even when it equals the
        // pointer already held.
        release();
        ptr_ = p;
    }
    void Reset() noexcept { release(); }
    void Swap(ComPtr& o) noexcept { std::swap(ptr_, o.ptr_); }

    template <class U>
    HRESULT As(ComPtr<U>* out) const noexcept
    {
        if (!out)
            return E_POINTER;
        if (!ptr_) {
            *out = nullptr;
            return E_POINTER;
        }
        // QueryInterface supplies the count that out then owns. out is emptied before the query
        // runs, so it must not be this same pointer.
        return ptr_->QueryInterface(__uuidof(U), reinterpret_cast<void**>(out->ReleaseAndGetAddressOf()));
    }
    // Template deduction ignores conversions, so this overload is what lets As(&other) compile:
    // &other yields a ComPtrRef, not a ComPtr pointer.
    template <class U>
    HRESULT As(ComPtrRef<U> out) const noexcept
    {
        return As(static_cast<ComPtr<U>*>(out));
    }
    HRESULT AsIID(REFIID riid, ComPtr<IUnknown>* out) const noexcept
    {
        if (!out)
            return E_POINTER;
        if (!ptr_) {
            *out = nullptr;
            return E_POINTER;
        }
        return ptr_->QueryInterface(riid, reinterpret_cast<void**>(out->ReleaseAndGetAddressOf()));
    }
    // Copies the reference out with a new count for the caller.
    HRESULT CopyTo(T** out) const noexcept
    {
        if (!out)
            return E_POINTER;
        *out = ptr_;
        // An empty pointer copies out as null with S_OK, while the overload taking an IID returns
        // E_POINTER for it.
        addRef();
        return S_OK;
    }
    HRESULT CopyTo(REFIID riid, void** out) const noexcept
    {
        if (!out)
            return E_POINTER;
        if (!ptr_) {
            *out = nullptr;
            return E_POINTER;
        }
        return ptr_->QueryInterface(riid, out);
    }

private:
    void addRef() const noexcept
    {
        if (ptr_)
            ptr_->AddRef();
    }
    void release() noexcept
    {
        // ptr_ is cleared before Release, so code reached from the object's destruction finds this
        // pointer already empty.
        if (T* p = std::exchange(ptr_, nullptr))
            p->Release();
    }

    T* ptr_ = nullptr;
};

// Remembers which ComPtr had its address taken and acts only on conversion: to T** or void** it
// releases the held reference, to ComPtr<T>* it releases nothing. It keeps a bare address, so it
// must not outlive that ComPtr.
template <class T>
class ComPtrRef {
public:
    explicit ComPtrRef(ComPtr<T>* p) noexcept : p_(p) {}
    operator T**() const noexcept { return p_->ReleaseAndGetAddressOf(); }
    operator void**() const noexcept { return reinterpret_cast<void**>(p_->ReleaseAndGetAddressOf()); }
    // Left out when T is IUnknown, where operator T** already is this conversion.
    template <class U = T, class = std::enable_if_t<!std::is_same_v<U, IUnknown>>>
    operator IUnknown**() const noexcept
    {
        return reinterpret_cast<IUnknown**>(p_->ReleaseAndGetAddressOf());
    }
    operator ComPtr<T>*() const noexcept { return p_; }
    T* operator*() const noexcept { return p_->Get(); }
    T** ReleaseAndGetAddressOf() const noexcept { return p_->ReleaseAndGetAddressOf(); }

private:
    ComPtr<T>* p_;
};

// Compares raw addresses, not COM identity: two interfaces of one object can compare unequal.
template <class T, class U>
bool operator==(const ComPtr<T>& a, const ComPtr<U>& b) noexcept
{
    return a.Get() == b.Get();
}
template <class T>
bool operator==(const ComPtr<T>& a, std::nullptr_t) noexcept
{
    return a.Get() == nullptr;
}

} // namespace Microsoft::WRL

using Microsoft::WRL::ComPtr;

#ifdef __MINGW32__
// The SDK's IID_PPV_ARGS takes a ComPtr's address through this overload, as with the platform's ComPtr.
template <class T>
void** IID_PPV_ARGS_Helper(Microsoft::WRL::ComPtrRef<T> pp)
{
    return reinterpret_cast<void**>(pp.ReleaseAndGetAddressOf());
}
#endif

namespace wincompat {
template <class T>
void** ppvArgs(Microsoft::WRL::ComPtrRef<T> ref)
{
    return reinterpret_cast<void**>(ref.ReleaseAndGetAddressOf());
}
} // namespace wincompat

#endif // _WIN32 && !__MINGW32__
