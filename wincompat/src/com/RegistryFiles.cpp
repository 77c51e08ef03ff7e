#include "RegistryFiles.h"

#include "wincompat/Kernel.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <filesystem>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wincompat::com {

namespace {

std::int64_t nanoseconds(const timespec& t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                        IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr std::uint32_t kFileEvents = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

bool isRegistryName(const std::string& name)
{
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".reg") == 0;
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
        // Room for one byte past the size it gave, growing while the file does, up to the limit.
        const std::size_t room = static_cast<std::size_t>(std::min<std::int64_t>(st.st_size, limit)) + 1;
        text->resize(room);
        std::size_t got = 0;
        for (;;) {
            const ssize_t n = ::read(fd, text->data() + got, text->size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
            if (got == text->size() && got <= static_cast<std::size_t>(limit))
                text->resize(std::min<std::size_t>(2 * got, static_cast<std::size_t>(limit) + 1));
            else if (got == text->size())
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

RegistryFiles::~RegistryFiles() { close(); }

void RegistryFiles::close()
{
    if (notify_ >= 0)
        ::close(notify_); // its watches go with it
    notify_ = folderWatch_ = -1;
    targetWatches_.clear();
    files_.clear();
    index_.clear();
    opened_ = false;
}

void RegistryFiles::open(const std::string& directory)
{
    close();
    directory_ = directory;
    opened_ = true;
    // The watch comes first: whatever changes while the folder is listed is seen afterwards.
    notify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    rescan(false);
}

void RegistryFiles::rescan(bool force)
{
    if (notify_ >= 0 && folderWatch_ < 0)
        folderWatch_ = inotify_add_watch(notify_, directory_.c_str(), kFolderEvents);
    std::set<std::string> listed;
    if (DIR* dir = ::opendir(directory_.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (isRegistryName(entry->d_name))
                listed.insert(entry->d_name);
        ::closedir(dir);
    }
    bool changed = false;
    for (auto it = files_.begin(); it != files_.end();) {
        if (listed.count(it->first)) {
            ++it;
        } else {
            it = files_.erase(it);
            changed = true;
        }
    }
    for (const std::string& name : listed)
        changed = refresh(name, force) || changed;
    if (changed)
        rebuildIndex();
}

bool RegistryFiles::takeEvents(std::set<std::string>* changed)
{
    bool whole = true;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(notify_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                whole = false;
            } else if (event->wd == folderWatch_) {
                if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                    if (event->mask & IN_IGNORED)
                        folderWatch_ = -1;
                    whole = false;
                } else if (event->len > 0 && isRegistryName(event->name)) {
                    changed->insert(event->name);
                }
            } else if (auto target = targetWatches_.find(event->wd); target != targetWatches_.end()) {
                changed->insert(target->second.begin(), target->second.end());
                if (event->mask & IN_IGNORED)
                    targetWatches_.erase(target);
            }
        }
    }
    return whole;
}

bool RegistryFiles::refresh(const std::string& name, bool force)
{
    const std::string path = directory_ + "/" + name;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return files_.erase(name) > 0;
    const Stamp stamp{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::uint64_t(st.st_size),
                      nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
    const auto known = files_.find(name);
    if (!force && known != files_.end() && known->second.stamp == stamp)
        return false;
    watchTarget(name);

    File& file = files_[name];
    file = File{stamp, {}};
    ++reads_;
    std::string text, why;
    if (!readSmallFile(path, kMaxFileBytes, &text, &why)) {
        // Kept without classes, so that the line comes once, not at every lookup.
        report("registry file " + path + " " + why + "; skipped");
        return true;
    }
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = trimmed(text.substr(start, end - start));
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
        file.classes.emplace_back(id, std::move(library));
    }
    return true;
}

void RegistryFiles::watchTarget(const std::string& name)
{
    if (folderWatch_ < 0)
        return;
    const std::string path = directory_ + "/" + name;
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
        return;
    // The folder sees a change of the link, not one of the file it points to.
    const int watch = inotify_add_watch(notify_, path.c_str(), kFileEvents);
    if (watch >= 0)
        targetWatches_[watch].insert(name);
}

void RegistryFiles::rebuildIndex()
{
    index_.clear();
    for (const auto& [name, file] : files_)
        for (const auto& [id, library] : file.classes)
            index_.emplace(id, library); // the first line naming a class wins
}

std::string RegistryFiles::libraryFor(const std::string& directory, REFCLSID clsid)
{
    std::lock_guard lock(mutex_);
    if (!opened_ || directory != directory_) {
        open(directory);
    } else if (folderWatch_ < 0) {
        rescan(false);
    } else {
        std::set<std::string> changed;
        if (!takeEvents(&changed)) {
            // Events were lost or the folder itself went: every file is read again.
            rescan(true);
        } else if (!changed.empty()) {
            bool any = false;
            for (const std::string& name : changed)
                any = refresh(name, true) || any;
            if (any)
                rebuildIndex();
        }
    }
    const auto it = index_.find(clsid);
    return it == index_.end() ? std::string() : it->second;
}

std::uint64_t RegistryFiles::readCount() const
{
    std::lock_guard lock(mutex_);
    return reads_;
}

} // namespace wincompat::com
