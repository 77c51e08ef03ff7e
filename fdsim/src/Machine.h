// A loaded machine: its boards, the manager's object list and the fault table. A machine is
// replaced whole by a later load; objects opened on it keep it alive through their shared
// pointer and fail with FDSIM_E_DISCONNECTED once it is detached.
#pragma once

#include "FaultTable.h"
#include "MachineConfig.h"
#include "SimBoard.h"

#include <fdsdk/FDSdk.h>

#include <atomic>
#include <memory>
#include <vector>

namespace fdsim {

class SimInput;
class SimOutput;

class Machine {
public:
    struct Entry {
        FDObjectInfo info;
        SimBoard* board = nullptr;
        SimInput* input = nullptr;
        SimOutput* output = nullptr;
        bool openable = false; // an extra record that opens as a bare object
    };

    // `generation` makes the boards' event names unique among the machines of the process.
    Machine(const MachineConfig& config, std::uint64_t generation);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Starts the real-time clocks.
    void start();
    // Stops the clocks; every later call of an object on this machine fails.
    void detach();
    bool detached() const { return detached_; }

    // Counts a call and returns FDSIM_E_DISCONNECTED, an injected failure or S_OK.
    HRESULT enter(Operation op, int boardId, int channel);

    const MachineConfig& config() const { return config_; }
    const std::vector<Entry>& entries() const { return entries_; }
    const std::vector<std::unique_ptr<SimBoard>>& boards() const { return boards_; }
    SimBoard* board(int boardId) const;
    FaultTable& faults() { return faults_; }

private:
    MachineConfig config_;
    std::vector<std::unique_ptr<SimBoard>> boards_;
    std::vector<Entry> entries_;
    FaultTable faults_;
    std::atomic<bool> detached_{false};
};

} // namespace fdsim
