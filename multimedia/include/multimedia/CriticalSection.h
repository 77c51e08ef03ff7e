// CriticalSection: a Windows critical section owned by an object, and AutoLock, which holds one
// for a scope. The section is re-entrant on the thread that holds it: every lock() needs its
// unlock() on the same thread. The names lock/unlock/try_lock let std::scoped_lock and
// std::unique_lock hold it too.
#pragma once

#include <wincompat/Kernel.h>

class CriticalSection {
public:
    CriticalSection() { InitializeCriticalSection(&section_); }
    ~CriticalSection() { DeleteCriticalSection(&section_); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void lock() { EnterCriticalSection(&section_); }
    bool try_lock() { return TryEnterCriticalSection(&section_) != FALSE; }
    void unlock() { LeaveCriticalSection(&section_); }

    // For code that takes the platform's section directly (EnterCriticalSection, AutoLock).
    CRITICAL_SECTION* native() { return &section_; }

private:
    CRITICAL_SECTION section_;
};

// Enters a section on construction and leaves it on destruction. A null section is not taken.
class AutoLock {
public:
    explicit AutoLock(CriticalSection& section) : AutoLock(section.native()) {}
    explicit AutoLock(CriticalSection* section) : AutoLock(section ? section->native() : nullptr) {}
    explicit AutoLock(CRITICAL_SECTION* section) : section_(section)
    {
        if (section_)
            EnterCriticalSection(section_);
    }
    ~AutoLock()
    {
        if (section_)
            LeaveCriticalSection(section_);
    }
    AutoLock(const AutoLock&) = delete;
    AutoLock& operator=(const AutoLock&) = delete;

private:
    CRITICAL_SECTION* section_;
};
