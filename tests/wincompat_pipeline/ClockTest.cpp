#include "SessionFakes.h"

#include <gtest/gtest.h>

namespace {

struct Notice {
    std::string what;
    MFTIME systemTime;
    LONGLONG offset;
};

class RecordingStateSink final : public fakes::FakeObject<IMFClockStateSink> {
public:
    explicit RecordingStateSink(std::vector<Notice>* notices, std::string name) : notices_(notices), name_(name) {}

    HRESULT STDMETHODCALLTYPE OnClockStart(MFTIME systemTime, LONGLONG offset) override
    {
        return add("start", systemTime, offset);
    }
    HRESULT STDMETHODCALLTYPE OnClockStop(MFTIME systemTime) override { return add("stop", systemTime, 0); }
    HRESULT STDMETHODCALLTYPE OnClockPause(MFTIME systemTime) override { return add("pause", systemTime, 0); }
    HRESULT STDMETHODCALLTYPE OnClockRestart(MFTIME systemTime) override { return add("restart", systemTime, 0); }
    HRESULT STDMETHODCALLTYPE OnClockSetRate(MFTIME, float) override { return S_OK; }

private:
    void* find(REFIID riid) override
    {
        return riid == IID_IMFClockStateSink ? static_cast<IMFClockStateSink*>(this) : nullptr;
    }
    HRESULT add(const char* what, MFTIME systemTime, LONGLONG offset)
    {
        notices_->push_back({name_ + "." + what, systemTime, offset});
        return S_OK;
    }

    std::vector<Notice>* notices_;
    std::string name_;
};

ComPtr<IMFPresentationClock> newClock()
{
    ComPtr<IMFPresentationClock> clock;
    EXPECT_EQ(MFCreatePresentationClock(&clock), S_OK);
    return clock;
}

ComPtr<IMFPresentationTimeSource> systemTimeSource()
{
    ComPtr<IMFPresentationTimeSource> source;
    EXPECT_EQ(MFCreateSystemTimeSource(&source), S_OK);
    return source;
}

TEST(PresentationClock, WithoutTimeSourceRefusesTimeAndStateChanges)
{
    ComPtr<IMFPresentationClock> clock = newClock();
    MFTIME time = 0;
    LONGLONG clockTime = 0;
    EXPECT_EQ(clock->GetTime(&time), MF_E_CLOCK_NO_TIME_SOURCE);
    EXPECT_EQ(clock->GetCorrelatedTime(0, &clockTime, &time), MF_E_CLOCK_NO_TIME_SOURCE);
    EXPECT_EQ(clock->Start(0), MF_E_CLOCK_NO_TIME_SOURCE);
    EXPECT_EQ(clock->Stop(), MF_E_CLOCK_NO_TIME_SOURCE);
    EXPECT_EQ(clock->Pause(), MF_E_CLOCK_NO_TIME_SOURCE);
    ComPtr<IMFPresentationTimeSource> none;
    EXPECT_EQ(clock->GetTimeSource(&none), MF_E_CLOCK_NO_TIME_SOURCE);
}

TEST(PresentationClock, RepeatedStopOrPauseIsAlreadySet)
{
    ComPtr<IMFPresentationClock> clock = newClock();
    clock->SetTimeSource(systemTimeSource().Get());
    EXPECT_EQ(clock->Pause(), MF_E_INVALIDREQUEST); // never started
    EXPECT_EQ(clock->Start(0), S_OK);
    EXPECT_EQ(clock->Pause(), S_OK);
    EXPECT_EQ(clock->Pause(), MF_E_CLOCK_STATE_ALREADY_SET);
    EXPECT_EQ(clock->Stop(), S_OK);
    EXPECT_EQ(clock->Stop(), MF_E_CLOCK_STATE_ALREADY_SET);
    EXPECT_EQ(clock->Pause(), MF_E_INVALIDREQUEST);
    MFCLOCK_STATE state = MFCLOCK_STATE_INVALID;
    clock->GetState(0, &state);
    EXPECT_EQ(state, MFCLOCK_STATE_STOPPED);
}

TEST(PresentationClock, TellsTimeSourceFirstThenEachSinkOnceWithTheSystemTime)
{
    std::vector<Notice> notices;
    ComPtr<IMFPresentationClock> clock = newClock();
    clock->SetTimeSource(systemTimeSource().Get());
    ComPtr<IMFClockStateSink> a;
    ComPtr<IMFClockStateSink> b;
    a.Attach(new RecordingStateSink(&notices, "a"));
    b.Attach(new RecordingStateSink(&notices, "b"));
    clock->AddClockStateSink(a.Get());
    clock->AddClockStateSink(b.Get());
    clock->AddClockStateSink(a.Get()); // once only

    const MFTIME before = MFGetSystemTime();
    ASSERT_EQ(clock->Start(5000), S_OK);
    const MFTIME after = MFGetSystemTime();
    clock->Pause();
    clock->Start(PRESENTATION_CURRENT_POSITION);
    clock->RemoveClockStateSink(b.Get());
    clock->Stop();

    std::vector<std::string> order;
    for (const Notice& notice : notices)
        order.push_back(notice.what);
    EXPECT_EQ(order, (std::vector<std::string>{"a.start", "b.start", "a.pause", "b.pause", "a.restart", "b.restart",
                                               "a.stop"}));
    EXPECT_EQ(notices[0].offset, 5000);
    EXPECT_GE(notices[0].systemTime, before);
    EXPECT_LE(notices[0].systemTime, after);
    EXPECT_EQ(notices[0].systemTime, notices[1].systemTime);
}

TEST(PresentationClock, TakesItsTimeFromTheTimeSource)
{
    std::shared_ptr<fakes::CallLog> log = std::make_shared<fakes::CallLog>();
    ComPtr<fakes::FakeMediaSink> sink;
    sink.Attach(new fakes::FakeMediaSink(log, {}, true));
    ComPtr<IMFPresentationClock> clock = newClock();
    ComPtr<IMFPresentationTimeSource> source;
    ASSERT_EQ(sink.As(&source), S_OK);
    clock->SetTimeSource(source.Get());
    clock->AddClockStateSink(static_cast<IMFClockStateSink*>(sink.Get()));

    MFTIME time = 0;
    EXPECT_EQ(clock->GetTime(&time), S_OK);
    EXPECT_EQ(time, 1234);
    // The sink is the time source and an added sink: it hears each change once.
    clock->Start(0);
    EXPECT_EQ(log->count("sink.OnClockStart"), 1);
    clock->SetTimeSource(nullptr); // no cycle left between the clock and the sink
    clock->RemoveClockStateSink(static_cast<IMFClockStateSink*>(sink.Get()));
}

TEST(SystemTimeSource, RunsFromTheOffsetStandsWhilePausedAndIsZeroWhenStopped)
{
    ComPtr<IMFPresentationClock> clock = newClock();
    clock->SetTimeSource(systemTimeSource().Get());
    MFTIME time = -1;
    clock->Start(10'000'000);
    clock->GetTime(&time);
    EXPECT_GE(time, 10'000'000);

    clock->Pause();
    MFTIME paused = 0;
    MFTIME later = 0;
    clock->GetTime(&paused);
    const MFTIME waitUntil = MFGetSystemTime() + 20'000;
    while (MFGetSystemTime() < waitUntil) {
    }
    clock->GetTime(&later);
    EXPECT_EQ(paused, later);
    EXPECT_GE(paused, time);

    clock->Start(PRESENTATION_CURRENT_POSITION);
    clock->GetTime(&time);
    EXPECT_GE(time, paused);
    clock->Stop();
    clock->GetTime(&time);
    EXPECT_EQ(time, 0);
}

} // namespace
