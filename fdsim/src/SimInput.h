// One simulated capture input: its picture and sound and its live signal state. The state is
// atomic, changed by the control interface and read by the capture objects on any thread.
#pragma once

#include "AudioTone.h"
#include "MachineConfig.h"
#include "TestPattern.h"

#include <atomic>
#include <cstdint>

namespace fdsim {

class SimBoard;

class SimInput {
public:
    SimInput(const InputConfig& config, SimBoard& board);

    const InputConfig& config() const { return config_; }
    SimBoard& board() const { return board_; }
    const TestPattern& pattern() const { return pattern_; }
    const AudioTone& tone() const { return tone_; }

    bool signal() const { return signal_; }
    // Data is never present without a signal.
    bool data() const { return signal_ && data_; }
    bool wide() const { return wide_; }
    double measuredRate() const { return measuredRate_; }
    // Frames since the signal or data state last changed.
    std::uint64_t stableFrames() const;

    void setSignal(bool signal, bool data);
    void setWide(bool wide) { wide_ = wide; }
    void setMeasuredRate(double rate) { measuredRate_ = rate; }

private:
    InputConfig config_;
    SimBoard& board_;
    TestPattern pattern_;
    AudioTone tone_;
    std::atomic<bool> signal_;
    std::atomic<bool> data_;
    std::atomic<bool> wide_;
    std::atomic<double> measuredRate_;
    std::atomic<std::uint64_t> changedAt_;
};

} // namespace fdsim
