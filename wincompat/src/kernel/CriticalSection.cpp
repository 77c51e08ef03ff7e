// Critical sections: a recursive mutex behind the platform's structure.
#include "wincompat/Kernel.h"

#include <mutex>

namespace {
std::recursive_mutex* mutexOf(LPCRITICAL_SECTION cs) { return static_cast<std::recursive_mutex*>(cs->impl); }
} // namespace

// The mutex lives on the heap until DeleteCriticalSection; the other calls need it to exist and do
// not check impl.
void InitializeCriticalSection(LPCRITICAL_SECTION cs) { cs->impl = new std::recursive_mutex; }

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD)
{
    InitializeCriticalSection(cs);
    return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) { mutexOf(cs)->lock(); }
// The owning thread can succeed here again; each success then needs its own LeaveCriticalSection
// before another thread gets in.
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) { return mutexOf(cs)->try_lock() ? TRUE : FALSE; }
void LeaveCriticalSection(LPCRITICAL_SECTION cs) { mutexOf(cs)->unlock(); }

void DeleteCriticalSection(LPCRITICAL_SECTION cs)
{
    delete mutexOf(cs);
    cs->impl = nullptr;
}
