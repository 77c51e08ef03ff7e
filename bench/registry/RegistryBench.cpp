// One class lookup through the registry files: a folder of 20,000 files, each naming one class,
// against a folder of one file that names one ("ratio_to_one_entry"; 1 means the size of the
// registry costs nothing once it has been read). The files were written just before: the cache
// keeps them at any age. The two alternate lap by lap; the first lookup after a switch reads the
// folder anew and is timed on its own ("us_reread_20000_entries").
#include <fdsdk/FDSdk.h>
#include <wincompat/Com.h>
#include <wincompat/ComPtr.h>
#include <wincompat/Guid.h>

#include "Median.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A registry folder: `others` files, each naming one class nobody asks for, then one that names
// the FD manager.
std::string makeRegistry(const std::string& name, int others)
{
    const std::string dir = (std::filesystem::temp_directory_path() / name).string();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    for (int i = 0; i < others; ++i) {
        const GUID id = {0x10000000u + static_cast<unsigned>(i), 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
        std::ofstream(dir + "/class" + std::to_string(i) + ".reg")
            << wincompat::guidToString(id) << " /nonexistent/lib" << i << ".so\n";
    }
    std::ofstream(dir + "/zz-fd.reg") << wincompat::guidToString(CLSID_FDManager) << " " FDSIM_LIBRARY "\n";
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
