// The stand-ins' tests are conformance tests: they run on the stand-ins and, built as Windows
// programs against the platform's own headers and libraries, under Wine (tests/wincompat_windows).
// Every assertion holds on both. Where Wine itself departs from Windows (its own conformance tests
// mark that line todo_wine), a test file keeps one list of those cases, each with the line of the
// record it follows; such a case asserts the Windows behaviour on the stand-ins (and on Windows)
// and is left out under Wine alone.
#pragma once

#include <wincompat/WinTypes.h>

#include <cstdlib>
#include <cstring>
#include <string>

// The platform's UTF-16 text as a string, for comparisons.
using WString = std::basic_string<WCHAR>;

// A case a file's list marks, with the record it follows ("mfplat.c: todo_wine ok(hr == ...)").
struct WineDeparture {
    const char* name;
    const char* record;
};

inline bool runningUnderWine()
{
#ifdef _WIN32
    static const bool wine = GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
#else
    return false;
#endif
}

// Whether the case named in the file's list is asserted here: everywhere but under Wine. A name the
// list does not hold is a fault of the test itself, and stops the program.
template <std::size_t N>
bool assertedHere(const WineDeparture (&departures)[N], const char* name)
{
    for (const WineDeparture& d : departures) {
        if (std::strcmp(d.name, name) == 0)
            return !runningUnderWine();
    }
    std::abort();
}
