/*
 * Feeds a FailureLog times counted from a single clock reading, so the limit of one report a
 * second is checked without sleeping.
 */
#include "framework/FailureLog.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(FailureLog, AFailureThatRepeatsIsReportedAtMostOnceASecondWithTheCountHeldBack)
{
    struct Step {
        std::chrono::milliseconds at;
        bool reported;
        int heldBack; // when reported
    };
    // The failures at 40ms and 999ms come out as 2 at 1000ms, and the one at 1500ms as 1 at
    // 5000ms.
    const Step steps[] = {
        {0ms, true, 0}, {40ms, false, 0}, {999ms, false, 0}, {1000ms, true, 2},
        {1500ms, false, 0}, {5000ms, true, 1}, {6000ms, true, 0},
    };
    FailureLog log;
    const auto start = FailureLog::Clock::now();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.at.count());
        // Must still be -1 after a refusal: admit writes the count only when it reports.
        int heldBack = -1;
        ASSERT_EQ(log.admit(start + step.at, &heldBack), step.reported);
        EXPECT_EQ(heldBack, step.reported ? step.heldBack : -1);
    }
}

} // namespace
