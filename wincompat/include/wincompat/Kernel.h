// Windows kernel calls, the shell folder query and debugger output. On Windows this header hands
// over to <windows.h> and <shlobj.h>; here it declares the stand-in.
#pragma once

#include "WinTypes.h"

#ifdef _WIN32
#include <windows.h>
#include <shlobj.h>
#else

#include <functional>
#include <string>

// A critical section is re-entrant on the thread that holds it; Leave must be called as often as
// Enter on the same thread. Initialize allocates, Delete frees (a section must not be held then).
struct CRITICAL_SECTION {
    void* impl;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;
void InitializeCriticalSection(LPCRITICAL_SECTION cs);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD spinCount);
void EnterCriticalSection(LPCRITICAL_SECTION cs);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);
void LeaveCriticalSection(LPCRITICAL_SECTION cs);
void DeleteCriticalSection(LPCRITICAL_SECTION cs);

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));
constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED = 0x80;
constexpr DWORD WAIT_TIMEOUT = 0x102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;
constexpr DWORD SYNCHRONIZE = 0x00100000;
constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
constexpr DWORD EVENT_ALL_ACCESS = 0x1F0003;

// The platform's structure keeps Offset/OffsetHigh in a union with a pointer; nothing here uses it.
struct OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// Events. A named event lives while any handle to it is open; names are case-sensitive;
// CreateEventW with an existing name returns that event (GetLastError gives ERROR_ALREADY_EXISTS).
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
// NULL when no event of that name exists.
HANDLE OpenEventW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// Releases the threads waiting now (all of them for a manual-reset event, one for an
// auto-reset event) and leaves the event non-signalled.
BOOL PulseEvent(HANDLE event);
// WAIT_OBJECT_0 (+ index), WAIT_TIMEOUT, or WAIT_FAILED for a bad handle, count or a handle given
// twice to a wait for all. Waiting for any returns the lowest signalled index.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);
BOOL CloseHandle(HANDLE handle);
DWORD GetLastError();
void SetLastError(DWORD error);

// Time. The performance counter counts 100 ns ticks of CLOCK_MONOTONIC: its frequency is 10,000,000.
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
// 100 ns units since 1601-01-01 UTC.
void GetSystemTimeAsFileTime(FILETIME* time);
DWORD GetTickCount();
ULONGLONG GetTickCount64();
void Sleep(DWORD milliseconds);
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();

// Debugger output: written to standard error, and to the sink a test installed.
void OutputDebugStringA(LPCSTR text);
void OutputDebugStringW(LPCWSTR text);

// The shell folder query. Only CSIDL_LOCAL_APPDATA is known (flags such as CSIDL_FLAG_CREATE in the
// high byte are ignored); the answer is written as a NUL-terminated path of at most MAX_PATH units.
constexpr int MAX_PATH = 260;
constexpr int CSIDL_LOCAL_APPDATA = 0x001C;
constexpr int CSIDL_APPDATA = 0x001A;
constexpr int CSIDL_FLAG_CREATE = 0x8000;
constexpr int CSIDL_FLAG_MASK = 0xFF00;
constexpr DWORD SHGFP_TYPE_CURRENT = 0;
// CSIDL_LOCAL_APPDATA answers the XDG data home ($XDG_DATA_HOME, else $HOME/.local/share);
// E_FAIL when neither can be determined, E_INVALIDARG for a folder it does not know.
HRESULT SHGetFolderPathW(HWND hwnd, int csidl, HANDLE token, DWORD flags, LPWSTR path);

#endif // _WIN32

#include <functional>
#include <string>

namespace wincompat {
// Replaces the debugger-output sink (an empty function restores the default); returns the old one.
// Each call of OutputDebugStringA passes its text whole to the sink.
using DebugOutputSink = std::function<void(const std::string&)>;
DebugOutputSink setDebugOutputSink(DebugOutputSink sink);
// Whether debugger output also goes to standard error (default true).
void setDebugOutputToStderr(bool on);

// UTF-8 <-> UTF-16 for the stand-ins' own text; malformed input becomes U+FFFD.
std::u16string utf8ToUtf16(const std::string& text);
std::string utf16ToUtf8(const std::u16string& text);
// The length of a NUL-terminated UTF-16 string (0 for nullptr).
std::size_t utf16Length(LPCWSTR text);
// The platform's UTF-16 text (WCHAR, BSTR: char16_t here, the 16-bit wchar_t on Windows) as
// char16_t, for code that hands it on (QString::fromUtf16); the one place that casts.
inline const char16_t* asUtf16(const WCHAR* text)
{
    return reinterpret_cast<const char16_t*>(text);
}
} // namespace wincompat

// A literal of the platform's UTF-16 text (WCHAR): u"..." here, L"..." where WCHAR is wchar_t.
#ifdef _WIN32
#define WINCOMPAT_U16(text) L##text
#else
#define WINCOMPAT_U16(text) u##text
#endif
