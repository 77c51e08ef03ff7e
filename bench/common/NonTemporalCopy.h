// The baseline every benchmark compares with: one frame copied with non-temporal stores, which
// leave the cache alone. The target must be 32-byte aligned; the source need not be.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace bench {

__attribute__((target("avx2"))) inline void copyNonTemporal(const std::uint8_t* from, std::uint8_t* to,
                                                            std::size_t bytes)
{
    std::size_t i = 0;
    for (; i + 128 <= bytes; i += 128) {
        const auto* s = reinterpret_cast<const __m256i*>(from + i);
        auto* d = reinterpret_cast<__m256i*>(to + i);
        const __m256i a = _mm256_loadu_si256(s);
        const __m256i b = _mm256_loadu_si256(s + 1);
        const __m256i c = _mm256_loadu_si256(s + 2);
        const __m256i e = _mm256_loadu_si256(s + 3);
        _mm256_stream_si256(d, a);
        _mm256_stream_si256(d + 1, b);
        _mm256_stream_si256(d + 2, c);
        _mm256_stream_si256(d + 3, e);
    }
    std::memcpy(to + i, from + i, bytes - i);
    _mm_sfence();
}

} // namespace bench
