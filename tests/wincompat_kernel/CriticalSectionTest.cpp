/*
 * Checks that a critical section counts the entries of its owner and keeps other threads out until
 * all are undone.
 */
#include "wincompat/Kernel.h"

#include <gtest/gtest.h>

#include <future>

namespace {

TEST(CriticalSection, ReentrantOnItsThreadExclusiveToOthers)
{
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs);
    ASSERT_TRUE(TryEnterCriticalSection(&cs));
    // Has to run on another thread, since the owner's own attempt would succeed.
    auto other = [&] {
        const BOOL got = TryEnterCriticalSection(&cs);
        if (got)
            LeaveCriticalSection(&cs);
        return got;
    };
    EXPECT_FALSE(std::async(std::launch::async, other).get());
    // Two of the three entries are undone, which leaves one.
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    // Still held once: another thread must not get in.
    EXPECT_FALSE(std::async(std::launch::async, other).get());
    LeaveCriticalSection(&cs);
    EXPECT_TRUE(std::async(std::launch::async, other).get());
    DeleteCriticalSection(&cs);
}

} // namespace
