/*
 * Keeps typed values under GUID keys in a vector that is searched linearly, and moves them in and
 * out of PROPVARIANTs. Typed getters go through lookup, most by way of getScalar, while setters go
 * through setValue, which finds or appends the slot and lets a small lambda fill it. Value's type
 * field decides which of its members counts; the others may hold leftovers. Work that spans two
 * stores runs on snapshots, and objects dropped from a slot are carried out of the locked region
 * in locals declared before the lock guard, because locals are destroyed in reverse order.
 */
#include "AttributeStore.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace wincompat::mf {

namespace {

constexpr HRESULT kInsufficientBuffer = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);

// Room for at least one element is allocated even when count is 0, so a null result means only
// that memory ran out, and an empty blob still yields a pointer. The block belongs to the caller,
// who frees it with CoTaskMemFree. The copy is bytewise, so T must be trivially copyable.
template <class T>
T* allocateCopy(const T* data, std::size_t count)
{
    auto* out = static_cast<T*>(CoTaskMemAlloc(std::max<std::size_t>(count, 1) * sizeof(T)));
    if (out && count)
        std::memcpy(out, data, count * sizeof(T));
    return out;
}

std::u16string_view stringOf(const PROPVARIANT& pv)
{
    return pv.pwszVal ? std::u16string_view(pv.pwszVal) : std::u16string_view();
}

} // namespace

bool AttributeStore::Value::operator==(const Value& other) const
{
    // Types are compared first because the numbers and the GUID share a union, where only the
    // member named by type may be read.
    if (type != other.type)
        return false;
    switch (type) {
    case MF_ATTRIBUTE_UINT32:
        return u32 == other.u32;
    case MF_ATTRIBUTE_UINT64:
        return u64 == other.u64;
    case MF_ATTRIBUTE_DOUBLE:
        // Floating-point equality: a NaN differs even from itself, so a store holding one does not
        // match its own copy.
        return f64 == other.f64;
    case MF_ATTRIBUTE_GUID:
        return guid == other.guid;
    case MF_ATTRIBUTE_STRING:
        return string == other.string;
    case MF_ATTRIBUTE_BLOB:
        return blob == other.blob;
    case MF_ATTRIBUTE_IUNKNOWN:
        return unknown == other.unknown;
    }
    return false;
}

// Looks only at the kind and at the pointers assign() would follow. Running it before a slot is
// touched lets SetItem refuse a value and leave the store as it was.
HRESULT AttributeStore::Value::check(const PROPVARIANT& pv)
{
    switch (pv.vt) {
    case VT_UI4:
    case VT_UI8:
    case VT_R8:
    // A null punkVal passes too: an attribute may hold a null object.
    case VT_UNKNOWN:
        return S_OK;
    case VT_CLSID:
        return pv.puuid ? S_OK : E_POINTER;
    case VT_LPWSTR:
        return pv.pwszVal ? S_OK : E_POINTER;
    // An empty blob may come with a null pointer; only a null with a nonzero count is refused.
    case VT_VECTOR | VT_UI1:
        return pv.caub.pElems || !pv.caub.cElems ? S_OK : E_POINTER;
    default:
        return MF_E_INVALIDTYPE;
    }
}

// Writes the member for the new kind and leaves the rest alone. An old string or blob may stay
// behind unread, and its capacity serves the next value of that kind.
void AttributeStore::Value::assign(const PROPVARIANT& pv)
{
    switch (pv.vt) {
    case VT_UI4:
        u32 = pv.ulVal;
        break;
    case VT_UI8:
        u64 = pv.uhVal.QuadPart;
        break;
    case VT_R8:
        f64 = pv.dblVal;
        break;
    case VT_CLSID:
        guid = *pv.puuid;
        break;
    case VT_LPWSTR:
        string.assign(stringOf(pv));
        break;
    case VT_VECTOR | VT_UI1:
        blob.assign(pv.caub.pElems, pv.caub.pElems + pv.caub.cElems);
        break;
    case VT_UNKNOWN:
        unknown = pv.punkVal;
        break;
    }
    // The attribute types have the numeric values of the matching VARTYPEs (MF_ATTRIBUTE_UINT32 is
    // VT_UI4), so a cast converts either way.
    type = static_cast<MF_ATTRIBUTE_TYPE>(pv.vt);
}

// Strings, GUIDs and blobs go out as fresh CoTaskMemAlloc copies and an object with a reference of
// its own, so the result stays valid after the slot changes.
HRESULT AttributeStore::Value::toPropVariant(PROPVARIANT* pv) const
{
    PropVariantInit(pv);
    switch (type) {
    case MF_ATTRIBUTE_UINT32:
        pv->ulVal = u32;
        break;
    case MF_ATTRIBUTE_UINT64:
        pv->uhVal.QuadPart = u64;
        break;
    case MF_ATTRIBUTE_DOUBLE:
        pv->dblVal = f64;
        break;
    case MF_ATTRIBUTE_GUID:
        if (!(pv->puuid = allocateCopy(&guid, 1)))
            return E_OUTOFMEMORY;
        break;
    case MF_ATTRIBUTE_STRING:
        if (!(pv->pwszVal = allocateCopy(string.c_str(), string.size() + 1)))
            return E_OUTOFMEMORY;
        break;
    case MF_ATTRIBUTE_BLOB:
        if (!(pv->caub.pElems = allocateCopy(blob.data(), blob.size())))
            return E_OUTOFMEMORY;
        pv->caub.cElems = static_cast<ULONG>(blob.size());
        break;
    case MF_ATTRIBUTE_IUNKNOWN:
        pv->punkVal = unknown.Get();
        if (pv->punkVal)
            pv->punkVal->AddRef();
        break;
    }
    // Set last: if an allocation fails, pv is still the empty variant from PropVariantInit and
    // clearing it frees nothing.
    pv->vt = static_cast<VARTYPE>(type);
    return S_OK;
}

// Works on the variant in place, so nothing is allocated. pv need not have passed check(): a null
// string or GUID pointer gives false, even against an empty string.
bool equalValues(const AttributeStore::Value& v, const PROPVARIANT& pv)
{
    if (pv.vt != static_cast<VARTYPE>(v.type))
        return false;
    switch (v.type) {
    case MF_ATTRIBUTE_UINT32:
        return v.u32 == pv.ulVal;
    case MF_ATTRIBUTE_UINT64:
        return v.u64 == pv.uhVal.QuadPart;
    case MF_ATTRIBUTE_DOUBLE:
        return v.f64 == pv.dblVal;
    case MF_ATTRIBUTE_GUID:
        return pv.puuid && v.guid == *pv.puuid;
    case MF_ATTRIBUTE_STRING:
        return pv.pwszVal && v.string == stringOf(pv);
    case MF_ATTRIBUTE_BLOB:
        // Sizes are compared first, which bounds the memcmp. Two empty blobs are equal whatever
        // pElems is.
        return v.blob.size() == pv.caub.cElems &&
               (v.blob.empty() || (pv.caub.pElems && std::memcmp(v.blob.data(), pv.caub.pElems, v.blob.size()) == 0));
    case MF_ATTRIBUTE_IUNKNOWN:
        // Compares addresses without asking either object, so two different interface pointers of
        // one object count as different.
        return v.unknown.Get() == pv.punkVal;
    }
    return false;
}

AttributeStore::AttributeStore(UINT32 initialSize)
{
    // Room for eight items at least, so small stores do not reallocate as they fill.
    items_.reserve(std::max<UINT32>(initialSize, 8));
}

AttributeStore::~AttributeStore() = default;

// The caller holds mutex_. The pointer is good only until items_ next grows or loses an item.
const AttributeStore::Item* AttributeStore::find(REFGUID key) const
{
    for (const Item& item : items_)
        if (item.key == key)
            return &item;
    return nullptr;
}

// The caller holds mutex_, and must be done with the reference before another item is added or
// removed. Since a key is appended only when the search misses, keys stay unique.
AttributeStore::Item& AttributeStore::itemFor(REFGUID key)
{
    for (Item& item : items_)
        if (item.key == key)
            return item;
    items_.push_back(Item{key, Value()});
    return items_.back();
}

// read runs under the lock and its result is stored in *out before the lock goes, so the caller
// gets a consistent value. On a missing key or another type *out is left untouched.
template <class T, class Read>
HRESULT AttributeStore::getScalar(REFGUID key, MF_ATTRIBUTE_TYPE type, T* out, Read read) const
{
    if (!out)
        return E_POINTER;
    std::lock_guard lock(mutex_);
    const Value* value = nullptr;
    if (HRESULT hr = lookup(key, type, &value); FAILED(hr))
        return hr;
    *out = read(*value);
    return S_OK;
}

// Tells a missing key from one of another kind. Nothing is converted: asking for a stored UINT32
// as UINT64 gives MF_E_INVALIDTYPE.
HRESULT AttributeStore::lookup(REFGUID key, MF_ATTRIBUTE_TYPE type, const Value** value) const
{
    const Item* item = find(key);
    if (!item)
        return MF_E_ATTRIBUTENOTFOUND;
    if (item->value.type != type)
        return MF_E_INVALIDTYPE;
    *value = &item->value;
    return S_OK;
}

// The one path by which values are written. Arguments must be checked beforehand, because a new
// key already has its slot when write runs.
template <class Write>
HRESULT AttributeStore::setValue(REFGUID key, Write write)
{
    ComPtr<IUnknown> replaced;  // released after the lock: its Release may run any code
    std::lock_guard lock(mutex_);
    Value& value = itemFor(key).value;
    // Leaves the slot's object pointer null, so a key that turns from an object into a number does
    // not keep the old object alive.
    replaced.Swap(value.unknown);
    write(value);
    return S_OK;
}

// With a null pValue this only tests whether the key exists.
HRESULT AttributeStore::GetItem(REFGUID guidKey, PROPVARIANT* pValue) const
{
    std::lock_guard lock(mutex_);
    const Item* item = find(guidKey);
    if (!item)
        return MF_E_ATTRIBUTENOTFOUND;
    return pValue ? item->value.toPropVariant(pValue) : S_OK;
}

HRESULT AttributeStore::GetItemType(REFGUID guidKey, MF_ATTRIBUTE_TYPE* pType) const
{
    if (!pType)
        return E_POINTER;
    std::lock_guard lock(mutex_);
    const Item* item = find(guidKey);
    if (!item)
        return MF_E_ATTRIBUTENOTFOUND;
    *pType = item->value.type;
    return S_OK;
}

HRESULT AttributeStore::CompareItem(REFGUID guidKey, REFPROPVARIANT value, BOOL* pbResult) const
{
    if (!pbResult)
        return E_POINTER;
    std::lock_guard lock(mutex_);
    // A missing key is an answer here, not an error: the result is FALSE with S_OK.
    const Item* item = find(guidKey);
    *pbResult = item && equalValues(item->value, value);
    return S_OK;
}

// The copies hold their own references to stored objects, so they stay usable if the store drops
// its items afterwards.
std::vector<AttributeStore::Item> AttributeStore::snapshot() const
{
    std::lock_guard lock(mutex_);
    return items_;
}

// Walks the other store by index, taking its lock, if any, anew for each call, so this is no
// atomic picture: items added after GetCount are not read. Results are appended to *items, and a
// failure leaves those read so far in it.
HRESULT itemsOf(IMFAttributes* attributes, std::vector<AttributeStore::Item>* items)
{
    UINT32 count = 0;
    HRESULT hr = attributes->GetCount(&count);
    if (FAILED(hr))
        return hr;
    items->reserve(count);
    for (UINT32 i = 0; i < count; ++i) {
        AttributeStore::Item item{GUID_NULL, {}};
        PROPVARIANT pv;
        PropVariantInit(&pv);
        hr = attributes->GetItemByIndex(i, &item.key, &pv);
        if (hr == E_INVALIDARG)
            break;  // the other store shrank meanwhile
        if (FAILED(hr))
            return hr;
        // A kind that attributes cannot hold is skipped, but the variant is still cleared below,
        // since it may own memory.
        if (SUCCEEDED(AttributeStore::Value::check(pv))) {
            item.value.assign(pv);
            items->push_back(std::move(item));
        }
        PropVariantClear(&pv);
    }
    return S_OK;
}

HRESULT AttributeStore::Compare(IMFAttributes* pTheirs, MF_ATTRIBUTES_MATCH_TYPE matchType, BOOL* pbResult) const
{
    if (!pTheirs || !pbResult)
        return E_POINTER;
    *pbResult = FALSE;
    // The snapshot gives up this store's lock before the other store is called. Two threads
    // comparing the same two stores in opposite directions therefore do not wait on each other,
    // unless a caller holds LockStore.
    const std::vector<Item> ours = snapshot();
    std::vector<Item> theirs;
    HRESULT hr = itemsOf(pTheirs, &theirs);
    if (FAILED(hr))
        return hr;

    auto contains = [](const std::vector<Item>& big, const Item& item) {
        return std::any_of(big.begin(), big.end(),
                           [&](const Item& other) { return other.key == item.key && other.value == item.value; });
    };
    // True for an empty small list, so an empty store matches as a subset of anything.
    auto allIn = [&](const std::vector<Item>& small, const std::vector<Item>& big) {
        return std::all_of(small.begin(), small.end(), [&](const Item& item) { return contains(big, item); });
    };

    bool result = false;
    switch (matchType) {
    case MF_ATTRIBUTES_MATCH_OUR_ITEMS:
        result = allIn(ours, theirs);
        break;
    case MF_ATTRIBUTES_MATCH_THEIR_ITEMS:
        result = allIn(theirs, ours);
        break;
    case MF_ATTRIBUTES_MATCH_ALL_ITEMS:
        // With unique keys on both sides, equal sizes and one inclusion are enough; the reverse
        // inclusion follows.
        result = ours.size() == theirs.size() && allIn(ours, theirs);
        break;
    case MF_ATTRIBUTES_MATCH_INTERSECTION:
        // Only keys present on both sides count. {A=1, B=2} matches {B=2, C=3}, but not {B=5,
        // C=3}; with no common key the result is true.
        result = std::all_of(ours.begin(), ours.end(), [&](const Item& item) {
            return std::none_of(theirs.begin(), theirs.end(), [&](const Item& other) {
                return other.key == item.key && !(other.value == item.value);
            });
        });
        break;
    case MF_ATTRIBUTES_MATCH_SMALLER:
        // On equal sizes our items are looked up in theirs.
        result = ours.size() <= theirs.size() ? allIn(ours, theirs) : allIn(theirs, ours);
        break;
    default:
        return E_INVALIDARG;
    }
    *pbResult = result;
    return S_OK;
}

HRESULT AttributeStore::GetUINT32(REFGUID guidKey, UINT32* punValue) const
{
    return getScalar(guidKey, MF_ATTRIBUTE_UINT32, punValue, [](const Value& v) { return v.u32; });
}

HRESULT AttributeStore::GetUINT64(REFGUID guidKey, UINT64* punValue) const
{
    return getScalar(guidKey, MF_ATTRIBUTE_UINT64, punValue, [](const Value& v) { return v.u64; });
}

HRESULT AttributeStore::GetDouble(REFGUID guidKey, double* pfValue) const
{
    return getScalar(guidKey, MF_ATTRIBUTE_DOUBLE, pfValue, [](const Value& v) { return v.f64; });
}

HRESULT AttributeStore::GetGUID(REFGUID guidKey, GUID* pguidValue) const
{
    return getScalar(guidKey, MF_ATTRIBUTE_GUID, pguidValue, [](const Value& v) { return v.guid; });
}

// The length leaves out the terminator, so a buffer for GetString needs one unit more.
HRESULT AttributeStore::GetStringLength(REFGUID guidKey, UINT32* pcchLength) const
{
    return getScalar(guidKey, MF_ATTRIBUTE_STRING, pcchLength,
                     [](const Value& v) { return static_cast<UINT32>(v.string.size()); });
}

HRESULT AttributeStore::GetString(REFGUID guidKey, LPWSTR pwszValue, UINT32 cchBufSize, UINT32* pcchLength) const
{
    if (!pwszValue)
        return E_POINTER;
    std::lock_guard lock(mutex_);
    const Value* value = nullptr;
    if (HRESULT hr = lookup(guidKey, MF_ATTRIBUTE_STRING, &value); FAILED(hr))
        return hr;
    const std::u16string& s = value->string;
    // "abc" needs cchBufSize 4; with 3 the call fails and writes neither the buffer nor the
    // length.
    if (cchBufSize < s.size() + 1)
        return kInsufficientBuffer;
    std::memcpy(pwszValue, s.c_str(), (s.size() + 1) * sizeof(WCHAR));
    if (pcchLength)
        *pcchLength = static_cast<UINT32>(s.size());
    return S_OK;
}

// Length and text are taken under one lock, so they agree, which separate GetStringLength and
// GetString calls cannot promise if another thread writes in between. The caller frees the copy
// with CoTaskMemFree.
HRESULT AttributeStore::GetAllocatedString(REFGUID guidKey, LPWSTR* ppwszValue, UINT32* pcchLength) const
{
    if (!ppwszValue || !pcchLength)
        return E_POINTER;
    std::lock_guard lock(mutex_);
    const Value* value = nullptr;
    if (HRESULT hr = lookup(guidKey, MF_ATTRIBUTE_STRING, &value); FAILED(hr))
        return hr;
    const std::u16string& s = value->string;
    WCHAR* copy = allocateCopy(s.c_str(), s.size() + 1);
    if (!copy)
        return E_OUTOFMEMORY;
    *ppwszValue = copy;
    *pcchLength = static_cast<UINT32>(s.size());
    return S_OK;
}

HRESULT AttributeStore::GetBlobSize(REFGUID guidKey, UINT32* pcbBlobSize) const
{
    return getScalar(guidKey, MF_ATTRIBUTE_BLOB, pcbBlobSize,
                     [](const Value& v) { return static_cast<UINT32>(v.blob.size()); });
}

HRESULT AttributeStore::GetBlob(REFGUID guidKey, UINT8* pBuf, UINT32 cbBufSize, UINT32* pcbBlobSize) const
{
    // A null buffer of size 0 is accepted: it succeeds for an empty blob and gives the
    // insufficient-buffer error for any other.
    if (!pBuf && cbBufSize)
        return E_POINTER;
    std::lock_guard lock(mutex_);
    const Value* value = nullptr;
    if (HRESULT hr = lookup(guidKey, MF_ATTRIBUTE_BLOB, &value); FAILED(hr))
        return hr;
    const std::vector<UINT8>& b = value->blob;
    if (cbBufSize < b.size())
        return kInsufficientBuffer;
    if (!b.empty())
        std::memcpy(pBuf, b.data(), b.size());
    if (pcbBlobSize)
        *pcbBlobSize = static_cast<UINT32>(b.size());
    return S_OK;
}

HRESULT AttributeStore::GetAllocatedBlob(REFGUID guidKey, UINT8** ppBuf, UINT32* pcbSize) const
{
    if (!ppBuf || !pcbSize)
        return E_POINTER;
    std::lock_guard lock(mutex_);
    const Value* value = nullptr;
    if (HRESULT hr = lookup(guidKey, MF_ATTRIBUTE_BLOB, &value); FAILED(hr))
        return hr;
    const std::vector<UINT8>& b = value->blob;
    // Non-null even for an empty blob, so the caller has a block to free although *pcbSize is 0.
    UINT8* copy = allocateCopy(b.data(), b.size());
    if (!copy)
        return E_OUTOFMEMORY;
    *ppBuf = copy;
    *pcbSize = static_cast<UINT32>(b.size());
    return S_OK;
}

HRESULT AttributeStore::GetUnknown(REFGUID guidKey, REFIID riid, LPVOID* ppv) const
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    ComPtr<IUnknown> unknown;
    // The copied ComPtr holds a reference, which keeps the object alive once the lock is gone even
    // if another thread replaces the attribute. std::addressof yields the ComPtr's own address
    // even where operator& is overloaded.
    HRESULT hr = getScalar(guidKey, MF_ATTRIBUTE_IUNKNOWN, std::addressof(unknown), [](const Value& v) { return v.unknown; });
    if (FAILED(hr))
        return hr;
    // Queried after the lock: QueryInterface is the other object's code.
    return unknown ? unknown->QueryInterface(riid, ppv) : E_NOINTERFACE;
}

HRESULT AttributeStore::SetItem(REFGUID guidKey, REFPROPVARIANT value)
{
    HRESULT hr = Value::check(value);
    if (FAILED(hr))
        return hr;
    return setValue(guidKey, [&](Value& v) { v.assign(value); });
}

// Deleting a key that is not there succeeds. Later items move down one place, so their indexes for
// GetItemByIndex change.
HRESULT AttributeStore::DeleteItem(REFGUID guidKey)
{
    ComPtr<IUnknown> removed;  // released after the lock
    std::lock_guard lock(mutex_);
    auto it = std::find_if(items_.begin(), items_.end(), [&](const Item& item) { return item.key == guidKey; });
    if (it != items_.end()) {
        // Emptied before the erase, which would otherwise release the object under the lock.
        removed.Swap(it->value.unknown);
        items_.erase(it);
    }
    return S_OK;
}

HRESULT AttributeStore::DeleteAllItems()
{
    std::vector<ComPtr<IUnknown>> released;  // released after the lock; allocates only when unknowns are held
    std::lock_guard lock(mutex_);
    // Taking the objects out first leaves clear() nothing to release while the lock is held.
    for (Item& item : items_)
        if (item.value.unknown)
            released.push_back(std::move(item.value.unknown));
    items_.clear();
    return S_OK;
}

HRESULT AttributeStore::SetUINT32(REFGUID guidKey, UINT32 unValue)
{
    return setValue(guidKey, [&](Value& v) {
        v.type = MF_ATTRIBUTE_UINT32;
        v.u32 = unValue;
    });
}

HRESULT AttributeStore::SetUINT64(REFGUID guidKey, UINT64 unValue)
{
    return setValue(guidKey, [&](Value& v) {
        v.type = MF_ATTRIBUTE_UINT64;
        v.u64 = unValue;
    });
}

HRESULT AttributeStore::SetDouble(REFGUID guidKey, double fValue)
{
    return setValue(guidKey, [&](Value& v) {
        v.type = MF_ATTRIBUTE_DOUBLE;
        v.f64 = fValue;
    });
}

HRESULT AttributeStore::SetGUID(REFGUID guidKey, REFGUID guidValue)
{
    return setValue(guidKey, [&](Value& v) {
        v.type = MF_ATTRIBUTE_GUID;
        v.guid = guidValue;
    });
}

HRESULT AttributeStore::SetString(REFGUID guidKey, LPCWSTR wszValue)
{
    // Refused before setValue, so a null neither creates the key nor disturbs its old value.
    if (!wszValue)
        return E_POINTER;
    return setValue(guidKey, [&](Value& v) {
        v.type = MF_ATTRIBUTE_STRING;
        v.string.assign(wszValue);
    });
}

HRESULT AttributeStore::SetBlob(REFGUID guidKey, const UINT8* pBuf, UINT32 cbBufSize)
{
    if (!pBuf && cbBufSize)
        return E_POINTER;
    return setValue(guidKey, [&](Value& v) {
        v.type = MF_ATTRIBUTE_BLOB;
        v.blob.assign(pBuf, pBuf + cbBufSize);
    });
}

// A null pUnknown is stored as an item of its own: the key exists and GetUnknown answers
// E_NOINTERFACE.
HRESULT AttributeStore::SetUnknown(REFGUID guidKey, IUnknown* pUnknown)
{
    return setValue(guidKey, [&](Value& v) {
        v.type = MF_ATTRIBUTE_IUNKNOWN;
        v.unknown = pUnknown;
    });
}

HRESULT AttributeStore::LockStore()
{
    // Stays locked on return, and each call needs its own UnlockStore. The owner and depth below
    // are written only once the mutex is held.
    mutex_.lock();
    storeOwner_.store(std::this_thread::get_id());
    ++storeDepth_;
    return S_OK;
}

HRESULT AttributeStore::UnlockStore()
{
    // Unlocking a mutex the thread does not hold is undefined behaviour, so the owner is checked
    // first. It is atomic because this read happens without knowing that the lock is held.
    if (storeOwner_.load() != std::this_thread::get_id())
        return E_UNEXPECTED;
    // The owner is cleared while the mutex is still held; done after the unlock, it could wipe out
    // the id of the next thread to lock. After two LockStore calls the first unlock takes the
    // depth from 2 to 1 and keeps the owner.
    if (--storeDepth_ == 0)
        storeOwner_.store(std::thread::id());
    mutex_.unlock();
    return S_OK;
}

HRESULT AttributeStore::GetCount(UINT32* pcItems) const
{
    if (!pcItems)
        return E_POINTER;
    std::lock_guard lock(mutex_);
    *pcItems = static_cast<UINT32>(items_.size());
    return S_OK;
}

HRESULT AttributeStore::GetItemByIndex(UINT32 unIndex, GUID* pguidKey, PROPVARIANT* pValue) const
{
    if (!pguidKey)
        return E_POINTER;
    std::lock_guard lock(mutex_);
    if (unIndex >= items_.size())
        return E_INVALIDARG;
    const Item& item = items_[unIndex];
    // A null pValue asks for the key alone. The key is written last, so a failed copy leaves
    // *pguidKey as it was.
    if (pValue) {
        HRESULT hr = item.value.toPropVariant(pValue);
        if (FAILED(hr))
            return hr;
    }
    *pguidKey = item.key;
    return S_OK;
}

HRESULT AttributeStore::CopyAllItems(IMFAttributes* pDest) const
{
    if (!pDest)
        return E_POINTER;
    // Copied first and written after the lock: pDest is another object (or this one).
    const std::vector<Item> items = snapshot();
    // The snapshot must come before this: when pDest is this store, its items are deleted here and
    // put back from the copy.
    HRESULT hr = pDest->DeleteAllItems();
    for (const Item& item : items) {
        // Stops at the first failure, including that of DeleteAllItems; pDest then keeps what was
        // copied so far.
        if (FAILED(hr))
            return hr;
        PROPVARIANT pv;
        hr = item.value.toPropVariant(&pv);
        if (SUCCEEDED(hr))
            hr = pDest->SetItem(item.key, pv);
        // Runs on failure too: toPropVariant leaves an empty variant when it fails, and otherwise
        // the copy made for SetItem must be freed.
        PropVariantClear(&pv);
    }
    return hr;
}

} // namespace wincompat::mf
