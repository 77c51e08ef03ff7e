/*
 * Finds the library path for a class by parsing a folder's .reg files into a map and answering
 * from that map while the folder looks unchanged. Each lookup lists the folder anew, compares the
 * stamps with those of the last read, and parses the files again only when they differ or are too
 * recent to judge. The cached state belongs to one folder at a time, so lookups that alternate
 * between two folders read in full each time. The private members rely on libraryFor holding the
 * mutex.
 */
#include "RegistryFiles.h"

#include "wincompat/Kernel.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace wincompat::com {

namespace {

std::int64_t nanoseconds(const timespec& t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// The real-time clock, not a steady one, because the result is compared with file time stamps.
std::int64_t now()
{
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return nanoseconds(t);
}

std::string trimmed(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

void report(const std::string& text) { OutputDebugStringA(("wincompat: " + text + "\n").c_str()); }

// Reads a regular file of at most `limit` bytes whole; false (with a reason) for anything else.
// The open does not wait for a pipe's writer, and the checks are made on the opened file.
bool readSmallFile(const std::string& path, std::int64_t limit, std::string* text, std::string* why)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = "cannot be opened";
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!ok)
        *why = "is not a regular file";
    else if (st.st_size > limit)
        ok = false, *why = "is larger than " + std::to_string(limit) + " bytes";
    if (ok) {
        // One byte more than the limit, so that a file that grows after fstat is noticed: with a
        // limit of 4194304, reading 4194305 bytes means too large.
        text->resize(static_cast<std::size_t>(limit) + 1);
        std::size_t got = 0;
        for (;;) {
            const ssize_t n = ::read(fd, text->data() + got, text->size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0 || (got += static_cast<std::size_t>(n)) == text->size())
                break;
        }
        text->resize(got);
        if (got > static_cast<std::size_t>(limit))
            ok = false, *why = "is larger than " + std::to_string(limit) + " bytes";
    }
    ::close(fd);
    return ok;
}

} // namespace

std::vector<RegistryFiles::Stamp> RegistryFiles::scan(const std::string& directory)
{
    std::vector<Stamp> files;
    DIR* dir = ::opendir(directory.c_str());
    if (!dir)
        return files;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // A file named just .reg is left out, and the match is case-sensitive.
        if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".reg") != 0)
            continue;
        struct stat st {};
        // stat follows symbolic links, so a link is stamped by its target.
        if (::stat((directory + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        files.push_back({name, std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::uint64_t(st.st_size),
                         nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)});
    }
    ::closedir(dir);
    // readdir promises no order; sorting lets two scans be compared element by element and settles
    // which file wins for a class named twice.
    std::sort(files.begin(), files.end(), [](const Stamp& a, const Stamp& b) { return a.name < b.name; });
    return files;
}

bool RegistryFiles::upToDate(const std::string& directory, const std::vector<Stamp>& files) const
{
    if (!valid_ || directory != directory_ || files != stamps_)
        return false;
    // A file changed within the granularity of the last read may have changed again since,
    // under the same time stamps.
    return std::none_of(files.begin(), files.end(), [this](const Stamp& s) {
        // With the default 2 s, a file changed at 10.0 s and read at 11.5 s counts as stale (12.0
        // >= 11.5); read at 12.5 s, the cache stands.
        return std::max(s.modified, s.changed) + granularity_ >= readTime_;
    });
}

void RegistryFiles::read(const std::vector<Stamp>& files)
{
    libraries_.clear();
    for (const Stamp& file : files) {
        const std::string path = directory_ + "/" + file.name;
        std::string text, why;
        if (!readSmallFile(path, kMaxFileBytes, &text, &why)) {
            report("registry file " + path + " " + why + "; skipped");
            continue;
        }
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            const std::string line = trimmed(text.substr(start, end - start));
            // After a last line without a newline this is one past the size, which ends the loop.
            start = end + 1;
            if (line.empty() || line[0] == '#')
                continue;
            const auto gap = line.find_first_of(" \t");
            GUID id;
            if (gap == std::string::npos || !guidFromString(line.substr(0, gap), &id))
                continue;
            std::string library = trimmed(line.substr(gap));
            if (library.empty())
                continue;
            // A relative path is taken from the registry's folder, so an installed registry moves
            // with its prefix.
            if (library[0] != '/')
                library = std::filesystem::path(directory_ + "/" + library).lexically_normal().string();
            libraries_.emplace(id, std::move(library)); // the first line naming a class wins
        }
    }
    ++reads_;
}

std::string RegistryFiles::libraryFor(const std::string& directory, REFCLSID clsid)
{
    std::lock_guard lock(mutex_);
    // Taken before the scan, so that a change made while the files are listed or read counts as
    // recent and causes another read.
    const std::int64_t scanTime = now();
    std::vector<Stamp> files = scan(directory);
    if (!upToDate(directory, files)) {
        // read() builds its paths from directory_, and files is moved from below, so both members
        // are set before the call.
        directory_ = directory;
        stamps_ = std::move(files);
        readTime_ = scanTime;
        read(stamps_);
        valid_ = true;
    }
    const auto it = libraries_.find(clsid);
    return it == libraries_.end() ? std::string() : it->second;
}

std::uint64_t RegistryFiles::readCount() const
{
    std::lock_guard lock(mutex_);
    return reads_;
}

} // namespace wincompat::com
