// A short run of the capture soak (bench_soak runs it for days): four inputs on the manual clock
// across the 2^32 frame boundary, every frame and audio block checked.
#include "CaptureSoak.h"

#include <gtest/gtest.h>

namespace {

TEST(CaptureSoakTest, FourInputsAcross2To32LoseRepeatAndMistimeNothing)
{
    for (const char* rate : {"50", "59.94"}) {
        SCOPED_TRACE(rate);
        CaptureSoakOptions o;
        o.rate = rate;
        o.frames = 10000;
        o.startFrame = (1ull << 32) - o.frames / 2;
        const CaptureSoakFigures f = runCaptureSoak(o);
        ASSERT_EQ(f.failure, "");
        EXPECT_EQ(f.reported, "");
        EXPECT_EQ(f.videoFrames, 4 * o.frames);
        EXPECT_EQ(f.audioBlocks, 4 * o.frames);
        EXPECT_EQ(f.lost, 0u);
        EXPECT_EQ(f.duplicated, 0u);
        EXPECT_EQ(f.stampErrors, 0u);
        EXPECT_EQ(f.timeErrors, 0u);
        EXPECT_EQ(f.lengthErrors, 0u);
        EXPECT_EQ(f.readFailures, 0u);
        EXPECT_LT(f.firstFrame, 1ull << 32);
        EXPECT_GT(f.lastFrame, 1ull << 32);
        EXPECT_TRUE(f.clean());
    }
}

TEST(CaptureSoakTest, SkippedFramesAndLateStampsAreCaught)
{
    // Frames the readers skip show as lost.
    CaptureSoakOptions skipping;
    skipping.frames = 200;
    skipping.skip = 1;
    const CaptureSoakFigures s = runCaptureSoak(skipping);
    ASSERT_EQ(s.failure, "");
    EXPECT_GT(s.lost, 0u);
    EXPECT_FALSE(s.clean());

    // A reader three frames behind the counter times its frames from the truncated frame period:
    // exact at 50 frames per second, 100 ns off at 59.94.
    for (const char* rate : {"50", "59.94"}) {
        SCOPED_TRACE(rate);
        CaptureSoakOptions behind;
        behind.rate = rate;
        behind.frames = 200;
        behind.ringDepth = 8;
        behind.startFrame = 1000;
        const CaptureSoakFigures b = runCaptureSoak(behind);
        ASSERT_EQ(b.failure, "");
        EXPECT_EQ(b.lost + b.duplicated + b.stampErrors, 0u);
        EXPECT_EQ(b.maxTimeError, std::string(rate) == "50" ? 0 : 1);
    }

    CaptureSoakOptions bad;
    bad.rate = "51";
    EXPECT_NE(runCaptureSoak(bad).failure, "");
}

} // namespace
