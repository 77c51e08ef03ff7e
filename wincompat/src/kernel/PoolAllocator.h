// An allocator whose single objects come from a free list of blocks of their size, for the nodes
// and items that the events and work queues make and drop at every wake-up: once as many are out
// as ever were at once, a wait, a timer or a key allocates nothing. Arrays (a hash table's
// buckets) come from the heap as usual.
//
// Blocks are never given back to the system; the lists live as long as the process (queue
// threads may still drop items while it exits). Thread: any; each list has its own mutex, a leaf
// lock.
#pragma once

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <new>

namespace wincompat::kernel {

template <std::size_t Size>
class BlockPool {
public:
    static BlockPool& instance()
    {
        static BlockPool* pool = new BlockPool;
        return *pool;
    }

    void* take()
    {
        {
            std::lock_guard lock(mutex_);
            if (Block* block = free_) {
                free_ = block->next;
                return block;
            }
        }
        return ::operator new(Size);
    }

    void give(void* p) noexcept
    {
        auto* block = static_cast<Block*>(p);
        std::lock_guard lock(mutex_);
        block->next = free_;
        free_ = block;
    }

private:
    struct Block {
        Block* next;
    };

    BlockPool() = default;

    std::mutex mutex_;
    Block* free_ = nullptr;
};

template <class T>
struct PoolAllocator {
    using value_type = T;
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "pooled blocks have the heap's alignment");

    PoolAllocator() noexcept = default;
    template <class U>
    PoolAllocator(const PoolAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t n)
    {
        if (n == 1)
            return static_cast<T*>(pool().take());
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept
    {
        if (n == 1)
            pool().give(p);
        else
            ::operator delete(p);
    }

    template <class U>
    bool operator==(const PoolAllocator<U>&) const noexcept
    {
        return true;
    }

private:
    static auto& pool() { return BlockPool<std::max(sizeof(T), sizeof(void*))>::instance(); }
};

} // namespace wincompat::kernel
