// One simulated playout channel. A frame is allocated, filled by one video write and any number
// of sound writes, and completed; completing records it (and writes its JSON line when the
// machine has a record folder) and keeps its picture for saving. Buffers are sized once, at
// construction, for the largest frame and block.
//
// `mutex_` guards the frame being filled, the last completed frame, the highest frame number
// completed, the queue of frames waiting for air and the records. It is taken before the board's lock (to read the counters) and never
// while calling out of the simulator.
#pragma once

#include "MachineConfig.h"

#include <fdsdk/FDSdk.h>
#include <fdsim/FDSimControl.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

namespace fdsim {

class SimBoard;

class SimOutput {
public:
    static constexpr std::size_t kRecordLimit = 100000;

    SimOutput(const OutputConfig& config, SimBoard& board, const std::string& recordDir);
    ~SimOutput();
    SimOutput(const SimOutput&) = delete;
    SimOutput& operator=(const SimOutput&) = delete;

    const OutputConfig& config() const { return config_; }
    SimBoard& board() const { return board_; }
    FDVideoOutputFormat videoFormat() const;
    FDAudioOutputFormat audioFormat() const;

    HRESULT allocate(std::uint64_t frame, bool wide);
    HRESULT writeVideo(const std::uint8_t* data, std::uint32_t length, std::uint32_t pitch, std::uint32_t pixelCode);
    HRESULT writeSound(const std::uint8_t* data, std::uint32_t bytes, std::uint32_t audioCode);
    HRESULT complete();
    void counters(std::uint32_t* queued, std::uint64_t* latest, std::uint64_t* time);

    std::uint64_t recordCount() const;
    HRESULT record(std::uint64_t index, FDSimOutputRecord* out) const;
    HRESULT savePicture(const char* path) const;
    HRESULT picture(std::uint8_t* buffer, std::uint64_t capacity, FDSimOutputPicture* info) const;

private:
    struct Frame {
        std::uint64_t number = 0;
        bool wide = false;
        std::uint32_t pixelCode = 0;
        std::uint32_t audioCode = 0;
        std::uint32_t videoBytes = 0;
        std::uint32_t audioBytes = 0;
        std::vector<std::uint8_t> video; // packed rows of width x bytes per pixel
        std::vector<std::uint8_t> audio;
    };

    void writeRecordLine(const FDSimOutputRecord& r);

    OutputConfig config_;
    SimBoard& board_;
    std::uint32_t blockSamples_; // the most samples one frame carries
    std::FILE* recordFile_ = nullptr;

    mutable std::mutex mutex_;
    bool allocated_ = false;
    Frame current_;
    Frame last_;
    bool haveLast_ = false;
    bool haveCompleted_ = false;
    std::uint64_t highestCompleted_ = 0;
    std::vector<std::uint64_t> queued_; // completed frames not yet on air
    // The newest kRecordLimit records, as a ring once full; record i is at i % kRecordLimit.
    std::vector<FDSimOutputRecord> records_;
    std::uint64_t recordTotal_ = 0;
};

} // namespace fdsim
