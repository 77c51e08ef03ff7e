// The upstream's timeline against the output's clock: from arrivals that the output counts in
// whole frames, with jitter, it gives corrected times that follow the upstream's rate and keep
// the latency; a step or a time that goes back anchors it anew.
#include "multimedia/UpstreamTimeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>

namespace {

constexpr LONGLONG kFrame = 400000; // 25 frames a second

// Frame n of an upstream whose clock runs `ppm` apart, arriving on an output that counts whole
// frames of its own: its time is n frames of its clock, its arrival the start of the output frame
// it came in, late by `jitter(n)`.
struct Upstream {
    int ppm;
    LONGLONG latency;
    LONGLONG (*jitter)(std::int64_t);

    LONGLONG time(std::int64_t n) const { return n * kFrame; }
    LONGLONG arrival(std::int64_t n) const
    {
        const double at = static_cast<double>(n) * kFrame * 1e6 / (1e6 + ppm) + static_cast<double>(latency + jitter(n));
        return static_cast<LONGLONG>(std::floor(at / kFrame)) * kFrame;
    }
};

LONGLONG none(std::int64_t) { return 0; }
// Every seventh sample a late wake-up of up to 30 ms.
LONGLONG wakeups(std::int64_t n) { return n % 7 == 0 ? (n * 37 % 300) * 1000 : 0; }

TEST(UpstreamTimelineTest, CorrectedTimesFollowTheUpstreamsRateWhateverTheJitter)
{
    struct Case {
        const char* what;
        Upstream upstream;
    };
    const Case cases[] = {
        {"locked", {0, 7 * kFrame, none}},
        {"locked, late wake-ups", {0, 7 * kFrame, wakeups}},
        {"2% fast", {20000, 7 * kFrame, none}},
        {"2% slow, late wake-ups", {-20000, 7 * kFrame, wakeups}},
        {"0.1% fast", {1000, 7 * kFrame, wakeups}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UpstreamTimeline timeline;
        // Over the last minute each sample's corrected time, as the sink reads it when the sample
        // arrives, stays within a band of a frame and a quarter around the output's pace: the
        // output counts arrivals in whole frames, and late wake-ups never count.
        const std::int64_t frames = 25 * 120;
        double low = 1e300, high = -1e300;
        for (std::int64_t n = 0; n < frames; ++n) {
            timeline.observe(c.upstream.time(n), c.upstream.arrival(n));
            if (n < frames - 25 * 60)
                continue;
            const double exact = static_cast<double>(n) * kFrame * 1e6 / (1e6 + c.upstream.ppm);
            const double off = static_cast<double>(timeline.corrected(c.upstream.time(n))) - exact;
            low = std::min(low, off);
            high = std::max(high, off);
        }
        EXPECT_LE(high - low, kFrame * 1.25) << "from " << low << " to " << high;
        if (std::abs(c.upstream.ppm) >= 20000) {
            EXPECT_NEAR(timeline.rate(), 1e6 / (1e6 + c.upstream.ppm), 1e-3);
        }
        EXPECT_EQ(timeline.epoch(), 0u) << "no anchor after the first";
        if (c.upstream.ppm == 0) {
            EXPECT_NEAR(static_cast<double>(timeline.corrected(c.upstream.time(frames - 1))),
                        static_cast<double>(c.upstream.time(frames - 1)), kFrame / 4.0)
                << "locked clocks keep the samples' own times";
        }
    }
}

TEST(UpstreamTimelineTest, AStepOrATimeThatGoesBackAnchorsAnew)
{
    const Upstream fast{20000, 7 * kFrame, none};
    UpstreamTimeline timeline;
    for (std::int64_t n = 0; n < 25 * 10; ++n)
        timeline.observe(fast.time(n), fast.arrival(n));
    EXPECT_NE(timeline.corrected(fast.time(249)), fast.time(249));
    // The upstream restarts its times at 0: its own times hold again until a new fit.
    timeline.observe(0, fast.arrival(250));
    EXPECT_EQ(timeline.epoch(), 1u);
    EXPECT_EQ(timeline.corrected(kFrame), kFrame);
    // Its delay steps by 200 ms: a whole window off the fit.
    UpstreamTimeline stepped;
    for (std::int64_t n = 0; n < 25 * 10; ++n)
        stepped.observe(fast.time(n), fast.arrival(n) + (n >= 25 * 5 ? 2'000'000 : 0));
    EXPECT_EQ(stepped.epoch(), 1u);
    // A reset (a start) forgets everything.
    stepped.reset();
    EXPECT_EQ(stepped.epoch(), 2u);
    EXPECT_EQ(stepped.corrected(5 * kFrame), 5 * kFrame);
}

} // namespace
