#pragma once

#include <multimedia/CUnknown.h>
#include <multimedia/CriticalSection.h>
#include <wincompat/ComPtr.h>
#include <wincompat/MFDescriptors.h>

#include <functional>
#include <vector>

// What the playout streams' type handlers share: a fixed list of offered types built once at
// construction, and the current type, which is told to the owning stream whenever it is set.
// A derived handler names its subtypes, makes each type and says which types it accepts.
//
// Counting: the handler is aggregated by its stream, which makes it with MakeAggregated and keeps
// its non-delegating face; QueryInterface, AddRef and Release go to the stream (the handler lives
// as long as the stream that holds it); a query for IMFMediaTypeHandler is answered with the handler.
//
// Threads: any. `lock_` guards the current type and is a leaf: nothing is called while it is
// held, so the stream is told of a new type after it is left. The list of types never changes
// after construction and is read without the lock.
class FDMediaTypeHandler : public CUnknown, public IMFMediaTypeHandler {
public:
    // Called with every type set current, changed or not.
    using Resolved = std::function<void(IMFMediaType*)>;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return GetOwner()->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return GetOwner()->Release(); }
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT STDMETHODCALLTYPE GetMediaTypeCount(DWORD* count) override;
    HRESULT STDMETHODCALLTYPE GetMediaTypeByIndex(DWORD index, IMFMediaType** type) override;
    HRESULT STDMETHODCALLTYPE SetCurrentMediaType(IMFMediaType* type) override;
    HRESULT STDMETHODCALLTYPE GetCurrentMediaType(IMFMediaType** type) override;
    HRESULT STDMETHODCALLTYPE GetMajorType(GUID* majorType) override;

    virtual HRESULT CreateMediaType(const GUID& subtype, IMFMediaType** type) = 0;
    // Makes a type of every offered subtype, in order; a subtype whose type cannot be made is
    // left out. S_OK in every case.
    virtual HRESULT BuildMediaTypes();

    // The subtype of the current type: MF_E_NOT_INITIALIZED while none is set.
    HRESULT currentSubtype(GUID* subtype);

protected:
    // owner: the stream (not counted: it owns the handler). Throws ComException(E_POINTER,
    // "Null pointer") for a null owner.
    FDMediaTypeHandler(const wchar_t* name, IUnknown* owner, Resolved resolved, const GUID& majorType,
                       std::vector<GUID> subtypes);
    // Builds the types and makes entry `preferred` current, or the first when there are fewer;
    // with none built no type is current. Throws ComException(hr, "Error") when that fails.
    void initialize(std::size_t preferred);

    const std::vector<GUID>& subtypes() const { return subtypes_; }
    bool offers(const GUID& subtype) const;
    // A new type of this handler's major type and `subtype`, uncompressed: every sample
    // independent, of fixed size. The first failing call's result.
    HRESULT makeUncompressedType(const GUID& subtype, ComPtr<IMFMediaType>& made) const;
    // The checks both handlers open with, in this order: the major type, an offered subtype (given
    // back in `subtype`), every sample independent, not compressed, of fixed size. A failed read
    // gives its result, a mismatch MF_E_INVALIDTYPE.
    HRESULT checkUncompressedType(IMFMediaType* type, GUID* subtype) const;

private:
    const GUID majorType_;
    const std::vector<GUID> subtypes_;
    Resolved resolved_;
    std::vector<ComPtr<IMFMediaType>> types_;
    CriticalSection lock_;
    ComPtr<IMFMediaType> current_; // guarded by lock_
};

// Reads a UINT32 attribute and compares it: the read's failure, MF_E_INVALIDTYPE for another
// value, else S_OK.
HRESULT requireUINT32(IMFAttributes* type, REFGUID key, UINT32 wanted);
// The same for a GUID attribute.
HRESULT requireGUID(IMFAttributes* type, REFGUID key, REFGUID wanted);
