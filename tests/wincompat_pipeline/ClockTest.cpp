/*
 * Checks how the presentation clock and the system time source answer state changes, which notices
 * they pass on and what time they report. Recording sinks append to a vector owned by the test, so
 * sinks that share it leave one list showing the order across them. Two tests walk a table of
 * steps against a single object: each row starts in the state the previous row left, so rows
 * cannot be moved or dropped on their own. The clock tests drive the time source through the
 * clock, while the last two tests call the time source directly and show where its answers differ
 * from the clock's.
 */
#include "SessionFakes.h"

#include <gtest/gtest.h>

namespace {

// One call as a sink received it. Only a start carries an offset; the other notices store 0.
struct Notice {
    std::string what;
    MFTIME systemTime;
    LONGLONG offset;
};

// The vector is borrowed and written without a lock, so it must outlive the notices, and they must
// arrive one at a time.
class RecordingStateSink final : public FakeUnknown<IMFClockStateSink> {
public:
    explicit RecordingStateSink(std::vector<Notice>* notices, std::string name) : notices_(notices), name_(name) {}

    HRESULT STDMETHODCALLTYPE OnClockStart(MFTIME systemTime, LONGLONG offset) override
    {
        return add("start", systemTime, offset);
    }
    HRESULT STDMETHODCALLTYPE OnClockStop(MFTIME systemTime) override { return add("stop", systemTime, 0); }
    HRESULT STDMETHODCALLTYPE OnClockPause(MFTIME systemTime) override { return add("pause", systemTime, 0); }
    HRESULT STDMETHODCALLTYPE OnClockRestart(MFTIME systemTime) override { return add("restart", systemTime, 0); }
    // Rate changes are accepted but leave no notice, so they never show up in an expected order.
    HRESULT STDMETHODCALLTYPE OnClockSetRate(MFTIME, float) override { return S_OK; }

private:
    // The cast selects the interface's own base pointer; any other id gives null.
    void* find(REFIID riid) override
    {
        return riid == IID_IMFClockStateSink ? static_cast<IMFClockStateSink*>(this) : nullptr;
    }
    // Joins the sink's name and the call, so sink "a" hearing a start stores "a.start". It answers
    // S_OK every time, so a recorder never makes a state change fail.
    HRESULT add(const char* what, MFTIME systemTime, LONGLONG offset)
    {
        notices_->push_back({name_ + "." + what, systemTime, offset});
        return S_OK;
    }

    std::vector<Notice>* notices_;
    std::string name_;
};

// EXPECT is used because gtest's ASSERT macros only work in functions returning void. After a
// failed creation the test is marked failed but still runs on with what is returned here.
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

// A new clock has no time source, and each call here must give the same specific error rather than
// a general one.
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
    // Asking for the missing source is an error too, not S_OK with a null result.
    ComPtr<IMFPresentationTimeSource> none;
    EXPECT_EQ(clock->GetTimeSource(&none), MF_E_CLOCK_NO_TIME_SOURCE);
}

// Shared by both step tables. Restart appears only in the time source's table, because a
// presentation clock has no such method: it is resumed through Start.
enum class ClockAction { Start, Stop, Pause, Restart };

// Each step, the clock's answer and both states after it: a Stop before the first Start leaves the
// time source invalid, since a clock that never ran is not stopped.
TEST(PresentationClock, StateChangesAnswerAndReachTheTimeSourceAsOnThePlatform)
{
    // The clock and its time source are checked separately because they can disagree: in the first
    // three rows the clock is stopped while the source is still invalid.
    struct Row {
        ClockAction action;
        HRESULT hr;
        MFCLOCK_STATE clock;
        MFCLOCK_STATE source;
    };
    // Repeating a Stop or Pause gives MF_E_CLOCK_STATE_ALREADY_SET, but repeating a Start
    // succeeds. Pausing a stopped clock is a different refusal, MF_E_INVALIDREQUEST. A refused
    // step must leave both states as they were, which is why the states are checked on failing
    // rows as well.
    const Row rows[] = {
        {ClockAction::Stop, S_OK, MFCLOCK_STATE_STOPPED, MFCLOCK_STATE_INVALID},
        {ClockAction::Pause, MF_E_INVALIDREQUEST, MFCLOCK_STATE_STOPPED, MFCLOCK_STATE_INVALID},
        {ClockAction::Stop, MF_E_CLOCK_STATE_ALREADY_SET, MFCLOCK_STATE_STOPPED, MFCLOCK_STATE_INVALID},
        {ClockAction::Start, S_OK, MFCLOCK_STATE_RUNNING, MFCLOCK_STATE_RUNNING},
        {ClockAction::Start, S_OK, MFCLOCK_STATE_RUNNING, MFCLOCK_STATE_RUNNING},
        {ClockAction::Pause, S_OK, MFCLOCK_STATE_PAUSED, MFCLOCK_STATE_PAUSED},
        {ClockAction::Pause, MF_E_CLOCK_STATE_ALREADY_SET, MFCLOCK_STATE_PAUSED, MFCLOCK_STATE_PAUSED},
        {ClockAction::Stop, S_OK, MFCLOCK_STATE_STOPPED, MFCLOCK_STATE_STOPPED},
        {ClockAction::Start, S_OK, MFCLOCK_STATE_RUNNING, MFCLOCK_STATE_RUNNING},
        {ClockAction::Stop, S_OK, MFCLOCK_STATE_STOPPED, MFCLOCK_STATE_STOPPED},
        {ClockAction::Stop, MF_E_CLOCK_STATE_ALREADY_SET, MFCLOCK_STATE_STOPPED, MFCLOCK_STATE_STOPPED},
        {ClockAction::Pause, MF_E_INVALIDREQUEST, MFCLOCK_STATE_STOPPED, MFCLOCK_STATE_STOPPED},
        {ClockAction::Start, S_OK, MFCLOCK_STATE_RUNNING, MFCLOCK_STATE_RUNNING},
        {ClockAction::Pause, S_OK, MFCLOCK_STATE_PAUSED, MFCLOCK_STATE_PAUSED},
        {ClockAction::Start, S_OK, MFCLOCK_STATE_RUNNING, MFCLOCK_STATE_RUNNING},
    };
    ComPtr<IMFPresentationClock> clock = newClock();
    // Held in a local so that the source's own state can be read next to the clock's.
    ComPtr<IMFPresentationTimeSource> source = systemTimeSource();
    clock->SetTimeSource(source.Get());
    int i = 0;
    for (const Row& row : rows) {
        // Puts the zero-based row number into failure messages, since all rows share the same
        // checks.
        SCOPED_TRACE(i++);
        // The last branch takes whatever is neither Start nor Stop as Pause, so this table must
        // not contain a Restart row.
        const HRESULT hr = row.action == ClockAction::Start  ? clock->Start(0)
                           : row.action == ClockAction::Stop ? clock->Stop()
                                                             : clock->Pause();
        EXPECT_EQ(hr, row.hr);
        // No row expects the clock to be invalid, so a GetState that wrote nothing would fail the
        // check.
        MFCLOCK_STATE state = MFCLOCK_STATE_INVALID;
        clock->GetState(0, &state);
        EXPECT_EQ(state, row.clock);
        source->GetState(0, &state);
        EXPECT_EQ(state, row.source);
    }
}

TEST(PresentationClock, RefusesNullArgumentsAndASinkAddedTwice)
{
    // No time source is set: adding and removing sinks does not depend on one.
    ComPtr<IMFPresentationClock> clock = newClock();
    std::vector<Notice> notices;
    ComPtr<RecordingStateSink> sink;
    sink = wincompat::Make<RecordingStateSink>(&notices, "sink");
    EXPECT_EQ(clock->GetTimeSource(nullptr), E_INVALIDARG);
    EXPECT_EQ(clock->AddClockStateSink(nullptr), E_INVALIDARG);
    EXPECT_EQ(clock->RemoveClockStateSink(nullptr), E_INVALIDARG);
    EXPECT_EQ(clock->AddClockStateSink(sink.Get()), S_OK);
    EXPECT_EQ(clock->AddClockStateSink(sink.Get()), E_INVALIDARG);
    EXPECT_EQ(clock->RemoveClockStateSink(sink.Get()), S_OK);
    EXPECT_EQ(clock->RemoveClockStateSink(sink.Get()), S_OK) << "removing a sink not on the clock is no error";
    // This add succeeds only because the sink really came off; a sink still on the clock would be
    // refused with E_INVALIDARG as above.
    EXPECT_EQ(clock->AddClockStateSink(sink.Get()), S_OK);
}

// Both sinks write to one vector, so the list shows how their notices interleave: for each change
// a hears before b, which is the order they were added in.
TEST(PresentationClock, TellsTimeSourceFirstThenEachSinkOnceWithTheSystemTime)
{
    std::vector<Notice> notices;
    ComPtr<IMFPresentationClock> clock = newClock();
    // The local pointer ends with this statement; the reference held by the clock keeps the source
    // alive.
    clock->SetTimeSource(systemTimeSource().Get());
    ComPtr<IMFClockStateSink> a;
    ComPtr<IMFClockStateSink> b;
    a = wincompat::Make<RecordingStateSink>(&notices, "a");
    b = wincompat::Make<RecordingStateSink>(&notices, "b");
    clock->AddClockStateSink(a.Get());
    clock->AddClockStateSink(b.Get());
    clock->AddClockStateSink(a.Get()); // once only

    // The two readings around Start bracket the system time the sinks should be given.
    const MFTIME before = MFGetSystemTime();
    ASSERT_EQ(clock->Start(5000), S_OK);
    const MFTIME after = MFGetSystemTime();
    clock->Pause();
    // Starting at the current position from pause reaches the sinks as a restart, not as a second
    // start.
    clock->Start(PRESENTATION_CURRENT_POSITION);
    // b leaves before the stop, so the last change must be heard by a alone.
    clock->RemoveClockStateSink(b.Get());
    clock->Stop();

    std::vector<std::string> order;
    for (const Notice& notice : notices)
        order.push_back(notice.what);
    // Three changes heard by two sinks give six entries, and the stop after b's removal gives the
    // seventh. The refused second add of a would show here as doubled entries if it had taken
    // effect.
    EXPECT_EQ(order, (std::vector<std::string>{"a.start", "b.start", "a.pause", "b.pause", "a.restart", "b.restart",
                                               "a.stop"}));
    EXPECT_EQ(notices[0].offset, 5000);
    EXPECT_GE(notices[0].systemTime, before);
    EXPECT_LE(notices[0].systemTime, after);
    // Equal times mean one reading is passed to both sinks, not a fresh one for each.
    EXPECT_EQ(notices[0].systemTime, notices[1].systemTime);
}

// The fake sink reports a fixed 1234 as its clock time, a value the clock could not reach by
// counting for itself.
TEST(PresentationClock, TakesItsTimeFromTheTimeSource)
{
    std::shared_ptr<fakes::CallLog> log = std::make_shared<fakes::CallLog>();
    ComPtr<fakes::FakeMediaSink> sink;
    // The empty list makes a sink without streams, so a start asks for no samples. The final true
    // makes the sink answer for the time source interfaces, which the As call below needs.
    sink = wincompat::Make<fakes::FakeMediaSink>(log, std::vector<std::vector<GUID>>{}, true);
    ComPtr<IMFPresentationClock> clock = newClock();
    ComPtr<IMFPresentationTimeSource> source;
    ASSERT_EQ(sink.As(&source), S_OK);
    clock->SetTimeSource(source.Get());
    clock->AddClockStateSink(static_cast<IMFClockStateSink*>(sink.Get()));

    MFTIME time = 0;
    // The clock has not been started, yet it passes the question on to its time source.
    EXPECT_EQ(clock->GetTime(&time), S_OK);
    EXPECT_EQ(time, 1234);
    // The sink is the time source and an added sink: it hears each change once.
    clock->Start(0);
    EXPECT_EQ(log->count("sink.OnClockStart"), 1);
    clock->SetTimeSource(nullptr); // no cycle left between the clock and the sink
    clock->RemoveClockStateSink(static_cast<IMFClockStateSink*>(sink.Get()));
}

// Times are in 100-nanosecond units, so the start offset of 10'000'000 is one second.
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
    // 20'000 units are 2 ms. Spinning until the system time has moved that far ensures that a
    // clock still running during the pause would give a different second reading.
    const MFTIME waitUntil = MFGetSystemTime() + 20'000;
    while (MFGetSystemTime() < waitUntil) {
    }
    clock->GetTime(&later);
    EXPECT_EQ(paused, later);
    // Pausing must not step back behind a time already reported.
    EXPECT_GE(paused, time);

    // Resuming continues from the paused position; a start from zero would fail the next check.
    clock->Start(PRESENTATION_CURRENT_POSITION);
    clock->GetTime(&time);
    EXPECT_GE(time, paused);
    clock->Stop();
    clock->GetTime(&time);
    // Stopping drops the position altogether, including the one-second start offset.
    EXPECT_EQ(time, 0);
}

// The time source's own state changes, called as a clock calls them: each answer and the state after.
TEST(SystemTimeSource, RefusesTheChangesThePlatformRefuses)
{
    struct Row {
        ClockAction action;
        HRESULT hr;
        MFCLOCK_STATE state;
    };
    // The source is judged by other rules than the clock. A repeated Stop succeeds, a repeated
    // Pause gives MF_E_INVALIDREQUEST, and Pause is accepted from the invalid state though not
    // from stopped. Restart succeeds only from paused.
    const Row rows[] = {
        {ClockAction::Stop, S_OK, MFCLOCK_STATE_INVALID},
        {ClockAction::Restart, MF_E_INVALIDREQUEST, MFCLOCK_STATE_INVALID},
        {ClockAction::Pause, S_OK, MFCLOCK_STATE_PAUSED},
        {ClockAction::Pause, MF_E_INVALIDREQUEST, MFCLOCK_STATE_PAUSED},
        {ClockAction::Stop, S_OK, MFCLOCK_STATE_STOPPED},
        {ClockAction::Stop, S_OK, MFCLOCK_STATE_STOPPED},
        {ClockAction::Restart, MF_E_INVALIDREQUEST, MFCLOCK_STATE_STOPPED},
        {ClockAction::Start, S_OK, MFCLOCK_STATE_RUNNING},
        {ClockAction::Start, S_OK, MFCLOCK_STATE_RUNNING},
        {ClockAction::Restart, MF_E_INVALIDREQUEST, MFCLOCK_STATE_RUNNING},
        {ClockAction::Pause, S_OK, MFCLOCK_STATE_PAUSED},
        {ClockAction::Start, S_OK, MFCLOCK_STATE_RUNNING},
        {ClockAction::Pause, S_OK, MFCLOCK_STATE_PAUSED},
        {ClockAction::Restart, S_OK, MFCLOCK_STATE_RUNNING},
        {ClockAction::Restart, MF_E_INVALIDREQUEST, MFCLOCK_STATE_RUNNING},
        {ClockAction::Stop, S_OK, MFCLOCK_STATE_STOPPED},
        {ClockAction::Pause, MF_E_INVALIDREQUEST, MFCLOCK_STATE_STOPPED},
    };
    ComPtr<IMFPresentationTimeSource> source = systemTimeSource();
    ComPtr<IMFClockStateSink> sink;
    // The state changes belong to the source's clock state sink interface, so the test needs that
    // side of the same object.
    ASSERT_EQ(source.As(&sink), S_OK);
    // Starts at a value other than the expected one, so a GetState that wrote nothing is noticed.
    MFCLOCK_STATE state = MFCLOCK_STATE_RUNNING;
    source->GetState(0, &state);
    EXPECT_EQ(state, MFCLOCK_STATE_INVALID) << "a new time source has never run";
    int i = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(i++);
        const MFTIME now = MFGetSystemTime();
        const HRESULT hr = row.action == ClockAction::Start   ? sink->OnClockStart(now, 0)
                           : row.action == ClockAction::Stop  ? sink->OnClockStop(now)
                           : row.action == ClockAction::Pause ? sink->OnClockPause(now)
                                                              : sink->OnClockRestart(now);
        EXPECT_EQ(hr, row.hr);
        source->GetState(0, &state);
        EXPECT_EQ(state, row.state);
    }
}

TEST(SystemTimeSource, ReportsThePlatformsProperties)
{
    MFCLOCK_PROPERTIES properties{};
    ASSERT_EQ(systemTimeSource()->GetProperties(&properties), S_OK);
    EXPECT_EQ(properties.qwCorrelationRate, 0u);
    EXPECT_EQ(properties.guidClockId, GUID_NULL);
    EXPECT_EQ(properties.dwClockFlags, 0u);
    // This frequency is 10,000,000 ticks per second, matching the 100-nanosecond unit of MFTIME.
    EXPECT_EQ(properties.qwClockFrequency, MFCLOCK_FREQUENCY_HNS);
    EXPECT_EQ(properties.dwClockTolerance, MFCLOCK_TOLERANCE_UNKNOWN);
    EXPECT_EQ(properties.dwClockJitter, 1u);
}

} // namespace
