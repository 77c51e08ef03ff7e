/*
 * Holds the offered types and the current one for a stream's handler, leaving the making and the
 * judging of a type to the derived class. Its constructor only stores what it is given; the
 * derived constructor must then call initialize(), which builds the list and sets the first
 * current type by the same path a client uses. Each set is checked, stored under the lock and then
 * passed to the stream's callback.
 */
#include "FDMediaTypeHandler.h"

#include <multimedia/ComException.h>

FDMediaTypeHandler::FDMediaTypeHandler(const wchar_t* name, IUnknown* owner, Resolved resolved, const GUID& majorType,
                                       std::vector<GUID> subtypes)
    : CUnknown(name, owner), majorType_(majorType), subtypes_(std::move(subtypes)), resolved_(std::move(resolved))
{
    if (!owner)
        throw ComException(E_POINTER, "Null pointer");
}

void FDMediaTypeHandler::initialize(std::size_t preferred)
{
    BuildMediaTypes();
    // GetCurrentMediaType then answers MF_E_NOT_INITIALIZED until a client sets a type.
    if (types_.empty())
        return;
    // The index counts the types built, not the subtypes named: if the first of two could not be
    // made, entry 0 is the second. The callback runs from here, so the stream hears of the type
    // before the handler's construction ends.
    const HRESULT hr = SetCurrentMediaType(types_[preferred < types_.size() ? preferred : 0].Get());
    if (FAILED(hr))
        throw ComException(hr, "Error");
}

HRESULT FDMediaTypeHandler::QueryInterface(REFIID riid, void** ppv)
{
    // This interface is answered before the owner is asked, so the query reaches this handler
    // whatever the stream itself supports.
    if (riid == IID_IMFMediaTypeHandler)
        return GetInterface(static_cast<IMFMediaTypeHandler*>(this), ppv);
    return GetOwner()->QueryInterface(riid, ppv);
}

HRESULT FDMediaTypeHandler::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IMFMediaTypeHandler)
        return GetInterface(static_cast<IMFMediaTypeHandler*>(this), ppv);
    // This face must end in CUnknown and not in the owner, since it is how the stream holds the
    // handler itself.
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT FDMediaTypeHandler::BuildMediaTypes()
{
    for (const GUID& subtype : subtypes_) {
        ComPtr<IMFMediaType> type;
        // A success that leaves the pointer null is skipped too, so no entry of types_ is null and
        // the index lookup needs no check.
        if (SUCCEEDED(CreateMediaType(subtype, &type)) && type)
            types_.push_back(std::move(type));
    }
    return S_OK;
}

bool FDMediaTypeHandler::offers(const GUID& subtype) const
{
    for (const GUID& s : subtypes_)
        if (s == subtype)
            return true;
    return false;
}

HRESULT FDMediaTypeHandler::GetMediaTypeCount(DWORD* count)
{
    if (!count)
        return E_INVALIDARG;
    *count = static_cast<DWORD>(types_.size());
    return S_OK;
}

HRESULT FDMediaTypeHandler::GetMediaTypeByIndex(DWORD index, IMFMediaType** type)
{
    if (!type)
        return E_INVALIDARG;
    // Clients list the types by raising the index until this result, so it marks the end of the
    // list.
    if (index >= types_.size())
        return MF_E_NO_MORE_TYPES;
    return types_[index].CopyTo(type);
}

HRESULT FDMediaTypeHandler::SetCurrentMediaType(IMFMediaType* type)
{
    {
        // The check and the store share one hold of the lock, so another thread's set cannot fall
        // between them. A refused type leaves the current one in place, and the callback is not
        // called.
        AutoLock lock(lock_);
        const HRESULT hr = IsMediaTypeSupported(type, nullptr);
        if (FAILED(hr))
            return hr;
        if (current_.Get() != type)
            current_ = type;
    }
    // Outside the lock, the callback may ask this handler for its current type.
    if (resolved_)
        resolved_(type);
    return S_OK;
}

HRESULT FDMediaTypeHandler::GetCurrentMediaType(IMFMediaType** type)
{
    if (!type)
        return E_INVALIDARG;
    AutoLock lock(lock_);
    if (!current_)
        return MF_E_NOT_INITIALIZED;
    return current_.CopyTo(type);
}

HRESULT FDMediaTypeHandler::GetMajorType(GUID* majorType)
{
    if (!majorType)
        return E_INVALIDARG;
    *majorType = majorType_;
    return S_OK;
}

HRESULT FDMediaTypeHandler::currentSubtype(GUID* subtype)
{
    // The reference taken here keeps the type alive while its subtype is read, even if another
    // thread sets a new one meanwhile.
    ComPtr<IMFMediaType> type;
    HRESULT hr = GetCurrentMediaType(&type);
    if (FAILED(hr))
        return hr;
    return type->GetGUID(MF_MT_SUBTYPE, subtype);
}

HRESULT FDMediaTypeHandler::makeUncompressedType(const GUID& subtype, ComPtr<IMFMediaType>& made) const
{
    HRESULT hr = MFCreateMediaType(&made);
    if (SUCCEEDED(hr))
        hr = made->SetGUID(MF_MT_MAJOR_TYPE, majorType_);
    if (SUCCEEDED(hr))
        hr = made->SetGUID(MF_MT_SUBTYPE, subtype);
    // The three values set from here on are the ones checkUncompressedType demands; a change to
    // one side must be made on the other, or the handler refuses its own types.
    if (SUCCEEDED(hr))
        hr = made->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
    if (SUCCEEDED(hr))
        hr = made->SetUINT32(MF_MT_COMPRESSED, 0);
    if (SUCCEEDED(hr))
        hr = made->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, 1);
    return hr;
}

HRESULT FDMediaTypeHandler::checkUncompressedType(IMFMediaType* type, GUID* subtype) const
{
    HRESULT hr = requireGUID(type, MF_MT_MAJOR_TYPE, majorType_);
    if (FAILED(hr))
        return hr;
    // The subtype is written before it is judged, so a caller may find a refused one in it and
    // should use it only on success.
    hr = type->GetGUID(MF_MT_SUBTYPE, subtype);
    if (FAILED(hr))
        return hr;
    if (!offers(*subtype))
        return MF_E_INVALIDTYPE;
    hr = requireUINT32(type, MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
    if (SUCCEEDED(hr))
        hr = requireUINT32(type, MF_MT_COMPRESSED, 0);
    if (SUCCEEDED(hr))
        hr = requireUINT32(type, MF_MT_FIXED_SIZE_SAMPLES, 1);
    return hr;
}

// An absent attribute is therefore a refusal as well: a type must state each required value, even
// one that equals a default.
HRESULT requireUINT32(IMFAttributes* type, REFGUID key, UINT32 wanted)
{
    UINT32 value = 0;
    const HRESULT hr = type->GetUINT32(key, &value);
    if (FAILED(hr))
        return hr;
    return value == wanted ? S_OK : MF_E_INVALIDTYPE;
}

HRESULT requireGUID(IMFAttributes* type, REFGUID key, REFGUID wanted)
{
    GUID value{};
    const HRESULT hr = type->GetGUID(key, &value);
    if (FAILED(hr))
        return hr;
    return value == wanted ? S_OK : MF_E_INVALIDTYPE;
}
