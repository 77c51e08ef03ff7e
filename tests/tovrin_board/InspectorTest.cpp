/*
 * Runs an FDInputParametersInspector against the simulated board, or against a capture interface
 * with hand-set answers, and checks what it emits and logs. The fixture builds the inspector and
 * records its signals on the inspector's own thread. Most tests give the timer an hour's interval
 * and call tick(), which polls on that thread and blocks, so the records can be read once it
 * returns. Tests with a timer of a few milliseconds wait on query counts instead, and call
 * destroy() before they read the emitted values. The pacing of failure lines follows clockMs, not
 * real time.
 */
#include "FakeCapture.h"
#include "LogLines.h"
#include "SimMachine.h"
#include "WaitFor.h"

#include "board/FDInputParametersInspector.h"

#include <QSignalSpy>
#include <QThread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

namespace {

// Input 0: progressive 30 frames/s, polled for its state; input 1: polled for its aspect only.
const std::string kMachine = R"({
  "clock": "manual",
  "boards": [{"boardId": 1, "name": "Alpha",
              "inputs": [{"channel": 0, "format": "1080p30"}, {"channel": 1, "type": 9, "format": "1080p30"}]}]
})";

struct Format {
    QSize size;
    qulonglong numerator, denominator;
    // Compares the fraction term by term, so a rate must arrive as the very pair expected:
    // 60000/2002 would not match 30000/1001.
    bool operator==(const Format&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Format; without it a failed match prints raw bytes.
void PrintTo(const Format& f, std::ostream* os)
{
    *os << f.size.width() << "x" << f.size.height() << " at " << f.numerator << "/" << f.denominator;
}

// What an inspector has emitted; written on the inspector's thread, read after a tick returns.
struct Emitted {
    std::vector<QSize> aspects;
    std::vector<bool> signals_;
    std::vector<bool> data;
    std::vector<double> rates;
    std::vector<Format> formats;
};

// Holds one inspector at a time: make() and makeOver() overwrite the pointer, so a test that
// builds a second one calls destroy() first.
class Inspector : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim);
        ASSERT_EQ(sim.load(kMachine), "");
    }
    // Runs even when an ASSERT ended the test early. The signal handlers write into this fixture,
    // so the inspector has to be gone before the members are.
    void TearDown() override { destroy(); }

    // An inspector of (1, channel) that ticks only when told to, unless `interval` says otherwise.
    void make(UINT32 channel, std::chrono::milliseconds interval = 1h, bool withGuard = true)
    {
        FDObjectInfo info = {};
        ComPtr<IFDCaptureVideo> capture = sim.openCapture(1, channel, &info);
        ASSERT_TRUE(capture);
        // Without a guard the inspector still gets the info of the real input, so it polls as that
        // input would and meets the null only when it uses the guard.
        makeOver(withGuard ? capture.Get() : nullptr, info, interval);
    }

    void makeOver(IFDCaptureVideo* capture, const FDObjectInfo& info, std::chrono::milliseconds interval = 1h)
    {
        ComPtr<PtrGuard<IFDCaptureVideo>> guard;
        if (capture)
            guard = wincompat::Make<PtrGuard<IFDCaptureVideo>>(capture);
        // Called by the inspector for its pacing time while the test may be moving the clock from
        // its own thread, hence the atomic.
        inspector = new FDInputParametersInspector(guard.Get(), info, interval, [this] {
            return FailureReporter::Clock::time_point(std::chrono::milliseconds(clockMs.load()));
        });
        // A direct connection runs the handler inside the emit, so a value is recorded before the
        // poll that emitted it returns. The other connections below rely on the same.
        QObject::connect(inspector, &FDInputParametersInspector::aspectChanged, inspector,
                         [this](QSize a) { emitted.aspects.push_back(a); }, Qt::DirectConnection);
        QObject::connect(inspector, &FDInputParametersInspector::signalExistChanged, inspector,
                         [this](bool v) { emitted.signals_.push_back(v); }, Qt::DirectConnection);
        QObject::connect(inspector, &FDInputParametersInspector::dataExistChanged, inspector,
                         [this](bool v) { emitted.data.push_back(v); }, Qt::DirectConnection);
        QObject::connect(inspector, &FDInputParametersInspector::frameRateChanged, inspector,
                         [this](double v) { emitted.rates.push_back(v); }, Qt::DirectConnection);
        QObject::connect(inspector, &FDInputParametersInspector::formatChanged, inspector,
                         [this](QSize size, qulonglong num, qulonglong den) {
                             emitted.formats.push_back({size, num, den});
                         },
                         Qt::DirectConnection);
    }

    // One timer tick of an input polled for its state, run on the inspector's thread: the state
    // first, then the aspect.
    void tick()
    {
        // The blocking call returns after both updates have run. It must come from another thread
        // than the inspector's, where it would wait for itself.
        QMetaObject::invokeMethod(
            inspector,
            [this] {
                inspector->updateState();
                inspector->updateAspect();
            },
            Qt::BlockingQueuedConnection);
    }

    // Deletes the inspector on its own thread and waits until it is gone; from then on nothing
    // writes to emitted. A second call, such as TearDown's after a test's own, does nothing.
    void destroy()
    {
        if (!inspector)
            return;
        std::atomic<bool> gone{false};
        // With no context object the handler runs directly on the thread that deletes the
        // inspector. QObject's destructor sends the signal, after the derived class has already
        // given up its members.
        QObject::connect(inspector, &QObject::destroyed, [&gone] { gone = true; });
        inspector->deleteLater();
        EXPECT_TRUE(waitFor([&] { return gone.load(); }));
        inspector = nullptr;
    }

    SimMachine sim;
    FDInputParametersInspector* inspector = nullptr;
    Emitted emitted;
    // The clock that paces the inspector's failure lines: it stands still unless a test moves it.
    std::atomic<long long> clockMs{1'000'000};
};

TEST_F(Inspector, RunsOnTheOneLowPriorityThread)
{
    make(0);
    EXPECT_EQ(inspector->thread(), inspectorThread());
    EXPECT_NE(inspectorThread(), QThread::currentThread());
    EXPECT_EQ(inspectorThread()->priority(), QThread::LowPriority);
}

// The first poll counts as a change and emits; a poll that finds the same aspect is silent. Five
// ticks therefore give three values.
TEST_F(Inspector, ReportsTheAspectOnceForEachChange)
{
    make(0);
    tick();
    tick();
    ASSERT_EQ(sim->SetAspect(1, 0, FALSE), S_OK);
    tick();
    tick();
    ASSERT_EQ(sim->SetAspect(1, 0, TRUE), S_OK);
    tick();
    EXPECT_THAT(emitted.aspects, ElementsAre(QSize(16, 9), QSize(4, 3), QSize(16, 9)));
}

// The limit is inclusive: three quarters of 30 is 22.5, so 22.5 still counts as a signal and 20
// does not. Falling below it clears the data flag too.
TEST_F(Inspector, SignalNeedsThreeQuartersOfTheFormatRate)
{
    struct Case {
        const char* name;
        BOOL signal, data;
        double measured;
        bool expectSignal, expectData;
    };
    const Case cases[] = {
        {"signal and data at the format's rate", TRUE, TRUE, 30.0, true, true},
        {"20 against 30 counts as no signal", TRUE, TRUE, 20.0, false, false},
        {"just at three quarters", TRUE, TRUE, 22.5, true, true},
        {"signal without data", TRUE, FALSE, 30.0, true, false},
        {"no signal", FALSE, FALSE, 30.0, false, false},
    };
    make(0);
    bool signal = false, data = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Start each case from signal and data present, then apply it.
        ASSERT_EQ(sim->SetSignal(1, 0, TRUE, TRUE), S_OK);
        ASSERT_EQ(sim->SetMeasuredRate(1, 0, 30.0), S_OK);
        tick();
        // Flags are emitted on change only, so an empty list or an unchanged last entry means that
        // the earlier value still stands.
        if (!emitted.signals_.empty())
            signal = emitted.signals_.back();
        if (!emitted.data.empty())
            data = emitted.data.back();
        ASSERT_TRUE(signal && data);
        ASSERT_EQ(sim->SetSignal(1, 0, c.signal, c.data), S_OK);
        ASSERT_EQ(sim->SetMeasuredRate(1, 0, c.measured), S_OK);
        tick();
        // The list cannot be empty here, since the flag was just asserted true. At 22.5 nothing
        // new is emitted and the last entry is still that true.
        signal = emitted.signals_.back();
        data = emitted.data.back();
        EXPECT_EQ(signal, c.expectSignal);
        EXPECT_EQ(data, c.expectData);
        // The rate is passed on as measured even where the signal counts as absent, as with 20
        // against 30.
        EXPECT_DOUBLE_EQ(emitted.rates.back(), c.measured == 30.0 ? 30.0 : c.measured);
    }
}

TEST_F(Inspector, OnlyBitZeroOfTheAspectCodeMeansWide)
{
    FakeCapture fake;
    FDObjectInfo info = {};
    info.type = FD_TYPE_CAPTURE;
    makeOver(&fake, info);
    // The codes alternate between bit zero set and clear, so each tick is a change and emits. 3
    // has the bit and gives 16:9; 2 lacks it and gives 4:3.
    for (UINT32 code : {1u, 0u, 3u, 2u, 0xFFFFFFFFu, 0xFFFFFFFEu}) {
        fake.aspectValue = code;
        tick();
    }
    EXPECT_THAT(emitted.aspects,
                ElementsAre(QSize(16, 9), QSize(4, 3), QSize(16, 9), QSize(4, 3), QSize(16, 9), QSize(4, 3)));
    destroy();
    EXPECT_EQ(fake.references(), 0u) << "the inspector gives back every reference it took";
}

TEST_F(Inspector, DataWithoutASignalIsReportedAbsent)
{
    FakeCapture fake;
    FDObjectInfo info = {};
    info.type = FD_TYPE_CAPTURE;
    makeOver(&fake, info);
    tick(); // signal and data at 25 against 25
    fake.signal = 0;
    tick(); // data reported without a signal
    fake.signal = 1;
    tick();
    // Three quarters of 25 is 18.75, so 18.74 drops both flags although the interface still
    // answers 1 for each.
    fake.measuredRate = 18.74; // just below three quarters of 25
    tick();
    EXPECT_THAT(emitted.signals_, ElementsAre(true, false, true, false));
    EXPECT_THAT(emitted.data, ElementsAre(true, false, true, false));
    // The fake is a local of this test and ends before TearDown runs, so the inspector has to go
    // first.
    destroy();
}

TEST_F(Inspector, RateChangesBelowATenThousandthEmitNothing)
{
    make(0);
    tick();
    // 0.00005 away from the reported 30.0, under the threshold of 0.0001; the later 30.001 is
    // 0.001 away and is emitted.
    ASSERT_EQ(sim->SetMeasuredRate(1, 0, 30.00005), S_OK);
    tick();
    ASSERT_EQ(sim->SetMeasuredRate(1, 0, 30.001), S_OK);
    tick();
    tick();
    EXPECT_THAT(emitted.rates, ElementsAre(30.0, 30.001));
    EXPECT_THAT(emitted.signals_, ElementsAre(true)) << "steady values emit nothing";
}

TEST_F(Inspector, AspectOnlyInputNeverPollsItsState)
{
    // Uses the real timer, because tick() would call updateState() itself and hide whether the
    // inspector polls the state of this input.
    make(1, 5ms);
    // Bounded wait on the board's own count of aspect queries: three ticks have run.
    ASSERT_TRUE(waitFor([&] { return sim.calls("IFDCaptureVideo.aspect", 1, 1) >= 3; }));
    destroy();
    EXPECT_EQ(sim.calls("IFDSignalStatus.status", 1, 1), 0u);
    EXPECT_GE(sim.calls("IFDCaptureVideo.videoFormat", 1, 1), 3u) << "its format is polled on its own";
    EXPECT_THAT(emitted.aspects, ElementsAre(QSize(16, 9)));
    EXPECT_THAT(emitted.formats, ElementsAre(Format{QSize(1920, 1080), 30, 1}));
    EXPECT_THAT(emitted.signals_, IsEmpty());
    EXPECT_THAT(emitted.data, IsEmpty());
    EXPECT_THAT(emitted.rates, IsEmpty());
}

// The format comes with the state poll, or on its own for an aspect-only input: once for each
// change, with its exact rate; a query that fails leaves it as it was, without a line.
TEST_F(Inspector, ReportsTheFormatOnceForEachChange)
{
    for (const UINT32 type : {FD_TYPE_CAPTURE, FD_TYPE_CAPTURE_ALT}) {
        SCOPED_TRACE(type);
        LogLines log("Multimedia.Tovrin");
        FakeCapture fake;
        FDObjectInfo info = {};
        info.type = type;
        makeOver(&fake, info);
        // Calls the one update that brings the format for this type: the state poll for
        // FD_TYPE_CAPTURE, updateFormat() for the other.
        const auto poll = [&] {
            QMetaObject::invokeMethod(
                inspector, [&] { type == FD_TYPE_CAPTURE ? inspector->updateState() : inspector->updateFormat(); },
                Qt::BlockingQueuedConnection);
        };
        poll();
        poll();
        fake.width = 720;
        fake.height = 486;
        // Goes in as a double, about 29.97, and has to come out as the exact fraction 30000/1001.
        fake.formatRate = 30000.0 / 1001.0;
        poll();
        fake.formatResult = E_FAIL;
        // Changed along with the failure, so a format wrongly taken from the failed query would
        // show up as a third entry.
        fake.formatRate = 50;
        poll();
        EXPECT_THAT(emitted.formats, ElementsAre(Format{QSize(1920, 1080), 25, 1}, Format{QSize(720, 486), 30000, 1001}));
        EXPECT_THAT(log.lines(QtCriticalMsg), IsEmpty());
        destroy();
        // Both passes share the fixture, so the records of the first must not count in the second.
        emitted = {};
    }
}

TEST_F(Inspector, FailedTicksLogAndTheNextTickTriesAgain)
{
    LogLines log("Multimedia.Tovrin");
    make(0);
    // The capture interface answers no signal-status interface on the first two queries.
    ASSERT_EQ(sim->AddFault("IFDCaptureVideo.queryInterface", E_NOINTERFACE, 1, 2, 1, 0), S_OK);
    // A second apart, so that no line is held back.
    tick();
    clockMs += 1000;
    tick();
    EXPECT_THAT(log.lines(QtCriticalMsg), ElementsAre("FDInput::updateState: ComException(\"Null pointer\", 0x80004003)",
                                             "FDInput::updateState: ComException(\"Null pointer\", 0x80004003)"));
    EXPECT_THAT(emitted.aspects, ElementsAre(QSize(16, 9))) << "the aspect goes on";
    EXPECT_THAT(emitted.signals_, IsEmpty());

    // The two interface faults are used up, so the next tick gets as far as the status query and
    // logs that query's own error.
    ASSERT_EQ(sim->AddFault("IFDSignalStatus.status", E_FAIL, 1, 1, 1, 0), S_OK);
    clockMs += 1000;
    tick();
    // value(2) gives an empty string if there is no third line, so the check fails instead of
    // reading past the end.
    EXPECT_EQ(log.lines(QtCriticalMsg).value(2), "FDInput::updateState: ComException(\"Error\", 0x80004005)");
    EXPECT_THAT(emitted.signals_, IsEmpty());

    tick();
    EXPECT_EQ(log.lines(QtCriticalMsg).size(), 3);
    EXPECT_THAT(emitted.signals_, ElementsAre(true));
    EXPECT_THAT(emitted.rates, ElementsAre(30.0));
}

TEST_F(Inspector, FailedFormatOrAspectQueryIsNoError)
{
    LogLines log("Multimedia.Tovrin");
    make(0);
    ASSERT_EQ(sim->AddFault("IFDCaptureVideo.videoFormat", E_FAIL, 1, 0, 1, 0), S_OK);
    ASSERT_EQ(sim->AddFault("IFDCaptureVideo.aspect", E_FAIL, 1, 0, 1, 0), S_OK);
    // Against the format's 30 this rate would mean no signal; the flags staying true shows that
    // the comparison was left out.
    ASSERT_EQ(sim->SetMeasuredRate(1, 0, 20.0), S_OK);
    tick();
    // Without the format there is nothing to compare with: the flags stand as reported.
    EXPECT_THAT(emitted.signals_, ElementsAre(true));
    EXPECT_THAT(emitted.data, ElementsAre(true));
    EXPECT_THAT(emitted.rates, ElementsAre(20.0));
    EXPECT_THAT(emitted.aspects, IsEmpty());
    EXPECT_THAT(log.lines(QtCriticalMsg), IsEmpty());
}

TEST_F(Inspector, WithoutAGuardEveryTickLogsANullPointer)
{
    LogLines log("Multimedia.Tovrin");
    make(0, 1h, false);
    tick();
    // Both lines come from one tick at the same clock reading, so the line of one update does not
    // hold back that of the other.
    EXPECT_THAT(log.lines(QtCriticalMsg), ElementsAre("FDInput::updateState: ComException(\"Null pointer\", 0x80004003)",
                                             "FDInput::updateAspect: ComException(\"Null pointer\", 0x80004003)"));
    EXPECT_THAT(emitted.aspects, IsEmpty());
}

// A poll that fails on every tick of a fast timer: the first line at once, then at most one a
// second by the pacing clock, while the aspect goes on without a line.
TEST_F(Inspector, AFailureOnEveryTickIsLoggedAtMostOnceASecond)
{
    LogLines log("Multimedia.Tovrin");
    FakeCapture fake;
    fake.signalResult = E_FAIL;
    FDObjectInfo info = {};
    info.type = FD_TYPE_CAPTURE;
    makeOver(&fake, info, 1ms);
    const QString line = QStringLiteral("FDInput::updateState: ComException(\"Error\", 0x80004005)");
    const auto ticksFromNow = [&](int ticks) {
        // Counts from the present total, so the wait covers new polls. The fake counts a query
        // before it answers, so the last one counted may not have been logged yet.
        const int target = fake.signalQueries.load() + ticks;
        return waitFor([&] { return fake.signalQueries.load() >= target; });
    };
    ASSERT_TRUE(ticksFromNow(20));
    EXPECT_THAT(log.lines(QtCriticalMsg), ElementsAre(line)) << "the first at once, the rest of the same second held back";
    clockMs += 999;
    ASSERT_TRUE(ticksFromNow(20));
    EXPECT_EQ(log.lines(QtCriticalMsg).size(), 1);
    // Completes the second: 999 ms after the first line was still too early, 1000 ms is enough.
    clockMs += 1;
    ASSERT_TRUE(waitFor([&] { return log.lines(QtCriticalMsg).size() == 2; }));
    ASSERT_TRUE(ticksFromNow(20));
    EXPECT_THAT(log.lines(QtCriticalMsg), ElementsAre(line, line));
    destroy();
    // The fake's aspect code is 0, so bit zero is clear and 4:3 is emitted, once over all the
    // ticks.
    EXPECT_THAT(emitted.aspects, ElementsAre(QSize(4, 3)));
}

} // namespace
