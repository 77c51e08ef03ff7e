/*
 * Drives a FailureReporter through failures and whole frames, and checks its two outputs
 * separately: the lines it logs and the calls its listener gets. The fixture feeds the reporter a
 * hand-set clock, so the one-second limit on lines is tested without waiting. The listener appends
 * each result and text to a list, where S_OK with an empty text means the failure was cleared.
 * Order matters in each test, since the reporter remembers what it has logged and told.
 */
#include "LogLines.h"

#include "framework/FailureReporter.h"
#include "framework/Logging.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Heard = std::vector<std::pair<HRESULT, QString>>;

// The detail follows the step with no separator added, so callers pass it with a leading space.
// The default E_FAIL shows up in the expected texts as 0x80004005.
FailureReporter::Failure readFailure(const char* detail, HRESULT hr = E_FAIL)
{
    return {QStringLiteral("Reading video frame"), QString::fromLatin1(detail), hr, QStringLiteral("FD 1 / Input 3")};
}

class FailureReporterTest : public ::testing::Test {
protected:
    FailureReporterTest()
    {
        reporter.setListener([this](HRESULT hr, const QString& text) { heard.emplace_back(hr, text); });
    }

    LogLines log{"Multimedia.Tovrin*"};
    // The reporter's clock reads this on each call, so assigning to it moves time. It is declared
    // before the reporter so that it outlives it.
    std::chrono::milliseconds at{0};
    FailureReporter reporter{&lcTovrinSource, [this] { return FailureReporter::Clock::time_point(at); }};
    Heard heard;
};

TEST_F(FailureReporterTest, TheTextNamesTheObjectTheStepAndTheResult)
{
    EXPECT_EQ(readFailure(" 998", static_cast<HRESULT>(0x8000ffff)).text(),
              "FD 1 / Input 3: Reading video frame 998 failed: 0x8000ffff");
    EXPECT_EQ(reporter.report(readFailure(" 1", E_POINTER)), E_POINTER);
}

// One kind repeats: its lines come at most once a second, each with the count held back; the
// listener hears it once, until a whole frame clears it.
TEST_F(FailureReporterTest, AKindIsLoggedAtMostOnceASecondAndToldOnceUntilAFrameClearsIt)
{
    struct Step {
        std::chrono::milliseconds at;
        bool frame; // a whole frame went through instead of a failure
        const char* line; // the line logged, or null
    };
    // The 1000ms line counts failures 1 and 2, held back since 0ms. The whole frame at 1040ms
    // resets what was told but not the line limit: failure 5 at 1500ms reaches the listener yet is
    // logged only as the "1 more" at 5000ms.
    const Step steps[] = {
        {0ms, false, "FD 1 / Input 3: Reading video frame 0 failed: 0x80004005"},
        {40ms, false, nullptr},
        {999ms, false, nullptr},
        {1000ms, false, "FD 1 / Input 3: Reading video frame 3 failed: 0x80004005 (2 more since the last line)"},
        {1040ms, true, nullptr},
        {1500ms, false, nullptr},
        {5000ms, false, "FD 1 / Input 3: Reading video frame 6 failed: 0x80004005 (1 more since the last line)"},
        {6000ms, false, "FD 1 / Input 3: Reading video frame 7 failed: 0x80004005"},
    };
    int frame = 0;
    QStringList expected;
    for (const Step& step : steps) {
        at = step.at;
        // A whole frame uses up a number too, so 4 appears in no text.
        const QByteArray detail = " " + QByteArray::number(frame++);
        if (step.frame)
            reporter.frameDone();
        else
            reporter.report(readFailure(detail.constData()));
        if (step.line)
            expected.append(QString::fromLatin1(step.line));
    }
    EXPECT_EQ(log.lines(QtWarningMsg), expected);
    const QString first = QStringLiteral("FD 1 / Input 3: Reading video frame 0 failed: 0x80004005");
    EXPECT_EQ(heard, (Heard{{E_FAIL, first},
                            {S_OK, QString()},
                            {E_FAIL, QStringLiteral("FD 1 / Input 3: Reading video frame 5 failed: 0x80004005")}}));
    EXPECT_TRUE(reporter.failing());
}

TEST_F(FailureReporterTest, AnotherStepResultOrObjectIsAnotherKind)
{
    // The changes below add up, each report differing from the one before in one field. The detail
    // is not part of the kind, so " 2" at the end is a repeat.
    FailureReporter::Failure other = readFailure(" 1");
    reporter.report(readFailure(" 1"));
    other.result = E_POINTER;
    reporter.report(other);
    other.object = QStringLiteral("FD 1 / Input 4");
    reporter.report(other);
    other.step = QStringLiteral("Reading the audio of frame");
    reporter.report(other);
    reporter.report(readFailure(" 2")); // the first kind again, within the second
    EXPECT_EQ(heard.size(), 4u);
    EXPECT_EQ(log.lines(QtWarningMsg).size(), 4);
}

TEST_F(FailureReporterTest, AFixedLineStandsAsItIsAtCriticalLevel)
{
    FailureReporter::Failure sound{QStringLiteral("Writing the sound of frame"), QStringLiteral(" 12"), E_FAIL,
                                   QStringLiteral("FD 1 / Output 1"), QStringLiteral("FDWriteSoundData failed!"),
                                   &lcTovrin};
    reporter.report(sound);
    at = 10ms;
    reporter.report(sound);
    at = 1010ms;
    reporter.report(sound);
    // The report at 10ms is held back, but the fixed line gets no count added at 1010ms.
    EXPECT_EQ(log.lines(QtCriticalMsg), (QStringList{"FDWriteSoundData failed!", "FDWriteSoundData failed!"}));
    EXPECT_EQ(heard, (Heard{{E_FAIL, "FD 1 / Output 1: Writing the sound of frame 12 failed: 0x80004005"}}));
}

TEST_F(FailureReporterTest, AFrameWithoutAFailureBeforeItTellsNothing)
{
    reporter.frameDone();
    reporter.report(readFailure(" 1"));
    // Without this the second report would be a silent repeat.
    reporter.forgetTold();
    reporter.report(readFailure(" 2"));
    reporter.frameDone();
    reporter.frameDone();
    EXPECT_EQ(heard.size(), 3u) << "told again after forgetTold, cleared once";
    EXPECT_FALSE(reporter.failing());
}

} // namespace
