// An in-process server with one class, for the registry tests.
#include "TestServer.h"

namespace {

std::atomic<LONG> liveObjects{0};

// One static factory, as an in-process server usually writes its class factory: it lives as long
// as the library, so its AddRef and Release count nothing.
class Factory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        const bool ours = riid == IID_IUnknown || riid == IID_IClassFactory;
        return wincompat::answerQuery(ppv, ours ? static_cast<IClassFactory*>(this) : nullptr, this);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        return CountedTestObject::create(&liveObjects, 42, outer, riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory factory;

} // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (clsid != CLSID_TestServerObject)
        return CLASS_E_CLASSNOTAVAILABLE;
    return factory.QueryInterface(riid, ppv);
}
