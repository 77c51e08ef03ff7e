// The frame clock: the per-frame event, manual determinism, stalls and jumps, real time, and the
// live input state the control interface changes.
#include "SimFixture.h"

#include "BoardClock.h"

#include <FakeUnknown.h>
#include <fdsim/FrameStamp.h>
#include <wincompat/Kernel.h>
#include <wincompat/MFAsync.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace fdsimtest {
namespace {

// Counts its invocations; waitFor() blocks (bounded) until a count is reached.
class CountingCallback final : public FakeUnknown<IMFAsyncCallback> {
public:
    HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult*) override
    {
        if (onInvoke)
            onInvoke();
        {
            std::lock_guard lock(mutex_);
            ++count_;
        }
        changed_.notify_all();
        return S_OK;
    }
    bool waitFor(int count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return count_ >= count; });
    }
    int count()
    {
        std::lock_guard lock(mutex_);
        return count_;
    }

    std::function<void()> onInvoke; // set before the callback is armed

private:
    // Private, so the callback cannot be put on the stack; its last Release deletes it.
    ~CountingCallback() override = default;
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

// What a test sees of the clock after each step.
struct Step {
    UINT64 latest;
    // In units of 100 ns, the frame number times the period, rounded down. At 30000/1001 frames
    // per second frame 1000 is at 333666666 and frame 1010 at 337003333, 3336667 apart.
    INT64 time;
    // The frame number read back from the picture itself, to be compared with the counter.
    std::uint64_t stamp;
    UINT32 samples;
    // Lets two whole runs be compared as vectors.
    friend bool operator==(const Step&, const Step&) = default;
};

// Adds access to a board's frame event and a way to wait on it through a work queue.
class ClockTest : public SimFixture {
protected:
    HANDLE openFrameEvent(std::uint32_t boardId)
    {
        BSTR name = nullptr;
        EXPECT_EQ(S_OK, open<IFDBoard>(FD_TYPE_BOARD, boardId)->GetFrameEventName(&name));
        // Opened by name with the right to wait only. The caller must close the handle, which is
        // null if the event could not be opened.
        HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, name);
        SysFreeString(name);
        return event;
    }

    // Queues one invocation of the callback for when the event is signalled. A failed ASSERT
    // leaves only this helper, not the test that called it.
    void arm(HANDLE event, CountingCallback* callback)
    {
        ComPtr<IMFAsyncResult> result;
        ASSERT_EQ(S_OK, MFCreateAsyncResult(nullptr, callback, nullptr, result.GetAddressOf()));
        MFWORKITEM_KEY key = 0;
        ASSERT_EQ(S_OK, MFPutWaitingWorkItem(event, 0, result.Get(), &key));
    }
};

TEST_F(ClockTest, FrameEventWakesAWaitingWorkItemOncePerFrame)
{
    // The work queues need Media Foundation started; the MFShutdown at the end balances this call.
    ASSERT_EQ(S_OK, MFStartup(MF_VERSION));
    load(oneBoard("1080i50"));
    HANDLE event = openFrameEvent(1);
    ASSERT_NE(nullptr, event);
    auto callback = wincompat::Make<CountingCallback>();
    for (int frame = 1; frame <= 4; ++frame) {
        arm(event, callback.Get());
        ASSERT_EQ(S_OK, control->Advance(1, 1));
        ASSERT_TRUE(callback->waitFor(frame)) << "frame " << frame;
    }
    // An item runs once, however many frames pass before it is armed again.
    arm(event, callback.Get());
    ASSERT_EQ(S_OK, control->Advance(1, 3));
    ASSERT_TRUE(callback->waitFor(5));
    arm(event, callback.Get());
    ASSERT_EQ(S_OK, control->Advance(1, 1));
    ASSERT_TRUE(callback->waitFor(6));
    // waitFor() would accept extra invocations. The exact count, 4 from the loop and 1 from each
    // later arming, shows that no item ran twice.
    EXPECT_EQ(6, callback->count());
    CloseHandle(event);
    EXPECT_EQ(S_OK, MFShutdown());
}

TEST_F(ClockTest, ManualClockGivesTheSameSequenceEveryRun)
{
    // Each run loads the configuration anew, so the second starts from the same frame 1000 as the
    // first.
    auto run = [this]() {
        load(oneBoard("1080i59.94"));
        ComPtr<IFDVideoRead> read = openInput<IFDVideoRead>(1);
        ComPtr<IFDCaptureAudio> audio = openInput<IFDCaptureAudio>(1);
        // YUY2 takes two bytes per pixel, which gives the row pitch of 3840 used below.
        std::vector<BYTE> picture(1920 * 2 * 1080);
        std::vector<Step> steps;
        // The leading 0 records the state right after the load. The steps add up to 10, so the
        // last frame is 1010.
        for (UINT32 advance : {0u, 1u, 2u, 1u, 5u, 1u}) {
            EXPECT_EQ(S_OK, control->Advance(1, advance));
            Step s{};
            EXPECT_EQ(S_OK, read->GetFrameCounters(nullptr, nullptr, &s.latest, &s.time));
            UINT64 frame = FD_LATEST_FRAME;
            EXPECT_EQ(S_OK, read->ReadFrame(picture.data(), static_cast<UINT32>(picture.size()), 3840, &frame, nullptr,
                                            FD_PIXEL_YUY2, 0));
            s.stamp = fdsim::readFrameStamp(fdsim::StampLayout::YUY2, picture.data(), 3840, 1920, 1080).value().frame;
            EXPECT_EQ(S_OK, audio->GetAudioTiming(&s.samples, nullptr, nullptr, nullptr));
            steps.push_back(s);
        }
        return steps;
    };
    const std::vector<Step> first = run();
    EXPECT_EQ(first, run());
    ASSERT_EQ(6u, first.size());
    EXPECT_EQ(1010u, first.back().latest);
    EXPECT_EQ(first.back().latest, first.back().stamp);
    // Device time counts exact frame periods: 10 frames at 30000 / 1001 per second are
    // 3336666.7 x 100 ns, each frame's time truncated on its own.
    EXPECT_EQ(3336667, first.back().time - first.front().time);
}

TEST_F(ClockTest, StallFreezesAndJumpMovesTheCounter)
{
    load(R"({"clock": "manual", "startFrame": 0, "boards": [
        {"boardId": 1, "inputs": [{"format": "720p50"}]}, {"boardId": 2, "inputs": [{"format": "720p50"}]}]})");
    // Board -1 addresses all boards at once.
    ASSERT_EQ(S_OK, control->Advance(-1, 3));
    EXPECT_EQ(3u, latest(1));
    EXPECT_EQ(3u, latest(2));

    ASSERT_EQ(S_OK, control->SetStalled(1, TRUE));
    // The stalled board accepts the call but stays where it is, while the other moves on.
    ASSERT_EQ(S_OK, control->Advance(-1, 2));
    EXPECT_EQ(3u, latest(1));
    EXPECT_EQ(5u, latest(2));
    ASSERT_EQ(S_OK, control->SetStalled(1, FALSE));
    // Frames missed during the stall are not made up: one step leads from 3 to 4, not to 6.
    ASSERT_EQ(S_OK, control->Advance(1, 1));
    EXPECT_EQ(4u, latest(1));

    // The jump is relative, 4 + 100 = 104. Device time follows the counter, 104 periods of 20 ms,
    // or 200000 units each.
    ASSERT_EQ(S_OK, control->JumpCounter(1, 100));
    EXPECT_EQ(104u, latest(1));
    INT64 time = 0;
    ASSERT_EQ(S_OK, openInput<IFDVideoRead>(1)->GetFrameCounters(nullptr, nullptr, nullptr, &time));
    EXPECT_EQ(104 * 200000, time);
    // Would take the counter below zero, so it is refused and changes nothing; the jump by -104
    // that follows lands exactly on 0.
    EXPECT_EQ(E_INVALIDARG, control->JumpCounter(1, -105));
    EXPECT_EQ(S_OK, control->JumpCounter(1, -104));
    EXPECT_EQ(0u, latest(1));

    // No board 9 is configured.
    EXPECT_EQ(E_INVALIDARG, control->Advance(9, 1));
    EXPECT_EQ(E_INVALIDARG, control->SetStalled(9, TRUE));
}

// Boards whose clocks run apart take their own frames per step of simulated time: the fast one
// gains one frame in a thousand steps, the slow one loses one, at fixed steps; and every counter
// has moved before the first event of a step goes out.
TEST_F(ClockTest, ManualClockAdvancesEachBoardAtItsOwnRate)
{
    ASSERT_EQ(S_OK, MFStartup(MF_VERSION));
    load(R"({"clock": "manual", "startFrame": 0, "boards": [
        {"boardId": 1, "inputs": [{"format": "1080p50"}]},
        {"boardId": 2, "clockOffsetPpm": 1000, "inputs": [{"format": "1080p50"}]},
        {"boardId": 3, "clockOffsetPpm": -1000, "inputs": [{"format": "1080p50"}]}]})");
    ASSERT_EQ(S_OK, control->Advance(-1, 999));
    EXPECT_EQ(999u, latest(1));
    EXPECT_EQ(999u, latest(2));
    EXPECT_EQ(998u, latest(3));
    ASSERT_EQ(S_OK, control->Advance(-1, 1));
    EXPECT_EQ(1000u, latest(1));
    EXPECT_EQ(1001u, latest(2));
    EXPECT_EQ(999u, latest(3));
    // Device times are exact periods of each board's own clock.
    INT64 time = 0;
    ASSERT_EQ(S_OK, openInput<IFDVideoRead>(2)->GetFrameCounters(nullptr, nullptr, nullptr, &time));
    EXPECT_EQ(1001 * 200000, time);

    // Woken by board 1's event (the first of the step), board 2 is already on the step's frame.
    HANDLE event = openFrameEvent(1);
    ASSERT_NE(nullptr, event);
    auto woken = wincompat::Make<CountingCallback>();
    ComPtr<IFDVideoRead> later = openInput<IFDVideoRead>(2);
    std::atomic<UINT64> seen{0};
    woken->onInvoke = [&] {
        UINT64 n = 0;
        later->GetFrameCounters(nullptr, nullptr, &n, nullptr);
        seen = n;
    };
    arm(event, woken.Get());
    ASSERT_EQ(S_OK, control->Advance(-1, 1));
    ASSERT_TRUE(woken->waitFor(1));
    EXPECT_EQ(1002u, seen.load());
    CloseHandle(event);

    // A board advanced on its own ignores its offset and leaves the others where they are.
    ASSERT_EQ(S_OK, control->Advance(3, 5));
    EXPECT_EQ(1004u, latest(3));
    EXPECT_EQ(1001u, latest(1));
    EXPECT_EQ(S_OK, MFShutdown());
}

TEST_F(ClockTest, RealtimeClockTicksAtTheBoardRateOnSystemTime)
{
    // The start frame has one device time from the load on, and every later frame is whole
    // periods of the board's own clock after it, even on a clock that runs fast.
    for (const char* offset : {"0", "1000", "-1000"}) {
        SCOPED_TRACE(std::string("clockOffsetPpm ") + offset);
        load(std::string(R"({"clock": "realtime", "boards": [{"boardId": 1, "clockOffsetPpm": )") + offset +
             R"(, "inputs": [{"format": "1080p25"}]}]})");
        // A realtime clock runs by itself and cannot be stepped by hand.
        EXPECT_EQ(MF_E_INVALIDREQUEST, control->Advance(1, 1));
        ComPtr<IFDVideoRead> read = openInput<IFDVideoRead>(1);
        UINT64 start = 0;
        INT64 startTime = 0;
        ASSERT_EQ(S_OK, read->GetFrameCounters(nullptr, nullptr, &start, &startTime));
        // Three frames take about 120 ms; the deadline only stops a clock that does not tick from
        // hanging the test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        UINT64 now = start;
        INT64 time = startTime;
        HANDLE event = openFrameEvent(1);
        while (now < start + 3 && std::chrono::steady_clock::now() < deadline) {
            // The wait ends after 1 ms even without a signal, so the counters are polled and the
            // loop does not depend on the event.
            WaitForSingleObject(event, 1);
            ASSERT_EQ(S_OK, read->GetFrameCounters(nullptr, nullptr, &now, &time));
            // One period is 40 ms, 400000 units. The difference must match exactly at each poll,
            // including those between two ticks and those where several frames have passed.
            EXPECT_EQ(static_cast<INT64>(now - start) * 400000, time - startTime) << "frame " << now;
        }
        CloseHandle(event);
        EXPECT_GE(now, start + 3);
        FILETIME ft{};
        GetSystemTimeAsFileTime(&ft);
        // FILETIME holds its 100 ns count in two halves, joined here to compare it with the device
        // time.
        const INT64 system = static_cast<INT64>((static_cast<UINT64>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
        // Device time may be at most one second away from system time.
        EXPECT_LT(std::llabs(system - time), 10'000'000);
    }
}

TEST_F(ClockTest, ClockOffsetScalesTheRealtimePeriodAgainstSystemTime)
{
    struct Case {
        const char* format;
        std::uint32_t num, den;
        std::int32_t ppm;
        std::uint64_t tick;
        // When the tick falls due, in nanoseconds of system time: tick * den / num seconds,
        // divided by 1 + ppm / 1000000. For 60000 ticks at 60000/1001 and -250 ppm that is 1001 s
        // / 0.99975 = 1001.250312578 s.
        std::int64_t dueNs;
    };
    // The last row guards against overflow: 2^33 ticks expressed in nanoseconds and scaled by a
    // million no longer fit in 64 bits.
    const Case cases[] = {
        {"50", 50, 1, 0, 1000, 20'000'000'000},
        // 20 s of the board's clock pass in 20 / 1.001 s of system time.
        {"50", 50, 1, 1000, 1000, 19'980'019'980},
        {"50", 50, 1, -1000, 1000, 20'020'020'020},
        // 59.94: 60000 frames last 1001 s; 250 ppm slow.
        {"59.94", 60000, 1001, -250, 60000, 1'001'250'312'578},
        // Past 2^32 frames the arithmetic stays exact.
        {"25", 25, 1, 1, 1ull << 33, 343'597'040'082'959'917},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " at " + std::to_string(c.ppm) + " ppm");
        EXPECT_EQ(c.dueNs, fdsim::boardTickDue(c.tick, c.num, c.den, c.ppm).count());
    }
    // Device times are whole periods of the board's own clock, whatever its offset.
    EXPECT_EQ(1000 + 3336666, fdsim::boardGridTime(1000, 10, 30000, 1001));
    // Before the origin the fraction is also cut towards zero: -3336666.67 becomes -3336666, where
    // rounding down would give -3336667.
    EXPECT_EQ(1000 - 3336666, fdsim::boardGridTime(1000, -10, 30000, 1001));
}

TEST_F(ClockTest, ClockOffsetLeavesTheManualClockAlone)
{
    std::vector<INT64> times[2];
    for (int run = 0; run < 2; ++run) {
        // The two runs differ in the clock offset alone, 0 and then -700 ppm.
        load(std::string(R"({"clock": "manual", "startFrame": 0, "boards": [{"boardId": 1, "clockOffsetPpm": )") +
             (run ? "-700" : "0") + R"(, "inputs": [{"format": "720p59.94"}]}]})");
        ComPtr<IFDVideoRead> read = openInput<IFDVideoRead>(1);
        for (int i = 0; i < 4; ++i) {
            // Large steps make a leak of the offset obvious: over 4000 frames, 66.7 s, 700 ppm
            // would shift the time by about 47 ms.
            ASSERT_EQ(S_OK, control->Advance(1, 1000));
            INT64 time = 0;
            ASSERT_EQ(S_OK, read->GetFrameCounters(nullptr, nullptr, nullptr, &time));
            times[run].push_back(time);
        }
    }
    EXPECT_EQ(times[0], times[1]);
    // Equal runs could still share an error, so the last time is also checked against its exact
    // value, 667333333.
    EXPECT_EQ(4000 * 10'000'000ll * 1001 / 60000, times[1].back());
}

TEST_F(ClockTest, ControlChangesAnInputsLiveState)
{
    load(oneBoard("1080p25", R"("ringDepth": 8, )"));
    ComPtr<IFDCaptureVideo> capture = openInput<IFDCaptureVideo>(1);
    ComPtr<IFDSignalStatus> status = openInput<IFDSignalStatus>(1);
    UINT32 aspect = 0;
    ASSERT_EQ(S_OK, capture->GetAspect(&aspect));
    EXPECT_EQ(1u, aspect);
    // The change shows in the next query without a step of the clock.
    ASSERT_EQ(S_OK, control->SetAspect(1, 0, FALSE));
    ASSERT_EQ(S_OK, capture->GetAspect(&aspect));
    EXPECT_EQ(0u, aspect);

    int signal = 0, data = 0;
    double rate = 0;
    ASSERT_EQ(S_OK, status->GetSignalStatus(&signal, &data, &rate, nullptr));
    EXPECT_EQ(1, signal);
    EXPECT_EQ(1, data);
    EXPECT_DOUBLE_EQ(25.0, rate);
    // The measured rate is set apart from the format: the input stays 1080p25 while its status
    // reports 18.5.
    ASSERT_EQ(S_OK, control->SetMeasuredRate(1, 0, 18.5));
    // Signal stays present while data goes away, which shows that the two flags are reported
    // independently.
    ASSERT_EQ(S_OK, control->SetSignal(1, 0, TRUE, FALSE));
    ASSERT_EQ(S_OK, control->Advance(1, 2));
    UINT64 stable = 0;
    ASSERT_EQ(S_OK, status->GetSignalStatus(&signal, &data, &rate, &stable));
    EXPECT_EQ(1, signal);
    EXPECT_EQ(0, data);
    EXPECT_DOUBLE_EQ(18.5, rate);
    // Two frames have passed since the signal was changed.
    EXPECT_EQ(2u, stable);

    // Input 5 and board 4 do not exist, and a negative rate is refused even for a valid input.
    EXPECT_EQ(E_INVALIDARG, control->SetAspect(1, 5, TRUE));
    EXPECT_EQ(E_INVALIDARG, control->SetMeasuredRate(1, 0, -1.0));
    EXPECT_EQ(E_INVALIDARG, control->SetSignal(4, 0, TRUE, TRUE));
}

} // namespace
} // namespace fdsimtest
