// What the whole process has spent so far: CPU time of all its threads and the context switches
// they made (voluntary and not), for figures per frame of a live run.
#pragma once

#include <sys/resource.h>

#include <ctime>

namespace bench {

struct ProcessUsage {
    double cpuSeconds = 0;
    double contextSwitches = 0;
};

inline ProcessUsage processUsage()
{
    ProcessUsage usage;
    timespec cpu{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu) == 0)
        usage.cpuSeconds = static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) * 1e-9;
    rusage self{};
    if (getrusage(RUSAGE_SELF, &self) == 0)
        usage.contextSwitches = static_cast<double>(self.ru_nvcsw + self.ru_nivcsw);
    return usage;
}

} // namespace bench
