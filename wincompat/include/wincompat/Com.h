// COM runtime and OLE Automation strings. On Windows this header hands over to <objbase.h>
// and <oleauto.h>; here it declares the stand-in.
//
// In-process servers are shared libraries that export DllGetClassObject. They are found through
// a class registry: a directory of "*.reg" files, each line "{CLSID} /absolute/path/lib.so"
// (blank lines and lines starting with '#' are ignored). The directory is the environment
// variable WINCOMPAT_COM_REGISTRY when set and not empty, else the registry the build wrote into
// its tree. The registry is read again at each lookup, so a file written meanwhile counts; a loaded
// library stays loaded for the life of the process. Lines that are not a CLSID and an absolute path
// are skipped; when several files name a CLSID, the first file in name order wins.
//
// Process-registered classes (CoRegisterClassObject) are found first, when their class context
// shares a bit with the one asked for; a registry class needs an in-process bit (CLSCTX_ALL works).
// CoCreateInstance does not require CoInitializeEx: apartments are not modelled, every thread is
// free-threaded.
#pragma once

#include "Unknown.h"

#ifdef _WIN32
#include <objbase.h>
#include <oleauto.h>
#else

constexpr HRESULT CO_E_OBJNOTREG = wincompatHr(0x800401FB);

enum COINIT : DWORD {
    COINIT_APARTMENTTHREADED = 0x2,
    COINIT_MULTITHREADED = 0x0,
    COINIT_DISABLE_OLE1DDE = 0x4,
    COINIT_SPEED_OVER_MEMORY = 0x8,
};

enum CLSCTX : DWORD {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_REMOTE_SERVER = 0x10,
    CLSCTX_ALL = 0x17,
    CLSCTX_INPROC = 0x3,
    CLSCTX_SERVER = 0x15,
};

enum REGCLS : DWORD {
    REGCLS_SINGLEUSE = 0,
    REGCLS_MULTIPLEUSE = 1,
    REGCLS_MULTI_SEPARATE = 2,
};

// Counted per thread: S_OK the first time, S_FALSE again, RPC_E_CHANGED_MODE for the other model.
HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
void CoUninitialize();

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid, LPVOID* ppv);
// Classes made by the process itself; a class registered here is found before the registry files.
HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD dwClsContext, DWORD flags, DWORD* lpdwRegister);
HRESULT CoRevokeClassObject(DWORD dwRegister);

// CO_E_CLASSSTRING for text that is not a GUID.
HRESULT CLSIDFromString(LPCWSTR lpsz, CLSID* pclsid);
// Writes "{...}" and its NUL; returns the units written with the NUL (39), or 0 when cchMax is short.
int StringFromGUID2(REFGUID rguid, LPWSTR lpsz, int cchMax);

// The entry point an in-process server exports.
using LPFNGETCLASSOBJECT = HRESULT (*)(REFCLSID, REFIID, LPVOID*);

// BSTR: a length-prefixed UTF-16 string, NUL-terminated, that may hold NULs; SysFreeString(nullptr)
// is allowed. SysAllocStringLen(nullptr, n) gives n zeroed units.
using OLECHAR = WCHAR;
using BSTR = OLECHAR*;
BSTR SysAllocString(const OLECHAR* psz);
BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui);
UINT SysStringLen(BSTR pbstr);
UINT SysStringByteLen(BSTR bstr);
void SysFreeString(BSTR bstrString);

#endif // _WIN32

namespace wincompat {
// Where CoCreateInstance looks for registry files now: $WINCOMPAT_COM_REGISTRY when set and not
// empty, else "wincompat/com-registry" in the folder this library was loaded from (so a build and
// an install each find their own).
const char* comRegistryDirectory();
} // namespace wincompat
