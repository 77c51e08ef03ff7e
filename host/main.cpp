// mediahost: runs a QML scene headless until the scene quits, a time limit passes, or the
// process is interrupted.
//   mediahost [--seconds N] [--stats] [--window] [--organization O] [--application A] scene.qml

#include "SignalWatcher.h"

#include <multimedia/DisplayName.h>
#include <multimedia/MediaGraph.h>

#include <wincompat/Kernel.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// console.log and its kin reach stdout; every other message, QML warnings included, stderr.
void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QByteArray category(context.category ? context.category : "");
    // Only debug and info messages from a scene count as console output: console.log goes to
    // stdout, while console.warn arrives as a warning and goes to stderr.
    const bool console = (category == "qml" || category == "js") && (type == QtDebugMsg || type == QtInfoMsg);
    FILE* out = console ? stdout : stderr;
    // Console text stays exactly as the scene wrote it; the other messages take Qt's message
    // pattern.
    const QString text = console ? message : qFormatLogMessage(type, context, message);
    std::fputs(text.toLocal8Bit().constData(), out);
    std::fputc('\n', out);
    // Stdout to a pipe or a file is block buffered. Without the flush a reader would get the lines
    // late, and the abort below would lose them.
    std::fflush(out);
    if (type == QtFatalMsg)
        std::abort();
}

// A variable that is set but empty counts as unset and gets the default. Call it before the
// QGuiApplication is made, whose constructor picks the platform.
void setDefaultEnv(const char* name, const char* value)
{
    if (qEnvironmentVariableIsEmpty(name))
        qputenv(name, value);
}

// The modules that came with this mediahost (bin/../lib/qml installed, bin/../qml in a build)
// come after the folders of QML2_IMPORT_PATH, so those override them; Qt's own folder comes last.
void setImportPath(QQmlEngine& engine)
{
    // Empty parts are dropped, so "a::b" gives a and b, and an unset variable gives an empty list.
    const QStringList fromEnv = QString::fromLocal8Bit(qgetenv("QML2_IMPORT_PATH")).split(':', Qt::SkipEmptyParts);
    const QDir bin(QCoreApplication::applicationDirPath());
    for (const char* beside : {"../lib/qml", "../qml"}) {
        // The first folder that holds the module's qmldir wins, so an installed tree is preferred
        // to a build tree. When neither has it nothing is added.
        if (bin.exists(QLatin1String(beside) + QStringLiteral("/Tovrin/qmldir"))) {
            engine.addImportPath(bin.absoluteFilePath(QLatin1String(beside)));
            break;
        }
    }
    // addImportPath() puts a folder at the front of the list, so the module folder goes in first
    // and the variable's folders follow in reverse. "a:b" adds b, then a, and the search order
    // becomes a, b, the module folder, Qt's own.
    for (auto it = fromEnv.crbegin(); it != fromEnv.crend(); ++it)
        engine.addImportPath(*it);
}

// A well-behaved host owns its folder under the local application data folder; the plugin
// keeps its settings file there.
void makeApplicationFolder()
{
    // A failure here or in making the folder is only reported, and the scene still runs.
    WCHAR folder[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder))) {
        std::fputs("mediahost: the local application data folder is unknown; no settings folder made\n", stderr);
        return;
    }
    // The path is built from the application's names, so main() must set both before it calls
    // this.
    const QString path = QString::fromUtf16(folder) + "/" + QCoreApplication::organizationName() + "/" +
                         QCoreApplication::applicationName();
    // mkpath() makes the missing parents too and succeeds when the folder already exists, so later
    // runs pass quietly.
    if (!QDir().mkpath(path))
        std::fprintf(stderr, "mediahost: cannot make the folder %s\n", qPrintable(path));
}

// A missing key reads as 0, because an invalid QVariant converts to 0.
qint64 integer(const QVariantMap& entry, const char* key) { return entry.value(QLatin1String(key)).toLongLong(); }

// One line for every branch of every graph of the scene, from the graph's statistics. The graph is
// named in front when the scene has more than one: its objectName, its id, or its number.
void printStats()
{
    const QList<MediaGraph*> graphs = MediaGraph::graphs();
    int lines = 0;
    for (int g = 0; g < graphs.size(); ++g) {
        MediaGraph* graph = graphs[g];
        // The statistics are refreshed before they are read, so the lines show the state at this
        // call and not at an earlier one.
        graph->updateStatistics();
        QString prefix;
        if (graphs.size() > 1) {
            const QString name = displayName(graph);
            // A graph without a name is numbered from 1 by its place in the list: the second one
            // prints as "graph 2: ".
            prefix = (name.isEmpty() ? QStringLiteral("graph %1").arg(g + 1) : name) + QStringLiteral(": ");
        }
        for (const QVariant& branch : graph->statistics()) {
            const QVariantMap e = branch.toMap();
            // Each single arg() fills the lowest numbered marker still left, so the calls must
            // stay in the order of the numbers in the text.
            QString line = QStringLiteral("stats %1%2 -> %3: frames %4, gaps %5, late %6, dropped %7, repeated %8, "
                                          "catch-up jumps %9")
                               .arg(prefix, e.value(QStringLiteral("source")).toString(),
                                    e.value(QStringLiteral("sink")).toString())
                               .arg(integer(e, "frames"))
                               .arg(integer(e, "gaps"))
                               .arg(integer(e, "late"))
                               .arg(integer(e, "dropped"))
                               .arg(integer(e, "repeated"))
                               .arg(integer(e, "catchUpJumps"));
            const double nominal = e.value(QStringLiteral("nominalFrameRate")).toDouble();
            // The presence of the key decides, not its value: a playout branch that has presented
            // 0 frames still prints as playout.
            if (e.contains(QStringLiteral("presented"))) {
                // A playout branch: the output's own clock sets its rate; what went out, and the sound.
                line += QString::asprintf(", at %.2f fps", nominal);
                line += QStringLiteral(", presented %1, audio written %2, padded %3, discarded %4, "
                                       "sound write failures %5")
                            .arg(integer(e, "presented"))
                            .arg(integer(e, "audioSamplesWritten"))
                            .arg(integer(e, "audioSamplesPadded"))
                            .arg(integer(e, "audioSamplesDiscarded"))
                            .arg(integer(e, "soundWriteFailures"));
            } else {
                // The offset is divided by 10000 to turn 100 ns units into milliseconds: 25000
                // prints as 2.5 ms. The drift carries its sign, as in "+50 ppm".
                line += QString::asprintf(", rate %.2f of %.2f fps, drift %+.0f ppm, a/v offset %.1f ms",
                                          e.value(QStringLiteral("frameRate")).toDouble(), nominal,
                                          e.value(QStringLiteral("clockDrift")).toDouble(),
                                          static_cast<double>(integer(e, "audioVideoOffset")) / 10000.0);
                line += QStringLiteral(", audio %1 samples").arg(integer(e, "audioSamples"));
            }
            std::puts(qPrintable(line));
            ++lines;
        }
    }
    // The count runs over all graphs, so a graph without branches goes unmentioned as long as
    // another one has printed a line.
    if (lines == 0)
        std::puts("stats: the scene has no branch from a source to a sink");
    std::fflush(stdout);
}

void printErrors(const QList<QQmlError>& errors)
{
    for (const QQmlError& e : errors)
        std::fprintf(stderr, "%s\n", qPrintable(e.toString()));
}

// The QML type of an object as its scene names it: a type declared in QML has a meta-object
// named after its base type ("MediaGraph_QML_0"); QML's QtObject is QObject in C++.
QString qmlTypeName(const QObject* object)
{
    // The pattern is anchored at the end, so only the suffix goes: "MediaGraph_QML_12" gives
    // "MediaGraph". The QObject test comes after that, so a QtObject with properties of its own
    // ("QObject_QML_3") is also named QtObject.
    QString name = QString::fromLatin1(object->metaObject()->className());
    name.remove(QRegularExpression(QStringLiteral("_QML_[0-9]+$")));
    return name == QLatin1String("QObject") ? QStringLiteral("QtObject") : name;
}

} // namespace

// Sets the environment, then makes the application, reads the command line, loads the scene and
// runs the event loop. The exit code is 2 for a bad command line, 1 for a scene that cannot be
// run, otherwise 0 or the code the scene passes to Qt.exit().
int main(int argc, char* argv[])
{
    // Headless unless --window asks for a window; the software scene graph needs no GPU.
    bool windowed = false;
    // The arguments are searched by hand because the platform must be settled before the
    // application exists, and the parser runs only after that.
    for (int i = 1; i < argc; ++i)
        windowed = windowed || std::strcmp(argv[i], "--window") == 0;
    if (!windowed)
        setDefaultEnv("QT_QPA_PLATFORM", "offscreen");
    setDefaultEnv("QT_QUICK_BACKEND", "software");
    // Installed before the application is made, so that messages from its start-up take the same
    // route.
    qInstallMessageHandler(messageHandler);

    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Runs a QML scene headless (or in a window with --window) until the scene quits, --seconds pass,\n"
        "or SIGINT/SIGTERM.\n"
        "A scene that cannot be found or loaded ends the run with its errors and exit code 1;\n"
        "a wrong command line with exit code 2.\n"
        "\n"
        "Environment:\n"
        "  QML2_IMPORT_PATH        folders searched for QML modules before the build's own\n"
        "  FDSIM_MACHINE           the simulated machine's file (JSON); unset, the embedded default\n"
        "  WINCOMPAT_COM_REGISTRY  the COM class registry folder; unset, the installed or build one\n"
        "  QT_LOGGING_RULES        e.g. \"Multimedia.Tovrin*.debug=true\" for the plugin's debug output\n"
        "  XDG_DATA_HOME           holds the settings folder <organization>/<application>\n"
        "  QT_QPA_PLATFORM         the Qt platform (default offscreen)"));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption secondsOption(QStringLiteral("seconds"), QStringLiteral("Stop after N seconds."),
                                           QStringLiteral("N"));
    const QCommandLineOption organizationOption(QStringLiteral("organization"),
                                                QStringLiteral("Organisation name (default Tovrin)."),
                                                QStringLiteral("O"), QStringLiteral("Tovrin"));
    const QCommandLineOption applicationOption(QStringLiteral("application"),
                                               QStringLiteral("Application name (default mediahost)."),
                                               QStringLiteral("A"), QStringLiteral("mediahost"));
    const QCommandLineOption statsOption(
        QStringLiteral("stats"),
        QStringLiteral("Print the statistics of every branch of every media graph once a second: frames, gaps, "
                       "late, dropped and repeated frames, catch-up jumps, measured against nominal frame rate, "
                       "clock drift, audio-video offset, and a playout branch's sound."));
    const QCommandLineOption windowOption(
        QStringLiteral("window"),
        QStringLiteral("Show the scene in a window on the desktop's platform (its root is an Item or a Window)."));
    parser.addOptions({secondsOption, statsOption, windowOption, organizationOption, applicationOption});
    parser.addPositionalArgument(QStringLiteral("scene.qml"), QStringLiteral("The scene to run."));
    // parse() only reports a failure, where process() would end the program itself with its own
    // exit code. That is why the error and the help option are handled here. An unknown option
    // beside --help therefore ends with 2.
    if (!parser.parse(QCoreApplication::arguments())) {
        std::fprintf(stderr, "mediahost: %s\n\n%s", qPrintable(parser.errorText()), qPrintable(parser.helpText()));
        return 2;
    }
    if (parser.isSet(helpOption)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }

    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1) {
        std::fputs(qPrintable(parser.helpText()), stderr);
        return 2;
    }
    double seconds = 0;
    if (parser.isSet(secondsOption)) {
        bool ok = false;
        seconds = parser.value(secondsOption).toDouble(&ok);
        // The negated comparison also turns away NaN, which "seconds <= 0" would let through. The
        // upper limit of 24 days is 2,073,600,000 ms, which still fits the int that the timer
        // takes; 25 days would not.
        if (!ok || !(seconds > 0) || seconds > 86400.0 * 24) {
            std::fprintf(stderr, "mediahost: --seconds takes a positive number of seconds, not '%s'\n",
                         qPrintable(parser.value(secondsOption)));
            return 2;
        }
    }
    QCoreApplication::setOrganizationName(parser.value(organizationOption));
    QCoreApplication::setApplicationName(parser.value(applicationOption));
    makeApplicationFolder();

    const QString scenePath = positional.first();
    if (!QFileInfo(scenePath).isFile()) {
        std::fprintf(stderr, "mediahost: no such scene file: %s\n", qPrintable(scenePath));
        return 1;
    }

    // Watching from before the scene loads, so that an interrupt during the load ends the run too.
    SignalWatcher watcher;
    // quit() has no effect until the event loop runs. Queued, the call waits for the loop.
    QObject::connect(&watcher, &SignalWatcher::interrupted, &app, &QCoreApplication::quit, Qt::QueuedConnection);

    int exitCode = 0;
    {
        // The engine is declared first in this block, so it is destroyed last, after the component
        // and the scene that depend on it, on the early returns as well.
        QQmlEngine engine;
        setImportPath(engine);
        // A scene may call Qt.quit() while it is being created, before exec(). The queued call is
        // delivered once the loop starts, where a direct one would be lost. The same holds for
        // exit(), which also carries the scene's exit code.
        QObject::connect(&engine, &QQmlEngine::quit, &app, &QCoreApplication::quit, Qt::QueuedConnection);
        QObject::connect(&engine, &QQmlEngine::exit, &app, &QCoreApplication::exit, Qt::QueuedConnection);

        // A local file loads synchronously.
        QQmlComponent component(&engine, QUrl::fromLocalFile(QFileInfo(scenePath).absoluteFilePath()));
        // A component that is not ready, for a syntax error or a missing import, is never created.
        // create() can fail as well, and both cases end in the null test below. The caller owns
        // the root object, hence the unique_ptr.
        std::unique_ptr<QObject> scene(component.isReady() ? component.create() : nullptr);
        if (!scene) {
            printErrors(component.errors());
            return 1;
        }

        // An Item is shown in a window of its size; a Window shows itself.
        std::unique_ptr<QQuickWindow> window;
        if (windowed) {
            if (auto* shown = qobject_cast<QQuickWindow*>(scene.get())) {
                shown->show();
            } else if (auto* item = qobject_cast<QQuickItem*>(scene.get())) {
                window = std::make_unique<QQuickWindow>();
                // This sets only the visual parent. The item still belongs to `scene`, and the
                // window does not delete it.
                item->setParentItem(window->contentItem());
                // Each side falls back on its own: an item 1280 wide without a height gets a
                // window of 1280 x 600.
                window->resize(item->width() > 0 ? static_cast<int>(item->width()) : 800,
                               item->height() > 0 ? static_cast<int>(item->height()) : 600);
                window->setTitle(QFileInfo(scenePath).fileName());
                window->show();
            } else {
                // The root's type matters only with --window; headless, a plain QtObject runs too.
                std::fprintf(stderr, "mediahost: --window shows a scene whose root is an Item or a Window; %s is a %s\n",
                             qPrintable(scenePath), qPrintable(qmlTypeName(scene.get())));
                return 1;
            }
        }
        QTimer statsTimer;
        if (parser.isSet(statsOption)) {
            // The timer fires in the event loop, first after one second, and nothing is printed at
            // the end, so a shorter run shows no statistics.
            QObject::connect(&statsTimer, &QTimer::timeout, [] { printStats(); });
            statsTimer.start(1000);
        }
        // Zero means no limit. The time counts from here, after the load, and 2.5 gives 2500 ms.
        if (seconds > 0)
            QTimer::singleShot(static_cast<int>(seconds * 1000), &app, &QCoreApplication::quit);
        exitCode = app.exec();
        // The scene goes before its window and the engine, the engine before the application.
        scene.reset();
        // By now the item has left the window's content item, so the window goes down empty.
        window.reset();
    }
    return exitCode;
}
