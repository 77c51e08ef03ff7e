// A live sink as the presentation clock's time source, and its other faces.
#include "LiveSinkTestUtil.h"

namespace {

// Wires a sink with a video and an audio stream to the platform's presentation clock and checks
// that each side sees what the other did. Start, pause and stop travel from the clock to the sink,
// which records them in counters and in its clock state. Time travels the other way, from
// setCorelatedTime through the sink to whoever reads the clock. The remaining tests call the sink
// directly, without a clock, for its interfaces, its rates and its quality settings.
class LiveSinkClockTest : public LiveSinkFixture {
protected:
    // The third argument leaves the sink unstarted, so that the first start counted below is the
    // one the clock gives.
    void SetUp() override { makeSink(true, true, false); }
};

TEST_F(LiveSinkClockTest, ThePresentationClockReadsTheFrameTimeAndDrivesTheSink)
{
    ComPtr<IMFPresentationClock> clock;
    ASSERT_EQ(MFCreatePresentationClock(&clock), S_OK);
    // The time source has to be set before Start, as a presentation clock without one cannot run.
    ASSERT_EQ(clock->SetTimeSource(sink.Get()), S_OK);
    ASSERT_EQ(sink->SetPresentationClock(clock.Get()), S_OK);
    ComPtr<IMFPresentationClock> kept;
    ASSERT_EQ(sink->GetPresentationClock(&kept), S_OK);
    EXPECT_EQ(kept.Get(), clock.Get());

    ASSERT_EQ(clock->Start(5 * kFrame), S_OK);
    EXPECT_EQ(sink->starts.load(), 1) << "told once, as time source and state sink";
    EXPECT_EQ(sink->startOffset.load(), 5 * kFrame);
    EXPECT_EQ(sink->getClockState(), MFCLOCK_STATE_RUNNING);
    // The clock was started at frame 5, so a reading of 7 has to come from the sink. The system
    // time passes through as given, and the next frame lies one duration on: 7 + 1 = 8.
    sink->setCorelatedTime(7 * kFrame, 123456);
    MFTIME time = 0;
    ASSERT_EQ(clock->GetTime(&time), S_OK);
    EXPECT_EQ(time, 7 * kFrame);
    LONGLONG clockTime = 0;
    MFTIME systemTime = 0;
    ASSERT_EQ(clock->GetCorrelatedTime(0, &clockTime, &systemTime), S_OK);
    EXPECT_EQ(systemTime, 123456);
    LONGLONG next = 0;
    ASSERT_EQ(sink->GetNextFrameTime(&next), S_OK);
    EXPECT_EQ(next, 8 * kFrame);

    ASSERT_EQ(clock->Pause(), S_OK);
    EXPECT_EQ(sink->getClockState(), MFCLOCK_STATE_PAUSED);
    EXPECT_EQ(takeEvents(sink->video.get())[MEStreamSinkPaused], 1);
    // Resuming brings no new position. The stored offset changes from 5 * kFrame to the constant
    // PRESENTATION_CURRENT_POSITION, so whoever reads it must test for that value before using it
    // as a time.
    ASSERT_EQ(clock->Start(PRESENTATION_CURRENT_POSITION), S_OK);
    EXPECT_EQ(sink->starts.load(), 2);
    EXPECT_EQ(sink->startOffset.load(), PRESENTATION_CURRENT_POSITION) << "a restart";
    ASSERT_EQ(clock->Stop(), S_OK);
    EXPECT_EQ(sink->stops.load(), 1);
    EXPECT_EQ(sink->getClockState(), MFCLOCK_STATE_STOPPED);
    MFCLOCK_STATE state = MFCLOCK_STATE_INVALID;
    ASSERT_EQ(sink->GetState(0, &state), S_OK);
    EXPECT_EQ(state, MFCLOCK_STATE_STOPPED);
    // Once stopped there is no next frame to name, even though a correlated time was set earlier.
    EXPECT_EQ(sink->GetNextFrameTime(&next), E_FAIL);

    ASSERT_EQ(sink->Shutdown(), S_OK);
    // The clock's own start succeeds although its time source is shut down, so this result does
    // not tell a caller about the shutdown.
    ASSERT_EQ(clock->Start(0), S_OK);
    EXPECT_EQ(sink->starts.load(), 2) << "a sink that is shut down starts nothing";
    EXPECT_EQ(sink->getClockState(), MFCLOCK_STATE_INVALID);
    clock->SetTimeSource(nullptr);
}

TEST_F(LiveSinkClockTest, TheSinkAnswersItsFaces)
{
    for (const IID& iid : {IID_IMFMediaSink, IID_IMFClockStateSink, IID_IMFGetService, IID_IMFQualityAdvise,
                           IID_IMFRateSupport, IID_IMFPresentationTimeSource, IID_IMFClock, IID_IMFMediaEventGenerator,
                           IID_IUnknown}) {
        ComPtr<IUnknown> face;
        EXPECT_EQ(sink->QueryInterface(iid, reinterpret_cast<void**>(face.GetAddressOf())), S_OK);
    }
    ComPtr<IUnknown> none;
    // Stream sinks are objects of their own, reached through GetStreamSinkById or
    // GetStreamSinkByIndex and not by querying the sink.
    EXPECT_EQ(sink->QueryInterface(IID_IMFStreamSink, reinterpret_cast<void**>(none.GetAddressOf())), E_NOINTERFACE);
    DWORD characteristics = 0;
    ASSERT_EQ(sink->GetCharacteristics(&characteristics), S_OK);
    // Compared as a whole, so a further characteristic flag would fail here too.
    EXPECT_EQ(characteristics, MEDIASINK_FIXED_STREAMS);
    DWORD count = 0;
    ASSERT_EQ(sink->GetStreamSinkCount(&count), S_OK);
    EXPECT_EQ(count, 2u);
    ComPtr<IMFClock> underlying;
    EXPECT_EQ(sink->GetUnderlyingClock(&underlying), MF_E_NO_CLOCK);
    MFCLOCK_PROPERTIES properties{};
    ASSERT_EQ(sink->GetProperties(&properties), S_OK);
    EXPECT_EQ(properties.qwClockFrequency, MFCLOCK_FREQUENCY_HNS);
    ComPtr<IMFPresentationClock> clock;
    EXPECT_EQ(sink->GetPresentationClock(&clock), MF_E_NO_CLOCK);
}

TEST_F(LiveSinkClockTest, ALiveOutputPlaysAtRateOneForwardOnly)
{
    ComPtr<IMFRateSupport> rates;
    ASSERT_EQ(sink->GetService(MF_RATE_CONTROL_SERVICE, IID_IMFRateSupport, reinterpret_cast<void**>(rates.GetAddressOf())),
              S_OK);
    float rate = 0;
    ASSERT_EQ(rates->GetFastestRate(MFRATE_FORWARD, FALSE, &rate), S_OK);
    EXPECT_EQ(rate, 1.0f);
    ASSERT_EQ(rates->GetSlowestRate(MFRATE_FORWARD, FALSE, &rate), S_OK);
    EXPECT_EQ(rate, 1.0f);
    EXPECT_EQ(rates->GetFastestRate(MFRATE_REVERSE, FALSE, &rate), MF_E_UNSUPPORTED_RATE);
    float nearest = 0;
    // A refused rate still fills in the nearest supported one, here 1.0 for 2.0. The pointer for
    // it is optional, as the call with nullptr shows.
    EXPECT_EQ(rates->IsRateSupported(FALSE, 2.0f, &nearest), MF_E_UNSUPPORTED_RATE);
    EXPECT_EQ(nearest, 1.0f);
    EXPECT_EQ(rates->IsRateSupported(FALSE, 1.0f, nullptr), S_OK);
    ComPtr<IUnknown> other;
    EXPECT_EQ(sink->GetService(MR_VIDEO_RENDER_SERVICE, IID_IUnknown, reinterpret_cast<void**>(other.GetAddressOf())),
              MF_E_UNSUPPORTED_SERVICE);
    // The clock's notification is stored as it comes and not checked against the supported rates:
    // 0.5 is accepted here.
    ASSERT_EQ(sink->OnClockSetRate(0, 0.5f), S_OK);
    EXPECT_EQ(sink->rate(), 0.5f);
}

TEST_F(LiveSinkClockTest, QualitySettingsAreKept)
{
    ASSERT_EQ(sink->SetDropMode(MF_DROP_MODE_2), S_OK);
    ASSERT_EQ(sink->SetQualityLevel(MF_QUALITY_NORMAL_MINUS_1), S_OK);
    // Both start with values other than the ones set above, so a getter that wrote nothing would
    // be noticed.
    MF_QUALITY_DROP_MODE mode = MF_DROP_MODE_NONE;
    MF_QUALITY_LEVEL level = MF_QUALITY_NORMAL;
    ASSERT_EQ(sink->GetDropMode(&mode), S_OK);
    ASSERT_EQ(sink->GetQualityLevel(&level), S_OK);
    EXPECT_EQ(mode, MF_DROP_MODE_2);
    EXPECT_EQ(level, MF_QUALITY_NORMAL_MINUS_1);
    // MF_NUM_DROP_MODES is the number of modes and so the first value past the valid ones.
    EXPECT_EQ(sink->SetDropMode(MF_NUM_DROP_MODES), E_INVALIDARG);
    EXPECT_EQ(sink->DropTime(kFrame), E_NOTIMPL);
}

} // namespace
