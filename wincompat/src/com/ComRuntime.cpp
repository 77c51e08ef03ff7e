// COM's entry points: apartments (counted, not modelled), class objects and instances.
#include "ClassRegistry.h"

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <string>

namespace {

struct Apartment {
    unsigned count = 0;
    DWORD model = 0;
};
// Each thread has its own count and model, so initialising one thread does nothing for another.
thread_local Apartment apartment;

// Only this bit takes part in the comparison; calls that differ in other COINIT flags count as the
// same model.
constexpr DWORD kModelMask = COINIT_APARTMENTTHREADED;

} // namespace

HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit)
{
    if (pvReserved)
        return E_INVALIDARG;
    const DWORD model = dwCoInit & kModelMask;
    // A refused call is not counted, so it must not be paired with CoUninitialize.
    if (apartment.count > 0 && apartment.model != model)
        return RPC_E_CHANGED_MODE;
    apartment.model = model;
    // The first call gives S_OK, a second S_FALSE with the count at 2; both need a CoUninitialize.
    return apartment.count++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize()
{
    // A surplus call does nothing. Once the count is back at 0, the thread may choose the other
    // model.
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
    // The outer object goes straight to the factory, which decides whether it supports
    // aggregation.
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
    // Read on every call, so a change of the variable takes effect at the next lookup; an empty
    // value counts as unset.
    const char* dir = std::getenv("WINCOMPAT_COM_REGISTRY");
    if (dir && *dir)
        return dir;
    // The library's own place: the registry travels with it into an install.
    static const std::string beside = [] {
        Dl_info info{};
        // The function's own address identifies the binary that contains it. If that cannot be
        // found, the path is relative to the working directory.
        if (!dladdr(reinterpret_cast<void*>(&comRegistryDirectory), &info) || !info.dli_fname)
            return std::string("wincompat/com-registry");
        std::error_code ec;
        // Resolves symbolic links, so the registry is sought beside the real file:
        // /opt/app/lib/libx.so leads to /opt/app/lib/wincompat/com-registry. If resolving fails,
        // the loader's name is used as it is.
        std::filesystem::path library = std::filesystem::weakly_canonical(info.dli_fname, ec);
        if (ec)
            library = info.dli_fname;
        return (library.parent_path() / "wincompat" / "com-registry").string();
    }();
    // The string is static, so the pointer stays valid after the return.
    return beside.c_str();
}

} // namespace wincompat
