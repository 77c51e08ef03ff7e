/*
 * Finds the class object for a class identifier. A lookup tries the objects registered in the
 * process first and turns to the registry files only for in-process contexts, loading the library
 * named there and asking its DllGetClassObject. Registration hands out a cookie, which is what
 * revoke takes to drop the entry again.
 */
#include "ClassRegistry.h"

#include "wincompat/Kernel.h"

#include <algorithm>
#include <dlfcn.h>
#include <sys/stat.h>

namespace wincompat::com {

namespace {

constexpr DWORD kInProcess = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;

void report(const std::string& text) { OutputDebugStringA(("wincompat: " + text + "\n").c_str()); }

} // namespace

ClassRegistry& ClassRegistry::instance()
{
    // Never destroyed: class objects may be asked for while the process exits.
    static ClassRegistry* registry = new ClassRegistry;
    return *registry;
}

HRESULT ClassRegistry::registerObject(REFCLSID clsid, IUnknown* object, DWORD context, DWORD flags, DWORD* cookie)
{
    if (!object || !cookie)
        return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    *cookie = nextCookie_++;
    // The entry holds its own reference until it is revoked or used up by a single-use lookup.
    registered_.push_back({*cookie, clsid, ComPtr<IUnknown>(object), context, flags});
    return S_OK;
}

HRESULT ClassRegistry::revoke(DWORD cookie)
{
    ComPtr<IUnknown> object;  // released after the lock
    std::lock_guard lock(mutex_);
    auto it = std::find_if(registered_.begin(), registered_.end(), [&](const Registered& r) { return r.cookie == cookie; });
    if (it == registered_.end())
        return CO_E_OBJNOTREG;
    // Moving the reference out leaves the entry empty, so erasing it calls no Release under the
    // mutex.
    object = std::move(it->object);
    registered_.erase(it);
    return S_OK;
}

ComPtr<IUnknown> ClassRegistry::findRegistered(REFCLSID clsid, DWORD context)
{
    std::lock_guard lock(mutex_);
    // The latest registration of a class wins.
    for (auto it = registered_.rbegin(); it != registered_.rend(); ++it) {
        // The contexts need only share one bit; an object registered for several is found by a
        // request for any of them.
        if (it->clsid != clsid || (it->context & context) == 0)
            continue;
        ComPtr<IUnknown> object = it->object;
        // A reverse iterator's base lies one past its element, so the next one's base is the
        // element itself: with three entries and it on index 2, it.base() is the end and
        // std::next(it).base() is index 2.
        if (it->flags == REGCLS_SINGLEUSE)
            registered_.erase(std::next(it).base());
        return object;
    }
    return nullptr;
}

HRESULT ClassRegistry::getClassObject(REFCLSID clsid, DWORD context, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // A registered object settles the lookup: if it lacks riid, its error is returned and the
    // registry files are not tried. A single-use registration is spent even then.
    if (ComPtr<IUnknown> object = findRegistered(clsid, context))
        return object->QueryInterface(riid, ppv);
    if ((context & kInProcess) == 0)
        return REGDB_E_CLASSNOTREG;
    return fromRegistryFiles(clsid, riid, ppv);
}

HRESULT ClassRegistry::fromRegistryFiles(REFCLSID clsid, REFIID riid, void** ppv)
{
    const std::string path = files_.libraryFor(comRegistryDirectory(), clsid);
    if (path.empty())
        return REGDB_E_CLASSNOTREG;
    // dlopen would wait for ever on a pipe's writer, so only a regular file is loaded.
    struct stat st {};
    // When stat itself fails the path still goes to dlopen, whose error text then explains the
    // failure.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        report("cannot load " + path + ": not a regular file");
        return CO_E_DLLNOTFOUND;
    }
    // Never closed: objects of the library may live as long as the process.
    void* library = dlopen(path.c_str(), RTLD_NOW);
    // RTLD_NOW resolves functions at load time, so a missing symbol shows up here instead of at a
    // later call.
    if (!library) {
        const char* why = dlerror();
        report("cannot load " + path + ": " + (why ? why : "unknown error"));
        return CO_E_DLLNOTFOUND;
    }
    auto entry = reinterpret_cast<LPFNGETCLASSOBJECT>(dlsym(library, "DllGetClassObject"));
    if (!entry) {
        report(path + " exports no DllGetClassObject");
        return CO_E_ERRORINDLL;
    }
    const HRESULT hr = entry(clsid, riid, ppv);
    // The caller gets either a success with an object or a failure with null, whatever the library
    // left in *ppv.
    if (FAILED(hr))
        *ppv = nullptr;
    else if (!*ppv)
        return CO_E_ERRORINDLL;
    return hr;
}

} // namespace wincompat::com
