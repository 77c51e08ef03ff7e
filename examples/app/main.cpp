// tovrin-app: watches the first input of the machine and plays it out to its board's first
// output, in a window (headless with QT_QPA_PLATFORM=offscreen). The scene, main.qml, prints
// what it shows once a second; at the end the application prints each graph's branches from
// their statistics.
//   tovrin-app [--seconds N]
#include <multimedia/MediaGraph.h>

#include <QCommandLineParser>
#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QStandardPaths>
#include <QTimer>

#include <cstdio>

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    // The plugin keeps its settings file, Tovrin.ini, in this application's data folder, which
    // the application makes: the plugin makes no folder.
    QCoreApplication::setOrganizationName(QStringLiteral("Tovrin Examples"));
    QCoreApplication::setApplicationName(QStringLiteral("tovrin-app"));
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption seconds(QStringLiteral("seconds"), QStringLiteral("Quit after N seconds."),
                                     QStringLiteral("N"));
    parser.addOption(seconds);
    parser.process(app);

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral(MULTIMEDIA_QML_DIR));
    engine.load(QUrl(QStringLiteral("qrc:/main.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    if (parser.isSet(seconds))
        QTimer::singleShot(static_cast<int>(parser.value(seconds).toDouble() * 1000), &app, &QCoreApplication::quit);
    const int code = app.exec();

    for (MediaGraph* graph : MediaGraph::graphs()) {
        graph->updateStatistics();
        for (const QVariant& entry : graph->statistics()) {
            const QVariantMap branch = entry.toMap();
            std::printf("%s -> %s: frames %lld, dropped %lld, repeated %lld\n", qPrintable(branch["source"].toString()),
                        qPrintable(branch["sink"].toString()), branch["frames"].toLongLong(),
                        branch["dropped"].toLongLong(), branch["repeated"].toLongLong());
        }
    }
    return code;
}
