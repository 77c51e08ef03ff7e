/*
 * Checks how FDSettings reads, creates and refuses its INI file. Tests typically write a file into
 * the fixture's temporary folder, run loadFrom on a fresh record, and compare the values and the
 * exact log lines. Expected values start from a default-constructed record, so a case states only
 * what its file changes. The captured output builds up within a test, so loops that check it clear
 * it before each load.
 */
#include "DebugOutputCapture.h"
#include "ScopedEnv.h"

#include "settings/FDSettings.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using ::testing::ElementsAre;

namespace {

// One file text and the change it makes to the built-in values. An empty `expect` body means that
// the line must have no effect.
struct LineCase {
    const char* name;
    QByteArray text;
    std::function<void(FDSettings&)> expect; // changes the built-in record into the expected one
};

// Returns void because ASSERT_TRUE needs it; a failed open ends this helper but not the calling
// test. Opening for writing empties an existing file, so looped cases can reuse one path.
void writeFile(const QString& path, const QByteArray& text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // The marker differs from an empty array, so a missing file cannot pass for an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Compares the eight configurable values, the quality and ratio floats with a small tolerance
// because they come out of arithmetic. `loaded` is left out, and tests check it separately. A new
// setting has to be added here, or the tests built on this helper will not notice it.
void expectSameValues(const FDSettings& actual, const FDSettings& expected)
{
    EXPECT_FLOAT_EQ(actual.DefQuality, expected.DefQuality);
    EXPECT_FLOAT_EQ(actual.Quality4Full, expected.Quality4Full);
    EXPECT_FLOAT_EQ(actual.Quality4View, expected.Quality4View);
    EXPECT_EQ(actual.Skip4Full, expected.Skip4Full);
    EXPECT_EQ(actual.Skip4View, expected.Skip4View);
    EXPECT_EQ(actual.Skip4Preview, expected.Skip4Preview);
    EXPECT_FLOAT_EQ(actual.SD2HDQulityRatio, expected.SD2HDQulityRatio);
    EXPECT_EQ(actual.ForceNV12, expected.ForceNV12);
}

// The summary for values that came from no file, with its exact spacing. Quality4Full is 0.51 here
// but 0.511 once the default text has been read back.
const std::string kBuiltInSummary = "DefQuality=1  Skip4Full=0  Quality4Full=0.51  Skip4View=1  Quality4View=0.1  "
                                    "Skip4Preview=3     SD2HDQulityRatio=2  ForceNV12=false\n";

// Each test gets an empty folder of its own, and the capture is in place before the body runs, so
// the first log line is included.
class FDSettingsFile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path() const { return dir.filePath("Tovrin.ini"); }

    QTemporaryDir dir;
    DebugOutputCapture output;
};

TEST_F(FDSettingsFile, LinesLeaveTheirValues)
{
    // Text that is not a whole number counts as 0 and does not fall back to the built-in value:
    // "abc" for a percentage ends as 0.001. Lines without a usable key, comments and unknown keys
    // change nothing.
    const LineCase cases[] = {
        {"key without regard to case, blanks trimmed", "  defquality =  50 \n",
         [](FDSettings& s) { s.DefQuality = 0.501f; }},
        {"one key leaves every other built-in", "Skip4View=7\n", [](FDSettings& s) { s.Skip4View = 7; }},
        {"percent to fraction", "Quality4Full=100\nQuality4View=0\n",
         [](FDSettings& s) {
             // A percentage n is stored as n / 100 + 0.001, so 100 gives 1.001 and 0 gives 0.001.
             s.Quality4Full = 1.001f;
             s.Quality4View = 0.001f;
         }},
        {"comment in column 0", "//DefQuality=50\n", [](FDSettings&) {}},
        {"indented comment holding an equals sign", "  // Skip4View=5\n", [](FDSettings&) {}},
        {"line that starts with the equals sign", "=50\n", [](FDSettings&) {}},
        {"line without an equals sign", "DefQuality 50\n", [](FDSettings&) {}},
        {"value that is not a number", "DefQuality=abc\n", [](FDSettings& s) { s.DefQuality = 0.001f; }},
        {"empty value", "DefQuality=\n", [](FDSettings& s) { s.DefQuality = 0.001f; }},
        {"second equals sign after the number", "DefQuality=50=60\n", [](FDSettings& s) { s.DefQuality = 0.001f; }},
        {"percent sign", "Quality4Full=51%\n", [](FDSettings& s) { s.Quality4Full = 0.001f; }},
        {"integer key given a fraction", "Skip4Full=1.5\n", [](FDSettings& s) { s.Skip4Full = 0; }},
        {"negative values are kept", "Skip4Preview=-4\nQuality4View=-10\n",
         [](FDSettings& s) {
             s.Skip4Preview = -4;
             // The same formula without clamping: -10 / 100 + 0.001 = -0.099.
             s.Quality4View = -0.099f;
         }},
        {"ForceNV12=true is not a number", "ForceNV12=true\n", [](FDSettings&) {}},
        {"ForceNV12=1", "ForceNV12=1\n", [](FDSettings& s) { s.ForceNV12 = true; }},
        {"ForceNV12 any positive integer", "ForceNV12=5\n", [](FDSettings& s) { s.ForceNV12 = true; }},
        {"ForceNV12=-1", "ForceNV12=-1\n", [](FDSettings&) {}},
        {"a later line overwrites", "ForceNV12=1\nSkip4View=4\nforcenv12=0\nSKIP4VIEW=6\n",
         [](FDSettings& s) { s.Skip4View = 6; }},
        {"ratio is floating point", "SD2HDQulityRatio=1.5\n", [](FDSettings& s) { s.SD2HDQulityRatio = 1.5f; }},
        {"ratio that is not a number", "SD2HDQulityRatio=x\n", [](FDSettings& s) { s.SD2HDQulityRatio = 0.0f; }},
        {"the corrected spelling of the ratio key matches nothing", "SD2HDQualityRatio=1.5\n", [](FDSettings&) {}},
        {"unknown key", "Quality=5\n", [](FDSettings&) {}},
        {"CR LF line ends", "Skip4Full=2\r\nSkip4View=3\r\n",
         [](FDSettings& s) {
             s.Skip4Full = 2;
             s.Skip4View = 3;
         }},
        {"last line without a line end", "Skip4View=9", [](FDSettings& s) { s.Skip4View = 9; }},
        {"byte-order mark before the first key", "\xEF\xBB\xBFSkip4Full=5\n", [](FDSettings& s) { s.Skip4Full = 5; }},
        {"empty file", "", [](FDSettings&) {}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path(), c.text);
        // A fresh record for each case, since keys missing from the text keep whatever value the
        // record already has.
        FDSettings actual;
        actual.loadFrom(path());
        FDSettings expected;
        c.expect(expected);
        expectSameValues(actual, expected);
        // `loaded` says that loading was attempted and finished, so it is true even for an empty
        // file.
        EXPECT_TRUE(actual.loaded);
        EXPECT_EQ(readFile(path()), c.text) << "a file that exists is never written";
    }
}

TEST_F(FDSettingsFile, DefaultTextReadBackShowsThePercentValues)
{
    writeFile(path(), FDSettings::defaultText());
    FDSettings s;
    s.loadFrom(path());
    // 51 and 10 percent print as 0.511 and 0.101 because of the added 0.001. DefQuality becomes
    // 1.001 but prints as 1, since the summary keeps three significant digits.
    EXPECT_THAT(output.lines(), ElementsAre("\nRead INI-file " + path().toStdString() + "\n",
                                            "DefQuality=1  Skip4Full=0  Quality4Full=0.511  Skip4View=1  "
                                            "Quality4View=0.101  Skip4Preview=3     SD2HDQulityRatio=2  "
                                            "ForceNV12=false\n"));
    // The stored value is checked directly because the summary cannot tell 1.001 from 1.
    EXPECT_FLOAT_EQ(s.DefQuality, 1.001f);
}

TEST_F(FDSettingsFile, SummaryPrintsThreeSignificantDigits)
{
    // 33 becomes 0.33 + 0.001 = 0.331, and 1.23456 is cut to 1.23 in print. Skip4Full=-2 lies
    // outside 0..20 and so adds a warning line.
    writeFile(path(), "DefQuality=33\nSkip4Full=-2\nSD2HDQulityRatio=1.23456\nForceNV12=1\n");
    FDSettings s;
    s.loadFrom(path());
    // Fatal on a mismatch, because index 2 is read next.
    ASSERT_EQ(output.lines().size(), 3u) << "read, the warning about Skip4Full, the summary";
    EXPECT_EQ(output.lines()[2], "DefQuality=0.331  Skip4Full=-2  Quality4Full=0.51  Skip4View=1  Quality4View=0.1  "
                                 "Skip4Preview=3     SD2HDQulityRatio=1.23  ForceNV12=true\n");
}

TEST_F(FDSettingsFile, MissingFileIsCreatedWithTheDefaultTextAndBuiltInsApply)
{
    FDSettings s;
    s.loadFrom(path());
    EXPECT_EQ(readFile(path()), QByteArray(FDSettings::defaultText()));
    // Exact comparison is intended: after creating the file the record keeps its built-in values.
    // Reading the new text back would have given 1.001.
    EXPECT_EQ(s.DefQuality, 1.0f);
    EXPECT_EQ(s.Quality4Full, 0.51f);
    EXPECT_EQ(s.Quality4View, 0.1f);
    EXPECT_TRUE(s.loaded);
    EXPECT_THAT(output.lines(), ElementsAre("\nCreate INI-file " + path().toStdString() + "\n", kBuiltInSummary));
}

TEST_F(FDSettingsFile, DefaultTextIsExact)
{
    // The text is pinned byte for byte, the spelling "SD2HDQulityRatio" included, because the
    // reader matches that key and not the corrected one.
    EXPECT_STREQ(FDSettings::defaultText(), "// quality in %, skip=0,1,2...20\nDefQuality=100\nSkip4Full=0\n"
                                            "Quality4Full=51\nSkip4View=1\nQuality4View=10\nSkip4Preview=3\n"
                                            "SD2HDQulityRatio=2\nForceNV12=0\n");
}

TEST_F(FDSettingsFile, FileInAMissingFolderIsNotCreated)
{
    const QString missing = dir.filePath("no-such-folder/Tovrin.ini");
    FDSettings s;
    s.loadFrom(missing);
    // Neither the file nor its folder may appear; creating the folder is left to the host.
    EXPECT_FALSE(QFile::exists(missing));
    expectSameValues(s, FDSettings());
    EXPECT_TRUE(s.loaded);
    EXPECT_THAT(output.lines(),
                ElementsAre("\nERROR : Can't create INI-file " + missing.toStdString() + "\n", kBuiltInSummary));
}

TEST_F(FDSettingsFile, ExistingUnreadableEntryIsNeverWrittenOver)
{
    // A folder in the file's place exists but cannot be read as a file.
    ASSERT_TRUE(QDir(dir.path()).mkdir("Tovrin.ini"));
    // Loading finds an entry that is there but is no file, and must neither replace it nor stop:
    // the built-in values stay in force.
    FDSettings s;
    s.loadFrom(path());
    EXPECT_TRUE(QFileInfo(path()).isDir());
    expectSameValues(s, FDSettings());
    // The "Can't create" line is used for an existing entry as well, and a second line gives the
    // reason.
    EXPECT_THAT(output.lines(), ElementsAre("\nERROR : Can't create INI-file " + path().toStdString() + "\n",
                                            path().toStdString() + " is not a regular file\n", kBuiltInSummary));
}

TEST_F(FDSettingsFile, PathJoinsTheDataFolderWithOrganisationAndApplication)
{
    ScopedEnv data("XDG_DATA_HOME", dir.path().toUtf8().constData());
    // Both names are global to the process and are not put back afterwards, so a test that depends
    // on them sets them itself.
    QCoreApplication::setOrganizationName("Org");
    QCoreApplication::setApplicationName("App");
    EXPECT_EQ(FDSettings::filePath(), dir.path() + "/Org/App/Tovrin.ini");

    // The plugin makes no folder of its own: the host's folder must exist.
    FDSettings before;
    // Org/App does not exist yet, so this load fails to create the file. The same call succeeds
    // further down, once mkpath has made the folder.
    before.load();
    EXPECT_FALSE(QFile::exists(FDSettings::filePath()));

    ASSERT_TRUE(QDir(dir.path()).mkpath("Org/App"));
    FDSettings after;
    after.load();
    EXPECT_EQ(readFile(FDSettings::filePath()), QByteArray(FDSettings::defaultText()));

    QCoreApplication::setOrganizationName("");
    // An empty organisation still keeps its separator, which gives the double slash.
    EXPECT_EQ(FDSettings::filePath(), dir.path() + "//App/Tovrin.ini");
}

TEST_F(FDSettingsFile, UnknownDataFolderLogsTheErrorAndKeepsBuiltIns)
{
    // Both variables have to go: without XDG_DATA_HOME the data folder is derived from HOME.
    ScopedEnv data("XDG_DATA_HOME", nullptr);
    ScopedEnv home("HOME", nullptr);
    QCoreApplication::setOrganizationName("Org");
    QCoreApplication::setApplicationName("App");
    EXPECT_TRUE(FDSettings::filePath().isEmpty());

    FDSettings s;
    s.load();
    EXPECT_TRUE(s.loaded);
    expectSameValues(s, FDSettings());
    // With no data folder the path is empty, so the message names the file by its relative part,
    // Org/App/Tovrin.ini.
    EXPECT_THAT(output.lines(), ElementsAre("\nERROR : Can't create INI-file Org/App/Tovrin.ini\n", kBuiltInSummary));
}

// Loads `path` on a thread of its own and gives up after a few seconds, so that a load that blocks
// fails the test instead of hanging it. A blocked open of a pipe is released by opening its other end.
bool loadsWithinSeconds(FDSettings& s, const QString& path)
{
    // The async policy is stated because the default one may defer the work until wait(), and then
    // wait_for would not time the load at all. The thread uses `s` and `path` by reference, so it
    // must end before this function returns.
    auto done = std::async(std::launch::async, [&s, &path] { s.loadFrom(path); });
    if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready)
        return true;
    // With O_NONBLOCK, opening a pipe for writing fails at once when nobody is reading, so the
    // release cannot block in its turn. When a reader is stuck in open, this lets it through, and
    // the close then gives it an end of file.
    const int writer = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0)
        ::close(writer);
    // Waits for the released thread, which still writes to the caller's record.
    done.wait();
    return false;
}

TEST_F(FDSettingsFile, AnythingButASmallRegularFileIsRefusedWithTheErrorLine)
{
    const QString fifo = dir.filePath("fifo.ini");
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const QString oversized = dir.filePath("oversized.ini");
    // Twelve bytes over the limit. The valid first line would set Skip4View to 7 if any part of
    // the file were used, so comparing with the built-in values shows that it is refused as a
    // whole.
    writeFile(oversized, "Skip4View=7\n" + QByteArray(FDSettings::kMaxFileBytes, '\n'));
    const QString linkToZero = dir.filePath("zero.ini");
    // A link is judged by what it points to, so one to a device is refused like the device itself.
    ASSERT_TRUE(QFile::link("/dev/zero", linkToZero));

    for (const QString& special : {fifo, QString("/dev/zero"), QString("/dev/urandom"), linkToZero, oversized}) {
        SCOPED_TRACE(special.toStdString());
        // Drops the lines of the case before, since ElementsAre compares the whole captured list.
        output.clear();
        FDSettings s;
        ASSERT_TRUE(loadsWithinSeconds(s, special));
        expectSameValues(s, FDSettings());
        EXPECT_TRUE(s.loaded);
        const std::string error = "\nERROR : Can't create INI-file " + special.toStdString() + "\n";
        // The oversized file is a regular file, so it gets the error line without the "not a
        // regular file" reason.
        if (special == oversized)
            EXPECT_THAT(output.lines(), ElementsAre(error, kBuiltInSummary));
        else
            EXPECT_THAT(output.lines(),
                        ElementsAre(error, special.toStdString() + " is not a regular file\n", kBuiltInSummary));
    }
    // 12 is the length of "Skip4View=7\n", written ahead of kMaxFileBytes line ends.
    EXPECT_EQ(QFileInfo(oversized).size(), FDSettings::kMaxFileBytes + 12) << "a refused file is never written";
}

TEST_F(FDSettingsFile, FileOfExactlyTheLimitIsRead)
{
    QByteArray text = "Skip4View=7\n";
    // Fills up with blanks to exactly kMaxFileBytes, which shows that the limit itself is still
    // allowed. The padding forms a line without an equals sign and is ignored.
    text += QByteArray(FDSettings::kMaxFileBytes - text.size(), ' ');
    writeFile(path(), text);
    FDSettings s;
    s.loadFrom(path());
    EXPECT_EQ(s.Skip4View, 7);
}

// Counts outside 0..20 are reported but not clamped: 21 stays 21. All offending counts share one
// warning line, and a load with none prints no warning.
TEST_F(FDSettingsFile, SkipCountsOutsideTheCommentedRangeAreKeptAndNamedOnce)
{
    struct Case {
        const char* name;
        QByteArray text;
        std::vector<std::string> warning; // empty: no warning line
    } cases[] = {
        {"the range's ends", "Skip4Full=0\nSkip4View=20\nSkip4Preview=0\n", {}},
        {"one count far above", "Skip4Full=2147483647\n",
         {"WARNING : skip count outside 0..20:  Skip4Full=2147483647\n"}},
        {"every count outside, one line", "Skip4Full=21\nSkip4View=-1\nSkip4Preview=-2147483648\n",
         {"WARNING : skip count outside 0..20:  Skip4Full=21  Skip4View=-1  Skip4Preview=-2147483648\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path(), c.text);
        output.clear();
        FDSettings s;
        s.loadFrom(path());
        // read() parses the bytes alone, giving the unclamped values to compare with. It prints
        // nothing, or the line count below would be off.
        FDSettings asRead;
        asRead.read(c.text);
        expectSameValues(s, asRead);
        const auto lines = output.lines();
        // Two lines are fixed, the read notice and the summary, with any warning between them. The
        // check is fatal because the next one steps inwards from both ends of the list.
        ASSERT_EQ(lines.size(), 2u + c.warning.size());
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end() - 1), c.warning);
        EXPECT_EQ(lines.back(), s.summary().toStdString()) << "the summary shows the values as read";
    }
}

} // namespace
