// COM's entry points: apartments (counted, not modelled), class objects and instances.
#include "ClassRegistry.h"

#include <cstdlib>

namespace {

struct Apartment {
    unsigned count = 0;
    DWORD model = 0;
};
thread_local Apartment apartment;

constexpr DWORD kModelMask = COINIT_APARTMENTTHREADED;

} // namespace

HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit)
{
    if (pvReserved)
        return E_INVALIDARG;
    const DWORD model = dwCoInit & kModelMask;
    if (apartment.count > 0 && apartment.model != model)
        return RPC_E_CHANGED_MODE;
    apartment.model = model;
    return apartment.count++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize()
{
    if (apartment.count > 0)
        --apartment.count;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid, LPVOID* ppv)
{
    return wincompat::com::ClassRegistry::instance().getClassObject(rclsid, dwClsContext, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    ComPtr<IClassFactory> factory;
    HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, &factory);
    if (FAILED(hr))
        return hr;
    hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    if (FAILED(hr))
        *ppv = nullptr;
    return hr;
}

HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD dwClsContext, DWORD flags, DWORD* lpdwRegister)
{
    return wincompat::com::ClassRegistry::instance().registerObject(rclsid, pUnk, dwClsContext, flags, lpdwRegister);
}

HRESULT CoRevokeClassObject(DWORD dwRegister) { return wincompat::com::ClassRegistry::instance().revoke(dwRegister); }

namespace wincompat {

const char* comRegistryDirectory()
{
    const char* dir = std::getenv("WINCOMPAT_COM_REGISTRY");
    return dir && *dir ? dir : WINCOMPAT_DEFAULT_REGISTRY;
}

} // namespace wincompat
