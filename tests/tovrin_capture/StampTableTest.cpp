// The stamp table on its own: readers of one board stamp one board frame alike.
#include "capture/FDStampTable.h"

#include <gtest/gtest.h>

namespace {

constexpr std::int64_t kPeriod = 400'000;

TEST(StampTable, ReadersOfOneBoardAtOneCounterTakeTheFirstStampAndOthersKeepTheirOwn)
{
    FDStampTable table;
    const int first = 0, second = 0, other = 0; // stand-ins for three readers
    EXPECT_EQ(table.stamp(&first, {7, 1000, 500'000, 997, 111}, kPeriod), 111);

    // The same frame at the same counter: the first reader's time.
    EXPECT_EQ(table.stamp(&second, {7, 1000, 500'001, 997, 222}, kPeriod), 111);
    // Another frame at that counter: counted back from the first reader's device time.
    EXPECT_EQ(table.stamp(&second, {7, 1000, 500'002, 998, 333}, kPeriod), 500'000 - 2 * kPeriod);
    // Another counter value, or another board: the reader's own time.
    EXPECT_EQ(table.stamp(&second, {7, 1001, 500'003, 998, 444}, kPeriod), 444);
    EXPECT_EQ(table.stamp(&other, {8, 1000, 500'004, 997, 555}, kPeriod), 555);
    // A reader never takes its own earlier entry for another's.
    EXPECT_EQ(table.stamp(&first, {7, 1000, 500'005, 997, 666}, kPeriod), 666);

    // A reader that is gone leaves nothing to take.
    table.forget(&first);
    table.forget(&second);
    EXPECT_EQ(table.stamp(&other, {7, 1000, 500'006, 997, 777}, kPeriod), 777);
}

} // namespace
