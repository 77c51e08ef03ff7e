// Replaces the global operator new and delete so that a test can count the allocations of its
// own thread (`allocations`) and of every thread (`allAllocations`). Include it in exactly one
// source of a test binary: the replacement is the whole program's.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
thread_local long allocations = 0;
std::atomic<long> allAllocations{0};

// Out of line, so that the compiler does not pair the replaced operators with malloc and free.
[[gnu::noinline]] void* countedAllocate(std::size_t size) noexcept
{
    ++allocations;
    allAllocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}
[[gnu::noinline]] void countedRelease(void* p) noexcept
{
    std::free(p);
}
} // namespace

void* operator new(std::size_t size)
{
    if (void* p = countedAllocate(size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    if (void* p = countedAllocate(size))
        return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return countedAllocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return countedAllocate(size);
}
void operator delete(void* p) noexcept
{
    countedRelease(p);
}
void operator delete[](void* p) noexcept
{
    countedRelease(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    countedRelease(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    countedRelease(p);
}
