/*
 * Runs QML scenes against a simulated machine and checks what the Tovrin module shows them. The
 * fixture loads a machine description first; a test then makes an Engine, compiles a scene into it
 * with load(), and reads the outcome from the root's properties or by calling the scene's
 * JavaScript functions through call(). Each Engine is declared before the roots built in it, so
 * the roots are destroyed first. Values that arrive after loading, such as an input's signal, are
 * awaited with waitFor instead of being read at once.
 */
#include "ScopedEnv.h"
#include "SimMachine.h"
#include "WaitFor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QPluginLoader>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSize>
#include <QTemporaryDir>
#include <QThread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

using ::testing::HasSubstr;

namespace {

// Two boards with three inputs and one output between them. The flat lists run board by board, so
// FD.inputs[0] and [1] belong to Alpha and [2] to Beta; tests index them on that footing, and
// reordering the entries changes their expected texts.
const std::string kMachine = R"({
  "clock": "manual",
  "boards": [
    {"boardId": 1, "name": "Alpha",
     "inputs": [{"name": "In A1", "label": "SDI", "format": "1080p25"}, {"name": "In A2", "label": "SDI", "format": "1080p25"}],
     "outputs": [{"name": "Out A1", "label": "SDI", "format": "1080p25"}]},
    {"boardId": 2, "name": "Beta", "inputs": [{"name": "In B1", "label": "HDMI", "format": "720p50"}]}
  ]
})";

// An engine that finds the build's modules whatever the environment says.
class Engine : public QQmlEngine {
public:
    // TOVRIN_QML_DIR is a string literal fixed at build time. addImportPath puts it at the front
    // of the import list, ahead of paths taken from the environment.
    Engine() { addImportPath(QStringLiteral(TOVRIN_QML_DIR)); }
};

// A scene of one root object; null with the errors in `errors` when it does not load.
std::unique_ptr<QObject> load(QQmlEngine& engine, const QByteArray& qml, QString* errors = nullptr)
{
    // The component is needed only while the scene is created; the root goes to the caller, who
    // owns it and must let go of it before the engine dies.
    QQmlComponent component(&engine);
    // The imports come first in the text, so a scene may open with further imports of its own.
    // They also shift the line numbers in error messages by two. The URL only names the scene in
    // those messages; the text comes from `qml`.
    component.setData("import QtQml 2.15\nimport Tovrin 1.0\n" + qml, QUrl("qrc:/scene.qml"));
    // create() is called only for a component that compiled, so a scene with a compile error gives
    // null.
    std::unique_ptr<QObject> root(component.isReady() ? component.create() : nullptr);
    // Read after create(), so that errors raised while the object is being made are included along
    // with compile errors. Text left from an earlier load is overwritten.
    if (errors)
        *errors = component.errorString();
    return root;
}

// Calls a JavaScript function of the scene and returns its result as text, so a returned number 2
// compares as "2". Untyped QML functions take and return QVariant, which is why both sides are
// wrapped in it.
QString call(QObject* root, const char* method, const QVariant& argument = QVariant())
{
    QVariant result;
    // An invalid QVariant stands for "no argument". The two calls have to differ because
    // invokeMethod matches the number of arguments too and would not find a function declared
    // without parameters if one were passed.
    const bool called = argument.isValid()
                            ? QMetaObject::invokeMethod(root, method, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, argument))
                            : QMetaObject::invokeMethod(root, method, Q_RETURN_ARG(QVariant, result));
    // The marker text keeps a misspelt method name from passing as an empty result, which several
    // tests expect.
    return called ? result.toString() : QStringLiteral("<no such method>");
}

// A scene that reads the FD singleton's lists as text ("Alpha,Beta"), with `more` in its body.
QByteArray lister(const QByteArray& more = QByteArray())
{
    // FD[which] looks the list up by name, so one function serves boards, inputs and outputs, and
    // each call reads the list as it is then. The fd property hands the singleton itself to C++
    // for comparing pointers. `more` lands inside the braces, so its functions and properties
    // become members of the root.
    return R"(
QtObject {
    function names(list) { var r = []; for (var i = 0; i < list.length; ++i) r.push(list[i].name); return r.join(",") }
    function list(which) { return names(FD[which]) }
    property QtObject fd: FD
)" + more + "}\n";
}

// Gives each test a fresh simulated machine holding kMachine. A fatal failure in SetUp keeps the
// test body from running against a machine that did not load.
class QmlModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim);
        // load returns its error as text, so comparing with "" prints the reason when the
        // description is refused.
        ASSERT_EQ(sim.load(kMachine), "");
    }
    // As a member it outlives the engines, which are locals of the test bodies.
    SimMachine sim;
};

TEST_F(QmlModule, PluginMetadataNamesTheExtensionInterfaceAndClass)
{
    QPluginLoader loader(QStringLiteral(TOVRIN_PLUGIN_FILE));
    // metaData() reads the JSON embedded in the library file without running the plugin's code;
    // the library is loaded only by instance() below.
    const QJsonObject meta = loader.metaData();
    EXPECT_EQ(meta.value("IID").toString(), "org.qt-project.Qt.QQmlExtensionInterface");
    EXPECT_EQ(meta.value("className").toString(), "QmlPlugin");
    // "MetaData" holds the plugin's own JSON, and this plugin is expected to carry none.
    EXPECT_TRUE(meta.value("MetaData").toObject().isEmpty());
    QObject* plugin = loader.instance();
    ASSERT_NE(plugin, nullptr) << qPrintable(loader.errorString());
    EXPECT_EQ(loader.instance(), plugin) << "one plugin object a process";
    // The class name in the embedded metadata and that of the live object must agree.
    EXPECT_STREQ(plugin->metaObject()->className(), "QmlPlugin");
}

TEST_F(QmlModule, SingletonListsBoardsInputsAndOutputs)
{
    Engine engine;
    QString errors;
    // The properties are bindings evaluated while the scene is created, so they can be read as
    // soon as load() returns. They follow the links both ways: from a board to its inputs, and
    // from a channel back to its board.
    auto root = load(engine, R"(
QtObject {
    function names(list) { var r = []; for (var i = 0; i < list.length; ++i) r.push(list[i].name); return r.join(",") }
    property string boards: names(FD.boards)
    property string inputs: names(FD.inputs)
    property string outputs: names(FD.outputs)
    property string boardInputs: names(FD.boards[0].inputs)
    property string inputBoard: FD.inputs[2].board.name
    property string outputBoard: FD.outputs[0].board.name
    property size outputSize: FD.outputs[0].frameSize
    property size outputRate: FD.outputs[0].frameRate
}
)", &errors);
    ASSERT_TRUE(root) << qPrintable(errors);
    EXPECT_EQ(root->property("boards").toString(), "Alpha,Beta");
    // A channel's name is its label, a blank and its own name: "SDI" and "In A1" give "SDI In A1".
    EXPECT_EQ(root->property("inputs").toString(), "SDI In A1,SDI In A2,HDMI In B1");
    EXPECT_EQ(root->property("outputs").toString(), "SDI Out A1");
    EXPECT_EQ(root->property("boardInputs").toString(), "SDI In A1,SDI In A2");
    // Index 2 is the first input after Alpha's two, hence Beta.
    EXPECT_EQ(root->property("inputBoard").toString(), "Beta");
    EXPECT_EQ(root->property("outputBoard").toString(), "Alpha");
    EXPECT_EQ(root->property("outputSize").toSize(), QSize(1920, 1080));
    // The output's rate travels as a size: 25 frames in the width and 1 in the height for 1080p25.
    EXPECT_EQ(root->property("outputRate").toSize(), QSize(25, 1));
}

// A type registered as uncreatable fails at compile time with its registered reason, so load()
// returns null and the reason is in `errors`. A type that was not registered at all would also
// give null, but with a different message, which is why the text is checked too.
TEST_F(QmlModule, ModelTypesAreUncreatableWithOneReason)
{
    Engine engine;
    for (const char* type : {"FDInput", "FDOutput", "FDBoard"}) {
        SCOPED_TRACE(type);
        QString errors;
        EXPECT_FALSE(load(engine, QByteArray(type) + " {}\n", &errors));
        EXPECT_THAT(errors.toStdString(), HasSubstr("Use FD board enumeration"));
    }
}

TEST_F(QmlModule, ReadOnlyPropertiesRefuseWrites)
{
    Engine engine;
    QString errors;
    // eval runs each assignment inside the scene, so one scene serves the whole table. A refused
    // write throws, and the text of the exception comes back in place of "written".
    auto root = load(engine, R"(
QtObject {
    function attempt(code) {
        try { eval(code); return "written" } catch (e) { return String(e) }
    }
}
)", &errors);
    ASSERT_TRUE(root) << qPrintable(errors);
    for (const char* code : {
             "FD.inputs[0].aspect = Qt.size(1, 1)", "FD.inputs[0].signalExist = false",
             "FD.inputs[0].dataExist = false", "FD.inputs[0].frameRate = 5", "FD.inputs[0].name = 'x'",
             "FD.inputs[0].board = null", "FD.boards[0].name = 'x'",
             "FD.outputs[0].frameSize = Qt.size(1, 1)", "FD.outputs[0].frameRate = Qt.size(1, 1)",
             "FD.outputs[0].name = 'x'"}) {
        SCOPED_TRACE(code);
        // Looking for "read-only" tells a refused write from one that failed for another reason,
        // such as a misspelt property, which would throw or return some other text.
        EXPECT_THAT(call(root.get(), "attempt", QString(code)).toStdString(), HasSubstr("read-only"));
    }
}

TEST_F(QmlModule, TheQuadNodeTakesABoardAndHasOneVideoOutput)
{
    Engine engine;
    QString errors;
    // The two counters record change signals: forceProgressive is announced through psfChanged,
    // hardwareOutput through its own signal. look() joins the whole state into one line, so a
    // single comparison covers values and counts together.
    auto root = load(engine, R"(
FDSourceQuad {
    id: quad
    source: FD.boards[0]
    property int progressiveChanges: 0
    property int hardware: 0
    onPsfChanged: progressiveChanges += 1
    onHardwareOutputChanged: hardware += 1
    function attempt(code) {
        try { eval(code); return "written" } catch (e) { return String(e) }
    }
    function look() {
        return [quad.source.name, quad.videoOutput !== null, typeof quad.audioOutput, typeof quad.quality,
                quad.forceProgressive, quad.hardwareOutput, progressiveChanges, hardware].join(",")
    }
}
)", &errors);
    ASSERT_TRUE(root) << qPrintable(errors);
    // The two "undefined" entries say that the quad node has neither an audioOutput nor a quality
    // property. The zeros say that setting the source while loading announced neither flag.
    EXPECT_EQ(call(root.get(), "look").toStdString(), "Alpha,true,undefined,undefined,false,false,0,0");
    // The names are unqualified because eval runs in the root's scope. Each flag goes from false
    // to true once, so both counters move from 0 to 1.
    EXPECT_EQ(call(root.get(), "attempt", QString("forceProgressive = true; hardwareOutput = true")), "written");
    EXPECT_EQ(call(root.get(), "look").toStdString(), "Alpha,true,undefined,undefined,true,true,1,1");
    EXPECT_THAT(call(root.get(), "attempt", QString("videoOutput = null")).toStdString(), HasSubstr("read-only"));
    // A board is required here, so an input must be rejected. Only the failure is pinned, not the
    // wording of the exception.
    EXPECT_THAT(call(root.get(), "attempt", QString("source = FD.inputs[0]")).toStdString(),
                ::testing::Not(HasSubstr("written")));
}

TEST_F(QmlModule, ThePlayoutNodeTakesAnOutputAndItsAspectThroughItsSetters)
{
    Engine engine;
    QString errors;
    // Nothing is assigned on loading, so look() first shows the node's own defaults; the
    // conditional on sink.output is needed because reading a name from null would throw.
    auto root = load(engine, R"(
FDSink {
    id: sink
    property int outputs: 0
    property int aspects: 0
    onOutputChanged: outputs += 1
    onAspectChanged: aspects += 1
    function attempt(code) {
        try { eval(code); return "written" } catch (e) { return String(e) }
    }
    function look() {
        return [sink.output ? sink.output.name : "none", sink.aspect.width + ":" + sink.aspect.height,
                sink.videoInput !== null, sink.audioInput !== null, outputs, aspects].join(",")
    }
}
)", &errors);
    ASSERT_TRUE(root) << qPrintable(errors);
    // The fields are output name, aspect, the presence of both inputs, then the two change counts.
    // Both input objects exist before anything is connected to them.
    EXPECT_EQ(call(root.get(), "look").toStdString(), "none,16:9,true,true,0,0");
    // The same aspect is no change; a new one is; every write of the output is one.
    EXPECT_EQ(call(root.get(), "attempt", QString("aspect = Qt.size(16, 9); aspect = Qt.size(4, 3)")), "written");
    EXPECT_EQ(call(root.get(), "attempt", QString("output = FD.outputs[0]; output = FD.outputs[0]")), "written");
    // Writing one output twice leaves outputs at 2, while the two aspect writes leave aspects at
    // 1.
    EXPECT_EQ(call(root.get(), "look").toStdString(), "SDI Out A1,4:3,true,true,2,1");
    // The input objects themselves cannot be replaced; a scene connects them through their
    // `source`, as in videoInput.source.
    for (const char* code : {"videoInput = null", "audioInput = null"})
        EXPECT_THAT(call(root.get(), "attempt", QString(code)).toStdString(), HasSubstr("read-only")) << code;
    EXPECT_THAT(call(root.get(), "attempt", QString("output = FD.inputs[0]")).toStdString(),
                ::testing::Not(HasSubstr("written")));
}

TEST_F(QmlModule, ListsAreTheEnumeratorsOwnMemberLists)
{
    // The functions take the objects into variables before assigning, because the assignment
    // replaces the contents of the very list they were read from. Each returns the new length,
    // which shows that the write reached the list and was not dropped.
    const QByteArray edits = R"(
    function clearBoards() { FD.boards = []; return FD.boards.length }
    function copyFirstInput() { var first = FD.inputs[0]; FD.inputs = [first, first]; return FD.inputs.length }
    function repeatBoard() { var b = FD.boards[0]; FD.boards = [b, b, b]; b.inputs = [b.inputs[0], b.inputs[0]]; return FD.boards.length }
)";
    QString errors;
    {
        // This engine and its enumerator end with the block, so the edits made here do not reach
        // the second half of the test.
        Engine engine;
        auto root = load(engine, lister(edits), &errors);
        ASSERT_TRUE(root) << qPrintable(errors);
        EXPECT_EQ(call(root.get(), "list", "boards"), "Alpha,Beta");
        EXPECT_EQ(call(root.get(), "clearBoards"), "0");
        EXPECT_EQ(call(root.get(), "list", "boards"), "");
        // The inputs survive the emptying of the board list: the first one is still readable and
        // can be listed twice, duplicates included.
        EXPECT_EQ(call(root.get(), "copyFirstInput"), "2");
        EXPECT_EQ(call(root.get(), "list", "inputs"), "SDI In A1,SDI In A1");
    }
    // A board listed three times is still destroyed once, with its engine.
    Engine engine;
    // A new engine starts again with both boards, so FD.boards[0] is Alpha once more in spite of
    // the clearing above.
    auto root = load(engine, lister(edits), &errors);
    ASSERT_TRUE(root) << qPrintable(errors);
    EXPECT_EQ(call(root.get(), "repeatBoard"), "3");
    // The destruction itself has no assertion: it happens when `engine` leaves scope at the end of
    // the test, and a board deleted twice would show up as a crash there.
    EXPECT_EQ(call(root.get(), "list", "boards"), "Alpha,Alpha,Alpha");
}

TEST_F(QmlModule, EachEngineHasItsOwnEnumeratorWithTheSameChannels)
{
    Engine first;
    Engine second;
    QString errors;
    auto a = load(first, lister(), &errors);
    ASSERT_TRUE(a) << qPrintable(errors);
    auto b = load(second, lister(), &errors);
    ASSERT_TRUE(b) << qPrintable(errors);
    // Two engines in one process must not share the FD object, since edits to one engine's lists
    // would then show in the other.
    EXPECT_NE(a->property("fd").value<QObject*>(), b->property("fd").value<QObject*>());
    for (const char* which : {"boards", "inputs", "outputs"}) {
        SCOPED_TRACE(which);
        EXPECT_EQ(call(b.get(), "list", which), call(a.get(), "list", which));
        // Two empty lists would compare equal, so the match above counts only when there is
        // something in them.
        EXPECT_FALSE(call(b.get(), "list", which).isEmpty());
    }
}

// A scene shows whether the SDK is there, and why not, as an application binds it.
TEST_F(QmlModule, WithoutTheSdkTheListsAreEmptyAndFDSaysWhy)
{
    // The property `why` reads errorString only when FD is unavailable, as an application's
    // message would.
    const QByteArray bindings = R"(
    property bool available: FD.available
    property string why: FD.available ? "" : FD.errorString
)";
    {
        // Baseline with the SDK present: it shows that the failure below comes from the changed
        // environment and not from the bindings.
        Engine engine;
        auto root = load(engine, lister(bindings));
        ASSERT_TRUE(root);
        EXPECT_TRUE(root->property("available").toBool());
        EXPECT_EQ(root->property("why").toString(), "");
    }
    QTemporaryDir emptyRegistry;
    // Held in an optional so that the variable can be put back at a chosen point, before the test
    // ends.
    std::optional<ScopedEnv> noSdk;
    noSdk.emplace("WINCOMPAT_COM_REGISTRY", emptyRegistry.path().toUtf8().constData());
    // A new engine is needed because the enumerator belongs to its engine; the one above already
    // found the SDK.
    Engine engine;
    QString errors;
    auto root = load(engine, lister(bindings), &errors);
    // The bindings on FD.available are evaluated during load(), so FD has been created by now and
    // the variable has done its work. Restoring it before the checks also shows that the recorded
    // failure stays.
    noSdk.reset();
    ASSERT_TRUE(root) << qPrintable(errors);
    for (const char* which : {"boards", "inputs", "outputs"})
        EXPECT_EQ(call(root.get(), "list", which), "") << which;
    EXPECT_FALSE(root->property("available").toBool());
    // The reason must be readable by the application, so the exact words and the error code are
    // fixed here.
    EXPECT_EQ(root->property("why").toString(), "FD SDK not found: the FD manager cannot be created (0x80040154)");
}

TEST_F(QmlModule, BindingsFollowAnInputsLiveState)
{
    Engine engine;
    QString errors;
    // These bindings are re-evaluated only when the input announces a change, so the test covers
    // the change signals as well as the values.
    auto root = load(engine, R"(
QtObject {
    property bool signalExist: FD.inputs[0].signalExist
    property bool dataExist: FD.inputs[0].dataExist
    property size aspect: FD.inputs[0].aspect
    property real frameRate: FD.inputs[0].frameRate
}
)", &errors);
    ASSERT_TRUE(root) << qPrintable(errors);
    // Each value arrives in its own queued call: wait for the whole state.
    const auto state = [&](bool on, QSize aspect) {
        // The signal and data flags are expected to move together, hence the single `on`.
        return root->property("signalExist").toBool() == on && root->property("dataExist").toBool() == on &&
               root->property("aspect").toSize() == aspect;
    };
    ASSERT_TRUE(waitFor([&] { return state(true, QSize(16, 9)); }));
    EXPECT_DOUBLE_EQ(root->property("frameRate").toDouble(), 25.0);

    // Board 1, input 0 is the same input as FD.inputs[0] in the scene. The two flags clear signal
    // and data, and the SetAspect call after it turns 16:9 into 4:3.
    ASSERT_EQ(sim->SetSignal(1, 0, FALSE, FALSE), S_OK);
    ASSERT_EQ(sim->SetAspect(1, 0, FALSE), S_OK);
    EXPECT_TRUE(waitFor([&] { return state(false, QSize(4, 3)); }));
}

// What an application reads of the default machine: the values the model fixes (a blank between
// label and name, the output's truncated rate, an input's -1 x -1 and 0 until its first poll)
// and beside them the inputs' formats and the exact rates.
TEST_F(QmlModule, DefaultMachineShowsFormatsAndExactRates)
{
    // Replaces the fixture's machine before an engine creates its FD singleton, so the lists below
    // hold seven inputs and two outputs in place of three and one.
    ASSERT_EQ(sim.load(""), "");
    Engine engine;
    QString errors;
    // Each channel is written out as one line, so a mismatch shows the full state of that channel.
    // The Connections object counts the format changes of input 5, the "Archive" input checked
    // below.
    auto root = load(engine, R"(
QtObject {
    function rate(o) { return o.frameRateNumerator + "/" + o.frameRateDenominator }
    function inputs() {
        var r = []
        for (var i = 0; i < FD.inputs.length; ++i) {
            var x = FD.inputs[i]
            r.push(x.name + ": " + x.frameSize.width + "x" + x.frameSize.height + " " + x.pixelFormat + " " +
                   rate(x) + " aspect " + x.aspect.width + ":" + x.aspect.height + " measured " + x.frameRate)
        }
        return r
    }
    function outputs() {
        var r = []
        for (var i = 0; i < FD.outputs.length; ++i) {
            var x = FD.outputs[i]
            r.push(x.name + ": " + x.frameSize.width + "x" + x.frameSize.height + " " + rate(x) + " whole " +
                   x.frameRate.width + "x" + x.frameRate.height)
        }
        return r
    }
    property int polled: 0
    property var watch: Connections {
        target: FD.inputs[5]
        function onFormatChanged() { polled++ }
    }
}
)", &errors);
    ASSERT_TRUE(root) << qPrintable(errors);
    // Unlike call(), this keeps the returned array as separate strings, so that single channels
    // can be compared.
    const auto lines = [&](const char* method) {
        QVariant result;
        QMetaObject::invokeMethod(root.get(), method, Q_RETURN_ARG(QVariant, result));
        std::vector<std::string> out;
        for (const QString& line : result.toStringList())
            out.push_back(line.toStdString());
        return out;
    };
    // The boards carry the labels; the channels have none, so each name is a blank and the name.
    const std::vector<std::string> outputs = {" Program: 1920x1080 25/1 whole 25x1",
                                              " Monitor: 1920x1080 30000/1001 whole 29x1"};
    // 30000/1001 is about 29.97, and the whole rate cuts it to 29 where rounding would give 30.
    EXPECT_EQ(lines("outputs"), outputs);
    // Nothing has been awaited yet, so the input still has its starting values. The pixel format
    // is empty, which leaves two blanks between "-1x-1" and "0/0". at() throws if the list is too
    // short.
    EXPECT_EQ(lines("inputs").at(5), " Archive: -1x-1  0/0 aspect -1:-1 measured 0") << "before the first poll";

    // A "-1" anywhere in a line marks an input that has not been polled. The count is needed as
    // well, because the change signal of input 5 must have reached the scene before it is checked.
    const auto polledAll = [&] {
        for (const std::string& line : lines("inputs"))
            if (line.find("-1") != std::string::npos)
                return false;
        return root->property("polled").toInt() > 0;
    };
    ASSERT_TRUE(waitFor(polledAll));
    // Size, pixel format and rate arrive together under one formatChanged, not one signal for each
    // value.
    EXPECT_EQ(root->property("polled").toInt(), 1);
    const std::vector<std::string> inputs = lines("inputs");
    // Fatal on a mismatch, because the lines below index the vector without a bounds check.
    ASSERT_EQ(inputs.size(), 7);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(inputs[i], " Camera " + std::to_string(i + 1) + ": 1920x1080 YUY2 25/1 aspect 16:9 measured 25");
    // The measured rate is the full quotient 30000/1001, not the rounded 29.97.
    EXPECT_EQ(inputs[4], " Feed: 1920x1080 YUY2 30000/1001 aspect 16:9 measured 29.97002997002997");
    EXPECT_EQ(inputs[5], " Archive: 720x486 YUY2 30000/1001 aspect 4:3 measured 29.97002997002997");
    EXPECT_EQ(inputs[6], " Remote: 1920x1080 YUY2 30000/1001 aspect 16:9 measured 29.97002997002997");
    // Polling the inputs must leave the output lines as they were.
    EXPECT_EQ(lines("outputs"), outputs);
}

} // namespace

// Each error a scene can meet, as a QML developer binds it: the node's status and error against
// their enums, its errorString as the words to show, and the graph's errorString.
TEST_F(QmlModule, EachErrorOfASceneSaysWhatIsMissingOrRefusedInWords)
{
    // One input and one output with formats that cannot match: 486i59.94 is 720x486 at 29.97
    // frames, 1080i50 is 1920x1080 at 25. The first three cases fail before formats matter; the
    // last depends on this difference.
    ASSERT_EQ(sim.load(R"({"clock": "manual", "boards": [
        {"boardId": 1, "name": "Archive", "inputs": [{"name": "Camera 1", "format": "486i59.94", "wide": false}]},
        {"boardId": 2, "name": "Studio", "outputs": [{"name": "Program", "format": "1080i50"}]}]})"),
              "");
    // One scene and what it must report. `status` and `error` are used twice: compared as text,
    // and pasted into the scene as names of MediaNode's enums.
    struct Case {
        const char* name;
        const char* scene; // a MediaGraph, or an object holding one as `graph`; `node` is the one asked
        const char* status;
        const char* error;
        const char* nodeText;
        const char* graphText;
    };
    // A node is named in the texts by type and id, as in FDSink 'sink', or by its objectName where
    // one is set, as in "Program". The graph's text joins its complaints with "; ". In the third
    // case it leaves the grabber out, because that node does not belong to the graph.
    const Case cases[] = {
        {"a sink without an output",
         R"(MediaGraph { id: graph; property QtObject node: sink
                FDSource { id: capture; source: FD.inputs[0] }
                FDSink { id: sink; videoInput.source: capture.videoOutput } })",
         "NotCreated", "GraphIncompleteError", "FDSink 'sink' has no output",
         "FDSink 'sink' has no output; the graph has no branch"},
        {"a capture without an input",
         R"(MediaGraph { id: graph; property QtObject node: capture
                FDSource { id: capture }
                FDSink { id: sink; output: FD.outputs[0]; videoInput.source: capture.videoOutput } })",
         "NotCreated", "GraphIncompleteError", "FDSource 'capture' has no input",
         "FDSource 'capture' has no input; the graph has no branch"},
        {"a grabber outside any graph",
         R"(QtObject { property MediaGraph graph: MediaGraph {}
                property QtObject node: FrameGrabber { id: grabber } })",
         "NotCreated", "GraphIncompleteError", "FrameGrabber 'grabber' is outside any MediaGraph",
         "the graph has no branch"},
        // An input's and an output's `name` is their label, a blank and the name: trimmed here.
        {"a picture the output cannot show",
         R"(MediaGraph { id: graph; property QtObject node: sink
                FDSource { id: capture; source: FD.inputs[0]; objectName: source.name.trim() }
                FDSink { id: sink; output: FD.outputs[0]; objectName: output.name.trim()
                         videoInput.source: capture.videoOutput }
                FrameGrabber { videoInput.source: capture.videoOutput } })",
         "Failed", "FormatRefusedError", "Camera 1 gives 720x486 at 29.97, Program takes 1920x1080 at 25",
         "Program: Camera 1 gives 720x486 at 29.97, Program takes 1920x1080 at 25"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own engine, so no node or device use carries over from the case
        // before.
        Engine engine;
        QString errors;
        // The wrapper finds the graph either in content's `graph` property or, when that is
        // undefined, in content itself. Turning status and error into words by array index pins
        // the enums' numeric order: "Failed" must be 2 and "GraphIncompleteError" 5. `typed`
        // checks the same values through the enum names, as an application would write them.
        auto root = load(engine, QByteArray("import Multimedia 1.0\n") + R"(
QtObject {
    id: scene
    property QtObject graph: content.graph ? content.graph : content
    property QtObject node: content.node
    property string status: ["NotCreated", "Creating", "Failed", "Created"][node.status]
    property string error: ["NoError", "NoSuchDeviceError", "DeviceInUseError", "FormatRefusedError",
                            "DeviceFailedError", "GraphIncompleteError"][node.error]
    property bool typed: node.error === MediaNode.)" + c.error + R"( && node.status === MediaNode.)" + c.status +
                                                 R"(
    property string nodeText: node.errorString
    property string graphText: graph.errorString
    property QtObject content: )" + c.scene + "\n}\n",
                         &errors);
        ASSERT_TRUE(root) << errors.toStdString();
        QObject* graph = root->property("graph").value<QObject*>();
        // The graph works out its errors in a build that runs after loading. buildCount rises for
        // builds that fail too, so it marks the point from which the texts can be read.
        ASSERT_TRUE(waitFor([&] { return graph->property("buildCount").toInt() >= 1; }));
        EXPECT_EQ(root->property("status").toString().toStdString(), c.status);
        EXPECT_EQ(root->property("error").toString().toStdString(), c.error);
        EXPECT_TRUE(root->property("typed").toBool());
        EXPECT_EQ(root->property("nodeText").toString().toStdString(), c.nodeText);
        EXPECT_EQ(root->property("graphText").toString().toStdString(), c.graphText);
    }
}
