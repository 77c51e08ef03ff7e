// The interface and classes of the test server library.
#pragma once

#include "wincompat/Make.h"
#include "wincompat/Unknown.h"

#include <FakeUnknown.h>

#include <atomic>

WINCOMPAT_DEFINE_IID(ITestObject, 0x5e1f0c2a, 0x7d3b, 0x4c11, 0x9a, 0x40, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f, 0x60);
struct ITestObject : IUnknown {
    virtual LONG STDMETHODCALLTYPE Value() = 0;
    // Objects of the server alive now.
    virtual LONG STDMETHODCALLTYPE LiveObjects() = 0;

protected:
    ~ITestObject() = default;
};

// Served by the library.
WINCOMPAT_DEFINE_GUID(CLSID_TestServerObject, 0x5e1f0c2a, 0x7d3b, 0x4c11, 0x9a, 0x40, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f, 0x61);
// Registered to the library in tests, but not served by it.
WINCOMPAT_DEFINE_GUID(CLSID_TestServerUnserved, 0x5e1f0c2a, 0x7d3b, 0x4c11, 0x9a, 0x40, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f, 0x62);

// An object of a test class: counts the live objects of its class in *live.
class CountedTestObject final : public FakeUnknown<ITestObject> {
public:
    CountedTestObject(std::atomic<LONG>* live, LONG value) : live_(live), value_(value) { ++*live_; }
    ~CountedTestObject() override { --*live_; }

    LONG STDMETHODCALLTYPE Value() override { return value_; }
    LONG STDMETHODCALLTYPE LiveObjects() override { return *live_; }

    // The class factory's part: a new object answering riid, or CLASS_E_NOAGGREGATION.
    static HRESULT create(std::atomic<LONG>* live, LONG value, IUnknown* outer, REFIID riid, void** ppv)
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        ComPtr<CountedTestObject> object = wincompat::Make<CountedTestObject>(live, value);
        if (!object)
            return E_OUTOFMEMORY;
        return object->QueryInterface(riid, ppv);
    }

private:
    std::atomic<LONG>* live_;
    LONG value_;
};
