// CriticalSection and AutoLock; HnsTime's units and clocks.
#include <multimedia/CriticalSection.h>
#include <multimedia/HnsTime.h>

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <future>
#include <mutex>

TEST(CriticalSection, ReentrantOnItsThreadExclusiveAcrossThreads)
{
    CriticalSection section;
    auto othersCanTake = [&section] {
        return std::async(std::launch::async, [&section] {
                   if (!section.try_lock())
                       return false;
                   section.unlock();
                   return true;
               })
            .get();
    };
    {
        AutoLock outer(section);
        AutoLock inner(&section); // re-entered on the same thread
        {
            AutoLock native(section.native());
        }
        EXPECT_FALSE(othersCanTake());
    }
    EXPECT_TRUE(othersCanTake()) << "every AutoLock left the section";
    {
        std::scoped_lock standard(section);
        EXPECT_FALSE(othersCanTake());
    }
    EXPECT_TRUE(othersCanTake());
    AutoLock none(static_cast<CriticalSection*>(nullptr));
}

TEST(HnsTime, UnitsAndArithmetic)
{
    static_assert(HnsTime::milliseconds(1).count() == 10'000);
    static_assert(HnsTime::seconds(1).count() == 10'000'000);
    static_assert((HnsTime::seconds(2) + HnsTime::milliseconds(5)).toMilliseconds() == 2005);
    static_assert((HnsTime::seconds(1) - HnsTime::milliseconds(1)).count() == 9'990'000);
    // One frame period in whole milliseconds, as the timers use it: truncated.
    struct Case {
        double rate;
        LONGLONG ms;
    };
    for (const Case c : {Case{25, 40}, Case{29.97, 33}, Case{50, 20}, Case{59.94, 16}, Case{23.976, 41}})
        EXPECT_EQ(HnsTime(LONGLONG(std::trunc(10'000'000 / c.rate))).toMilliseconds(), c.ms) << c.rate;
    EXPECT_EQ(HnsTime(-15'000).toMilliseconds(), -1) << "toward zero";
    const LONGLONG plain = HnsTime::milliseconds(3) + 7;
    EXPECT_EQ(plain, 30'007);
}

TEST(HnsTime, ClocksReadTheirTimeBases)
{
    // The performance counter is monotonic and in 100 ns: it advances with a 2 ms sleep by about that.
    const HnsTime before = HnsTime::QPCTime();
    Sleep(2);
    const HnsTime after = HnsTime::QPCTime();
    EXPECT_GE(after - before, HnsTime::milliseconds(2));
    LARGE_INTEGER count{};
    LARGE_INTEGER frequency{};
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    EXPECT_NEAR(double(count.QuadPart) / double(frequency.QuadPart) * 1e7, double(after.count()), 1e7);

    // System time counts from 1601: the Unix epoch is 11644473600 s later.
    const LONGLONG unixSeconds = (HnsTime::systemTime().count() - 116'444'736'000'000'000LL) / 10'000'000;
    EXPECT_NEAR(double(unixSeconds), double(std::time(nullptr)), 5.0);
}
