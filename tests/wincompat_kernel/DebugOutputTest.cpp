/*
 * Checks that debug text reaches the installed sink whole, also from several threads, and that a
 * sink can be replaced while it is in use. The fixture's sink appends to lines under mutex, and
 * the tests compare what arrived there.
 */
#include "wincompat/Kernel.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace {

class DebugOutputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        wincompat::setDebugOutputToStderr(false);
        wincompat::setDebugOutputSink([this](const std::string& text) {
            std::lock_guard lock(mutex);
            lines.push_back(text);
        });
    }
    void TearDown() override
    {
        // The sink uses mutex and lines, so it has to be removed before they are destroyed.
        wincompat::setDebugOutputSink({});
        wincompat::setDebugOutputToStderr(true);
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

TEST_F(DebugOutputTest, SinkGetsEachTextWhole)
{
    OutputDebugStringA("first line\n");
    OutputDebugStringW(u"wide \u00e9\n");
    // A null text does not reach the sink, so the count below stays at 2.
    OutputDebugStringA(nullptr);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "first line\n");
    EXPECT_EQ(lines[1], "wide \xc3\xa9\n");
}

TEST_F(DebugOutputTest, ConcurrentWritersLoseNothingAndReplacingWaitsForThem)
{
    constexpr int kThreads = 4, kLines = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                OutputDebugStringA(("writer " + std::to_string(t) + " line " + std::to_string(i)).c_str());
        });
    for (auto& w : writers)
        w.join();
    // Read without the lock because the writers have been joined.
    EXPECT_EQ(lines.size(), std::size_t(kThreads * kLines));

    // Once replaced, the old sink is never called again, even with writers running.
    std::thread busy([] {
        for (int i = 0; i < 2000; ++i)
            OutputDebugStringA("busy");
    });
    // Returns only when no call into the old sink is still running, so the size read next is final
    // even while busy goes on writing.
    auto old = wincompat::setDebugOutputSink({});
    const std::size_t seen = [&] {
        std::lock_guard lock(mutex);
        return lines.size();
    }();
    // Joined before the comparison so that every late write has had its chance to appear.
    busy.join();
    std::lock_guard lock(mutex);
    EXPECT_EQ(lines.size(), seen);
    EXPECT_TRUE(old);
}

TEST_F(DebugOutputTest, SinkMayReplaceItself)
{
    wincompat::setDebugOutputSink([this](const std::string& text) {
        lines.push_back("outer " + text);
        // Called from inside the sink, so the replacement must not wait for the very call it is
        // part of.
        wincompat::setDebugOutputSink({});
    });
    OutputDebugStringA("once");
    OutputDebugStringA("never");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "outer once");
}

} // namespace
