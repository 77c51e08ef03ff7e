/*
 * Checks how many audio samples SampleCountSequence gives each video frame, and how
 * frameRateRatio() turns a rate held as a double into a fraction. The sequence carries its
 * rounding from frame to frame, so next() has to be called once a frame, in order, for the total
 * to stay within half a sample of the exact one. Short cadences, three-hour runs, a second sample
 * rate and unusable rates are tried in turn.
 */
#include <multimedia/FrameRateRatio.h>
#include <multimedia/SampleCountSequence.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

TEST(SampleCountSequence, CadencePerFrameRate)
{
    struct Case {
        double rate;
        std::vector<UINT32> cadence; // repeats for ever
    };
    // At 29.97 a frame lasts 48000 * 1001 / 30000 = 1601.6 samples; the rounded totals 1602, 3203,
    // 4805, 6406 and 8008 differ by the five counts listed.
    const Case cases[] = {
        {25, {1920}},
        {50, {960}},
        {30, {1600}},
        {60, {800}},
        {24, {2000}},
        {23.976, {2002}},
        {29.97, {1602, 1601, 1602, 1601, 1602}},
        {59.94, {801, 801, 800, 801, 801}},
    };
    for (const Case& c : cases) {
        SampleCountSequence sequence(c.rate);
        for (int frame = 0; frame < 1000; ++frame)
            ASSERT_EQ(sequence.next(), c.cadence[frame % c.cadence.size()]) << c.rate << " frame " << frame;
    }
}

TEST(SampleCountSequence, StaysExactOverLongRuns)
{
    struct Case {
        double rate;
        // What the rounded figure stands for: 29.97 taken literally gives 1601.6016 samples a
        // frame, about 1038 too many after 648000 frames.
        double exactRate;
    };
    const Case cases[] = {
        {25, 25},           {29.97, 30000.0 / 1001}, {50, 50},   {59.94, 60000.0 / 1001}, {30, 30}, {60, 60},
        {24, 24},           {23.976, 24000.0 / 1001}, {29.97002997, 30000.0 / 1001}, {12.5, 12.5},
        {47.952, 48000.0 / 1001},
    };
    for (const Case& c : cases) {
        SampleCountSequence sequence(c.rate);
        UINT64 total = 0;
        const UINT64 frames = 3 * 60 * 60 * 60; // three hours at 60 fps
        for (UINT64 frame = 1; frame <= frames; ++frame) {
            // 9973 leaves 3 when divided by 5, so successive checks land on every place of a
            // five-frame cadence.
            total += sequence.next();
            // Never more than half a sample off the exact running total.
            if (frame % 9973 == 0 || frame == frames) {
                ASSERT_LE(std::fabs(double(total) - double(frame) * 48000.0 / c.exactRate), 0.5 + 1e-6)
                    << c.rate << " after " << frame;
            }
        }
    }
}

TEST(SampleCountSequence, OtherSampleRatesAndRatesWithoutFrames)
{
    SampleCountSequence at44k(25, 44100);
    EXPECT_EQ(at44k.next(), 1764u);
    SampleCountSequence ntscAt44k(29.97, 44100);
    UINT64 sum = 0;
    for (int i = 0; i < 100; ++i)
        sum += ntscAt44k.next();
    EXPECT_EQ(sum, 147147u); // 100 * 44100 * 1001 / 30000

    SampleCountSequence notYet;
    EXPECT_EQ(notYet.next(), 0u);
    notYet = SampleCountSequence(50);
    EXPECT_EQ(notYet.next(), 960u);

    // 1e9 is finite and positive, yet refused like the others.
    for (double bad : {0.0, -25.0, std::nan(""), std::numeric_limits<double>::infinity(), 1e9}) {
        SampleCountSequence sequence(bad);
        EXPECT_FALSE(sequence.isValid()) << bad;
        EXPECT_EQ(sequence.next(), 0u) << bad;
    }
}

// The rate as a ratio, as the sequence and the board model show it.
TEST(FrameRateRatio, SnapsToBroadcastRatesAndReducesTheRest)
{
    struct Case {
        double rate;
        UINT64 numerator, denominator;
    };
    // 0/0 means no usable rate. 24.001 snaps to 24, while 14.3 is only reduced, to 143/10.
    const Case cases[] = {
        {25, 25, 1},           {29.97, 30000, 1001}, {30000.0 / 1001, 30000, 1001}, {59.94, 60000, 1001},
        {23.976, 24000, 1001}, {24.001, 24, 1},      {12.5, 25, 2},                  {14.3, 143, 10},
        {0, 0, 0},             {-25, 0, 0},          {std::nan(""), 0, 0},           {1e9, 0, 0},
        {0.0004, 0, 0},
    };
    for (const Case& c : cases) {
        const FrameRateRatio ratio = frameRateRatio(c.rate);
        EXPECT_EQ(ratio.numerator, c.numerator) << c.rate;
        EXPECT_EQ(ratio.denominator, c.denominator) << c.rate;
    }
}
