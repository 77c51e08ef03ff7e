/*
 * Decides which frame of the board's ring a reader takes next, and counts what was delivered,
 * skipped and lost. The calls run start(), then next() with fresh counters for each read,
 * noteSampleTime() and delivered() once a frame is out, and finally stop(). next() does not use a
 * frame up: last_ moves past it in delivered(), so until then a repeated call gives the same frame
 * while the board keeps it. The figures carry on through stop() and start().
 */
#include "FDFrameChoice.h"

#include "framework/Logging.h"
#include "settings/FDSettings.h"

#include <algorithm>

namespace {

// Where a reader starts: half a ring behind the latest frame, never before frame 0.
std::uint64_t startFrame(std::uint64_t latest, std::uint32_t ringDepth)
{
    const std::uint64_t half = ringDepth / 2;
    // With latest 100 and a ring of 32 this gives 84, and the first frame read is 85. With latest
    // 10 it gives 0, where a plain subtraction would wrap.
    return latest > half ? latest - half : 0;
}

} // namespace

void FDFrameChoice::start(const FDFrameCounters& counters)
{
    baseTime_ = counters.deviceTime;
    last_ = startFrame(counters.latest, counters.ringDepth);
    lastLatest_ = counters.latest;
    lastCounted_ = last_;
    delivered_ = false;
    rebasePending_ = false;
}

void FDFrameChoice::stop()
{
    // These are the two marks started() tests.
    baseTime_ = -1;
    last_ = ~std::uint64_t{0};
}

std::optional<std::uint64_t> FDFrameChoice::next(const FDFrameCounters& counters)
{
    const std::uint32_t ring = counters.ringDepth;
    const std::uint64_t latest = counters.latest;
    if (latest < lastLatest_) {
        // With a ring of 32, a fall from 100 to 95 keeps last_, while a fall from 100 to 5
        // restarts.
        if (lastLatest_ - latest < ring) {
            // A step back within the ring: the frames up to last are out already, so the reader
            // goes on after them once the counter passes them again.
            qCDebug(lcTovrinSource, "Frame counter went back from %llu to %llu: going on after %llu",
                    static_cast<unsigned long long>(lastLatest_), static_cast<unsigned long long>(latest),
                    static_cast<unsigned long long>(last_));
        } else {
            const std::uint64_t restart = startFrame(latest, ring);
            qCDebug(lcTovrinSource, "Frame counter went back from %llu to %llu: restarting at %llu",
                    static_cast<unsigned long long>(lastLatest_), static_cast<unsigned long long>(latest),
                    static_cast<unsigned long long>(restart));
            last_ = restart;
            lastCounted_ = restart;
            rebasePending_ = true;
        }
    }
    lastLatest_ = latest;

    std::uint64_t next = last_ + 1;
    // With latest 100 and a ring of 32 the board keeps 69 to 100, so wanting 68 or less jumps to
    // 84. The test latest >= ring keeps the unsigned subtraction from wrapping.
    if (ring > 0 && latest >= ring && next <= latest - ring) {
        // Frame `next` has left the board's ring (it keeps latest - ring + 1 .. latest): jump to
        // half a ring behind.
        const std::uint64_t target = latest - ring / 2;
        qCDebug(lcTovrinSource, "We are slowpoke! Skipping from %llu to %llu (%lld frames)",
                static_cast<unsigned long long>(next), static_cast<unsigned long long>(target),
                static_cast<long long>(target - next));
        next = target;
        // Keeps next() repeatable: a second call before delivery finds the target again and counts
        // no second jump.
        last_ = target - 1;
        catchUpJumps_.fetch_add(1, std::memory_order_relaxed);
    }
    if (next > latest)
        return std::nullopt;

    // Stays pending through calls that find no new frame. Say next is 85, latest 100, the period
    // 400000 and the last sample time 8000000: frame 85 lies 6000000 before the device time, and
    // the base is set 8400000 before that, so its sample time is 8400000, one period on.
    if (rebasePending_) {
        rebasePending_ = false;
        const std::int64_t nextTime = counters.deviceTime - static_cast<std::int64_t>(latest - next) * framePeriod_;
        baseTime_ = delivered_ ? nextTime - (lastSampleTime_ + framePeriod_) : counters.deviceTime;
    }
    return next;
}

void FDFrameChoice::delivered(std::uint64_t frame, std::int32_t skip)
{
    framesDelivered_.fetch_add(1, std::memory_order_relaxed);
    // After frame 10, delivering 14 adds 3 for frames 11 to 13. lastCounted_ leaves out the skip,
    // so skipped frames enter the gaps at the next delivery.
    if (frame > lastCounted_ + 1)
        gaps_.fetch_add(frame - lastCounted_ - 1, std::memory_order_relaxed);
    lastCounted_ = frame;
    framesSkipped_.fetch_add(static_cast<std::uint64_t>(skip), std::memory_order_relaxed);
    last_ = frame + static_cast<std::uint64_t>(skip);
}

FDFrameChoice::Figures FDFrameChoice::figures() const
{
    Figures figures;
    figures.delivered = framesDelivered_.load(std::memory_order_relaxed);
    figures.skipped = framesSkipped_.load(std::memory_order_relaxed);
    figures.catchUpJumps = catchUpJumps_.load(std::memory_order_relaxed);
    figures.gaps = gaps_.load(std::memory_order_relaxed);
    return figures;
}

void FDFrameChoice::noteSampleTime(std::int64_t sampleTime)
{
    // An earlier time does not move the mark back, so a new base time follows on from the greatest
    // one since start.
    lastSampleTime_ = delivered_ ? std::max(lastSampleTime_, sampleTime) : sampleTime;
    delivered_ = true;
}

std::int32_t FDFrameChoice::skipCount(const FDSettings* settings, float quality, std::uint32_t height)
{
    if (!settings)
        return 0;
    float q = quality;
    if (height < 600)
        q *= settings->SD2HDQulityRatio;
    // Quality4View is tested first. With it at 0.25 and Quality4Full at 0.75, a q of 0.5 gives
    // Skip4View, and exactly 0.75 gives Skip4Full.
    std::int32_t skip = settings->Skip4Full;
    if (settings->Quality4View > q)
        skip = settings->Skip4Preview;
    else if (settings->Quality4Full > q)
        skip = settings->Skip4View;
    return std::max(skip, std::int32_t{0});
}
