// A block of memory aligned to at least 64 bytes, which SIMD kernels and non-temporal stores
// need; the size is rounded up to the alignment and the block starts zeroed.
#pragma once

#include "wincompat/WinTypes.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace wincompat::mf {

class AlignedMemory {
public:
    static constexpr std::size_t kMinAlignment = 64;

    AlignedMemory() = default;
    // alignment: a power of two; anything below 64 gives 64. data() is null when allocation failed.
    AlignedMemory(std::size_t size, std::size_t alignment = kMinAlignment)
    {
        if (alignment < kMinAlignment)
            alignment = kMinAlignment;
        const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
        data_.reset(static_cast<BYTE*>(std::aligned_alloc(alignment, rounded ? rounded : alignment)));
        if (data_) {
            std::memset(data_.get(), 0, rounded);
            size_ = size;
        }
    }

    BYTE* data() const noexcept { return data_.get(); }
    std::size_t size() const noexcept { return size_; }

private:
    struct Free {
        void operator()(BYTE* p) const noexcept { std::free(p); }
    };
    std::unique_ptr<BYTE, Free> data_;
    std::size_t size_ = 0;
};

} // namespace wincompat::mf
