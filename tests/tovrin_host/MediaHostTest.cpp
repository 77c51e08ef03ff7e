/*
 * Starts the built mediahost program as a child process on small QML scenes and checks its exit
 * code, its two output streams and the folders it makes. A test writes a scene into a temporary
 * folder, runs it to its end, and then reads the process state and the captured texts. Those
 * describe the latest finished run, so checks belong before the next one. The environment prepared
 * in SetUp stays in force for later runs of the same test unless the test sets another. The signal
 * test drives the process itself, because it has to act while the host is still running.
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <string>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Limits one wait, not a whole test; a test with several runs gets this time for each.
constexpr int kTimeoutMs = 20000;

class MediaHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Sends the host's application data into the temporary folder, so a run leaves the user's
        // own data alone and MakesItsApplicationFolder can look for the result.
        env.insert("XDG_DATA_HOME", dir.filePath("data"));
        // Qt's offscreen platform leaks at exit; a sanitizer build of the host must not fail on it.
        if (!env.contains("LSAN_OPTIONS"))
            env.insert("LSAN_OPTIONS", "suppressions=" LSAN_SUPPRESSIONS);
        process.setProcessEnvironment(env);
    }

    // Returns the full path to pass to run(). A name used twice in one test overwrites the earlier
    // scene. The file is closed when f goes out of scope, so the text is on disk before the host
    // starts.
    QString scene(const char* name, const QByteArray& qml)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        // EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
        // function that returns one.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(qml);
        return path;
    }

    // Runs mediahost to its end; false when it does not end in time.
    bool run(const QStringList& arguments)
    {
        process.start(QStringLiteral(MEDIAHOST), arguments);
        // Also false when the program could not be started. out and err then still hold the texts
        // of the run before, which is why callers assert on the result first.
        if (!process.waitForFinished(kTimeoutMs))
            return false;
        // Reading takes the text out of the process's buffer, so a second run in the same test
        // does not see the first one's output.
        out = process.readAllStandardOutput().toStdString();
        err = process.readAllStandardError().toStdString();
        return true;
    }

    // Declared before process, so it is destroyed after it: a child still running after a failed
    // assertion is ended before its working files are removed.
    QTemporaryDir dir;
    QProcess process;
    std::string out, err;
};

TEST_F(MediaHost, ConsoleGoesToStdoutAndQtQuitEndsIt)
{
    const QString path = scene("quit.qml", R"(import QtQml 2.15
QtObject { Component.onCompleted: { console.log("hello from the scene"); console.warn("a warning"); Qt.quit() } })");
    ASSERT_TRUE(run({path}));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_THAT(out, HasSubstr("hello from the scene\n"));
    // The two streams are checked in both directions: console.log must reach stdout, while
    // console.warn must appear on stderr and stay out of stdout.
    EXPECT_THAT(out, Not(HasSubstr("a warning")));
    EXPECT_THAT(err, HasSubstr("a warning"));
}

TEST_F(MediaHost, SceneThatFailsToLoadExitsNonZeroWithTheErrors)
{
    // The unknown property stands on the second line of the text, which is where the expected
    // "bad.qml:2" comes from.
    const QString path = scene("bad.qml", "import QtQml 2.15\nQtObject { noSuchProperty: 1 }\n");
    ASSERT_TRUE(run({path}));
    EXPECT_NE(process.exitCode(), 0);
    EXPECT_THAT(err, HasSubstr("bad.qml:2"));
    EXPECT_THAT(err, HasSubstr("noSuchProperty"));

    ASSERT_TRUE(run({dir.filePath("missing.qml")}));
    EXPECT_NE(process.exitCode(), 0);
    // The scene is the broken one, so the exit code alone would not show what was refused; the
    // check for "--seconds" in the error does.
    ASSERT_TRUE(run({"--seconds", "soon", path}));
    EXPECT_NE(process.exitCode(), 0);
    EXPECT_THAT(err, HasSubstr("--seconds"));
}

// Each way a scene can fail to start ends the run with the error on stderr and exit code 1.
TEST_F(MediaHost, SceneErrorsEndTheRunWithTheErrorAndExitCodeOne)
{
    struct Case {
        const char* name;
        QByteArray qml;
        const char* error;
    };
    const Case cases[] = {
        {"syntax.qml", "import QtQml 2.15\nQtObject { property int x: ( }\n", "syntax.qml:2"},
        {"module.qml", "import NoSuchModule 1.0\nNoSuchType {}\n", "module \"NoSuchModule\" is not installed"},
        {"type.qml", "import QtQml 2.15\nNoSuchType {}\n", "NoSuchType is not a type"},
        {"uncreatable.qml", "import Tovrin 1.0\nFDInput {}\n", "Use FD board enumeration"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(run({scene(c.name, c.qml)}));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 1);
        EXPECT_THAT(err, HasSubstr(c.error));
    }
    ASSERT_TRUE(run({dir.filePath("missing.qml")}));
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_THAT(err, HasSubstr("no such scene file: " + dir.filePath("missing.qml").toStdString()));
    // Unlike missing.qml this path exists, so a test for existence alone would let it through.
    ASSERT_TRUE(run({dir.path()}));
    EXPECT_EQ(process.exitCode(), 1) << "a folder is no scene";
}

TEST_F(MediaHost, WrongCommandLinesExitWithCodeTwo)
{
    // A scene that loads and quits by itself, so the exit code of 2 can only come from the
    // arguments and not from the scene errors that give 1.
    const QString path = scene("quit.qml", "import QtQml 2.15\nQtObject { Component.onCompleted: Qt.quit() }\n");
    const std::pair<QStringList, const char*> cases[] = {
        {{}, "Usage:"},
        {{path, path}, "Usage:"},
        {{"--no-such-option", path}, "Unknown option 'no-such-option'"},
        {{"--seconds", "-1", path}, "--seconds takes a positive number"},
    };
    for (const auto& [arguments, error] : cases) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        ASSERT_TRUE(run(arguments));
        EXPECT_EQ(process.exitCode(), 2);
        EXPECT_THAT(err, HasSubstr(error));
    }
}

// The help names every option and every environment variable the README tells users to set.
TEST_F(MediaHost, HelpListsEveryOptionAndTheReadmesEnvironment)
{
    ASSERT_TRUE(run({"--help"}));
    EXPECT_EQ(process.exitCode(), 0);
    for (const char* option : {"--seconds", "--stats", "--window", "--organization", "--application", "--help"})
        EXPECT_THAT(out, HasSubstr(option));
    QFile readme(QStringLiteral(README));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(readme.readAll());
    // Matches a name right after a backtick and right before "=": a capital, then at least three
    // capitals, digits or underscores. From "`FDSIM_MACHINE=" it captures FDSIM_MACHINE; a name
    // without the "=" is passed over.
    QRegularExpression variable(QStringLiteral("`([A-Z][A-Z0-9_]{3,})="));
    int named = 0;
    // The iterator moves on in it.next() inside the body; the loop header only counts the names.
    for (auto it = variable.globalMatch(text); it.hasNext(); ++named) {
        const std::string name = it.next().captured(1).toStdString();
        EXPECT_THAT(out, HasSubstr(name)) << "the README names " << name;
    }
    // Without a lower bound the loop above would pass unnoticed if the README's notation changed
    // and the pattern found nothing.
    EXPECT_GE(named, 2) << "the README names FDSIM_MACHINE and QT_LOGGING_RULES";
}

// --stats prints a line a second for every branch of any scene, from its graph's statistics, the
// nodes named by their ids and the graph by its own when there are several.
TEST_F(MediaHost, StatsPrintTheLiveFiguresOfEveryBranchOnceASecond)
{
    const QString path = scene("pattern.qml", R"(import QtQml 2.15
import Multimedia 1.0
MediaGraph {
    running: true
    PatternSource { id: pattern; width: 64; height: 36; frameRate: 25 }
    FrameGrabber { id: bars; videoInput.source: pattern.videoOutput }
})");
    // 2.6 s covers two whole seconds, so lines are due at about 1 s and 2 s. The bounds below
    // accept two or three.
    ASSERT_TRUE(run({"--seconds", "2.6", "--stats", path}));
    EXPECT_EQ(process.exitCode(), 0) << err;
    // Gaps, catch-up jumps, the nominal 25.00 and the audio count are literal text, so another
    // value there fails the match. Late, dropped, repeated and the measured rate may have any
    // value; only the first capture, the frame count, is read.
    const QRegularExpression line(QStringLiteral(
        R"(^stats pattern -> bars: frames (\d+), gaps 0, late (\d+), dropped (\d+), repeated (\d+), )"
        R"(catch-up jumps 0, rate ([\d.]+) of 25.00 fps, drift [+-]\d+ ppm, a/v offset [-\d.]+ ms, audio 0 samples$)"));
    int lines = 0;
    qint64 frames = 0;
    for (const QString& l : QString::fromStdString(out).split('\n')) {
        if (!l.startsWith("stats"))
            continue;
        const QRegularExpressionMatch m = line.match(l);
        // Every line that starts with "stats" has to fit, so an additional branch or a changed
        // format fails here rather than being skipped.
        ASSERT_TRUE(m.hasMatch()) << l.toStdString();
        // Equal counts pass; the check after the loop makes sure that frames arrived at all.
        EXPECT_GE(m.captured(1).toLongLong(), frames) << "frames only grow";
        frames = m.captured(1).toLongLong();
        ++lines;
    }
    EXPECT_GE(lines, 2);
    EXPECT_LE(lines, 3);
    EXPECT_GT(frames, 0);

    // No --seconds here: the scene's own Timer quits after 1.5 s, which leaves time for a
    // once-a-second report.
    const QString empty = scene("empty.qml", R"(import QtQml 2.15
QtObject { property Timer t: Timer { interval: 1500; running: true; onTriggered: Qt.quit() } })");
    ASSERT_TRUE(run({"--stats", empty}));
    EXPECT_THAT(out, HasSubstr("stats: the scene has no branch from a source to a sink\n"));

    // Graphs made by a Repeater's delegates are no children of the scene's root, and still found.
    const QString tiles = scene("tiles.qml", R"(import QtQuick 2.15
import Multimedia 1.0
Item {
    Repeater {
        model: 2
        Item {
            required property int index
            property MediaGraph graph: MediaGraph {
                objectName: "tile " + index
                running: true
                PatternSource { id: pattern; width: 64; height: 36; frameRate: 25 }
                FrameGrabber { id: grabber; videoInput.source: pattern.videoOutput }
            }
        }
    }
})");
    // Both graphs use the same node ids, so the objectName in front, "tile 0" or "tile 1", is what
    // tells their lines apart. The single graph above has no such prefix.
    ASSERT_TRUE(run({"--seconds", "1.6", "--stats", tiles}));
    EXPECT_EQ(process.exitCode(), 0) << err;
    EXPECT_THAT(out, HasSubstr("stats tile 0: pattern -> grabber: frames "));
    EXPECT_THAT(out, HasSubstr("stats tile 1: pattern -> grabber: frames "));
}

// --window puts an Item root into a window of its size (on the platform the environment names;
// offscreen here) and refuses a root that cannot be shown.
TEST_F(MediaHost, WindowShowsAnItemSceneAndRefusesOthers)
{
    // The scene reports on its own window from a Timer, 50 ms after the start, so the window can
    // be up by then. Without a window the attached property is null and it prints "none". Either
    // way it quits by itself.
    const QString item = scene("item.qml", R"(import QtQuick 2.15
import QtQuick.Window 2.15
Item {
    id: root
    width: 320; height: 200
    Timer {
        interval: 50; running: true
        onTriggered: {
            var w = root.Window.window
            console.log("window " + (w ? w.visible + " " + w.width + "x" + w.height : "none"))
            Qt.quit()
        }
    }
})");
    ASSERT_TRUE(run({"--window", item}));
    EXPECT_EQ(process.exitCode(), 0) << err;
    EXPECT_THAT(out, HasSubstr("window true 320x200\n"));
    // The same file without the option shows that the window comes from --window and not from the
    // scene.
    ASSERT_TRUE(run({item}));
    EXPECT_THAT(out, HasSubstr("window none\n")) << "headless unless asked";

    // The refusal names the root's QML type, not its generated meta-object.
    const struct {
        const char* file;
        const char* text;
        // The name the message must end with. The second scene adds a property to its root, which
        // gives that root a generated type of its own, yet plain MediaGraph is expected.
        const char* type;
    } refused[] = {
        {"object.qml", "import QtQml 2.15\nQtObject {}\n", "QtObject"},
        {"graph.qml", "import Multimedia 1.0\nMediaGraph { property int extra: 1 }\n", "MediaGraph"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.file);
        const QString path = scene(r.file, r.text);
        ASSERT_TRUE(run({"--window", path}));
        EXPECT_EQ(process.exitCode(), 1);
        // The newline after the type belongs to the expected text, so a generated suffix on the
        // name would fail the match.
        EXPECT_THAT(err, HasSubstr("--window shows a scene whose root is an Item or a Window; " + path.toStdString() +
                                   " is a " + r.type + "\n"));
    }
}

// A VideoView given a node with a video output feeds itself from it through a grabber of its own
// in the node's graph, and takes that grabber out again when it lets the node go (a binding on
// the graph's nodes follows both); a source that is neither a grabber nor such a node is refused
// with a warning.
TEST_F(MediaHost, VideoViewTakesANodeAsItsSource)
{
    // Step 0 waits for three shown pictures, prints the node count and clears the source; step 1
    // prints the count on a later tick. The graph declares one node, the pattern, so 2 means that
    // the view's grabber has joined and 1 that it has left. The view named wrong is given the
    // graph itself and must end up with a null source.
    const QString path = scene("view.qml", R"(import QtQuick 2.15
import Multimedia 1.0
Item {
    MediaGraph { id: graph; running: true; PatternSource { id: pattern; width: 64; height: 48; frameRate: 50 } }
    VideoView { id: view; width: 64; height: 48; source: pattern }
    VideoView { id: wrong; source: graph }
    readonly property int nodes: graph.nodes.length
    Timer {
        property int step: 0
        interval: 20; repeat: true; running: true
        onTriggered: {
            if (step == 0 && view.framesShown >= 3) {
                console.log("shown, nodes " + nodes + ", refused " + (wrong.source === null))
                view.source = null
                step = 1
            } else if (step == 1) {
                console.log("let go, nodes " + nodes)
                Qt.quit()
            }
        }
    }
})");
    // The 10 s are only a limit, as the scene quits when it is done. If three pictures are never
    // shown, the expected lines are missing and the check on out fails.
    ASSERT_TRUE(run({"--seconds", "10", path}));
    EXPECT_EQ(process.exitCode(), 0) << err;
    EXPECT_THAT(out, HasSubstr("shown, nodes 2, refused true\nlet go, nodes 1\n"));
    EXPECT_THAT(err, HasSubstr("VideoView: a source is a FrameGrabber or a node with a videoOutput (FDSource, "
                               "FDSourceQuad), not a MediaGraph"));
}

TEST_F(MediaHost, SecondsEndARunningScene)
{
    // The Timer repeats without end and nothing calls Qt.quit(), so the option has to end the run.
    // In 0.3 s a 20 ms interval leaves room for about 15 ticks, of which one is enough.
    const QString path = scene("run.qml", R"(import QtQml 2.15
QtObject { property Timer t: Timer { interval: 20; running: true; repeat: true; onTriggered: console.log("tick") } })");
    ASSERT_TRUE(run({"--seconds", "0.3", path}));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_THAT(out, HasSubstr("tick"));
}

TEST_F(MediaHost, InterruptEndsItCleanly)
{
    // Prints once it is loaded and then stays up, so only the signal ends it.
    const QString path = scene("wait.qml", R"(import QtQml 2.15
import Tovrin 1.0
QtObject { Component.onCompleted: console.log("ready " + FD.boards.length) })");
    for (int signalNumber : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signalNumber);
        // Started directly, since run() returns only after the host has ended. out and err are not
        // filled here.
        process.start(QStringLiteral(MEDIAHOST), {path});
        std::string seen;
        // Output can arrive in pieces, so they are joined until the word is complete. The wait
        // also returns false when the time is up or the process has ended, which stops the loop.
        while (seen.find("ready") == std::string::npos && process.waitForReadyRead(kTimeoutMs))
            seen += process.readAllStandardOutput().toStdString();
        // The signal may go out only after this line: sent earlier, it could hit the host while it
        // is still starting.
        ASSERT_THAT(seen, HasSubstr("ready"));
        ::kill(static_cast<pid_t>(process.processId()), signalNumber);
        ASSERT_TRUE(process.waitForFinished(kTimeoutMs));
        // QProcess reports CrashExit for a process that a signal killed, so NormalExit shows that
        // the host caught the signal and left by its own path.
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
    }
}

TEST_F(MediaHost, ApplicationObjectInAConnectionsEndsCleanly)
{
    // Run as a user would: the host's own leak-checker defaults, no suppression file.
    const QString path = scene("application.qml", R"(import QtQml 2.15
QtObject { property Connections c: Connections { target: Qt.application; function onAboutToQuit() {} }
           Component.onCompleted: Qt.quit() })");
    // processEnvironment() returns a copy, so the change takes effect only when it is set again,
    // and before the start.
    QProcessEnvironment env = process.processEnvironment();
    env.remove("LSAN_OPTIONS");
    process.setProcessEnvironment(env);
    ASSERT_TRUE(run({path}));
    EXPECT_EQ(process.exitCode(), 0) << err;
    // The sanitizer reports leaks on stderr under this name. In a build without it the check holds
    // trivially.
    EXPECT_THAT(err, Not(HasSubstr("LeakSanitizer")));
}

TEST_F(MediaHost, MakesItsApplicationFolder)
{
    const QString path = scene("quit.qml", "import QtQml 2.15\nQtObject { Component.onCompleted: Qt.quit() }\n");
    ASSERT_TRUE(run({path}));
    // The folder is the data home from SetUp followed by organization and application, here the
    // host's defaults. With the two options below the same rule gives data/Org/App.
    EXPECT_TRUE(QDir(dir.filePath("data/Tovrin/mediahost")).exists());
    ASSERT_TRUE(run({"--organization", "Org", "--application", "App", path}));
    EXPECT_TRUE(QDir(dir.filePath("data/Org/App")).exists());
}

TEST_F(MediaHost, BoardsExampleListsTheMachine)
{
    // One board with one input and one output, both 1080p25; the figures expected below follow
    // from that.
    const QString machine = scene("machine.json", R"({"clock": "manual", "boards": [
        {"boardId": 1, "name": "Alpha", "inputs": [{"name": "In 1", "label": "SDI", "format": "1080p25"}],
         "outputs": [{"name": "Out 1", "label": "SDI", "format": "1080p25"}]}]})");
    QProcessEnvironment env = process.processEnvironment();
    // Replaces a machine that the caller's environment may name, so the listing does not depend on
    // where the test runs.
    env.insert("FDSIM_MACHINE", machine);
    process.setProcessEnvironment(env);
    ASSERT_TRUE(run({"--seconds", "1", QStringLiteral(BOARDS_SCENE)}));
    EXPECT_EQ(process.exitCode(), 0) << err;
    EXPECT_THAT(out, HasSubstr("Board Alpha: 1 inputs, 1 outputs\n"));
    // The state before the first poll: no signal and a rate of 0.00. The poll then reports what
    // the machine file describes, 1920x1080 at 25 frames/s, as signal yes, aspect 16:9 and rate
    // 25.00.
    EXPECT_THAT(out, HasSubstr("  input SDI In 1: signal no, data no, aspect unknown, frame rate 0.00\n"));
    EXPECT_THAT(out, HasSubstr("  output SDI Out 1: 1920x1080 at 25 frames/s\n"));
    // The first poll of the input reports its state as changes.
    EXPECT_THAT(out, HasSubstr("SDI In 1: signal yes\n"));
    EXPECT_THAT(out, HasSubstr("SDI In 1: aspect 16:9\n"));
    EXPECT_THAT(out, HasSubstr("SDI In 1: frame rate 25.00\n"));
}

} // namespace
