// The reference count of a stand-in object: starts at 1 for the creator's reference.
#pragma once

#include "wincompat/WinTypes.h"

#include <atomic>

namespace wincompat::mf {

class RefCount {
public:
    ULONG addRef() noexcept { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
    // The count left; 0 means the caller deletes the object.
    ULONG release() noexcept { return count_.fetch_sub(1, std::memory_order_acq_rel) - 1; }
    ULONG value() const noexcept { return count_.load(std::memory_order_acquire); }

private:
    std::atomic<ULONG> count_{1};
};

} // namespace wincompat::mf
