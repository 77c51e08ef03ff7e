#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

struct FDSettings;

// The board's frame counters as a reader reads them.
struct FDFrameCounters {
    std::uint32_t ringDepth = 0; // how many frames the board keeps
    std::uint64_t latest = 0;    // the latest frame the board captured
    std::int64_t deviceTime = 0; // the board's time of that frame, 100 ns
};

// Which board frame a reader delivers next, and the base time its sample times count from.
//
// The reader delivers last + 1 while the board has it. Started, it begins half a ring behind the
// board's latest frame; when the frame it wants has left the board's ring it jumps to half a ring
// behind ("We are slowpoke!"). A counter that steps back by less than the ring goes on after the
// last frame delivered once it passes it again; one that goes back further (a board restart)
// starts again from the new counter, on a new base time that puts the first frame after the
// restart one frame after the last one delivered, so that sample times never go back. After each
// delivery the quality rule may skip frames.
//
// Figures: counted since the choice was made, each an atomic written under the reader's lock and
// read without it (figures() may be called from any thread): frames delivered, frames passed over
// by the quality rule, catch-up jumps, and gaps: the frames the board counted between two frames
// delivered that never became samples (those skipped or jumped over included), counted from the
// frame before the first the reader wants after a start or a board restart.
//
// Plain state: no lock of its own; the reader calls it under its lock.
class FDFrameChoice {
public:
    struct Figures {
        std::uint64_t delivered = 0;    // frames that became samples
        std::uint64_t skipped = 0;      // frames passed over by the quality rule
        std::uint64_t catchUpJumps = 0; // times the reader fell out of the board's ring and jumped
        std::uint64_t gaps = 0;         // frames the board counted that never became samples
    };

    // framePeriod: 100 ns per frame.
    explicit FDFrameChoice(std::int64_t framePeriod = 0) : framePeriod_(framePeriod) {}
    // For a reader that learns its period from the board after it is made.
    void setFramePeriod(std::int64_t framePeriod) { framePeriod_ = framePeriod; }

    // Base time and first frame set (start ran since the last stop).
    bool started() const { return baseTime_ != -1 && last_ != ~std::uint64_t{0}; }
    // Base time = the device time, last = half a ring behind the latest frame, never before 0.
    void start(const FDFrameCounters& counters);
    void stop();

    // The frame to read next at these counters; none while the board has no new frame. Applies
    // the restart and catch-up rules first.
    std::optional<std::uint64_t> next(const FDFrameCounters& counters);
    // A sample went out with this time.
    void noteSampleTime(std::int64_t sampleTime);
    // Frame `frame` became a sample (video, audio or both), the last of those chosen so far, and
    // `skip` more are passed over (not negative).
    void delivered(std::uint64_t frame, std::int32_t skip = 0);

    // The last frame delivered or passed over; all bits set while stopped.
    std::uint64_t last() const { return last_; }
    // What sample times count from, 100 ns; -1 while stopped.
    std::int64_t baseTime() const { return baseTime_; }
    Figures figures() const;

    // How many frames to pass over after a delivery at `quality` on a picture of `height` lines:
    // the settings' Skip4Preview below Quality4View, Skip4View below Quality4Full, else
    // Skip4Full, the quality scaled by SD2HDQulityRatio below 600 lines. Never negative (a
    // negative count would deliver frames again, without end); 0 without settings.
    static std::int32_t skipCount(const FDSettings* settings, float quality, std::uint32_t height);

private:
    std::int64_t framePeriod_;
    std::int64_t baseTime_ = -1;
    std::uint64_t last_ = ~std::uint64_t{0};
    std::uint64_t lastLatest_ = 0; // the board's counter at the previous read, to see it go back
    bool rebasePending_ = false;   // the board restarted: the next delivery sets a new base time
    bool delivered_ = false;       // since start
    std::int64_t lastSampleTime_ = 0; // the latest sample time delivered, when delivered_
    std::uint64_t lastCounted_ = 0; // the frame counted last, or the one before the first wanted
    std::atomic<std::uint64_t> framesDelivered_{0};
    std::atomic<std::uint64_t> framesSkipped_{0};
    std::atomic<std::uint64_t> catchUpJumps_{0};
    std::atomic<std::uint64_t> gaps_{0};
};
