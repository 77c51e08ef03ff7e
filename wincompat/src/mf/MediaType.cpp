// The media type of MFCreateMediaType: an attribute store with the media type's comparisons.
#include "AttributesImpl.h"
#include "ComObject.h"

#include <algorithm>
#include <new>

namespace wincompat::mf {
namespace {

// Holds no state of its own: everything is read from the attribute store of the base class, so a
// change to an attribute shows in the next call.
class MediaType : public AttributesImpl<IMFMediaType> {
public:
    HRESULT STDMETHODCALLTYPE GetMajorType(GUID* pguidMajorType) override
    {
        return attributes_.GetGUID(MF_MT_MAJOR_TYPE, pguidMajorType);
    }

    // Temporal compression: only a type whose samples are all independent is uncompressed.
    HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL* pfCompressed) override
    {
        if (!pfCompressed)
            return E_POINTER;
        // A missing attribute counts like a zero one: both make the type compressed.
        UINT32 independent = 0;
        *pfCompressed = FAILED(attributes_.GetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, &independent)) || !independent;
        return S_OK;
    }

    // Compares two types by their attributes and reports each kind of match as a flag. S_FALSE is
    // also a success code, so callers have to test for S_OK or read the flags to learn whether the
    // types match fully.
    HRESULT STDMETHODCALLTYPE IsEqual(IMFMediaType* pIMediaType, DWORD* pdwFlags) override
    {
        if (!pIMediaType || !pdwFlags)
            return E_POINTER;
        *pdwFlags = 0;
        std::vector<AttributeStore::Item> theirs;
        HRESULT hr = itemsOf(pIMediaType, &theirs);
        if (FAILED(hr))
            return hr;
        // Both lists are copies, so the flags are all worked out from the same values even if an
        // attribute changes meanwhile.
        const std::vector<AttributeStore::Item> ours = attributes_.snapshot();

        // Returns a pointer into the vector, or null if the key is absent. The vectors must not be
        // modified while such pointers are in use.
        auto findIn = [](const std::vector<AttributeStore::Item>& items, REFGUID key) -> const AttributeStore::Value* {
            for (const auto& item : items)
                if (item.key == key)
                    return &item.value;
            return nullptr;
        };
        auto sameOrBothMissing = [&](REFGUID key) {
            const AttributeStore::Value* a = findIn(ours, key);
            const AttributeStore::Value* b = findIn(theirs, key);
            // With a value on both sides the values are compared. Otherwise the pointers are,
            // which are equal only if both are null, so a key missing from one side alone is a
            // difference.
            return a && b ? *a == *b : a == b;
        };

        const AttributeStore::Value* ourMajor = findIn(ours, MF_MT_MAJOR_TYPE);
        const AttributeStore::Value* theirMajor = findIn(theirs, MF_MT_MAJOR_TYPE);
        // Without a major type on both sides there is nothing to compare, and the flags stay 0.
        if (!ourMajor || !theirMajor)
            return E_INVALIDARG;
        // Different major types still report the other flags that hold.
        DWORD flags = *ourMajor == *theirMajor ? MF_MEDIATYPE_EQUAL_MAJOR_TYPES : 0;
        if (sameOrBothMissing(MF_MT_SUBTYPE))
            flags |= MF_MEDIATYPE_EQUAL_FORMAT_TYPES;
        if (sameOrBothMissing(MF_MT_USER_DATA))
            flags |= MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;

        // User data is left out because it has its own flag. The frame rate range limits are
        // ignored, so types that differ only there still compare as equal.
        auto counted = [](const AttributeStore::Item& item) {
            return item.key != MF_MT_USER_DATA && item.key != MF_MT_FRAME_RATE_RANGE_MIN &&
                   item.key != MF_MT_FRAME_RATE_RANGE_MAX;
        };
        const auto ourCount = std::count_if(ours.begin(), ours.end(), counted);
        const auto theirCount = std::count_if(theirs.begin(), theirs.end(), counted);
        // The type with fewer counted attributes is checked against the other, so the order of the
        // two does not matter. If one has only a major type and subtype and the other adds a frame
        // size, the two shared values decide and the data flag can still be set.
        const auto& smaller = ourCount <= theirCount ? ours : theirs;
        const auto& larger = ourCount <= theirCount ? theirs : ours;
        const bool subset = std::all_of(smaller.begin(), smaller.end(), [&](const AttributeStore::Item& item) {
            // Items that are not counted can still be in the smaller list, and must not fail the
            // match.
            if (!counted(item))
                return true;
            const AttributeStore::Value* other = findIn(larger, item.key);
            return other && *other == item.value;
        });
        if (subset)
            flags |= MF_MEDIATYPE_EQUAL_FORMAT_DATA;

        *pdwFlags = flags;
        constexpr DWORD all = MF_MEDIATYPE_EQUAL_MAJOR_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_TYPES |
                              MF_MEDIATYPE_EQUAL_FORMAT_DATA | MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;
        // S_OK needs all four flags; a partial match gives S_FALSE.
        return flags == all ? S_OK : S_FALSE;
    }

    // Format blocks of other frameworks do not exist here.
    HRESULT STDMETHODCALLTYPE GetRepresentation(GUID, LPVOID* ppvRepresentation) override
    {
        // The out pointer is optional here, but is cleared if given so that the caller is not left
        // with a stale one.
        if (ppvRepresentation)
            *ppvRepresentation = nullptr;
        return MF_E_UNSUPPORTED_REPRESENTATION;
    }
    HRESULT STDMETHODCALLTYPE FreeRepresentation(GUID, LPVOID) override { return MF_E_UNSUPPORTED_REPRESENTATION; }

protected:
    ~MediaType() = default;

    // The three interfaces form one inheritance chain, so a single pointer serves them all.
    void* interfaceFor(REFIID riid)
    {
        if (riid == IID_IUnknown || riid == IID_IMFAttributes || riid == IID_IMFMediaType)
            return static_cast<IMFMediaType*>(this);
        return nullptr;
    }
};

} // namespace
} // namespace wincompat::mf

// Detach passes the only reference to the caller, or null if the allocation failed, which the
// return value then reports. The new type has no attributes set here.
HRESULT MFCreateMediaType(IMFMediaType** ppMFType)
{
    if (!ppMFType)
        return E_POINTER;
    *ppMFType = wincompat::Make<wincompat::mf::ComObject<wincompat::mf::MediaType>>().Detach();
    return *ppMFType ? S_OK : E_OUTOFMEMORY;
}
