// The process's COM classes: class objects the process registered, then the registry files.
//
// Thread: any. The mutex guards the list of registered class objects only; no class object,
// library or factory is called while it is held (a library's initialisers may register classes).
// The registry files keep their own lock (RegistryFiles), never taken with this one held.
#pragma once

#include "wincompat/Com.h"
#include "wincompat/ComPtr.h"

#include "RegistryFiles.h"

#include <mutex>
#include <string>
#include <vector>

namespace wincompat::com {

class ClassRegistry {
public:
    static ClassRegistry& instance();

    HRESULT registerObject(REFCLSID clsid, IUnknown* object, DWORD context, DWORD flags, DWORD* cookie);
    HRESULT revoke(DWORD cookie);
    HRESULT getClassObject(REFCLSID clsid, DWORD context, REFIID riid, void** ppv);

private:
    struct Registered {
        DWORD cookie;
        CLSID clsid;
        ComPtr<IUnknown> object;
        DWORD context;
        DWORD flags;
    };

    ClassRegistry() = default;
    ComPtr<IUnknown> findRegistered(REFCLSID clsid, DWORD context);
    HRESULT fromRegistryFiles(REFCLSID clsid, REFIID riid, void** ppv);

    std::mutex mutex_;
    std::vector<Registered> registered_;
    DWORD nextCookie_ = 1;
    RegistryFiles files_;
};

} // namespace wincompat::com
