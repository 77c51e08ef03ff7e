/*
 * Checks the reference counting of ComPtr and wincompat::Make with objects that count themselves.
 * Each test object raises a counter owned by the test in its constructor and lowers it in its
 * destructor, so zero at the end shows that the last release deleted it. Two classes cover two
 * conventions, a creation reference that is already counted and a count that starts at zero. The
 * tests read refs() between steps to see which operations take, move or drop a reference.
 */
#include "wincompat/ComPtr.h"
#include "wincompat/Make.h"

#include <FakeUnknown.h>
#include <gtest/gtest.h>

// At global scope: on Windows the binding of an IID to its interface is a specialisation there.
WINCOMPAT_DEFINE_IID(ICounter, 0x11111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55);
struct ICounter : IUnknown {
    virtual int Value() = 0;
};

namespace {

class Counter final : public FakeUnknown<ICounter> {
public:
    explicit Counter(int* live) : live_(live) { ++*live_; }
    ~Counter() override { --*live_; }
    int Value() override { return 7; }

private:
    int* live_;
};

// A base whose count starts at zero, as the framework's does: the first holder takes a reference.
class CountedFromZero final : public ICounter {
public:
    static constexpr ULONG kReferencesAtCreation = 0;

    explicit CountedFromZero(int* live) : live_(live) { ++*live_; }
    ~CountedFromZero() { --*live_; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        // No interface is answered, not even IUnknown, so a holder of this class has to manage
        // with AddRef and Release.
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The new count is kept in a local because refs_ no longer exists once delete this has
        // run.
        const ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }
    int Value() override { return 8; }
    ULONG refs() const { return refs_; }

private:
    ULONG refs_ = 0;
    int* live_;
};

TEST(ComPtr, CountsEveryCopyMoveAndRelease)
{
    int live = 0;
    auto* raw = new Counter(&live);
    {
        ComPtr<ICounter> a;
        a.Attach(raw);  // takes the creation reference
        EXPECT_EQ(raw->refs(), 1u);
        ComPtr<ICounter> b = a;
        EXPECT_EQ(raw->refs(), 2u);
        // A move hands b's reference to c, so b is empty and the count stays at 2.
        ComPtr<ICounter> c = std::move(b);
        EXPECT_FALSE(b);
        EXPECT_EQ(raw->refs(), 2u);
        ComPtr<IUnknown> u;
        ASSERT_EQ(c.As(&u), S_OK);
        EXPECT_EQ(raw->refs(), 3u);
        ICounter* out = nullptr;
        ASSERT_EQ(c.CopyTo(&out), S_OK);
        EXPECT_EQ(raw->refs(), 4u);
        out->Release();
        // Four references were held by a, c, u and out. Releasing out and clearing c leaves those
        // of a and u, which go at the end of the scope.
        c = nullptr;
        EXPECT_EQ(raw->refs(), 2u);
        EXPECT_EQ(a->Value(), 7);
    }
    EXPECT_EQ(live, 0);
}

TEST(ComPtr, AddressOfReleasesAndIidPpvArgsQueries)
{
    int live = 0;
    ComPtr<ICounter> a;
    a = wincompat::Make<Counter>(&live);
    ComPtr<ICounter> b;
    ASSERT_EQ(a->QueryInterface(IID_PPV_ARGS(&b)), S_OK);
    EXPECT_EQ(a, b);
    ComPtr<ICounter> c = a;
    ICounter** slot = &c;  // taking the address released c's reference first
    EXPECT_EQ(*slot, nullptr);
    // a and b are left; c held the third reference.
    EXPECT_EQ(static_cast<Counter*>(a.Get())->refs(), 2u);
    ComPtr<IClassFactory> wrong;
    EXPECT_EQ(a.As(&wrong), E_NOINTERFACE);
    EXPECT_FALSE(wrong);
    a.Reset();
    b.Reset();
    EXPECT_EQ(live, 0);
}

TEST(Make, HandsBackTheOnlyReferenceWhereverTheCountStarts)
{
    int live = 0;
    {
        ComPtr<Counter> fromOne = wincompat::Make<Counter>(&live);
        ComPtr<CountedFromZero> fromZero = wincompat::Make<CountedFromZero>(&live);
        ASSERT_TRUE(fromOne && fromZero);
        EXPECT_EQ(live, 2);
        EXPECT_EQ(fromOne->refs(), 1u);
        EXPECT_EQ(fromZero->refs(), 1u);
        EXPECT_EQ(fromOne->Value() + fromZero->Value(), 15);
    }
    EXPECT_EQ(live, 0) << "the last release of each deletes it";
}

} // namespace
