// The in-process server's entry point: the class factory of the FD manager.
#include "ComEntry.h"
#include "ManagerObject.h"
#include "Simulator.h"

#include <wincompat/Com.h>
#include <wincompat/RefCounted.h>

namespace fdsim {

namespace {

class ManagerFactory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        const bool ours = riid == IID_IUnknown || riid == IID_IClassFactory;
        return wincompat::answerQuery(object, ours ? static_cast<IClassFactory*>(this) : nullptr, this);
    }
    // A static object that lives as long as the library, as a server's class factory usually is:
    // its AddRef and Release count nothing.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        return comEntry([&] {
            // The first manager loads the machine, which starts real-time clocks.
            Simulator::instance().machine();
            ComPtr<ManagerObject> manager = wincompat::Make<ManagerObject>();
            if (!manager)
                return E_OUTOFMEMORY;
            return static_cast<IFDManager*>(manager.Get())->QueryInterface(riid, object);
        });
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

ManagerFactory factory;

} // namespace

} // namespace fdsim

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (clsid != CLSID_FDManager)
        return CLASS_E_CLASSNOTAVAILABLE;
    return fdsim::factory.QueryInterface(riid, object);
}
