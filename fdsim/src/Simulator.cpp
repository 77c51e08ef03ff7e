#include "Simulator.h"

#include <wincompat/Kernel.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fdsim {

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
    std::string text = machine;
    const auto first = machine.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        text = defaultMachineJson();
    } else if (machine[first] != '{') {
        std::ifstream in(machine);
        if (!in) {
            error_ = "cannot read machine file \"" + machine + "\"";
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        }
        std::ostringstream content;
        content << in.rdbuf();
        text = content.str();
    }
    std::shared_ptr<Machine> next;
    try {
        next = std::make_shared<Machine>(parseMachine(text), ++generation_);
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
