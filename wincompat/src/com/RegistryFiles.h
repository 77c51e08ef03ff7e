// The registry files of the COM class registry: every `*.reg` file of one folder, in name order,
// lines `{CLSID} path.so` (a relative path is taken from the folder). The folder is read again
// only when it has changed: another folder, a file added, removed or replaced, or a file whose
// size or change time differs. A file changed within the clock's granularity of the last read is
// read again at the next lookup, so that two writes in one tick are both seen.
//
// Thread: any. The mutex guards the cached folder; the files are read while it is held (a lookup
// waits for another's read rather than reading the folder twice), and nothing is called out of it.
#pragma once

#include "wincompat/Guid.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace wincompat::com {

class RegistryFiles {
public:
    // A registry file larger than this is skipped with a line on the debugger output: 40,000
    // classes with library paths of 60 characters fit.
    static constexpr std::int64_t kMaxFileBytes = 4 << 20;
    // How far apart two changes must be for the file system's time stamps to tell them apart.
    static constexpr std::int64_t kStampGranularityNs = 2'000'000'000;

    // `stampGranularityNs`: a test seam; tests of the cache use 0 for files they date back.
    explicit RegistryFiles(std::int64_t stampGranularityNs = kStampGranularityNs)
        : granularity_(stampGranularityNs)
    {
    }

    // The library path the registry files in `directory` give for clsid (the first line that names
    // it); empty when none does.
    std::string libraryFor(const std::string& directory, REFCLSID clsid);

    // How many times a folder was read in full (for tests).
    std::uint64_t readCount() const;

private:
    struct Stamp {
        std::string name;
        std::uint64_t device, inode, size;
        std::int64_t modified, changed; // ns since the epoch
        bool operator==(const Stamp&) const = default;
    };

    static std::vector<Stamp> scan(const std::string& directory);
    void read(const std::vector<Stamp>& files);
    bool upToDate(const std::string& directory, const std::vector<Stamp>& files) const;

    const std::int64_t granularity_;
    mutable std::mutex mutex_;
    std::string directory_;
    std::vector<Stamp> stamps_;
    std::int64_t readTime_ = 0; // when the cached folder was read, ns since the epoch
    bool valid_ = false;
    std::map<GUID, std::string> libraries_;
    std::uint64_t reads_ = 0;
};

} // namespace wincompat::com
