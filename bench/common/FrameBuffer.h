// Frame buffers for the benchmarks: 64-byte aligned, and every page touched when made, so that
// first-use faults stay out of the timings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace bench {

struct AlignedFree {
    void operator()(std::uint8_t* p) const { std::free(p); }
};
using FrameBuffer = std::unique_ptr<std::uint8_t, AlignedFree>;

inline FrameBuffer frameBuffer(std::size_t bytes, std::uint8_t fill)
{
    auto* p = static_cast<std::uint8_t*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64));
    std::memset(p, fill, bytes);
    return FrameBuffer(p);
}

} // namespace bench
