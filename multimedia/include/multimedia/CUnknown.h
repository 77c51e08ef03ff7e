// CUnknown: the framework's COM base, with a non-delegating IUnknown and delegation to an outer
// unknown for aggregation.
//
// Counting: a new object starts with a count of 0 (kReferencesAtCreation); wincompat::Make takes
// the first reference, so an object on its own is made with Make<T>(args...) like every other
// counted object. An aggregatable object (one that takes an outer unknown) is made with
// MakeAggregated<T>(outer, args...) (AggregatedPtr.h), which keeps its non-delegating face. NonDelegatingRelease deletes the object through its virtual destructor when
// the count reaches 0. The count is atomic, so references may be taken and dropped on any thread.
//
// Without an outer unknown, GetOwner() is the object's own non-delegating IUnknown, so the
// interfaces of a derived class count on this object. With one, GetOwner() is the outer unknown:
// QueryInterface, AddRef and Release of every interface face go there, and only the
// non-delegating face (answered for IID_IUnknown) counts on this object; the outer keeps that face.
//
// A derived class lists its interfaces as bases, puts DECLARE_IUNKNOWN in its body and answers
// its own identifiers in NonDelegatingQueryInterface, passing the rest to its base:
//
//     class Reader : public CUnknown, public IFoo, public IBar {
//     public:
//         DECLARE_IUNKNOWN
//         HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override
//         {
//             if (riid == __uuidof(IFoo))
//                 return GetInterface(static_cast<IFoo*>(this), ppv);
//             return CUnknown::NonDelegatingQueryInterface(riid, ppv);
//         }
//     };
#pragma once

#include <wincompat/Make.h>
#include <wincompat/Unknown.h>

#include <atomic>

// The non-delegating face of a COM object: the same three operations as IUnknown, in its order,
// that always act on the object itself whatever its owner.
struct INonDelegatingUnknown {
    virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;

protected:
    ~INonDelegatingUnknown() = default;
};

class CUnknown : public INonDelegatingUnknown {
public:
    static constexpr ULONG kReferencesAtCreation = 0;

    // name: a static text naming the object for diagnostics (not copied). outer: the controlling
    // unknown when this object is aggregated, else nullptr; it is not counted (it owns us).
    CUnknown(const wchar_t* name, IUnknown* outer);
    CUnknown(const CUnknown&) = delete;
    CUnknown& operator=(const CUnknown&) = delete;
    virtual ~CUnknown();

    // Answers IID_IUnknown with the non-delegating face; anything else is E_NOINTERFACE.
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

    // Where the interface faces delegate: the outer unknown, or this object's own non-delegating face.
    IUnknown* GetOwner() const { return owner_; }
    // The non-delegating face as a real IUnknown (what an aggregating outer keeps).
    IUnknown* nonDelegatingUnknown() { return &inner_; }
    const wchar_t* name() const { return name_; }

protected:
    // The current count (for tests and diagnostics; it may change at once on other threads).
    ULONG referenceCount() const { return count_.load(std::memory_order_relaxed); }

private:
    // Routes IUnknown calls on the non-delegating face to the object's NonDelegating* operations.
    struct InnerUnknown final : IUnknown {
        explicit InnerUnknown(CUnknown* o) : object(o) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;
        CUnknown* object;
    };

    std::atomic<ULONG> count_{0};
    const wchar_t* name_;
    InnerUnknown inner_;
    IUnknown* owner_;
};

// Stores p in *ppv with a reference added through p (so an aggregated object's interface faces
// count on the outer unknown). E_POINTER when ppv is null, E_NOINTERFACE (and *ppv null) when p is.
HRESULT GetInterface(IUnknown* p, void** ppv);

// The IUnknown operations of a class derived from CUnknown and one or more interfaces: each
// forwards to the owner, so all faces share the one count (ours, or the outer unknown's).
#define DECLARE_IUNKNOWN                                                         \
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override   \
    {                                                                            \
        return GetOwner()->QueryInterface(riid, ppv);                            \
    }                                                                            \
    ULONG STDMETHODCALLTYPE AddRef() override                                    \
    {                                                                            \
        return GetOwner()->AddRef();                                             \
    }                                                                            \
    ULONG STDMETHODCALLTYPE Release() override                                   \
    {                                                                            \
        return GetOwner()->Release();                                            \
    }
