#include "Simulator.h"

#include <wincompat/Kernel.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace fdsim {

namespace {

// Reads the machine file at `path` into `text`. Only a regular file of at most
// kMaxMachineFileBytes is read: the open does not wait for a pipe's writer, and the check is made
// on the opened file, so nothing that is swapped in for the path can block or flood the read.
HRESULT readMachineFile(const std::string& path, std::string* text, std::string* error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot read machine file \"" + path + "\": " + std::strerror(errno);
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    struct stat st {};
    HRESULT hr = S_OK;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = "machine file \"" + path + "\" is not a regular file";
        hr = E_INVALIDARG;
    } else if (st.st_size > kMaxMachineFileBytes) {
        *error = "machine file \"" + path + "\" is larger than " + std::to_string(kMaxMachineFileBytes) + " bytes";
        hr = E_INVALIDARG;
    } else {
        // One byte more than the limit tells a file that grew since the check.
        text->resize(kMaxMachineFileBytes + 1);
        std::size_t got = 0;
        while (got < text->size()) {
            const ssize_t n = ::read(fd, text->data() + got, text->size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (n < 0) {
                    *error = "cannot read machine file \"" + path + "\": " + std::strerror(errno);
                    hr = E_FAIL;
                }
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        if (SUCCEEDED(hr) && got > static_cast<std::size_t>(kMaxMachineFileBytes)) {
            *error = "machine file \"" + path + "\" is larger than " + std::to_string(kMaxMachineFileBytes) + " bytes";
            hr = E_INVALIDARG;
        }
        text->resize(got);
    }
    ::close(fd);
    return hr;
}

} // namespace

Simulator& Simulator::instance()
{
    static Simulator simulator;
    return simulator;
}

Simulator::~Simulator()
{
    std::lock_guard lock(mutex_);
    if (current_)
        current_->detach();
}

std::shared_ptr<Machine> Simulator::machine()
{
    std::lock_guard lock(mutex_);
    if (!current_) {
        const char* file = std::getenv("FDSIM_MACHINE");
        if (file && *file) {
            if (FAILED(loadLocked(file))) {
                const std::string message = "fdsim: cannot load machine file " + std::string(file) + ": " + error_ + "\n";
                OutputDebugStringA(message.c_str());
                // A machine without boards, so that the failure shows as an empty machine.
                current_ = std::make_shared<Machine>(MachineConfig{}, ++generation_);
            }
        } else {
            loadLocked(defaultMachineJson());
        }
    }
    return current_;
}

HRESULT Simulator::load(const std::string& machine)
{
    std::lock_guard lock(mutex_);
    return loadLocked(machine);
}

std::string Simulator::lastError() const
{
    std::lock_guard lock(mutex_);
    return error_;
}

HRESULT Simulator::loadLocked(const std::string& machine)
{
    std::shared_ptr<Machine> next;
    try {
        std::string text = machine;
        const auto first = machine.find_first_not_of(" \t\r\n");
        if (first == std::string::npos) {
            text = defaultMachineJson();
        } else if (machine[first] != '{') {
            const HRESULT hr = readMachineFile(machine, &text, &error_);
            if (FAILED(hr))
                return hr;
        }
        next = std::make_shared<Machine>(parseMachine(text), ++generation_);
    } catch (const std::bad_alloc&) {
        error_ = "out of memory while loading the machine";
        return E_OUTOFMEMORY;
    } catch (const std::exception& e) {
        error_ = e.what();
        return E_INVALIDARG;
    }
    if (current_)
        current_->detach();
    current_ = next;
    current_->start();
    error_.clear();
    return S_OK;
}

} // namespace fdsim
