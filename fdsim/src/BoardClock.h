// The arithmetic of a real-time board's clock: when each tick falls due by system time, and the
// device time it carries. The board's own clock runs `ppm` parts per million fast (positive) or
// slow against system time, so a period of it lasts 10^6 / (10^6 + ppm) nominal periods of
// system time, while on the board's clock every frame is exactly one frame period after the last.
#pragma once

#include "VideoFormat.h"

#include <chrono>
#include <cstdint>

namespace fdsim {

// Device time `frames` frame periods after (or before, when negative) a clock that started at
// device time `epoch`, truncated to 100 ns like every frame time.
inline std::int64_t boardGridTime(std::int64_t epoch, std::int64_t frames, std::uint32_t rateNum, std::uint32_t rateDen)
{
    const auto units = [&](std::uint64_t n) {
        return static_cast<std::int64_t>(unitsBeforeFrame(n, 10'000'000ull, rateNum, rateDen));
    };
    return epoch + (frames >= 0 ? units(static_cast<std::uint64_t>(frames)) : -units(static_cast<std::uint64_t>(-frames)));
}

// System time from the clock's start until tick `tick` falls due, exact to the nanosecond.
inline std::chrono::nanoseconds boardTickDue(std::uint64_t tick, std::uint32_t rateNum, std::uint32_t rateDen,
                                             std::int32_t ppm)
{
    __extension__ typedef unsigned __int128 u128;
    const u128 num = u128{tick} * 1'000'000'000ull * rateDen * 1'000'000ull;
    const u128 den = u128{rateNum} * static_cast<std::uint64_t>(1'000'000 + ppm);
    return std::chrono::nanoseconds(static_cast<std::int64_t>(num / den));
}

} // namespace fdsim
