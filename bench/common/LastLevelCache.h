// The size of the cache a benchmark's pools must outgrow to be cold.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <fstream>

namespace bench {

// The kernel's figure for the cache this thread's core shares; the C library's may be the sum over
// every core complex of the package (256 MiB for eight 32 MiB ones), which would only make each
// pool eight times larger than it needs to be.
inline std::size_t lastLevelCache()
{
    std::ifstream sysfs("/sys/devices/system/cpu/cpu0/cache/index3/size");
    std::size_t kib = 0;
    char unit = 0;
    if (sysfs >> kib >> unit && unit == 'K' && kib > 0)
        return kib << 10;
    const long l3 = sysconf(_SC_LEVEL3_CACHE_SIZE);
    return l3 > 0 ? std::size_t(l3) : std::size_t(32) << 20;
}

} // namespace bench
