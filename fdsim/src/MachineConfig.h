// The machine a machine file describes, checked and with every default filled in.
#pragma once

#include "VideoFormat.h"

#include <wincompat/WinTypes.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fdsim {

enum class ClockMode { Manual, Realtime };

struct InputConfig {
    std::uint32_t channel = 0;
    std::uint32_t type = 2;
    std::u16string name;
    std::u16string label;
    VideoFormat format;
    bool signal = true;
    bool data = true;
    bool wide = true;
    double measuredRate = 0;
    std::uint32_t audioChannels = 2;
    std::uint32_t sampleRate = 48000;
};

struct OutputConfig {
    std::uint32_t channel = 0;
    std::u16string name;
    std::u16string label;
    VideoFormat format;
    std::uint32_t sampleRate = 48000;
};

struct BoardConfig {
    std::uint32_t boardId = 0;
    std::u16string name;       // what the board's name query answers
    std::u16string recordName; // the info record's name
    std::u16string label;
    bool nameQueryFails = false;
    bool frameEvent = true;
    std::uint32_t ringDepth = 8;
    // How much faster (positive) or slower the board's own clock runs than system time, in
    // parts per million; only a real-time clock is affected.
    std::int32_t clockOffsetPpm = 0;
    std::vector<InputConfig> inputs;
    std::vector<OutputConfig> outputs;
};

struct ExtraRecordConfig {
    std::uint32_t kind = 1;
    std::uint32_t type = 0;
    std::uint32_t boardId = 0;
    std::uint32_t channel = 0;
    std::u16string name;
    std::u16string label;
    bool openable = false; // opens as an object with no FD interface
};

struct FaultConfig {
    std::string operation;
    HRESULT result = 0;
    std::uint32_t fromCall = 1;
    std::uint32_t count = 0; // 0: every call from fromCall on
    int boardId = -1;
    int channel = -1;
};

struct MachineConfig {
    ClockMode clock = ClockMode::Realtime;
    std::uint64_t startFrame = 1000;
    std::string recordDir;
    std::vector<BoardConfig> boards;
    std::vector<ExtraRecordConfig> extraRecords;
    std::vector<FaultConfig> faults;
};

// Parses machine JSON; throws std::runtime_error naming the offending key on bad input.
MachineConfig parseMachine(const std::string& json);
// The built-in machine, used when FDSIM_MACHINE is not set.
const char* defaultMachineJson();

} // namespace fdsim
