#include "ClassRegistry.h"

#include "wincompat/Kernel.h"

#include <algorithm>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>

namespace wincompat::com {

namespace {

constexpr DWORD kInProcess = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;

std::string trimmed(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

// The path of a line "{CLSID} path" that names clsid, a relative path taken from the folder of
// the file (so an installed registry moves with its prefix); empty for any other line.
std::string libraryOnLine(const std::string& raw, REFCLSID clsid, const std::filesystem::path& folder)
{
    const std::string line = trimmed(raw);
    if (line.empty() || line[0] == '#')
        return {};
    const auto gap = line.find_first_of(" \t");
    if (gap == std::string::npos)
        return {};
    GUID id;
    if (!guidFromString(line.substr(0, gap), &id) || id != clsid)
        return {};
    const std::string path = trimmed(line.substr(gap));
    if (path.empty() || path[0] == '/')
        return path;
    return (folder / path).lexically_normal().string();
}

void report(const std::string& text) { OutputDebugStringA(("wincompat: " + text + "\n").c_str()); }

} // namespace

std::string registeredLibrary(const std::string& directory, REFCLSID clsid)
{
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".reg" && it->is_regular_file(ec))
            files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            std::string path = libraryOnLine(line, clsid, file.parent_path());
            if (!path.empty())
                return path;
        }
    }
    return {};
}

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
    object = std::move(it->object);
    registered_.erase(it);
    return S_OK;
}

ComPtr<IUnknown> ClassRegistry::findRegistered(REFCLSID clsid, DWORD context)
{
    std::lock_guard lock(mutex_);
    // The latest registration of a class wins.
    for (auto it = registered_.rbegin(); it != registered_.rend(); ++it) {
        if (it->clsid != clsid || (it->context & context) == 0)
            continue;
        ComPtr<IUnknown> object = it->object;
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
    if (ComPtr<IUnknown> object = findRegistered(clsid, context))
        return object->QueryInterface(riid, ppv);
    if ((context & kInProcess) == 0)
        return REGDB_E_CLASSNOTREG;
    return fromRegistryFiles(clsid, riid, ppv);
}

HRESULT ClassRegistry::fromRegistryFiles(REFCLSID clsid, REFIID riid, void** ppv)
{
    const std::string path = registeredLibrary(comRegistryDirectory(), clsid);
    if (path.empty())
        return REGDB_E_CLASSNOTREG;
    // Never closed: objects of the library may live as long as the process.
    void* library = dlopen(path.c_str(), RTLD_NOW);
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
    if (FAILED(hr))
        *ppv = nullptr;
    else if (!*ppv)
        return CO_E_ERRORINDLL;
    return hr;
}

} // namespace wincompat::com
