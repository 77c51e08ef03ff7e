/*
 * Tests the Media Foundation attribute store and the PROPVARIANT functions that carry its values.
 * Stores come from makeAttributes and are filled through the typed setters, then read back by key,
 * by index, by comparison or through the packed size and ratio helpers. The tests also fix what a
 * failing call leaves behind: outputs that were not written and a store with no added item. A
 * CountedUnknown shows through its reference count who holds an interface value, and it has to
 * outlive the stores that refer to it.
 */
#include "MfTestHelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

namespace {

// The three keys differ in their last byte alone, so a comparison that stopped short of it would
// mix them up.
WINCOMPAT_DEFINE_GUID(kKeyA, 0x11111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x01);
WINCOMPAT_DEFINE_GUID(kKeyB, 0x11111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x02);
WINCOMPAT_DEFINE_GUID(kKeyC, 0x11111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x03);

// The 4 is an initial size and not a limit. The check is an EXPECT because an ASSERT cannot be
// used in a function that returns a value.
ComPtr<IMFAttributes> makeAttributes()
{
    ComPtr<IMFAttributes> a;
    EXPECT_EQ(MFCreateAttributes(&a, 4), S_OK);
    return a;
}

// Each kind written with its setter reads back with its getter and reports its type, and every
// other getter answers MF_E_INVALIDTYPE and leaves its output untouched.
TEST(Attributes, EveryKindRoundTripsAndRefusesTheOtherGetters)
{
    // Declared before the store, so it is destroyed after it and the store never holds a dangling
    // pointer.
    CountedUnknown unknown;
    // The zero byte inside would cut the data short if it were handled as a string.
    const UINT8 blob[] = {1, 2, 3, 0, 5};
    auto a = makeAttributes();
    // One row for each attribute type: set writes a value under kKeyA, and readsBack tells whether
    // the matching getters return exactly that value.
    struct Kind {
        MF_ATTRIBUTE_TYPE type;
        std::function<HRESULT(IMFAttributes*)> set;
        std::function<bool(IMFAttributes*)> readsBack;
    };
    const Kind kinds[] = {
        {MF_ATTRIBUTE_UINT32, [](IMFAttributes* x) { return x->SetUINT32(kKeyA, 0xDEADBEEF); },
         [](IMFAttributes* x) {
             UINT32 v = 0;
             return SUCCEEDED(x->GetUINT32(kKeyA, &v)) && v == 0xDEADBEEF;
         }},
        {MF_ATTRIBUTE_UINT64, [](IMFAttributes* x) { return x->SetUINT64(kKeyA, 0x123456789ABCDEF0ull); },
         [](IMFAttributes* x) {
             UINT64 v = 0;
             return SUCCEEDED(x->GetUINT64(kKeyA, &v)) && v == 0x123456789ABCDEF0ull;
         }},
        {MF_ATTRIBUTE_DOUBLE, [](IMFAttributes* x) { return x->SetDouble(kKeyA, -29.97); },
         [](IMFAttributes* x) {
             double v = 0;
             return SUCCEEDED(x->GetDouble(kKeyA, &v)) && v == -29.97;
         }},
        {MF_ATTRIBUTE_GUID, [](IMFAttributes* x) { return x->SetGUID(kKeyA, MFVideoFormat_NV12); },
         [](IMFAttributes* x) {
             GUID v = GUID_NULL;
             return SUCCEEDED(x->GetGUID(kKeyA, &v)) && v == MFVideoFormat_NV12;
         }},
        {MF_ATTRIBUTE_STRING, [](IMFAttributes* x) { return x->SetString(kKeyA, WINCOMPAT_U16("Tovrin \u00e9")); },
         [](IMFAttributes* x) {
             WCHAR text[16] = {};
             UINT32 length = 0, lengthQuery = 0, allocatedLength = 0;
             LPWSTR allocated = nullptr;
             if (FAILED(x->GetString(kKeyA, text, 16, &length)) || FAILED(x->GetStringLength(kKeyA, &lengthQuery)) ||
                 FAILED(x->GetAllocatedString(kKeyA, &allocated, &allocatedLength)))
                 return false;
             // Six letters, a space and the accented letter make 8 units; the terminator is not
             // counted in any of the three lengths.
             const bool ok = WString(text) == WINCOMPAT_U16("Tovrin \u00e9") && length == 8 && lengthQuery == 8 &&
                             allocatedLength == 8 && WString(allocated) == text;
             // The allocated copy belongs to the caller and is freed with the COM task allocator.
             CoTaskMemFree(allocated);
             return ok;
         }},
        {MF_ATTRIBUTE_BLOB, [&](IMFAttributes* x) { return x->SetBlob(kKeyA, blob, sizeof blob); },
         [&](IMFAttributes* x) {
             // The buffer is larger than the five-byte blob, so the reported size must be that of
             // the stored data and not that of the buffer.
             UINT8 out[8] = {};
             UINT32 size = 0, sizeQuery = 0, allocatedSize = 0;
             UINT8* allocated = nullptr;
             if (FAILED(x->GetBlob(kKeyA, out, sizeof out, &size)) || FAILED(x->GetBlobSize(kKeyA, &sizeQuery)) ||
                 FAILED(x->GetAllocatedBlob(kKeyA, &allocated, &allocatedSize)))
                 return false;
             const bool ok = size == sizeof blob && sizeQuery == sizeof blob && allocatedSize == sizeof blob &&
                             std::memcmp(out, blob, sizeof blob) == 0 && std::memcmp(allocated, blob, sizeof blob) == 0;
             CoTaskMemFree(allocated);
             return ok;
         }},
        {MF_ATTRIBUTE_IUNKNOWN, [&](IMFAttributes* x) { return x->SetUnknown(kKeyA, &unknown); },
         [&](IMFAttributes* x) {
             ComPtr<IUnknown> v;
             return SUCCEEDED(x->GetUnknown(kKeyA, IID_PPV_ARGS(&v))) && v.Get() == &unknown;
         }},
    };

    // All rounds use one store and one key, so each kind overwrites the one before it; the count
    // check at the end of the loop relies on this.
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.type);
        ASSERT_EQ(kind.set(a.Get()), S_OK);
        EXPECT_TRUE(kind.readsBack(a.Get()));
        MF_ATTRIBUTE_TYPE type;
        EXPECT_EQ(a->GetItemType(kKeyA, &type), S_OK);
        EXPECT_EQ(type, kind.type);

        // The value 77 is written by none of the setters, so an output that a refused getter
        // touched would show. The GUID starts as the audio type for the same reason, as the setter
        // stores a video format.
        UINT32 u32 = 77;
        UINT64 u64 = 77;
        double f64 = 77;
        GUID guid = MFMediaType_Audio;
        UINT32 length = 77;
        ComPtr<IUnknown> unk;
        if (kind.type != MF_ATTRIBUTE_UINT32) {
            EXPECT_EQ(a->GetUINT32(kKeyA, &u32), MF_E_INVALIDTYPE);
            EXPECT_EQ(u32, 77u);
        }
        if (kind.type != MF_ATTRIBUTE_UINT64) {
            EXPECT_EQ(a->GetUINT64(kKeyA, &u64), MF_E_INVALIDTYPE);
            EXPECT_EQ(u64, 77u);
        }
        if (kind.type != MF_ATTRIBUTE_DOUBLE) {
            EXPECT_EQ(a->GetDouble(kKeyA, &f64), MF_E_INVALIDTYPE);
            EXPECT_EQ(f64, 77.0);
        }
        if (kind.type != MF_ATTRIBUTE_GUID) {
            EXPECT_EQ(a->GetGUID(kKeyA, &guid), MF_E_INVALIDTYPE);
            EXPECT_EQ(guid, MFMediaType_Audio);
        }
        if (kind.type != MF_ATTRIBUTE_STRING) {
            EXPECT_EQ(a->GetStringLength(kKeyA, &length), MF_E_INVALIDTYPE);
            EXPECT_EQ(length, 77u);
        }
        if (kind.type != MF_ATTRIBUTE_BLOB) {
            EXPECT_EQ(a->GetBlobSize(kKeyA, &length), MF_E_INVALIDTYPE);
            EXPECT_EQ(length, 77u);
        }
        if (kind.type != MF_ATTRIBUTE_IUNKNOWN) {
            EXPECT_EQ(a->GetUnknown(kKeyA, IID_PPV_ARGS(&unk)), MF_E_INVALIDTYPE);
        }

        // A value of another kind replaces the old one under the same key.
        UINT32 count = 0;
        EXPECT_EQ(a->GetCount(&count), S_OK);
        EXPECT_EQ(count, 1u);
    }
    // The interface is the last kind in the table, so the store still holds it here. Overwriting
    // it leaves the test's own reference alone.
    ASSERT_EQ(a->SetUINT32(kKeyA, 1), S_OK);
    EXPECT_EQ(unknown.refs(), 1u) << "a value that replaces an unknown releases it";
}

TEST(Attributes, MissingKeyIsNotFoundAndLeavesOutputs)
{
    auto a = makeAttributes();
    UINT32 u32 = 5;
    EXPECT_EQ(a->GetUINT32(kKeyA, &u32), MF_E_ATTRIBUTENOTFOUND);
    EXPECT_EQ(u32, 5u);
    PROPVARIANT pv;
    PropVariantInit(&pv);
    EXPECT_EQ(a->GetItem(kKeyA, &pv), MF_E_ATTRIBUTENOTFOUND);
    // The missing key is reported even when there is no place for a value.
    EXPECT_EQ(a->GetItem(kKeyA, nullptr), MF_E_ATTRIBUTENOTFOUND);
    ASSERT_EQ(a->SetUINT32(kKeyA, 1), S_OK);
    EXPECT_EQ(a->GetItem(kKeyA, nullptr), S_OK) << "a null value only asks whether the key exists";
    EXPECT_EQ(a->DeleteItem(kKeyA), S_OK);
    EXPECT_EQ(a->GetUINT32(kKeyA, &u32), MF_E_ATTRIBUTENOTFOUND);
    // Deleting a key that is already gone counts as success.
    EXPECT_EQ(a->DeleteItem(kKeyA), S_OK);
}

TEST(Attributes, BadArgumentsAreErrors)
{
    auto a = makeAttributes();
    ASSERT_EQ(a->SetString(kKeyA, WINCOMPAT_U16("four")), S_OK);
    // The text "four" needs five units with its terminator, one more than there is room for.
    WCHAR small[4];
    EXPECT_EQ(a->GetString(kKeyA, small, 4, nullptr), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER))
        << "no room for the terminator";
    EXPECT_EQ(a->GetUINT32(kKeyA, nullptr), E_POINTER);
    EXPECT_EQ(a->SetString(kKeyB, nullptr), E_POINTER);
    EXPECT_EQ(a->SetBlob(kKeyB, nullptr, 4), E_POINTER);
    const UINT8 blob[3] = {9, 9, 9};
    ASSERT_EQ(a->SetBlob(kKeyB, blob, 3), S_OK);
    UINT8 out[2];
    EXPECT_EQ(a->GetBlob(kKeyB, out, 2, nullptr), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));

    PROPVARIANT pv;
    PropVariantInit(&pv);
    pv.vt = VT_I4;
    EXPECT_EQ(a->SetItem(kKeyC, pv), MF_E_INVALIDTYPE) << "attributes hold no VT_I4";
    pv.vt = VT_LPWSTR;
    // PropVariantInit cleared the whole value, so the string pointer is null once the type is set
    // to VT_LPWSTR.
    EXPECT_EQ(a->SetItem(kKeyC, pv), E_POINTER) << "a string kind with no string";
    UINT32 count = 0;
    a->GetCount(&count);
    // Only the two successful sets, under kKeyA and kKeyB, are counted; nothing was stored under
    // kKeyC.
    EXPECT_EQ(count, 2u) << "a refused item adds nothing";
    GUID key;
    // With two items the valid indexes are 0 and 1, so 2 is the first one past the end.
    EXPECT_EQ(a->GetItemByIndex(2, &key, nullptr), E_INVALIDARG);
    EXPECT_EQ(a->UnlockStore(), E_UNEXPECTED) << "unlocking a store nobody locked";
}

TEST(Attributes, ItemsByIndexAndCopyAllKeepEveryKind)
{
    CountedUnknown unknown;
    auto a = makeAttributes();
    ASSERT_EQ(a->SetUINT32(kKeyA, 7), S_OK);
    ASSERT_EQ(a->SetString(kKeyB, WINCOMPAT_U16("text")), S_OK);
    ASSERT_EQ(a->SetUnknown(kKeyC, &unknown), S_OK);

    GUID key;
    PROPVARIANT pv;
    // Index 1 is expected to be the second item that was set, so the order of the three setters
    // above matters.
    ASSERT_EQ(a->GetItemByIndex(1, &key, &pv), S_OK);
    EXPECT_EQ(key, kKeyB);
    EXPECT_EQ(pv.vt, VT_LPWSTR);
    EXPECT_EQ(WString(pv.pwszVal), WINCOMPAT_U16("text"));
    // The value read is a copy of the caller's own, and its string is freed here.
    PropVariantClear(&pv);

    auto b = makeAttributes();
    // Lies only in the target. If the copy merely added items, the comparison for all items below
    // would fail.
    ASSERT_EQ(b->SetUINT32(MF_MT_SAMPLE_SIZE, 1), S_OK);  // dropped by the copy
    ASSERT_EQ(a->CopyAllItems(b.Get()), S_OK);
    BOOL same = FALSE;
    EXPECT_EQ(a->Compare(b.Get(), MF_ATTRIBUTES_MATCH_ALL_ITEMS, &same), S_OK);
    EXPECT_TRUE(same);
    // One reference is the test's own, one belongs to a and one to b.
    EXPECT_EQ(unknown.refs(), 3u) << "each store holds its own reference";
    // A copy that emptied the target before reading the source would lose all the items here.
    ASSERT_EQ(a->CopyAllItems(a.Get()), S_OK) << "copying into itself keeps the items";
    UINT32 count = 0;
    a->GetCount(&count);
    EXPECT_EQ(count, 3u);
    a = nullptr;
    b = nullptr;
    EXPECT_EQ(unknown.refs(), 1u);
}

TEST(Attributes, CompareFollowsTheMatchType)
{
    // ours {A=1, B=2}; theirs as each row fills it.
    struct Row {
        const char* name;
        std::function<void(IMFAttributes*)> fillTheirs;
        // Expected results of ours compared with theirs, in the order of the cases array below. A
        // new match type needs a column here and an entry there.
        BOOL our, their, all, intersection, smaller;
    };
    // In the superset row both our items are found in theirs, but C is missing from ours, so our
    // is 1 and their is 0. In the disjoint row no key is shared, so nothing conflicts and
    // intersection is 1. There smaller is 0, because theirs has the fewer items and its C is not
    // in ours.
    const Row rows[] = {
        {"same", [](IMFAttributes* t) { t->SetUINT32(kKeyA, 1); t->SetUINT32(kKeyB, 2); }, 1, 1, 1, 1, 1},
        {"superset", [](IMFAttributes* t) { t->SetUINT32(kKeyA, 1); t->SetUINT32(kKeyB, 2); t->SetUINT32(kKeyC, 3); },
         1, 0, 0, 1, 1},
        {"subset", [](IMFAttributes* t) { t->SetUINT32(kKeyA, 1); }, 0, 1, 0, 1, 1},
        {"conflict", [](IMFAttributes* t) { t->SetUINT32(kKeyA, 1); t->SetUINT32(kKeyB, 3); }, 0, 0, 0, 0, 0},
        {"other kind", [](IMFAttributes* t) { t->SetUINT32(kKeyA, 1); t->SetUINT64(kKeyB, 2); }, 0, 0, 0, 0, 0},
        {"disjoint", [](IMFAttributes* t) { t->SetUINT32(kKeyC, 1); }, 0, 0, 0, 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto ours = makeAttributes();
        ours->SetUINT32(kKeyA, 1);
        ours->SetUINT32(kKeyB, 2);
        auto theirs = makeAttributes();
        row.fillTheirs(theirs.Get());
        const std::pair<MF_ATTRIBUTES_MATCH_TYPE, BOOL> cases[] = {
            {MF_ATTRIBUTES_MATCH_OUR_ITEMS, row.our},
            {MF_ATTRIBUTES_MATCH_THEIR_ITEMS, row.their},
            {MF_ATTRIBUTES_MATCH_ALL_ITEMS, row.all},
            {MF_ATTRIBUTES_MATCH_INTERSECTION, row.intersection},
            {MF_ATTRIBUTES_MATCH_SMALLER, row.smaller},
        };
        for (auto [type, expected] : cases) {
            // Neither TRUE nor FALSE, so a Compare that wrote no result would fail the check in
            // each row.
            BOOL result = 2;
            EXPECT_EQ(ours->Compare(theirs.Get(), type, &result), S_OK);
            EXPECT_EQ(result, expected) << "match type " << type;
        }
    }
    auto a = makeAttributes();
    a->SetUINT32(kKeyB, 2);
    PROPVARIANT two;
    PropVariantInit(&two);
    two.vt = VT_UI4;
    two.ulVal = 2;
    BOOL equal = FALSE;
    EXPECT_EQ(a->CompareItem(kKeyB, two, &equal), S_OK);
    EXPECT_TRUE(equal);
    // Only the type changes and the number stays 2, so the difference comes from the kind alone.
    two.vt = VT_UI8;
    two.uhVal.QuadPart = 2;
    EXPECT_EQ(a->CompareItem(kKeyB, two, &equal), S_OK);
    EXPECT_FALSE(equal) << "the same number of another kind differs";
}

TEST(Attributes, SizesAndRatiosPackTheFirstValueHigh)
{
    auto a = makeAttributes();
    ASSERT_EQ(MFSetAttributeSize(a.Get(), MF_MT_FRAME_SIZE, 1920, 1080), S_OK);
    UINT64 packed = 0;
    ASSERT_EQ(a->GetUINT64(MF_MT_FRAME_SIZE, &packed), S_OK);
    // The width fills the upper 32 bits and the height the lower: 1920 * 4294967296 + 1080 =
    // 8246337209400.
    EXPECT_EQ(packed, (UINT64(1920) << 32) | 1080);
    UINT32 w = 0, h = 0;
    EXPECT_EQ(MFGetAttributeSize(a.Get(), MF_MT_FRAME_SIZE, &w, &h), S_OK);
    EXPECT_EQ(w, 1920u);
    EXPECT_EQ(h, 1080u);
    ASSERT_EQ(MFSetAttributeRatio(a.Get(), MF_MT_FRAME_RATE, 30000, 1001), S_OK);
    // w and h are used again, now for the numerator and the denominator. The two are kept as
    // given, since 30000/1001 has no exact decimal form.
    EXPECT_EQ(MFGetAttributeRatio(a.Get(), MF_MT_FRAME_RATE, &w, &h), S_OK);
    EXPECT_EQ(w, 30000u);
    EXPECT_EQ(h, 1001u);
    EXPECT_EQ(MFGetAttributeRatio(a.Get(), MF_MT_PIXEL_ASPECT_RATIO, &w, &h), MF_E_ATTRIBUTENOTFOUND);
    // This helper returns the value itself and no error code, so a missing key shows only as the
    // default passed in.
    EXPECT_EQ(MFGetAttributeUINT32(a.Get(), MF_MT_SAMPLE_SIZE, 42), 42u);
    EXPECT_EQ(MFGetAttributeSize(a.Get(), MF_MT_FRAME_SIZE, nullptr, &h), E_POINTER);
}

// LockStore keeps other threads out until UnlockStore, while the holder goes on using the store.
TEST(Attributes, LockStoreHoldsOffOtherThreads)
{
    auto a = makeAttributes();
    ASSERT_EQ(a->LockStore(), S_OK);
    std::atomic<bool> written{false};
    std::thread other([&] {
        a->SetUINT32(kKeyA, 2);
        written = true;
    });
    EXPECT_EQ(a->SetUINT32(kKeyA, 1), S_OK) << "the holder's own calls go through";
    UINT32 v = 0;
    a->GetUINT32(kKeyA, &v);
    EXPECT_EQ(v, 1u);
    // The flag is set after the other thread's write returns, so it stays false while that write
    // is held off, and also if the thread has not started yet.
    EXPECT_FALSE(written.load());
    EXPECT_EQ(a->LockStore(), S_OK) << "store locks nest";
    // The store was locked twice, so this unlock still leaves it held; the next one lets the other
    // thread in.
    EXPECT_EQ(a->UnlockStore(), S_OK);
    ASSERT_EQ(a->UnlockStore(), S_OK);
    // Joining first makes sure that the other thread's 2 has been written over our 1 before it is
    // read.
    other.join();
    a->GetUINT32(kKeyA, &v);
    EXPECT_EQ(v, 2u);
}

TEST(PropVariant, CopyIsDeepAndClearReleases)
{
    CountedUnknown unknown;
    PROPVARIANT src;
    PropVariantInit(&src);
    src.vt = VT_UNKNOWN;
    // The pointer is borrowed without AddRef, so src must not be cleared: that would release a
    // reference it never took.
    src.punkVal = &unknown;
    // Needs no initialisation, because PropVariantCopy fills the target without clearing it first.
    // For the same reason it has to be cleared before it is used as a target again.
    PROPVARIANT copy;
    ASSERT_EQ(PropVariantCopy(&copy, &src), S_OK);
    EXPECT_EQ(unknown.refs(), 2u);
    EXPECT_EQ(PropVariantClear(&copy), S_OK);
    EXPECT_EQ(unknown.refs(), 1u);
    EXPECT_EQ(copy.vt, VT_EMPTY);

    WCHAR text[] = WINCOMPAT_U16("abc");
    src.vt = VT_LPWSTR;
    // The text is a local array and not allocated memory, which is another reason not to clear
    // src.
    src.pwszVal = text;
    ASSERT_EQ(PropVariantCopy(&copy, &src), S_OK);
    // A different address shows that the string was duplicated, so clearing the copy frees its own
    // memory and leaves the array alone.
    EXPECT_NE(copy.pwszVal, text);
    EXPECT_EQ(WString(copy.pwszVal), WINCOMPAT_U16("abc"));
    PropVariantClear(&copy);
    EXPECT_EQ(PropVariantClear(nullptr), E_INVALIDARG);
}

} // namespace
