// The shell folder query: the local application data folder is the XDG data home.
#include "wincompat/Kernel.h"

#include <cstdlib>
#include <cstring>

namespace {
// An environment value that names an absolute directory, or null.
const char* absoluteEnv(const char* name)
{
    const char* value = std::getenv(name);
    return value && value[0] == '/' ? value : nullptr;
}
} // namespace

HRESULT SHGetFolderPathW(HWND, int csidl, HANDLE, DWORD, LPWSTR path)
{
    if (!path)
        return E_INVALIDARG;
    path[0] = 0;
    if ((csidl & ~CSIDL_FLAG_MASK) != CSIDL_LOCAL_APPDATA)
        return E_INVALIDARG;
    std::string folder;
    if (const char* xdg = absoluteEnv("XDG_DATA_HOME"))
        folder = xdg;
    else if (const char* home = absoluteEnv("HOME"))
        folder = std::string(home) + (home[std::strlen(home) - 1] == '/' ? "" : "/") + ".local/share";
    else
        return E_FAIL;
    const std::u16string wide = wincompat::utf8ToUtf16(folder);
    if (wide.size() >= std::size_t(MAX_PATH))
        return E_FAIL;
    wide.copy(path, wide.size());
    path[wide.size()] = 0;
    return S_OK;
}
