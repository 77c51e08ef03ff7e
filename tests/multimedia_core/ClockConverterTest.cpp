#include <multimedia/ClockConverter.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {
// Readings like the ones the board and the sink take: system time (since 1601) and QPC.
constexpr LONGLONG systemStart = 133'000'000'000'000'000LL;
constexpr LONGLONG qpcStart = 12'345'678'901'234LL;
constexpr LONGLONG millisecond = 10'000;

// The correlated clock runs at `rate` against the base, with a small deterministic jitter.
LONGLONG correlatedAt(LONGLONG base, double rate, int i)
{
    const LONGLONG jitter = (i * 37) % 41 - 20; // within +-2 microseconds
    return qpcStart + LONGLONG(std::llround(double(base - systemStart) * rate)) + jitter;
}
} // namespace

TEST(ClockConverter, OnePairMapsAtRateOne)
{
    const ClockConverter c(systemStart, qpcStart);
    EXPECT_EQ(c.getCorrelatedTime(systemStart), qpcStart);
    EXPECT_EQ(c.getCorrelatedTime(systemStart + 123'456'789), qpcStart + 123'456'789);
    EXPECT_EQ(c.getCorrelatedTime(systemStart - 5), qpcStart - 5);
    EXPECT_EQ(c.getBaseTime(qpcStart + 7), systemStart + 7);
    EXPECT_EQ(c.rate(), 1.0);

    // A presentation clock starting at 0.
    const ClockConverter presentation(systemStart, 0);
    EXPECT_EQ(presentation.getCorrelatedTime(systemStart + 400'000), 400'000);
}

TEST(ClockConverter, FollowsADriftingClock)
{
    const double rate = 1.0001;
    ClockConverter c(systemStart, qpcStart);
    int i = 0;
    LONGLONG base = systemStart;
    // Half a second of readings, one a frame: not yet far enough apart for a fit.
    for (; base < systemStart + 500 * millisecond; base += 20 * millisecond, ++i)
        c.addReferenceData(base, correlatedAt(base, rate, i));
    EXPECT_EQ(c.rate(), 1.0);
    EXPECT_NEAR(double(c.getCorrelatedTime(base)), double(correlatedAt(base, rate, 0)), 600.0)
        << "at rate 1 the map goes through the newest pair";

    // Twenty seconds more: far more pairs than the ring keeps.
    for (; base < systemStart + 20'500 * millisecond; base += 20 * millisecond, ++i)
        c.addReferenceData(base, correlatedAt(base, rate, i));
    EXPECT_NEAR(c.rate(), rate, 2e-7);
    // Predicts a second ahead within 5 microseconds; maps the past as well.
    for (LONGLONG probe : {base + 10'000'000, base, base - 3'000 * millisecond})
        EXPECT_NEAR(double(c.getCorrelatedTime(probe)), double(correlatedAt(probe, rate, 0)) + 0.5, 50.0) << probe;
}

TEST(ClockConverter, BaseTimeIsTheInverseOfCorrelatedTime)
{
    ClockConverter c(systemStart, qpcStart);
    for (int i = 0; i < 300; ++i) {
        const LONGLONG base = systemStart + i * 50 * millisecond;
        c.addReferenceData(base, correlatedAt(base, 0.99993, i));
    }
    ASSERT_NE(c.rate(), 1.0);
    for (LONGLONG offset = -20'000'000; offset <= 40'000'000; offset += 1'234'567) {
        const LONGLONG base = systemStart + 15'000 * millisecond + offset;
        EXPECT_LE(std::llabs(c.getBaseTime(c.getCorrelatedTime(base)) - base), 1) << offset;
        const LONGLONG correlated = qpcStart + offset;
        EXPECT_LE(std::llabs(c.getCorrelatedTime(c.getBaseTime(correlated)) - correlated), 1) << offset;
    }
}

TEST(ClockConverter, StartsAgainWhenAClockIsSetOrGoesBack)
{
    ClockConverter c(systemStart, qpcStart);
    for (int i = 0; i < 100; ++i) {
        const LONGLONG base = systemStart + i * 20 * millisecond;
        c.addReferenceData(base, correlatedAt(base, 1.0001, i));
    }
    ASSERT_NE(c.rate(), 1.0);

    // The system clock was put forward by a minute: one pair far off the map.
    const LONGLONG setBase = systemStart + 2'000 * millisecond + 600'000'000;
    const LONGLONG setCorrelated = qpcStart + 2'000 * millisecond;
    c.addReferenceData(setBase, setCorrelated);
    EXPECT_EQ(c.rate(), 1.0);
    EXPECT_EQ(c.getCorrelatedTime(setBase + 10), setCorrelated + 10);

    // And back again: an earlier base reading.
    c.addReferenceData(systemStart + 2'020 * millisecond, qpcStart + 2'020 * millisecond);
    EXPECT_EQ(c.getBaseTime(qpcStart + 2'020 * millisecond), systemStart + 2'020 * millisecond);
}

TEST(ClockConverter, ResultsBeyondTheRangeAreClamped)
{
    const ClockConverter c(0, std::numeric_limits<LONGLONG>::max() - 10);
    EXPECT_EQ(c.getCorrelatedTime(5), std::numeric_limits<LONGLONG>::max() - 5);
    EXPECT_EQ(c.getCorrelatedTime(1'000), std::numeric_limits<LONGLONG>::max());
    const ClockConverter low(0, std::numeric_limits<LONGLONG>::min() + 10);
    EXPECT_EQ(low.getCorrelatedTime(-1'000), std::numeric_limits<LONGLONG>::min());
}
