// CBaseAttributes<Base>: the IMFAttributes operations of an object that is an attribute store
// (Base is IMFAttributes or an interface derived from it), kept in an attribute store of the
// platform's that the object owns. The object supplies IUnknown.
//
// Threads: any; the store has its own lock.
#pragma once

#include <wincompat/ComPtr.h>
#include <wincompat/MFObjects.h>

// Forwards each attribute call unchanged to one inner store, so keys, values and result codes are
// exactly those of the platform's implementation. Every method first tests the store pointer that
// the constructor filled and answers E_OUTOFMEMORY when it is null. Calls go straight to the inner
// store and never through another method of this class, so a derived class that overrides
// SetUINT32 to watch a value does not see the same key written with SetItem. The class stays
// abstract until a derived class implements IUnknown and whatever else Base declares.
template <class Base = IMFAttributes>
class CBaseAttributes : public Base {
public:
    // The store starts empty; without memory for it every operation is E_OUTOFMEMORY.
    explicit CBaseAttributes(UINT32 initialSize = 0) { MFCreateAttributes(&attributes_, initialSize); }

    HRESULT STDMETHODCALLTYPE GetItem(REFGUID guidKey, PROPVARIANT* pValue) override
    {
        // The null test comes before the arguments are looked at, so without a store the output is
        // left unwritten; callers must check the result before reading it. The methods below keep
        // the same rule.
        return attributes_ ? attributes_->GetItem(guidKey, pValue) : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE GetItemType(REFGUID guidKey, MF_ATTRIBUTE_TYPE* pType) override
    {
        return attributes_ ? attributes_->GetItemType(guidKey, pType) : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE CompareItem(REFGUID guidKey, REFPROPVARIANT Value, BOOL* pbResult) override
    {
        return attributes_ ? attributes_->CompareItem(guidKey, Value, pbResult) : E_OUTOFMEMORY;
    }
    // The inner store is the left side of the comparison and pTheirs the right, which matters for
    // match types that are not symmetric, such as "all of our items".
    HRESULT STDMETHODCALLTYPE Compare(IMFAttributes* pTheirs, MF_ATTRIBUTES_MATCH_TYPE MatchType, BOOL* pbResult) override
    {
        return attributes_ ? attributes_->Compare(pTheirs, MatchType, pbResult) : E_OUTOFMEMORY;
    }
    // The typed getters do not convert: a key stored as UINT64 fails here with MF_E_INVALIDTYPE,
    // and an absent key gives MF_E_ATTRIBUTENOTFOUND.
    HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID guidKey, UINT32* punValue) override
    {
        return attributes_ ? attributes_->GetUINT32(guidKey, punValue) : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID guidKey, UINT64* punValue) override
    {
        return attributes_ ? attributes_->GetUINT64(guidKey, punValue) : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE GetDouble(REFGUID guidKey, double* pfValue) override
    {
        return attributes_ ? attributes_->GetDouble(guidKey, pfValue) : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE GetGUID(REFGUID guidKey, GUID* pguidValue) override
    {
        return attributes_ ? attributes_->GetGUID(guidKey, pguidValue) : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE GetStringLength(REFGUID guidKey, UINT32* pcchLength) override
    {
        return attributes_ ? attributes_->GetStringLength(guidKey, pcchLength) : E_OUTOFMEMORY;
    }
    // cchBufSize counts characters including the terminator, while the reported length leaves it
    // out: "abc" reports 3 and needs a buffer of 4.
    HRESULT STDMETHODCALLTYPE GetString(REFGUID guidKey, LPWSTR pwszValue, UINT32 cchBufSize, UINT32* pcchLength) override
    {
        return attributes_ ? attributes_->GetString(guidKey, pwszValue, cchBufSize, pcchLength) : E_OUTOFMEMORY;
    }
    // The string is allocated for the caller, who frees it with CoTaskMemFree; the same holds for
    // GetAllocatedBlob.
    HRESULT STDMETHODCALLTYPE GetAllocatedString(REFGUID guidKey, LPWSTR* ppwszValue, UINT32* pcchLength) override
    {
        return attributes_ ? attributes_->GetAllocatedString(guidKey, ppwszValue, pcchLength) : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE GetBlobSize(REFGUID guidKey, UINT32* pcbBlobSize) override
    {
        return attributes_ ? attributes_->GetBlobSize(guidKey, pcbBlobSize) : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE GetBlob(REFGUID guidKey, UINT8* pBuf, UINT32 cbBufSize, UINT32* pcbBlobSize) override
    {
        return attributes_ ? attributes_->GetBlob(guidKey, pBuf, cbBufSize, pcbBlobSize) : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE GetAllocatedBlob(REFGUID guidKey, UINT8** ppBuf, UINT32* pcbSize) override
    {
        return attributes_ ? attributes_->GetAllocatedBlob(guidKey, ppBuf, pcbSize) : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID guidKey, REFIID riid, LPVOID* ppv) override
    {
        return attributes_ ? attributes_->GetUnknown(guidKey, riid, ppv) : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE SetItem(REFGUID guidKey, REFPROPVARIANT Value) override
    {
        return attributes_ ? attributes_->SetItem(guidKey, Value) : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE DeleteItem(REFGUID guidKey) override
    {
        return attributes_ ? attributes_->DeleteItem(guidKey) : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE DeleteAllItems() override
    {
        return attributes_ ? attributes_->DeleteAllItems() : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID guidKey, UINT32 unValue) override
    {
        return attributes_ ? attributes_->SetUINT32(guidKey, unValue) : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID guidKey, UINT64 unValue) override
    {
        return attributes_ ? attributes_->SetUINT64(guidKey, unValue) : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE SetDouble(REFGUID guidKey, double fValue) override
    {
        return attributes_ ? attributes_->SetDouble(guidKey, fValue) : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE SetGUID(REFGUID guidKey, REFGUID guidValue) override
    {
        return attributes_ ? attributes_->SetGUID(guidKey, guidValue) : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE SetString(REFGUID guidKey, LPCWSTR wszValue) override
    {
        return attributes_ ? attributes_->SetString(guidKey, wszValue) : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE SetBlob(REFGUID guidKey, const UINT8* pBuf, UINT32 cbBufSize) override
    {
        return attributes_ ? attributes_->SetBlob(guidKey, pBuf, cbBufSize) : E_OUTOFMEMORY;
    }
    // The store keeps a reference to pUnknown. Storing this object, or one that holds it, makes a
    // cycle that lasts until the item is deleted or replaced.
    HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID guidKey, IUnknown* pUnknown) override
    {
        return attributes_ ? attributes_->SetUnknown(guidKey, pUnknown) : E_OUTOFMEMORY;
    }
    // Locks the inner store against other threads, for a sequence of calls that must see one
    // state. Each success needs an UnlockStore on the same thread; after a failure there is
    // nothing to unlock.
    HRESULT STDMETHODCALLTYPE LockStore() override
    {
        return attributes_ ? attributes_->LockStore() : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE UnlockStore() override
    {
        return attributes_ ? attributes_->UnlockStore() : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE GetCount(UINT32* pcItems) override
    {
        return attributes_ ? attributes_->GetCount(pcItems) : E_OUTOFMEMORY;
    }
    // Indexes run from 0 to the count less 1, so 3 items have indexes 0 to 2. Hold LockStore from
    // GetCount to the end of the loop, since a change on another thread can shift them.
    HRESULT STDMETHODCALLTYPE GetItemByIndex(UINT32 unIndex, GUID* pguidKey, PROPVARIANT* pValue) override
    {
        return attributes_ ? attributes_->GetItemByIndex(unIndex, pguidKey, pValue) : E_OUTOFMEMORY;
    }
    // Copies out of the inner store into pDest, whose earlier items are removed.
    HRESULT STDMETHODCALLTYPE CopyAllItems(IMFAttributes* pDest) override
    {
        return attributes_ ? attributes_->CopyAllItems(pDest) : E_OUTOFMEMORY;
    }

protected:
    // Protected, so outside code cannot delete an object through this template; the derived
    // class's reference counting ends its life, and the store's reference is dropped then.
    ~CBaseAttributes() = default;

private:
    // Null is the only record of a failed creation, as the constructor keeps no HRESULT. No method
    // reassigns it, so it can be tested and used without a lock.
    ComPtr<IMFAttributes> attributes_; // set once in the constructor
};
