// GUID, IID and CLSID with comparison and the registry's text form.
// On Windows this header hands over to <guiddef.h>, <cguid.h> and <objbase.h>; wincompat's own
// helpers (the text form, ordering, hashing and the definition macros) are there on both.
#pragma once

#include "WinTypes.h"

#ifdef _WIN32
#include <guiddef.h>
#include <cguid.h>
#include <objbase.h>

// Defines IID_<name> and binds it to the interface type <name> for __uuidof and IID_PPV_ARGS.
#define WINCOMPAT_DEFINE_IID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)      \
    struct name;                                                                     \
    inline constexpr IID IID_##name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}; \
    __CRT_UUID_DECL(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)
// The same for an interface declared in a namespace; it stands at global scope, as the binding must.
#define WINCOMPAT_DEFINE_IID_IN(ns, name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)            \
    namespace ns {                                                                            \
    struct name;                                                                              \
    inline constexpr IID IID_##name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}};          \
    }                                                                                         \
    __CRT_UUID_DECL(ns::name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)
#else

#include <functional>
#include <string>

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

constexpr bool operator==(const GUID& a, const GUID& b)
{
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i])
            return false;
    return true;
}
constexpr bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
inline BOOL IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
inline BOOL IsEqualIID(REFIID a, REFIID b) { return a == b; }
inline BOOL IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }

constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};


namespace wincompat {
// Binds an interface type to its IID (the stand-in for __declspec(uuid) and __uuidof): the
// definition macro declares iidOf(InterfaceTag<I>) beside the interface, found by argument-dependent
// lookup, so an interface without an IID of its own never silently takes its base's.
template <class T>
struct InterfaceTag {
};

template <class T>
constexpr const IID& uuidOf()
{
    return iidOf(InterfaceTag<T>{});
}
} // namespace wincompat

// Defines IID_<name> and binds it to the interface type <name>. It stands at global scope: on
// Windows the binding for __uuidof cannot be made inside a namespace.
#define WINCOMPAT_DEFINE_IID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)           \
    struct name;                                                                          \
    inline constexpr IID IID_##name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}};      \
    constexpr const IID& iidOf(::wincompat::InterfaceTag<name>)                           \
    {                                                                                     \
        return IID_##name;                                                                \
    }

// The same for an interface declared in a namespace; it stands at global scope, as the binding
// must on Windows.
#define WINCOMPAT_DEFINE_IID_IN(ns, name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    namespace ns {                                                                 \
    WINCOMPAT_DEFINE_IID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8);         \
    }

#define __uuidof(T) ::wincompat::uuidOf<std::remove_cv_t<std::remove_reference_t<T>>>()
#define IID_PPV_ARGS(pp) \
    ::wincompat::uuidOf<std::remove_cv_t<std::remove_reference_t<decltype(**(pp))>>>(), ::wincompat::ppvArgs(pp)

namespace wincompat {
template <class T>
void** ppvArgs(T** pp)
{
    return reinterpret_cast<void**>(pp);
}
} // namespace wincompat

#endif // _WIN32

#include <functional>
#include <string>

// A strict order, so that GUIDs can key ordered containers.
bool operator<(const GUID& a, const GUID& b);

namespace wincompat {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex, as the registry writes it.
std::string guidToString(const GUID& g);
// Accepts the form above, with or without braces, in either case; false on anything else.
bool guidFromString(const std::string& text, GUID* out);

struct GuidHash {
    std::size_t operator()(const GUID& g) const noexcept;
};

} // namespace wincompat

// Defines a named GUID constant (attribute keys, subtypes, class ids).
#define WINCOMPAT_DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
