// The registry files of the COM class registry: every `*.reg` file of one folder, in name order,
// lines `{CLSID} path.so` (a relative path is taken from the folder).
//
// What each file gave is kept, and a file is read again only when it changed. The folder is
// watched (inotify), so a lookup costs the same for one file as for twenty thousand, whatever
// their age: a file added, removed, renamed, written or touched is read again at the next lookup,
// and a file reached through a symbolic link is watched at its target too. Without a watch (the
// folder does not exist yet, or the system gives no more watches) each lookup lists the folder
// and reads again each file whose size, identity or time stamps differ.
//
// Thread: any. The mutex guards the cached folder; the files are read while it is held (a lookup
// waits for another's read rather than reading the folder twice), and nothing is called out of it.
#pragma once

#include "wincompat/Guid.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace wincompat::com {

class RegistryFiles {
public:
    // A registry file larger than this is skipped with a line on the debugger output: 40,000
    // classes with library paths of 60 characters fit.
    static constexpr std::int64_t kMaxFileBytes = 4 << 20;

    RegistryFiles() = default;
    ~RegistryFiles();
    RegistryFiles(const RegistryFiles&) = delete;
    RegistryFiles& operator=(const RegistryFiles&) = delete;

    // The library path the registry files in `directory` give for clsid (the first line that names
    // it, files in name order); empty when none does.
    std::string libraryFor(const std::string& directory, REFCLSID clsid);

    // How many times a registry file was read (for tests).
    std::uint64_t readCount() const;

private:
    struct Stamp {
        std::uint64_t device = 0, inode = 0, size = 0;
        std::int64_t modified = 0, changed = 0; // ns since the epoch
        bool operator==(const Stamp&) const = default;
    };
    struct File {
        Stamp stamp;
        std::vector<std::pair<GUID, std::string>> classes; // in line order
    };

    void open(const std::string& directory);
    void close();
    // Drains the watch; false when the whole folder must be listed again.
    bool takeEvents(std::set<std::string>* changed);
    // Lists the folder again; `force` reads every file again, else those whose stamp changed.
    void rescan(bool force);
    // Reads `name` again (or forgets it when it is gone or not a regular file); `force` reads it
    // even when its stamp is unchanged. True when what it gives changed.
    bool refresh(const std::string& name, bool force);
    void watchTarget(const std::string& name);
    void rebuildIndex();

    mutable std::mutex mutex_;
    std::string directory_;
    bool opened_ = false;
    int notify_ = -1;     // the inotify descriptor, -1 without one
    int folderWatch_ = -1; // the folder's watch, -1 without one
    std::map<int, std::set<std::string>> targetWatches_; // a link's target: the names that reach it
    std::map<std::string, File> files_;                  // by name, so in name order
    std::map<GUID, std::string> index_;                  // the first file's line of each class
    std::uint64_t reads_ = 0;
};

} // namespace wincompat::com
