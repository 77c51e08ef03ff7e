// The platform's basic types, HRESULT and its standard codes.
// On Windows this header hands over to <windows.h> and <mferror.h>; here it declares the stand-in.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#include <mferror.h>
#ifdef __MINGW32__
// Codes the platform's SDK declares in <winerror.h> and mingw-w64's headers lack.
#ifndef ERROR_WAS_UNLOCKED
#define ERROR_WAS_UNLOCKED 715L
#endif
#ifndef ERROR_WAS_LOCKED
#define ERROR_WAS_LOCKED 717L
#endif
#endif
#else

using BYTE = std::uint8_t;
using UINT8 = std::uint8_t;
using WORD = std::uint16_t;
using USHORT = std::uint16_t;
using INT16 = std::int16_t;
using UINT16 = std::uint16_t;
using INT = int;
using UINT = unsigned int;
using INT32 = std::int32_t;
using UINT32 = std::uint32_t;
using LONG = std::int32_t;   // 32 bits, as on the platform (LLP64)
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using INT64 = std::int64_t;
using UINT64 = std::uint64_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using DWORD_PTR = std::uintptr_t;
using ULONG_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using SIZE_T = std::size_t;
using BOOL = int;
using BOOLEAN = BYTE;
using FLOAT = float;
using DOUBLE = double;
using HRESULT = std::int32_t;
using WCHAR = char16_t;  // UTF-16, as on the platform
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPVOID = void*;
using LPCVOID = const void*;
using HANDLE = void*;
using HWND = void*;
using HMODULE = void*;

#ifndef TRUE
// BOOL is an int and any nonzero value counts as true, so test against FALSE or zero; comparing
// with TRUE misses a value such as 2.
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define STDMETHODCALLTYPE
#define WINAPI
// C linkage keeps the exported name unmangled, which lets the class registry find
// DllGetClassObject by its plain name with dlsym.
#define STDAPI extern "C" HRESULT

// The halves overlay QuadPart with the low one first, which matches a little-endian machine:
// QuadPart 0x100000002 reads as HighPart 1 and LowPart 2. HighPart is signed, so it carries the
// sign of the whole.
union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};

// Two 32-bit halves of one 64-bit count. The struct is aligned for a DWORD only, so join the
// halves by shifting the high one left by 32 rather than by casting the pointer to a 64-bit type.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

// The top bit of an HRESULT marks failure, so the sign decides. S_FALSE (1) succeeds too; compare
// with S_OK where the difference matters.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

#endif // _WIN32

// An HRESULT from its unsigned 32-bit form (the platform's own codes, the stand-ins', the FD SDK's).
constexpr HRESULT wincompatHr(std::uint32_t v) { return static_cast<HRESULT>(v); }

#ifndef _WIN32

// Win32 error codes the stand-ins report through HRESULT_FROM_WIN32.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_WAS_UNLOCKED = 715;
constexpr DWORD ERROR_WAS_LOCKED = 717;
constexpr DWORD ERROR_NOT_FOUND = 1168;
constexpr DWORD ERROR_TIMEOUT = 1460;

// Sets the failure bit and facility 7 above the low 16 bits of the code: 5 becomes 0x80070005, the
// same value as E_ACCESSDENIED. Zero stays S_OK, since otherwise success would turn into the
// failure 0x80070000. Pass plain Win32 codes only: an HRESULT put through here loses its facility,
// so 0x80040154 would come out as 0x80070154.
constexpr HRESULT HRESULT_FROM_WIN32(DWORD e)
{
    return e == 0 ? 0 : static_cast<HRESULT>((e & 0x0000FFFFu) | (7u << 16) | 0x80000000u);
}

constexpr HRESULT S_OK = 0;
// A success code with a second meaning, such as CoInitializeEx on a thread that is already
// initialised; FAILED does not catch it.
constexpr HRESULT S_FALSE = 1;
// Failure literals are unsigned and too large for a signed 32-bit integer, so they go through
// wincompatHr's explicit cast: 0x80004001 becomes -2147467263.
constexpr HRESULT E_NOTIMPL = wincompatHr(0x80004001);
constexpr HRESULT E_NOINTERFACE = wincompatHr(0x80004002);
constexpr HRESULT E_POINTER = wincompatHr(0x80004003);
constexpr HRESULT E_ABORT = wincompatHr(0x80004004);
constexpr HRESULT E_FAIL = wincompatHr(0x80004005);
// Counts as a failure by its sign, so code that waits for a result must test for it before a
// general FAILED check.
constexpr HRESULT E_PENDING = wincompatHr(0x8000000A);
constexpr HRESULT E_BOUNDS = wincompatHr(0x8000000B);
constexpr HRESULT E_UNEXPECTED = wincompatHr(0x8000FFFF);
constexpr HRESULT E_ACCESSDENIED = wincompatHr(0x80070005);
constexpr HRESULT E_HANDLE = wincompatHr(0x80070006);
// The low half is 14, not the 8 of ERROR_NOT_ENOUGH_MEMORY, so
// HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY) gives 0x80070008 and does not compare equal to this.
constexpr HRESULT E_OUTOFMEMORY = wincompatHr(0x8007000E);
// The same value as HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER), since 87 is 0x57; the two cannot
// be told apart.
constexpr HRESULT E_INVALIDARG = wincompatHr(0x80070057);
constexpr HRESULT RPC_E_CHANGED_MODE = wincompatHr(0x80010106);
constexpr HRESULT CLASS_E_NOAGGREGATION = wincompatHr(0x80040110);
// A library's usual answer from DllGetClassObject for a class it does not implement. The class
// registry passes it on unchanged, unlike REGDB_E_CLASSNOTREG, which it produces itself.
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = wincompatHr(0x80040111);
constexpr HRESULT REGDB_E_READREGDB = wincompatHr(0x80040150);
constexpr HRESULT REGDB_E_CLASSNOTREG = wincompatHr(0x80040154);
constexpr HRESULT CO_E_NOTINITIALIZED = wincompatHr(0x800401F0);
// Covers both a path that is not a regular file and a dlopen that fails; the debug output tells
// which.
constexpr HRESULT CO_E_DLLNOTFOUND = wincompatHr(0x800401F8);
// The library loaded but broke the contract: it has no DllGetClassObject, or that function
// reported success and left the pointer null.
constexpr HRESULT CO_E_ERRORINDLL = wincompatHr(0x800401F9);
constexpr HRESULT CO_E_CLASSSTRING = wincompatHr(0x800401F3);

// Media Foundation's codes.
constexpr HRESULT MF_E_PLATFORM_NOT_INITIALIZED = wincompatHr(0xC00D36B0);
constexpr HRESULT MF_E_BUFFERTOOSMALL = wincompatHr(0xC00D36B1);
constexpr HRESULT MF_E_INVALIDREQUEST = wincompatHr(0xC00D36B2);
constexpr HRESULT MF_E_INVALIDSTREAMNUMBER = wincompatHr(0xC00D36B3);
constexpr HRESULT MF_E_INVALIDMEDIATYPE = wincompatHr(0xC00D36B4);
constexpr HRESULT MF_E_NOTACCEPTING = wincompatHr(0xC00D36B5);
constexpr HRESULT MF_E_NOT_INITIALIZED = wincompatHr(0xC00D36B6);
constexpr HRESULT MF_E_UNSUPPORTED_REPRESENTATION = wincompatHr(0xC00D36B7);
constexpr HRESULT MF_E_NO_MORE_TYPES = wincompatHr(0xC00D36B9);
constexpr HRESULT MF_E_UNSUPPORTED_SERVICE = wincompatHr(0xC00D36BA);
constexpr HRESULT MF_E_UNEXPECTED = wincompatHr(0xC00D36BB);
constexpr HRESULT MF_E_INVALIDNAME = wincompatHr(0xC00D36BC);
constexpr HRESULT MF_E_INVALIDTYPE = wincompatHr(0xC00D36BD);
constexpr HRESULT MF_E_INVALIDINDEX = wincompatHr(0xC00D36BF);
constexpr HRESULT MF_E_INVALID_TIMESTAMP = wincompatHr(0xC00D36C0);
constexpr HRESULT MF_E_NO_SAMPLE_TIMESTAMP = wincompatHr(0xC00D36C8);
constexpr HRESULT MF_E_NO_SAMPLE_DURATION = wincompatHr(0xC00D36C9);
constexpr HRESULT MF_E_INVALID_STREAM_DATA = wincompatHr(0xC00D36CB);
constexpr HRESULT MF_E_UNSUPPORTED_RATE = wincompatHr(0xC00D36D0);
constexpr HRESULT MF_E_NOT_FOUND = wincompatHr(0xC00D36D5);
constexpr HRESULT MF_E_NOT_AVAILABLE = wincompatHr(0xC00D36D6);
constexpr HRESULT MF_E_NO_CLOCK = wincompatHr(0xC00D36D7);
// The top bit is clear, so this is a success code, while MF_E_MULTIPLE_BEGIN right after it is a
// failure; the names differ by one letter.
constexpr HRESULT MF_S_MULTIPLE_BEGIN = wincompatHr(0x000D36D8);
constexpr HRESULT MF_E_MULTIPLE_BEGIN = wincompatHr(0xC00D36D9);
constexpr HRESULT MF_E_MULTIPLE_SUBSCRIBERS = wincompatHr(0xC00D36DA);
constexpr HRESULT MF_E_STATE_TRANSITION_PENDING = wincompatHr(0xC00D36DC);
constexpr HRESULT MF_E_UNSUPPORTED_STATE_TRANSITION = wincompatHr(0xC00D36DD);
constexpr HRESULT MF_E_SAMPLE_HAS_TOO_MANY_BUFFERS = wincompatHr(0xC00D36DF);
constexpr HRESULT MF_E_INVALID_KEY = wincompatHr(0xC00D36E2);
constexpr HRESULT MF_E_BAD_STARTUP_VERSION = wincompatHr(0xC00D36E3);
constexpr HRESULT MF_E_INVALID_POSITION = wincompatHr(0xC00D36E5);
constexpr HRESULT MF_E_ATTRIBUTENOTFOUND = wincompatHr(0xC00D36E6);
constexpr HRESULT MF_E_PROPERTY_TYPE_NOT_ALLOWED = wincompatHr(0xC00D36E7);
constexpr HRESULT MF_E_OPERATION_CANCELLED = wincompatHr(0xC00D36ED);
constexpr HRESULT MF_E_INVALID_WORKQUEUE = wincompatHr(0xC00D36FF);
constexpr HRESULT MF_E_OUT_OF_RANGE = wincompatHr(0xC00D3702);
// The normal end of a stream still has the failure bit set, so a read loop must test for this
// before treating FAILED as an error.
constexpr HRESULT MF_E_END_OF_STREAM = wincompatHr(0xC00D3E84);
constexpr HRESULT MF_E_SHUTDOWN = wincompatHr(0xC00D3E85);
constexpr HRESULT MF_E_NO_DURATION = wincompatHr(0xC00D3E8A);
constexpr HRESULT MF_E_INVALID_FORMAT = wincompatHr(0xC00D3E8C);
constexpr HRESULT MF_E_MEDIA_SOURCE_NOT_STARTED = wincompatHr(0xC00D3E91);
constexpr HRESULT MF_E_UNSUPPORTED_FORMAT = wincompatHr(0xC00D3E98);
constexpr HRESULT MF_E_MEDIA_SOURCE_WRONGSTATE = wincompatHr(0xC00D3E9B);
constexpr HRESULT MF_E_MEDIA_SOURCE_NO_STREAMS_SELECTED = wincompatHr(0xC00D3E9C);
constexpr HRESULT MF_E_STREAMSINK_REMOVED = wincompatHr(0xC00D4A38);
constexpr HRESULT MF_E_STREAMSINKS_FIXED = wincompatHr(0xC00D4A3B);
constexpr HRESULT MF_E_STREAMSINK_EXISTS = wincompatHr(0xC00D4A3C);
constexpr HRESULT MF_E_SAMPLEALLOCATOR_CANCELED = wincompatHr(0xC00D4A3D);
constexpr HRESULT MF_E_SAMPLEALLOCATOR_EMPTY = wincompatHr(0xC00D4A3E);
constexpr HRESULT MF_E_SINK_ALREADYSTOPPED = wincompatHr(0xC00D4A3F);
constexpr HRESULT MF_E_SINK_NO_STREAMS = wincompatHr(0xC00D4A41);
constexpr HRESULT MF_E_TOPO_INVALID_OPTIONAL_NODE = wincompatHr(0xC00D520E);
constexpr HRESULT MF_E_TOPO_CODEC_NOT_FOUND = wincompatHr(0xC00D5212);
constexpr HRESULT MF_E_TOPO_CANNOT_CONNECT = wincompatHr(0xC00D5213);
constexpr HRESULT MF_E_TOPO_UNSUPPORTED = wincompatHr(0xC00D5214);
constexpr HRESULT MF_E_TOPO_LOOPS_IN_TOPOLOGY = wincompatHr(0xC00D5216);
constexpr HRESULT MF_E_TOPO_MISSING_PRESENTATION_DESCRIPTOR = wincompatHr(0xC00D5217);
constexpr HRESULT MF_E_TOPO_MISSING_STREAM_DESCRIPTOR = wincompatHr(0xC00D5218);
constexpr HRESULT MF_E_TOPO_STREAM_DESCRIPTOR_NOT_SELECTED = wincompatHr(0xC00D5219);
constexpr HRESULT MF_E_TOPO_MISSING_SOURCE = wincompatHr(0xC00D521A);
constexpr HRESULT MF_E_TRANSFORM_TYPE_NOT_SET = wincompatHr(0xC00D6D60);
constexpr HRESULT MF_E_CLOCK_INVALID_CONTINUITY_KEY = wincompatHr(0xC00D9C40);
constexpr HRESULT MF_E_CLOCK_NO_TIME_SOURCE = wincompatHr(0xC00D9C41);
constexpr HRESULT MF_E_CLOCK_STATE_ALREADY_SET = wincompatHr(0xC00D9C42);
constexpr HRESULT MF_E_CLOCK_NOT_SIMPLE = wincompatHr(0xC00D9C43);
// Does not share the 0xC00D upper half of the failure codes above, so a check for Media Foundation
// errors by that prefix misses it.
constexpr HRESULT MF_E_DXGI_DEVICE_NOT_INITIALIZED = wincompatHr(0x80041000);

#endif // _WIN32
