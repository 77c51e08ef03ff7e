/*
 * Counts calls per operation, board and channel and decides which of them fail by injection. A
 * fault's operation name is resolved once, when the fault is added, so enter compares only enum
 * values and coordinates. enter counts and decides under one lock, and calls sums the same counts
 * on request.
 */
#include "FaultTable.h"

namespace fdsim {

namespace {

// Entries stand in the order of the Operation enum, because operationName indexes with the enum
// value and findOperation casts the index back. A new operation needs its name at the same
// position.
constexpr std::array<const char*, kOperationCount> kNames = {
    "IFDManager.objectCount",
    "IFDManager.objectOpen",
    "IFDManager.objectInfo",
    "IFDBoard.name",
    "IFDBoard.frameEventName",
    "IFDCaptureVideo.queryInterface",
    "IFDCaptureVideo.aspect",
    "IFDCaptureVideo.videoFormat",
    "IFDCaptureVideo.audioFormat",
    "IFDSignalStatus.status",
    "IFDVideoRead.read",
    "IFDVideoRead.counters",
    "IFDCaptureNV12.read",
    "IFDCaptureAudio.read",
    "IFDCaptureAudio.timing",
    "IFDVideoOut.frameAllocate",
    "IFDVideoOut.videoWrite",
    "IFDVideoOut.soundWrite",
    "IFDVideoOut.frameComplete",
    "IFDVideoOut.videoFormat",
    "IFDVideoOut.audioFormat",
    "IFDVideoOut.counters",
};

} // namespace

const char* operationName(Operation op) { return kNames[static_cast<std::size_t>(op)]; }

std::optional<Operation> findOperation(const std::string& name)
{
    for (std::size_t i = 0; i < kNames.size(); ++i)
        if (name == kNames[i])
            return static_cast<Operation>(i);
    return std::nullopt;
}

void FaultTable::add(const FaultConfig& fault)
{
    const auto op = findOperation(fault.operation);
    if (!op)
        return;
    std::lock_guard lock(mutex_);
    faults_.push_back({*op, fault, 0});
}

void FaultTable::clear()
{
    std::lock_guard lock(mutex_);
    faults_.clear();
}

HRESULT FaultTable::enter(Operation op, int boardId, int channel)
{
    std::lock_guard lock(mutex_);
    ++calls_[{static_cast<int>(op), boardId, channel}];
    HRESULT result = S_OK;
    for (Fault& f : faults_) {
        if (f.op != op || (f.config.boardId >= 0 && f.config.boardId != boardId) ||
            (f.config.channel >= 0 && f.config.channel != channel))
            continue;
        // A matching fault advances its own counter even when an earlier fault has already set the
        // result, so overlapping faults keep independent positions. The first one added that fires
        // wins.
        const std::uint64_t n = ++f.matched;
        // With fromCall 3 and count 2 the fault fires on matching calls 3 and 4; count 0 keeps it
        // firing from call 3 on. The sum is taken in 64 bits so that it cannot wrap.
        const bool fires = n >= f.config.fromCall && (f.config.count == 0 || n < f.config.fromCall + std::uint64_t{f.config.count});
        if (fires && SUCCEEDED(result))
            result = f.config.result;
    }
    return result;
}

std::uint64_t FaultTable::calls(Operation op, int boardId, int channel) const
{
    std::lock_guard lock(mutex_);
    std::uint64_t sum = 0;
    for (const auto& [key, count] : calls_) {
        const auto& [o, b, c] = key;
        if (o == static_cast<int>(op) && (boardId < 0 || b == boardId) && (channel < 0 || c == channel))
            sum += count;
    }
    return sum;
}

} // namespace fdsim
