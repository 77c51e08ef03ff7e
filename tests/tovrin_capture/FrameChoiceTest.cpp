// The frame choice on its own: counters in, frame numbers and base times out, no board.
#include "capture/FDFrameChoice.h"
#include "settings/FDSettings.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

// In units of 100 ns: 10'000'000 / 25.
constexpr std::int64_t kPeriod = 400'000; // 25 frames a second
// What last() gives while stopped. Zero would not do, as a started choice can have 0 as its last
// frame.
constexpr std::uint64_t kStopped = ~std::uint64_t{0};

// Takes the latest frame first because the tests vary it most, while the struct itself begins with
// the ring.
FDFrameCounters at(std::uint64_t latest, std::uint32_t ring = 8, std::int64_t deviceTime = 400'000'000)
{
    return FDFrameCounters{ring, latest, deviceTime};
}

TEST(FrameChoice, StartsHalfARingBehindNeverBeforeFrameZeroAndStopForgetsIt)
{
    struct Case {
        std::uint64_t latest;
        std::uint32_t ring;
        std::uint64_t last;
    };
    // The last frame after a start is the latest less half the ring, held at 0: 5 - 8 / 2 gives 1,
    // while 3 - 4 would fall below zero and gives 0. Half a ring of one is 0 in whole numbers, so
    // last is the latest frame itself and there is nothing to read until the board moves on.
    for (const Case c : {Case{0, 8, 0}, Case{3, 8, 0}, Case{4, 8, 0}, Case{5, 8, 1}, Case{100, 8, 96}, Case{0, 0, 0},
                         Case{2, 1, 2}, Case{1000, 1, 1000}, Case{1000, 0, 1000}}) {
        FDFrameChoice choice(kPeriod);
        EXPECT_FALSE(choice.started());
        EXPECT_EQ(choice.last(), kStopped);
        EXPECT_EQ(choice.baseTime(), -1);
        // The device time is taken over unchanged as the base time, whatever the frame number.
        choice.start(at(c.latest, c.ring, 1234));
        EXPECT_TRUE(choice.started());
        EXPECT_EQ(choice.last(), c.last) << "latest " << c.latest << " ring " << c.ring;
        EXPECT_EQ(choice.baseTime(), 1234);
        choice.stop();
        EXPECT_FALSE(choice.started());
        EXPECT_EQ(choice.last(), kStopped);
        EXPECT_EQ(choice.baseTime(), -1);
    }
}

// One read: the board's counters, and the frame chosen (delivered at once, no skip) or none.
struct Step {
    FDFrameCounters counters;
    std::optional<std::uint64_t> chosen;
};

// The steps run in order on one choice, so each expected frame depends on the steps before it.
struct SequenceCase {
    std::string name;
    FDFrameCounters start;
    std::vector<Step> steps;
};

// GoogleTest finds this by its name and shows the case's name in a failure instead of its raw
// bytes.
void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

class FrameChoiceSequence : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(FrameChoiceSequence, ChoosesEachFrameInTurn)
{
    const SequenceCase& c = GetParam();
    FDFrameChoice choice(kPeriod);
    choice.start(c.start);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        const std::optional<std::uint64_t> chosen = choice.next(step.counters);
        // Stops at the first wrong choice, since the later steps would start from the wrong last
        // frame.
        ASSERT_EQ(chosen, step.chosen) << "read " << i + 1 << " at latest " << step.counters.latest;
        if (chosen)
            choice.delivered(*chosen);
    }
}

// With a ring of 8 at latest 1004 the oldest kept frame is 1004 - 8 + 1 = 997, so 997 is still
// read; at 1006 it is 999, so 998 is lost and the choice jumps to 1006 - 4 = 1002. A jump chooses
// the frame half a ring back itself, while a start or restart makes that the last frame and
// chooses the one after. Going back from 997 to 995 only waits for 998, but going back to 3
// exceeds the ring and restarts.
INSTANTIATE_TEST_SUITE_P(
    Reads, FrameChoiceSequence,
    ::testing::Values(
        SequenceCase{"board starting at frame zero", at(2), {{at(2), 1}, {at(2), 2}, {at(2), std::nullopt}}},
        SequenceCase{"no new frame after the ring's half is read",
                     at(1000),
                     {{at(1000), 997}, {at(1000), 998}, {at(1000), 999}, {at(1000), 1000}, {at(1000), std::nullopt},
                      {at(1001), 1001}}},
        SequenceCase{"fallen out of the ring: half a ring behind", at(1000), {{at(1020), 1016}, {at(1020), 1017}}},
        SequenceCase{"the oldest kept frame is read, one older is caught up",
                     at(1000),
                     {{at(1004), 997}, {at(1006), 1002}}},
        SequenceCase{"a counter back within the ring goes on after the last frame",
                     at(1000),
                     {{at(1000), 997}, {at(995), std::nullopt}, {at(997), std::nullopt}, {at(998), 998}}},
        SequenceCase{"a counter back by the ring or more restarts from it",
                     at(1000),
                     {{at(1000), 997}, {at(3), 1}, {at(3), 2}}},
        SequenceCase{"a ring of one keeps only the latest frame",
                     at(1000, 1),
                     {{at(1000, 1), std::nullopt}, {at(1001, 1), 1001}, {at(1006, 1), 1006}}},
        SequenceCase{"a ring of zero never catches up", at(1000, 0), {{at(1003, 0), 1001}, {at(1003, 0), 1002}}}));

TEST(FrameChoice, SkippedFramesAreNotChosen)
{
    FDFrameChoice choice(kPeriod);
    choice.start(at(1000));
    ASSERT_EQ(choice.next(at(1000)), 997u);
    // The second argument is the number of frames passed over after the delivered one: 997 + 2
    // makes 999 the last.
    choice.delivered(997, 2);
    EXPECT_EQ(choice.last(), 999u);
    EXPECT_EQ(choice.next(at(1000)), 1000u);
}

// Gaps take in both frames lost to a jump and frames skipped on purpose, while skips and jumps are
// also counted on their own.
TEST(FrameChoice, FiguresCountDeliveriesSkipsJumpsAndGaps)
{
    FDFrameChoice choice(kPeriod);
    choice.start(at(1000)); // wants 997 first
    ASSERT_EQ(choice.next(at(1020)), 1016u); // a jump over 997 .. 1015
    choice.delivered(1016, 2);
    ASSERT_EQ(choice.next(at(1020)), 1019u);
    choice.delivered(1019);
    const FDFrameChoice::Figures f = choice.figures();
    EXPECT_EQ(f.delivered, 2u);
    EXPECT_EQ(f.skipped, 2u);
    EXPECT_EQ(f.catchUpJumps, 1u);
    // 997 to 1015 are 19 frames lost to the jump, and 1017 and 1018 are the two skipped.
    EXPECT_EQ(f.gaps, 19u + 2u);

    // A restart counts from the frame before the first it wants.
    ASSERT_EQ(choice.next(at(3)), 1u);
    // The fall from 1019 to 3 is no gap: the restart sets the last frame to 0, and frame 1 follows
    // it directly.
    choice.delivered(1);
    EXPECT_EQ(choice.figures().gaps, 21u);
    EXPECT_EQ(choice.figures().delivered, 3u);
}

TEST(FrameChoice, ARestartKeepsSampleTimesGoingOnByOneFrame)
{
    FDFrameChoice choice(kPeriod);
    choice.start(at(1000, 8, 400'000'000));
    ASSERT_EQ(choice.next(at(1000, 8, 400'000'000)), 997u);
    // Frame 997 lies three periods before the latest, so its sample time is -1'200'000; times
    // before the base are negative.
    const std::int64_t lastTime = (400'000'000 - 3 * kPeriod) - choice.baseTime();
    choice.noteSampleTime(lastTime);
    choice.noteSampleTime(lastTime - kPeriod); // an older stamp does not move the last time back
    choice.delivered(997);

    // The board restarts at frame 3, its clock elsewhere: frame 1 follows the last sample.
    const std::int64_t restartTime = 9'000'000;
    ASSERT_EQ(choice.next(at(3, 8, restartTime)), 1u);
    // Frame 1 lies two periods before the restart's counters, at 8'200'000 on the board's new
    // clock, and has to come out at -800'000, one period after the last sample.
    const std::int64_t frameOneTime = restartTime - 2 * kPeriod;
    EXPECT_EQ(frameOneTime - choice.baseTime(), lastTime + kPeriod);

    // Without a delivery since start, the restart's device time is the base.
    FDFrameChoice fresh(kPeriod);
    fresh.start(at(1000, 8, 400'000'000));
    ASSERT_EQ(fresh.next(at(3, 8, restartTime)), 1u);
    EXPECT_EQ(fresh.baseTime(), restartTime);
}

// A ring of one makes the restart and the first frame after it fall into two separate reads, which
// shows when the base moves.
TEST(FrameChoice, ARestartWithNoFrameYetMovesTheBaseOnlyWhenAFrameIsChosen)
{
    FDFrameChoice choice(kPeriod);
    choice.start(at(1000, 1, 400'000'000));
    ASSERT_EQ(choice.next(at(1001, 1, 400'400'000)), 1001u);
    choice.noteSampleTime(kPeriod);
    choice.delivered(1001);
    // Going back from 1001 to 5 is more than the ring, so this read restarts, but with 5 as the
    // last frame there is none to choose and the old base stays.
    ASSERT_EQ(choice.next(at(5, 1, 2'000'000)), std::nullopt); // restarts at 5, which is out
    EXPECT_EQ(choice.baseTime(), 400'000'000);
    ASSERT_EQ(choice.next(at(6, 1, 2'400'000)), 6u);
    // The last sample was at one period, so frame 6 must land on two, which puts the base at
    // 1'600'000.
    EXPECT_EQ(2'400'000 - choice.baseTime(), 2 * kPeriod);
}

struct SkipCase {
    float quality;
    std::uint32_t height;
    std::int32_t skip4Full, skip4View, skip4Preview;
    std::int32_t skip;
};

void PrintTo(const SkipCase& c, std::ostream* os)
{
    *os << "quality " << c.quality << ", " << c.height << " lines, skips " << c.skip4Full << "/" << c.skip4View << "/"
        << c.skip4Preview;
}

class FrameChoiceSkip : public ::testing::TestWithParam<SkipCase> {};

// A quality at or above Quality4Full takes Skip4Full, one between the thresholds Skip4View, and
// one below Quality4View Skip4Preview. Below 600 lines the quality is first multiplied by the
// ratio.
TEST_P(FrameChoiceSkip, ChoosesTheSkipOfTheQuality)
{
    const SkipCase c = GetParam();
    FDSettings settings; // its SD2HDQulityRatio of 2, the thresholds as a file's 10 and 51 read
    settings.Quality4View = 0.101f;
    settings.Quality4Full = 0.511f;
    // Assigns the three fields through references, so both lists must keep the same order.
    std::tie(settings.Skip4Full, settings.Skip4View, settings.Skip4Preview) =
        std::tie(c.skip4Full, c.skip4View, c.skip4Preview);
    EXPECT_EQ(FDFrameChoice::skipCount(&settings, c.quality, c.height), c.skip);
}

INSTANTIATE_TEST_SUITE_P(Qualities, FrameChoiceSkip,
                         ::testing::Values(SkipCase{1.0f, 1080, 0, 1, 3, 0},   // full quality: Skip4Full
                                           SkipCase{0.3f, 1080, 0, 1, 3, 1},   // below Quality4Full: Skip4View
                                           SkipCase{0.3f, 576, 0, 1, 3, 0},    // SD doubles it to 0.6
                                           SkipCase{0.05f, 1080, 0, 1, 3, 3},  // below Quality4View
                                           SkipCase{0.05f, 576, 0, 1, 3, 3},   // 0.1 on SD: below 0.101
                                           SkipCase{0.06f, 576, 0, 1, 3, 1},   // 0.12 on SD: Skip4View
                                           SkipCase{0.511f, 1080, 0, 1, 3, 0}, // at the threshold
                                           SkipCase{0.3f, 599, 0, 2, 3, 0},    // 599 lines is SD
                                           SkipCase{0.3f, 600, 0, 2, 3, 2},    // 600 lines is HD
                                           SkipCase{1.0f, 1080, -1, 1, 3, 0},  // never negative
                                           SkipCase{0.05f, 1080, 0, 1, -4, 0}));

// A quality of 0 would otherwise choose the preview skip, so the 0 here comes from the missing
// settings.
TEST(FrameChoice, NoSettingsSkipNothing) { EXPECT_EQ(FDFrameChoice::skipCount(nullptr, 0.0f, 576), 0); }

} // namespace
