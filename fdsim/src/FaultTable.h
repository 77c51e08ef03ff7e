// The named operations of the simulated board, their call counts and the faults injected into
// them.
//
// Thread-safety: every member may be called from any thread; `mutex_` guards the faults and the
// counts and is a leaf lock (nothing else is taken or called while it is held).
#pragma once

#include "MachineConfig.h"

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace fdsim {

enum class Operation {
    ManagerObjectCount,
    ManagerObjectOpen,
    ManagerObjectInfo,
    BoardName,
    BoardFrameEventName,
    CaptureQueryInterface,
    CaptureAspect,
    CaptureVideoFormat,
    CaptureAudioFormat,
    SignalStatus,
    VideoRead,
    VideoCounters,
    NV12Read,
    AudioRead,
    AudioTiming,
    OutputFrameAllocate,
    OutputVideoWrite,
    OutputSoundWrite,
    OutputFrameComplete,
    OutputVideoFormat,
    OutputAudioFormat,
    OutputCounters,
};
constexpr std::size_t kOperationCount = static_cast<std::size_t>(Operation::OutputCounters) + 1;

const char* operationName(Operation op);
std::optional<Operation> findOperation(const std::string& name);

class FaultTable {
public:
    void add(const FaultConfig& fault);
    void clear();
    // Counts one call of `op` on (boardId, channel) and returns the failure a fault asks for, or
    // S_OK.
    HRESULT enter(Operation op, int boardId, int channel);
    // Calls of `op` on (boardId, channel); -1 sums over that coordinate.
    std::uint64_t calls(Operation op, int boardId, int channel) const;

private:
    struct Fault {
        Operation op;
        FaultConfig config;
        std::uint64_t matched = 0;
    };

    mutable std::mutex mutex_;
    std::vector<Fault> faults_;
    std::map<std::tuple<int, int, int>, std::uint64_t> calls_;
};

} // namespace fdsim
