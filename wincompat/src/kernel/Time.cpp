// Clocks and thread identity.
#include "wincompat/Kernel.h"

#include <chrono>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <sys/syscall.h>

namespace {
constexpr LONGLONG kTicksPerSecond = 10'000'000;
// 1601-01-01 to 1970-01-01 in 100 ns units.
constexpr ULONGLONG kUnixEpochAsFileTime = 116'444'736'000'000'000ull;

// Brings seconds and nanoseconds to 100 ns units: 2 s and 500 ns give 20,000,005. CLOCK_MONOTONIC
// ignores changes to the wall clock, so a later reading is not below an earlier one.
LONGLONG monotonicTicks()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return LONGLONG(ts.tv_sec) * kTicksPerSecond + ts.tv_nsec / 100;
}
} // namespace

BOOL QueryPerformanceCounter(LARGE_INTEGER* count)
{
    if (!count)
        return FALSE;
    count->QuadPart = monotonicTicks();
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    if (!frequency)
        return FALSE;
    // Must stay the unit of monotonicTicks(), since callers divide a difference of counts by this
    // to get seconds.
    frequency->QuadPart = kTicksPerSecond;
    return TRUE;
}

void GetSystemTimeAsFileTime(FILETIME* time)
{
    if (!time)
        return;
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    const ULONGLONG t = kUnixEpochAsFileTime + ULONGLONG(ts.tv_sec) * kTicksPerSecond + ULONGLONG(ts.tv_nsec) / 100;
    time->dwLowDateTime = DWORD(t);
    time->dwHighDateTime = DWORD(t >> 32);
}

ULONGLONG GetTickCount64() { return ULONGLONG(monotonicTicks() / 10'000); }
// Keeps the low 32 bits, so it wraps to 0 after 2^32 ms, about 49.7 days.
DWORD GetTickCount() { return DWORD(GetTickCount64()); }

void Sleep(DWORD milliseconds)
{
    // Zero gives way to other ready threads without a timed wait.
    if (milliseconds == 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

DWORD GetCurrentThreadId()
{
    // One system call per thread; later calls read the stored id.
    thread_local const DWORD id = DWORD(syscall(SYS_gettid));
    return id;
}
DWORD GetCurrentProcessId() { return DWORD(getpid()); }
