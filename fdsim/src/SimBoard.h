// One simulated board: its frame clock, its named frame event and its inputs and outputs.
//
// The clock is manual (frames advance only through advance() and step()) or real-time (a thread of the
// board ticks at the board's frame rate). A real-time board's clock starts when its machine is
// loaded: the start frame's device time is the system time then, and every later frame's time is that
// plus whole frame periods of the board's own clock, which runs `clockOffsetPpm` fast or slow
// against system time. Every frame the board pulses its frame event, after leaving its lock.
// `mutex_` guards the frame counter, its time, the jump shift, the stall flag and the thread's
// stop request; it is a leaf lock: an output may hold its own lock while it reads the counters.
#pragma once

#include "MachineConfig.h"

#include <wincompat/Kernel.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fdsim {

class SimInput;
class SimOutput;

class SimBoard {
public:
    struct Counters {
        std::uint64_t latest;
        std::int64_t time; // 100 ns
    };

    // Frame numbers stay below this, so that a frame's time in 100 ns fits 63 bits.
    static constexpr std::uint64_t kMaxFrame = 1ull << 43;

    SimBoard(const BoardConfig& config, const MachineConfig& machine, const std::u16string& eventName);
    ~SimBoard();
    SimBoard(const SimBoard&) = delete;
    SimBoard& operator=(const SimBoard&) = delete;

    const BoardConfig& config() const { return config_; }
    std::uint32_t ringDepth() const { return config_.ringDepth; }
    const VideoFormat& clockFormat() const { return clockFormat_; }
    // A board without a frame event still answers a name, but no event of that name exists.
    const std::u16string& eventName() const { return eventName_; }

    Counters counters() const;
    // The oldest frame still readable: the board keeps ringDepth frames, the latest among them,
    // so frame latest - ringDepth is gone.
    std::uint64_t oldestFrame(std::uint64_t latest) const
    {
        return latest >= config_.ringDepth ? latest - config_.ringDepth + 1 : 0;
    }

    // Manual clock: `frames` frames, one event pulse each; a stalled board does not move.
    void advance(std::uint32_t frames);
    // Manual clock, one step of the machine's simulated time (one nominal frame period of this
    // board): the counter takes the frames of the board's own clock that fell due in it, none, one
    // or (a fast clock) two, without pulsing the event; true when it moved. The board has taken
    // floor(steps x (10^6 + clockOffsetPpm) / 10^6) frames after `steps` steps, so the frames a
    // clock gains or loses fall at fixed steps.
    bool step();
    // Pulses the frame event (after a step that moved the counter).
    void pulse();
    // Moves the counter at once, without events; false when it would leave 0 .. kMaxFrame.
    bool jump(std::int64_t frames);
    void setStalled(bool stalled);

    // Real-time clock: the first start stamps the start frame with the system time and starts
    // the board's thread, before the machine is handed to anyone; stop() ends the thread (also
    // done by the destructor).
    void start();
    void stop();

    SimInput* input(std::uint32_t channel) const;
    SimOutput* output(std::uint32_t channel) const;
    const std::vector<std::unique_ptr<SimInput>>& inputs() const { return inputs_; }
    const std::vector<std::unique_ptr<SimOutput>>& outputs() const { return outputs_; }

private:
    void run();
    std::int64_t manualTime(std::uint64_t frame) const;
    // The device time `frames` periods after (or before) the real-time clock's start.
    std::int64_t gridTime(std::int64_t frames) const;

    BoardConfig config_;
    ClockMode mode_;
    VideoFormat clockFormat_;
    std::u16string eventName_;
    HANDLE event_ = nullptr;
    std::vector<std::unique_ptr<SimInput>> inputs_;
    std::vector<std::unique_ptr<SimOutput>> outputs_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::uint64_t latest_;
    std::int64_t time_ = 0;
    // Real-time clock: its start on the steady clock and in device time, and the frames that
    // jump() moved the counter by, so that a frame's time stays its grid time.
    std::chrono::steady_clock::time_point start_;
    std::int64_t epoch_ = 0;
    std::int64_t shift_ = 0;
    std::uint64_t tick_ = 0; // the real-time clock's last tick
    // Manual clock: the steps of simulated time taken, and the frames they gave.
    std::uint64_t steps_ = 0;
    std::uint64_t stepFrames_ = 0;
    bool clockStarted_ = false;
    bool stalled_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace fdsim
