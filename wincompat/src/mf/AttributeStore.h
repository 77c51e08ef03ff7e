// The store behind every IMFAttributes of the stand-ins: a small flat list of keyed values in
// insertion order (GetItemByIndex follows it).
//
// Thread-safety: every method may be called from any thread. `mutex_` guards `items_`; it is
// recursive so that a thread holding LockStore can go on calling the store. No method calls out
// of the store (another object's methods, a Release that may run a destructor) while holding it:
// values another object gives or takes are copied under the lock and handled after it.
//
// Cost: setting a key that exists reuses its slot, and the list keeps its capacity when items go;
// a UINT32, UINT64, double or GUID set or get allocates nothing once the list has grown.
#pragma once

#include "wincompat/ComPtr.h"
#include "wincompat/MFObjects.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wincompat::mf {

class AttributeStore {
public:
    explicit AttributeStore(UINT32 initialSize = 0);
    AttributeStore(const AttributeStore&) = delete;
    AttributeStore& operator=(const AttributeStore&) = delete;
    ~AttributeStore();

    // One value of any kind the store holds.
    struct Value {
        MF_ATTRIBUTE_TYPE type = MF_ATTRIBUTE_UINT32;
        union {
            UINT32 u32;
            UINT64 u64;
            double f64;
            GUID guid;
        };
        std::u16string string;
        std::vector<UINT8> blob;
        ComPtr<IUnknown> unknown;

        Value() : u64(0) {}
        bool operator==(const Value& other) const;
        // E_POINTER for a null pointer, MF_E_INVALIDTYPE for a kind attributes cannot hold.
        static HRESULT check(const PROPVARIANT& pv);
        // pv has passed check().
        void assign(const PROPVARIANT& pv);
        // Fills a PROPVARIANT the caller clears.
        HRESULT toPropVariant(PROPVARIANT* pv) const;
    };

    HRESULT GetItem(REFGUID guidKey, PROPVARIANT* pValue) const;
    HRESULT GetItemType(REFGUID guidKey, MF_ATTRIBUTE_TYPE* pType) const;
    HRESULT CompareItem(REFGUID guidKey, REFPROPVARIANT value, BOOL* pbResult) const;
    HRESULT Compare(IMFAttributes* pTheirs, MF_ATTRIBUTES_MATCH_TYPE matchType, BOOL* pbResult) const;
    HRESULT GetUINT32(REFGUID guidKey, UINT32* punValue) const;
    HRESULT GetUINT64(REFGUID guidKey, UINT64* punValue) const;
    HRESULT GetDouble(REFGUID guidKey, double* pfValue) const;
    HRESULT GetGUID(REFGUID guidKey, GUID* pguidValue) const;
    HRESULT GetStringLength(REFGUID guidKey, UINT32* pcchLength) const;
    HRESULT GetString(REFGUID guidKey, LPWSTR pwszValue, UINT32 cchBufSize, UINT32* pcchLength) const;
    HRESULT GetAllocatedString(REFGUID guidKey, LPWSTR* ppwszValue, UINT32* pcchLength) const;
    HRESULT GetBlobSize(REFGUID guidKey, UINT32* pcbBlobSize) const;
    HRESULT GetBlob(REFGUID guidKey, UINT8* pBuf, UINT32 cbBufSize, UINT32* pcbBlobSize) const;
    HRESULT GetAllocatedBlob(REFGUID guidKey, UINT8** ppBuf, UINT32* pcbSize) const;
    HRESULT GetUnknown(REFGUID guidKey, REFIID riid, LPVOID* ppv) const;
    HRESULT SetItem(REFGUID guidKey, REFPROPVARIANT value);
    HRESULT DeleteItem(REFGUID guidKey);
    HRESULT DeleteAllItems();
    HRESULT SetUINT32(REFGUID guidKey, UINT32 unValue);
    HRESULT SetUINT64(REFGUID guidKey, UINT64 unValue);
    HRESULT SetDouble(REFGUID guidKey, double fValue);
    HRESULT SetGUID(REFGUID guidKey, REFGUID guidValue);
    HRESULT SetString(REFGUID guidKey, LPCWSTR wszValue);
    HRESULT SetBlob(REFGUID guidKey, const UINT8* pBuf, UINT32 cbBufSize);
    HRESULT SetUnknown(REFGUID guidKey, IUnknown* pUnknown);
    // Blocks every other thread's use of the store until the matching UnlockStore; nests.
    HRESULT LockStore();
    // E_UNEXPECTED when the calling thread holds no LockStore.
    HRESULT UnlockStore();
    HRESULT GetCount(UINT32* pcItems) const;
    HRESULT GetItemByIndex(UINT32 unIndex, GUID* pguidKey, PROPVARIANT* pValue) const;
    // Replaces everything pDest holds with a copy of this store's items.
    HRESULT CopyAllItems(IMFAttributes* pDest) const;

    // All items, copied under the lock (Compare, CopyAllItems and the media type's IsEqual).
    struct Item {
        GUID key;
        Value value;
    };
    std::vector<Item> snapshot() const;

private:
    const Item* find(REFGUID key) const;
    // The value of key when it is of that type; the caller holds mutex_.
    HRESULT lookup(REFGUID key, MF_ATTRIBUTE_TYPE type, const Value** value) const;
    // The item of key, or a new one at the end; its old value stays for the caller to overwrite.
    Item& itemFor(REFGUID key);
    template <class T, class Read>
    HRESULT getScalar(REFGUID key, MF_ATTRIBUTE_TYPE type, T* out, Read read) const;
    template <class Write>
    HRESULT setValue(REFGUID key, Write write);

    mutable std::recursive_mutex mutex_;
    std::vector<Item> items_;  // in insertion order
    std::atomic<std::thread::id> storeOwner_{};
    int storeDepth_ = 0;  // LockStore nesting of storeOwner_, touched only by it
};

// All items of any attribute store, read through its interface (kinds a store cannot hold are
// left out).
HRESULT itemsOf(IMFAttributes* attributes, std::vector<AttributeStore::Item>* items);

// Whether pv holds the same kind and value as v.
bool equalValues(const AttributeStore::Value& v, const PROPVARIANT& pv);

} // namespace wincompat::mf
