// Every scene in examples/ runs here as a user runs it first (mediahost on the default simulated
// machine, for a few seconds), and the figures it prints are checked. A new scene is one more
// row of kScenes: its file, how long it runs, and what its output must show.
#include <QDir>
#include <QMap>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

using ::testing::HasSubstr;

namespace {

struct SceneRun {
    QString out;       // standard output: the scene's console.log lines
    QString err;       // standard error
    QDir folder;       // the folder it ran in
    QStringList ticks; // the lines that start with "<n> s "
};

struct Scene {
    const char* file; // in examples/
    int seconds;
    std::function<void(const SceneRun&)> check;
};

void PrintTo(const Scene& scene, std::ostream* os) { *os << scene.file; }

// The numbers a pattern captures from the last once-a-second line, or empty with a failure.
QStringList lastTick(const SceneRun& run, const QString& pattern)
{
    if (run.ticks.isEmpty()) {
        ADD_FAILURE() << "no once-a-second line";
        return {};
    }
    const QRegularExpressionMatch m = QRegularExpression(pattern).match(run.ticks.last());
    if (!m.hasMatch()) {
        ADD_FAILURE() << run.ticks.last().toStdString() << "\ndoes not match\n" << pattern.toStdString();
        return {};
    }
    return m.capturedTexts().mid(1);
}

void checkBoards(const SceneRun& run)
{
    const std::string out = run.out.toStdString();
    EXPECT_THAT(out, HasSubstr("Board FD Quad 1: 4 inputs, 1 outputs\n"));
    EXPECT_THAT(out, HasSubstr("Board FD Duo 2: 3 inputs, 1 outputs\n"));
    // The first poll of an input reports its live state as changes.
    EXPECT_THAT(out, HasSubstr(": signal yes\n"));
    EXPECT_THAT(out, HasSubstr(": frame rate 25.00\n"));
}

void checkCapture(const SceneRun& run)
{
    EXPECT_THAT(run.out.toStdString(), HasSubstr("Capturing "));
    const QStringList f = lastTick(
        run, QStringLiteral(R"(^\d+ s  .+: signal yes, data yes \| video (\d+) frames 1920x1080 YUY2, audio (\d+) )"
                            R"(samples Float \| gaps (\d+), breaks (\d+) \(largest [\d.]+ ms\) \| last video ([\d.]+) ms, )"
                            R"(last audio ([\d.]+) ms$)"));
    if (f.size() != 6)
        return;
    EXPECT_GT(f[0].toInt(), 0) << "frames received";
    EXPECT_GT(f[1].toInt(), 0) << "audio samples received";
    EXPECT_EQ(f[2].toInt(), 0) << "gaps";
    EXPECT_EQ(f[3].toInt(), 0) << "breaks";
    EXPECT_GT(f[4].toDouble(), 0.0);
    EXPECT_NEAR(f[4].toDouble(), f[5].toDouble(), 40.0) << "video and audio one frame apart at most";
    EXPECT_TRUE(run.folder.exists("capture.png")) << "the last frame is saved";
}

void checkGraph(const SceneRun& run)
{
    const QStringList f = lastTick(run, QStringLiteral(R"(^\d+ s  running \| video (\d+) frames 1280x720 YUY2 \| )"
                                                       R"(breaks (\d+) \(largest [\d.]+ ms\) \| last video ([\d.]+) ms$)"));
    if (f.size() != 3)
        return;
    EXPECT_GT(f[0].toInt(), 0) << "frames received";
    EXPECT_EQ(f[1].toInt(), 0) << "breaks";
    EXPECT_GT(f[2].toDouble(), 0.0);
    EXPECT_TRUE(run.folder.exists("graph.png")) << "the last frame is saved";
}

// The last line of each tile that matches `line`, by the tile's number (its second capture).
QMap<int, QRegularExpressionMatch> lastLineOfEachTile(const SceneRun& run, const QString& line)
{
    const QRegularExpression pattern(line);
    QMap<int, QRegularExpressionMatch> last;
    for (const QString& text : run.out.split('\n')) {
        const QRegularExpressionMatch m = pattern.match(text);
        if (m.hasMatch())
            last[m.captured(2).toInt()] = m;
    }
    return last;
}

// Every input and every output of the default machine has a tile, and each tile's picture and
// figures are live.
void checkMonitor(const SceneRun& run)
{
    const QMap<int, QRegularExpressionMatch> last = lastLineOfEachTile(run, QStringLiteral(
        R"(^(\d+) s  tile (\d+) (.+) / .+: signal (yes|no), data (yes|no) \| frames (\d+), shown (\d+), )"
        R"(rate ([\d.]+) of ([\d.]+) fps, audio levels ([\d./]*) \| [\d.]+ of [\d.]+ fps \| gaps (\d+), late \d+, )"
        R"(dropped \d+, repeated \d+, catch-up jumps (\d+), drift [+-]\d+ ppm, a/v [-\d.]+ ms$)"));
    ASSERT_EQ(last.size(), 7) << "a tile for each of the 7 inputs:\n" << run.out.toStdString();
    EXPECT_TRUE(("\n" + run.out).contains("\nlayout: 9 text boxes fit\n")) << "at 1280x720 every tile's text fits";
    for (const QRegularExpressionMatch& m : last) {
        SCOPED_TRACE(m.captured(0).toStdString());
        EXPECT_GT(m.captured(6).toInt(), 0) << "frames received";
        EXPECT_GT(m.captured(7).toInt(), 0) << "frames shown";
        EXPECT_GT(m.captured(8).toDouble(), 0.0) << "measured rate";
        EXPECT_GT(m.captured(9).toDouble(), 24.0) << "nominal rate";
        EXPECT_THAT(m.captured(10).toStdString(), ::testing::MatchesRegex("0\\.[1-9][0-9]/0\\.[1-9][0-9]"))
            << "the tone's level on both channels";
    }

    // Each output plays its board's first input and shows what it received.
    QMap<int, QRegularExpressionMatch> lastOut = lastLineOfEachTile(run, QStringLiteral(
        R"(^(\d+) s  output tile (\d+) (.+) from (.+): on air \| frames out (\d+), late (\d+), dropped (\d+), )"
        R"(repeated (\d+), latency (\d+) frames, shown (\d+), feed shown (\d+)$)"));
    ASSERT_EQ(lastOut.size(), 2) << "a tile for each of the 2 outputs, on air:\n" << run.out.toStdString();
    EXPECT_EQ(lastOut[0].captured(3) + " from " + lastOut[0].captured(4), "FD Quad 1 /  Program from  Camera 1");
    EXPECT_EQ(lastOut[1].captured(3) + " from " + lastOut[1].captured(4), "FD Duo 2 /  Monitor from  Feed");
    for (const QRegularExpressionMatch& m : lastOut) {
        SCOPED_TRACE(m.captured(0).toStdString());
        // Late frames are not checked: nine graphs and a window share the machine, and under a
        // sanitizer a start-up frame may miss its air time (loopback.qml checks that alone).
        EXPECT_GT(m.captured(5).toInt(), 0) << "frames out";
        EXPECT_GT(m.captured(9).toInt(), 0) << "latency";
        EXPECT_GT(m.captured(10).toInt(), 0) << "pictures shown";
        EXPECT_GT(m.captured(11).toInt(), 0) << "the feed's pictures shown";
    }
}

void checkLoopback(const SceneRun& run)
{
    EXPECT_THAT(run.out.toStdString(), HasSubstr("Playing "));
    // A latency that never changed and sound with every frame: the line names neither otherwise.
    const QStringList f = lastTick(
        run, QStringLiteral(R"(^\d+ s  frames out (\d+), late (\d+), dropped (\d+), repeated (\d+), without a )"
                            R"(picture (\d+) \| latency (\d+) frames \| every frame's sound with it: yes \| )"
                            R"(monitor (\d+) frames, breaks (\d+), repeated (\d+)$)"));
    if (f.size() != 9)
        return;
    EXPECT_GT(f[0].toInt(), 0) << "frames out";
    EXPECT_EQ(f[1].toInt(), 0) << "late";
    EXPECT_EQ(f[2].toInt(), 0) << "dropped";
    EXPECT_EQ(f[3].toInt(), 0) << "repeated";
    EXPECT_LE(f[4].toInt(), 8) << "frames before the first picture";
    EXPECT_GT(f[5].toInt(), 0) << "latency";
    // The grabber beside the output got the same capture, whole and in order: every picture that
    // went to air (the one being handed to both sinks as the line was made may not have reached
    // the grabber yet).
    EXPECT_GE(f[6].toInt(), f[0].toInt() - f[4].toInt() - 1) << "monitor frames";
    EXPECT_EQ(f[7].toInt(), 0) << "monitor breaks";
    EXPECT_EQ(f[8].toInt(), 0) << "monitor repeated";
}

void checkQuad(const SceneRun& run)
{
    EXPECT_THAT(run.out.toStdString(), HasSubstr("Capturing the four inputs of FD Quad 1 as one picture\n"));
    const QStringList f = lastTick(run, QStringLiteral(R"(^\d+ s  FD Quad 1 \| video (\d+) frames 3840x2160 YUY2 \| )"
                                                       R"(gaps (\d+), breaks (\d+) \(largest [\d.]+ ms\) \| last video ([\d.]+) ms$)"));
    if (f.size() != 4)
        return;
    EXPECT_GT(f[0].toInt(), 0) << "frames received";
    EXPECT_EQ(f[1].toInt(), 0) << "gaps";
    EXPECT_EQ(f[2].toInt(), 0) << "breaks";
    EXPECT_GT(f[3].toDouble(), 0.0);
    EXPECT_TRUE(run.folder.exists("quad.png")) << "the last composed picture is saved";
}

const Scene kScenes[] = {
    {"boards.qml", 2, checkBoards},
    {"capture.qml", 3, checkCapture},
    {"graph.qml", 3, checkGraph},
    {"monitor.qml", 3, checkMonitor},
    {"loopback.qml", 4, checkLoopback},
    {"quad.qml", 3, checkQuad},
};

class ExampleScene : public ::testing::TestWithParam<Scene> {};

TEST_P(ExampleScene, RunsAndPrintsItsFigures)
{
    const Scene& scene = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("FDSIM_MACHINE"); // the machine a user gets first
    env.insert("XDG_DATA_HOME", dir.filePath("data"));
    if (!env.contains("LSAN_OPTIONS"))
        env.insert("LSAN_OPTIONS", "suppressions=" LSAN_SUPPRESSIONS);
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(dir.path());
    process.start(QStringLiteral(MEDIAHOST),
                  {"--seconds", QString::number(scene.seconds), QStringLiteral(EXAMPLES_DIR "/") + scene.file});
    ASSERT_TRUE(process.waitForFinished((scene.seconds + 30) * 1000)) << "the scene did not end";

    SceneRun run{QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError()),
                 QDir(dir.path()), {}};
    for (const QString& line : run.out.split('\n'))
        if (QRegularExpression(QStringLiteral("^\\d+ s ")).match(line).hasMatch())
            run.ticks.append(line);
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << run.err.toStdString();
    SCOPED_TRACE(run.out.toStdString());
    scene.check(run);
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleScene, ::testing::ValuesIn(kScenes),
                         [](const ::testing::TestParamInfo<Scene>& param) {
                             return QFileInfo(QString::fromLatin1(param.param.file)).baseName().toStdString();
                         });

TEST(ExampleScenes, EverySceneInTheFolderIsRunHere)
{
    QStringList listed;
    for (const Scene& scene : kScenes)
        listed.append(QString::fromLatin1(scene.file));
    const QStringList present = QDir(QStringLiteral(EXAMPLES_DIR)).entryList({"*.qml"}, QDir::Files, QDir::Name);
    listed.sort();
    EXPECT_EQ(listed, present) << "a scene in examples/ is run by a row of kScenes in " __FILE__;
}

// The QML files below examples/ are no scenes of their own: tiles/TileLabel.qml draws the monitor's
// tile text (monitor.qml, run above, imports its folder), and app/main.qml is the example
// application's scene, compiled into it (app.qrc) and run by
// Install.TheExampleApplicationBuildsWithFindPackageAndRuns. A file that nothing uses would be dead.
TEST(ExampleScenes, EveryQmlFileBelowTheFolderIsUsedByWhatRuns)
{
    const QDir examples(QStringLiteral(EXAMPLES_DIR));
    const auto text = [&](const QString& name) {
        QFile file(examples.filePath(name));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    const QString monitor = text(QStringLiteral("monitor.qml"));
    EXPECT_TRUE(monitor.contains(QStringLiteral("import \"tiles\"")) && monitor.contains(QStringLiteral("TileLabel {")));
    EXPECT_TRUE(QFileInfo(examples.filePath(QStringLiteral("tiles/TileLabel.qml"))).isFile());
    EXPECT_TRUE(text(QStringLiteral("app/app.qrc")).contains(QStringLiteral("<file>main.qml</file>")));
    QStringList below;
    for (const QString& folder : examples.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        for (const QString& file : QDir(examples.filePath(folder)).entryList({"*.qml"}, QDir::Files, QDir::Name))
            below.append(folder + QLatin1Char('/') + file);
    below.sort();
    EXPECT_EQ(below, (QStringList{QStringLiteral("app/main.qml"), QStringLiteral("tiles/TileLabel.qml")}));
}

} // namespace
