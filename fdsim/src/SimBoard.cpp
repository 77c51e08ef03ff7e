#include "SimBoard.h"

#include "BoardClock.h"

#include "SimInput.h"
#include "SimOutput.h"

#include <chrono>

namespace fdsim {

namespace {

std::int64_t systemTimeHns()
{
    FILETIME ft{};
    GetSystemTimeAsFileTime(&ft);
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

VideoFormat clockFormatOf(const BoardConfig& config)
{
    if (!config.inputs.empty())
        return config.inputs.front().format;
    if (!config.outputs.empty())
        return config.outputs.front().format;
    return *findVideoFormat("1080i50");
}

} // namespace

SimBoard::SimBoard(const BoardConfig& config, const MachineConfig& machine, const std::u16string& eventName)
    : config_(config), mode_(machine.clock), clockFormat_(clockFormatOf(config)),
      eventName_(eventName), latest_(machine.startFrame)
{
    // A real-time clock's start frame gets its time when the clock starts, before anyone can read it.
    time_ = mode_ == ClockMode::Manual ? manualTime(latest_) : 0;
    if (config_.frameEvent)
        event_ = CreateEventW(nullptr, TRUE, FALSE, reinterpret_cast<LPCWSTR>(eventName_.c_str()));
    for (const InputConfig& in : config_.inputs)
        inputs_.push_back(std::make_unique<SimInput>(in, *this));
    for (const OutputConfig& out : config_.outputs)
        outputs_.push_back(std::make_unique<SimOutput>(out, *this, machine.recordDir));
}

SimBoard::~SimBoard()
{
    stop();
    if (event_)
        CloseHandle(event_);
}

std::int64_t SimBoard::manualTime(std::uint64_t frame) const { return clockFormat_.timeOfFrame(frame); }

std::int64_t SimBoard::gridTime(std::int64_t frames) const
{
    return boardGridTime(epoch_, frames, clockFormat_.rateNum, clockFormat_.rateDen);
}

SimBoard::Counters SimBoard::counters() const
{
    std::lock_guard lock(mutex_);
    return {latest_, time_};
}

void SimBoard::advance(std::uint32_t frames)
{
    for (std::uint32_t i = 0; i < frames; ++i) {
        {
            std::lock_guard lock(mutex_);
            if (stalled_)
                return;
            ++latest_;
            time_ = manualTime(latest_);
        }
        if (event_)
            PulseEvent(event_);
    }
}

bool SimBoard::step()
{
    std::lock_guard lock(mutex_);
    ++steps_;
    __extension__ typedef unsigned __int128 u128;
    const auto due = static_cast<std::uint64_t>(u128{steps_} * static_cast<std::uint64_t>(1'000'000 + config_.clockOffsetPpm) /
                                                1'000'000u);
    const std::uint64_t frames = due - stepFrames_;
    stepFrames_ = due;
    if (stalled_ || frames == 0 || latest_ + frames > kMaxFrame)
        return false;
    latest_ += frames;
    time_ = manualTime(latest_);
    return true;
}

void SimBoard::pulse()
{
    if (event_)
        PulseEvent(event_);
}

bool SimBoard::jump(std::int64_t frames)
{
    std::lock_guard lock(mutex_);
    if (frames < 0 ? static_cast<std::uint64_t>(-frames) > latest_ : static_cast<std::uint64_t>(frames) > kMaxFrame - latest_)
        return false;
    latest_ += static_cast<std::uint64_t>(frames);
    if (mode_ == ClockMode::Manual) {
        time_ = manualTime(latest_);
    } else {
        shift_ += frames;
        time_ = gridTime(static_cast<std::int64_t>(tick_) + shift_);
    }
    return true;
}

void SimBoard::setStalled(bool stalled)
{
    std::lock_guard lock(mutex_);
    stalled_ = stalled;
}

void SimBoard::start()
{
    std::lock_guard lock(mutex_);
    if (mode_ != ClockMode::Realtime || thread_.joinable())
        return;
    if (!clockStarted_) {
        // The one time the start frame ever has; the clock thread keeps to this grid.
        start_ = std::chrono::steady_clock::now();
        epoch_ = systemTimeHns();
        time_ = epoch_;
        clockStarted_ = true;
    }
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
}

void SimBoard::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

namespace {
constexpr auto kTickSpin = std::chrono::microseconds(200);
} // namespace

void SimBoard::run()
{
    // Ticks at exact multiples of the board's frame period from the clock's start, so the clock
    // never drifts, and stamps each frame with its due time on the board's own clock: a late
    // wake-up never moves a frame's time. A clock started again goes on from its last tick.
    std::uint64_t first = 0;
    {
        std::lock_guard lock(mutex_);
        first = tick_ + 1;
    }
    for (std::uint64_t tick = first;; ++tick) {
        const auto due = start_ + boardTickDue(tick, clockFormat_.rateNum, clockFormat_.rateDen, config_.clockOffsetPpm);
        {
            std::unique_lock lock(mutex_);
            if (wake_.wait_until(lock, due - kTickSpin, [this] { return stopping_; }))
                return;
        }
        // A timed wait wakes tens of microseconds late; the last stretch is spun, so the frame
        // event goes out at the frame's own time, as a board's hardware clock sends it.
        while (std::chrono::steady_clock::now() < due)
            std::this_thread::yield();
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return;
            tick_ = tick;
            if (stalled_)
                continue;
            ++latest_;
            time_ = gridTime(static_cast<std::int64_t>(tick) + shift_);
        }
        if (event_)
            PulseEvent(event_);
    }
}

SimInput* SimBoard::input(std::uint32_t channel) const
{
    for (const auto& in : inputs_)
        if (in->config().channel == channel)
            return in.get();
    return nullptr;
}

SimOutput* SimBoard::output(std::uint32_t channel) const
{
    for (const auto& out : outputs_)
        if (out->config().channel == channel)
            return out.get();
    return nullptr;
}

} // namespace fdsim
