// One class lookup through the registry files: a folder whose one file names 20,000 classes
// against a folder that names one ("ratio_to_one_entry"; 1 means the size of the registry costs
// nothing once it has been read). Both folders' files were written long before, so the cache
// keeps them. The two alternate lap by lap; the first lookup after a switch reads the folder
// anew and is timed on its own ("us_reread_20000_entries").
#include <fdsdk/FDSdk.h>
#include <wincompat/Com.h>
#include <wincompat/ComPtr.h>
#include <wincompat/Guid.h>

#include "Median.h"
#include "com/RegistryFiles.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A folder with one registry file: `others` lines of classes nobody asks for, then the FD manager.
std::string makeRegistry(const std::string& name, int others)
{
    const std::string dir = (std::filesystem::temp_directory_path() / name).string();
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/classes.reg";
    {
        std::ofstream out(path, std::ios::trunc);
        for (int i = 0; i < others; ++i) {
            const GUID id = {0x10000000u + static_cast<unsigned>(i), 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
            out << wincompat::guidToString(id) << " /nonexistent/lib" << i << ".so\n";
        }
        out << wincompat::guidToString(CLSID_FDManager) << " " FDSIM_LIBRARY "\n";
    }
    const timespec old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    utimensat(AT_FDCWD, path.c_str(), old, 0);
    return dir;
}

bool lookup()
{
    ComPtr<IClassFactory> factory; // the reference CoGetClassObject gives
    return SUCCEEDED(CoGetClassObject(CLSID_FDManager, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                      reinterpret_cast<void**>(factory.GetAddressOf())));
}

double microsecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Switches to `registry`; gives the time of the first lookup (`*reread`) and of each later one,
// or -1 when a lookup fails.
double lookupMicroseconds(const std::string& registry, int lookups, double* reread)
{
    setenv("WINCOMPAT_COM_REGISTRY", registry.c_str(), 1);
    auto start = Clock::now();
    bool found = lookup();
    *reread = microsecondsSince(start);
    start = Clock::now();
    for (int i = 0; i < lookups; ++i)
        found = lookup() && found;
    return found ? microsecondsSince(start) / lookups : -1;
}

void BM_ClassLookup_20000Entries_vsOneEntry(benchmark::State& state)
{
    const std::string large = makeRegistry("registry-bench-large", 20000);
    const std::string small = makeRegistry("registry-bench-small", 0);
    // A file changed within the time stamps' granularity of a read is read again at every lookup
    // (its change time cannot be set back): let both files age past it.
    std::this_thread::sleep_for(std::chrono::nanoseconds(wincompat::com::RegistryFiles::kStampGranularityNs) +
                                std::chrono::milliseconds(100));
    std::vector<double> largeUs, smallUs, rereadUs;
    double reread = 0;
    for (auto _ : state) {
        largeUs.push_back(lookupMicroseconds(large, 100, &reread));
        rereadUs.push_back(reread);
        smallUs.push_back(lookupMicroseconds(small, 100, &reread));
        if (largeUs.back() < 0 || smallUs.back() < 0) {
            state.SkipWithError("the FD manager's class was not found");
            break;
        }
    }
    state.counters["us_reread_20000_entries"] = bench::median(rereadUs);
    state.counters["us_20000_entries"] = bench::median(largeUs);
    state.counters["us_one_entry"] = bench::median(smallUs);
    state.counters["ratio_to_one_entry"] = bench::medianRatio(largeUs, smallUs);
    std::filesystem::remove_all(large);
    std::filesystem::remove_all(small);
}
BENCHMARK(BM_ClassLookup_20000Entries_vsOneEntry)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
