// Reference counts and QueryInterface rules of CUnknown, on its own and aggregated, and the
// holder MakeAggregated hands back.
#include <multimedia/AggregatedPtr.h>
#include <multimedia/CUnknown.h>

#include <wincompat/ComPtr.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

WINCOMPAT_DEFINE_IID(ITestFoo, 0x3c1f0a10, 0x5b7e, 0x4c1d, 0x9a, 0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x01);
struct ITestFoo : IUnknown {
    virtual int foo() = 0;

protected:
    // Protected, so a holder of the interface cannot delete through it and has to call Release.
    ~ITestFoo() = default;
};

WINCOMPAT_DEFINE_IID(ITestBar, 0x3c1f0a10, 0x5b7e, 0x4c1d, 0x9a, 0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x02);
struct ITestBar : IUnknown {
    virtual int bar() = 0;

protected:
    ~ITestBar() = default;
};

// An identifier that no object here offers, for the E_NOINTERFACE case.
WINCOMPAT_DEFINE_IID(ITestOther, 0x3c1f0a10, 0x5b7e, 0x4c1d, 0x9a, 0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x03);

// A CUnknown with two interfaces; it reports its destruction.
class Object : public CUnknown, public ITestFoo, public ITestBar {
public:
    // A null outer makes the object its own owner. The int must outlive the object, whose
    // destructor counts it up.
    Object(IUnknown* outer, int* destroyed) : CUnknown(L"Object", outer), destroyed_(destroyed) {}
    ~Object() override { ++*destroyed_; }

    // The QueryInterface, AddRef and Release declared here go to the owner, while the
    // NonDelegating versions work on the object itself. For an object on its own both end at the
    // same count.
    DECLARE_IUNKNOWN

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        // The cast chooses the face to hand out, as each interface base has its own vtable
        // pointer. The reference GetInterface takes goes through that face, so in an aggregate it
        // counts on the outer.
        if (riid == __uuidof(ITestFoo))
            return GetInterface(static_cast<ITestFoo*>(this), ppv);
        if (riid == __uuidof(ITestBar))
            return GetInterface(static_cast<ITestBar*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    int foo() override { return 1; }
    int bar() override { return 2; }
    ULONG count() const { return referenceCount(); }

private:
    int* destroyed_;
};

// An outer object that aggregates an Object and exposes its ITestFoo as its own.
class Outer final : public IUnknown {
public:
    explicit Outer(int* innerDestroyed) : inner_(MakeAggregated<Object>(this, innerDestroyed))
    {
        innerObject = inner_.get();
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        // IUnknown must be the outer's own pointer; passing this question to the inner object
        // would give the aggregate two identities.
        if (riid == IID_IUnknown) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        // The inner's plain QueryInterface would come straight back here and recurse without end.
        if (riid == __uuidof(ITestFoo))
            return inner_->NonDelegatingQueryInterface(riid, ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++count; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // Kept in a local because count is gone after delete this.
        const ULONG left = --count;
        if (left == 0)
            delete this;
        return left;
    }

    // Starts at 1 for the creator. Declared before inner_, so it is set up when the inner object
    // is given this and still there when inner_ is destroyed.
    std::atomic<ULONG> count{1};
    Object* innerObject = nullptr;

private:
    ~Outer() = default;
    AggregatedPtr<Object> inner_; // through the inner object's non-delegating face
};

} // namespace

TEST(CUnknown, CountsFromZeroAndDeletesAtTheLastRelease)
{
    int destroyed = 0;
    auto* object = new Object(nullptr, &destroyed);
    // A new object has no reference yet, so the first NonDelegatingAddRef makes its creator a
    // holder. The two successful queries then add one each, giving 0, 1, 2, 3, and the releases go
    // back down to 0, where the object deletes itself.
    EXPECT_EQ(object->count(), 0u);
    EXPECT_EQ(object->NonDelegatingAddRef(), 1u);

    ITestFoo* foo = nullptr;
    ASSERT_EQ(object->QueryInterface(IID_PPV_ARGS(&foo)), S_OK);
    EXPECT_EQ(object->count(), 2u);
    ITestBar* bar = nullptr;
    ASSERT_EQ(foo->QueryInterface(IID_PPV_ARGS(&bar)), S_OK);
    EXPECT_EQ(bar->bar(), 2);
    EXPECT_EQ(object->count(), 3u);

    EXPECT_EQ(bar->Release(), 2u);
    EXPECT_EQ(foo->Release(), 1u);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(object->NonDelegatingRelease(), 0u);
    EXPECT_EQ(destroyed, 1);
}

TEST(CUnknown, QueryInterfaceRules)
{
    int destroyed = 0;
    auto* object = new Object(nullptr, &destroyed);
    object->NonDelegatingAddRef();

    // Identity: IUnknown from any face is one pointer, the non-delegating face.
    IUnknown* fromFoo = nullptr;
    IUnknown* fromBar = nullptr;
    ASSERT_EQ(static_cast<ITestFoo*>(object)->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&fromFoo)), S_OK);
    ASSERT_EQ(static_cast<ITestBar*>(object)->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&fromBar)), S_OK);
    EXPECT_EQ(fromFoo, fromBar);
    EXPECT_EQ(fromFoo, object->nonDelegatingUnknown());
    EXPECT_EQ(object->GetOwner(), object->nonDelegatingUnknown());
    // Reflexive through the IUnknown face.
    ITestBar* bar = nullptr;
    ASSERT_EQ(fromFoo->QueryInterface(IID_PPV_ARGS(&bar)), S_OK);
    EXPECT_EQ(bar, static_cast<ITestBar*>(object));

    // Starts non-null so that the check below shows a failed query writes null.
    void* other = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(object->QueryInterface(IID_ITestOther, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(object->QueryInterface(IID_ITestFoo, nullptr), E_POINTER);
    EXPECT_EQ(object->NonDelegatingQueryInterface(IID_IUnknown, nullptr), E_POINTER);

    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(GetInterface(nullptr, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(GetInterface(fromFoo, nullptr), E_POINTER);

    // One from NonDelegatingAddRef and one each for fromFoo, fromBar and bar; the failed queries
    // added none.
    EXPECT_EQ(object->count(), 4u);
    bar->Release();
    fromBar->Release();
    fromFoo->Release();
    object->NonDelegatingRelease();
    EXPECT_EQ(destroyed, 1);
}

TEST(CUnknown, AggregatedObjectCountsOnItsOuterUnknown)
{
    int innerDestroyed = 0;
    auto* outer = new Outer(&innerDestroyed);
    Object* inner = outer->innerObject;
    EXPECT_EQ(inner->GetOwner(), outer);
    EXPECT_EQ(inner->count(), 1u) << "the outer keeps the inner's non-delegating face";

    // The outer hands out the inner's interface; references on it count on the outer.
    ITestFoo* foo = nullptr;
    ASSERT_EQ(outer->QueryInterface(IID_PPV_ARGS(&foo)), S_OK);
    EXPECT_EQ(foo, static_cast<ITestFoo*>(inner));
    EXPECT_EQ(outer->count.load(), 2u);
    EXPECT_EQ(inner->count(), 1u);

    // The inner's faces answer with the outer's identity and what the outer offers.
    IUnknown* identity = nullptr;
    ASSERT_EQ(foo->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, static_cast<IUnknown*>(outer));
    identity->Release();
    ITestBar* bar = nullptr;
    // The question goes to Outer::QueryInterface, which knows IUnknown and ITestFoo, although the
    // inner object does have ITestBar.
    EXPECT_EQ(foo->QueryInterface(IID_PPV_ARGS(&bar)), E_NOINTERFACE) << "the outer does not expose ITestBar";
    EXPECT_EQ(bar, nullptr);

    foo->AddRef();
    EXPECT_EQ(outer->count.load(), 3u);
    // The two releases go from 3 back to 1, the creator's own reference. The outer's Release below
    // then runs its destructor, where inner_ drops the inner's single reference.
    foo->Release();
    foo->Release();
    EXPECT_EQ(innerDestroyed, 0);
    outer->Release();
    EXPECT_EQ(innerDestroyed, 1) << "the outer's last release takes the inner with it";
}

namespace {
// Exists to show that a holder of a derived class converts to a holder of its base.
class Derived final : public Object {
public:
    using Object::Object;
};
} // namespace

TEST(CUnknown, MakeAggregatedHoldsTheOnlyReferenceThroughTheNonDelegatingFace)
{
    int destroyed = 0;
    AggregatedPtr<Derived> made = MakeAggregated<Derived>(nullptr, &destroyed);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->count(), 1u);
    EXPECT_EQ(made->GetOwner(), made->nonDelegatingUnknown()) << "on its own the object is its owner";

    // The move carries the reference across, so the count stays at 1 and made is left empty.
    AggregatedPtr<Object> base = std::move(made);
    EXPECT_FALSE(made);
    EXPECT_EQ(base->count(), 1u) << "a holder of the base takes the reference over";
    AggregatedPtr<Object> copy = base;
    EXPECT_EQ(base->count(), 2u);
    copy.reset();
    EXPECT_FALSE(copy);
    EXPECT_EQ(base->count(), 1u);
    EXPECT_EQ(destroyed, 0);
    base.reset();
    EXPECT_EQ(destroyed, 1);
}

namespace {
// Hands a reference to itself around while it is being destroyed.
class SelfReferencingOnDestruction : public CUnknown {
public:
    explicit SelfReferencingOnDestruction(int* destroyed) : CUnknown(L"SelfReferencing", nullptr), destroyed_(destroyed)
    {
    }
    // The count has already reached 0 here. A plain count would go 0, 1, 0 with the query and the
    // Release, and the second 0 would start another delete of an object already being destroyed.
    ~SelfReferencingOnDestruction() override
    {
        IUnknown* self = nullptr;
        NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(&self));
        self->Release();
        ++*destroyed_;
    }

private:
    int* destroyed_;
};
} // namespace

TEST(CUnknown, ReferenceTakenDuringDestructionDoesNotDeleteTwice)
{
    int destroyed = 0;
    auto* object = new SelfReferencingOnDestruction(&destroyed);
    object->NonDelegatingAddRef();
    object->NonDelegatingRelease();
    EXPECT_EQ(destroyed, 1);
}

TEST(CUnknown, CountIsSafeAcrossThreads)
{
    int destroyed = 0;
    auto* object = new Object(nullptr, &destroyed);
    object->NonDelegatingAddRef();
    std::vector<std::thread> threads;
    // The main thread keeps one reference and each of the four threads holds at most one more, so
    // the count stays between 1 and 5 and cannot reach 0 early. A lost update would show in the
    // final count.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([object] {
            for (int i = 0; i < 20000; ++i) {
                // Taken through one interface and given back through the other, as both lead to
                // the same count.
                static_cast<ITestFoo*>(object)->AddRef();
                static_cast<ITestBar*>(object)->Release();
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(object->count(), 1u);
    EXPECT_EQ(destroyed, 0);
    object->NonDelegatingRelease();
    EXPECT_EQ(destroyed, 1);
}
