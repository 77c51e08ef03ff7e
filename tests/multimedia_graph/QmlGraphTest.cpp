#include "TestSource.h"
#include "TestUtil.h"

#include <QImage>
#include <QQmlComponent>
#include <QTemporaryDir>
#include <QQmlEngine>

#include <gtest/gtest.h>

#include <memory>

// The module "Multimedia" as a QML author uses it: bindings connect the pins.
TEST(QmlGraph, ASceneRunsAndReportsItsFigures)
{
    ensureApp();
    qmlRegisterType<TestSourceNode>("GraphTests", 1, 0, "TestSource");
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral(GRAPH_TEST_QML_DIR));
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQml 2.15
        import Multimedia 1.0
        import GraphTests 1.0
        MediaGraph {
            running: true
            property alias grabber: grabber
            TestSource { id: source }
            FrameGrabber { id: grabber; videoInput.source: source.videoOutput }
        }
    )",
                      QUrl());
    std::unique_ptr<QObject> graph(component.create());
    ASSERT_TRUE(graph) << component.errorString().toStdString();
    auto* grabber = graph->property("grabber").value<QObject*>();
    ASSERT_TRUE(grabber);
    EXPECT_TRUE(waitFor([&] { return grabber->property("videoFrames").toLongLong() >= 5; }));
    // The session's start reaches the graph through the event loop, possibly after the first frames.
    EXPECT_TRUE(waitFor([&] { return graph->property("active").toBool(); }));
}

TEST(QmlGraph, PinsCannotBeCreated)
{
    ensureApp();
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral(GRAPH_TEST_QML_DIR));
    QQmlComponent component(&engine);
    component.setData("import Multimedia 1.0\nNodeInput {}", QUrl());
    std::unique_ptr<QObject> object(component.create());
    EXPECT_FALSE(object);
    EXPECT_TRUE(component.errorString().contains(QStringLiteral("belongs to its node")))
        << component.errorString().toStdString();
}

// The pattern source of the module, paced and unpaced, in each format it offers: the grabber's
// picture shows the bars (white-ish left, black-ish right).
TEST(QmlGraph, PatternSourceDrawsItsBarsInEveryFormat)
{
    ensureApp();
    for (const char* format : {"YUY2", "UYVY", "NV12", "RGB32", "ARGB32"}) {
        for (double rate : {0.0, 200.0}) {
            QQmlEngine engine;
            engine.addImportPath(QStringLiteral(GRAPH_TEST_QML_DIR));
            QQmlComponent component(&engine);
            component.setData(QStringLiteral(R"(
                import QtQml 2.15
                import Multimedia 1.0
                MediaGraph {
                    running: true
                    property alias grabber: grabber
                    PatternSource { id: pattern; width: 64; height: 16; frameRate: %1; formats: ["%2"] }
                    FrameGrabber { id: grabber; videoInput.source: pattern.videoOutput }
                }
            )")
                                  .arg(rate)
                                  .arg(QLatin1String(format))
                                  .toUtf8(),
                              QUrl());
            std::unique_ptr<QObject> graph(component.create());
            ASSERT_TRUE(graph) << component.errorString().toStdString();
            auto* grabber = graph->property("grabber").value<QObject*>();
            ASSERT_TRUE(waitFor([&] { return grabber->property("videoFrames").toLongLong() >= 3; }))
                << format << " at " << rate;
            EXPECT_EQ(grabber->property("videoFormat").toString(), QLatin1String(format));
            QImage picture;
            QTemporaryDir dir;
            const QString path = dir.filePath(QStringLiteral("pattern.png"));
            bool saved = false;
            QMetaObject::invokeMethod(grabber, "saveFrame", Q_RETURN_ARG(bool, saved), Q_ARG(QString, path));
            ASSERT_TRUE(saved);
            ASSERT_TRUE(picture.load(path));
            EXPECT_GT(qGray(picture.pixel(2, 8)), 150) << format;
            EXPECT_LT(qGray(picture.pixel(62, 8)), 40) << format;
        }
    }
}
