#include "TestSource.h"
#include "TestUtil.h"

#include <QImage>
#include <QQmlComponent>
#include <QTemporaryDir>
#include <QQmlEngine>
#include <QSignalSpy>

#include <multimedia/FrameGrabber.h>
#include <multimedia/MediaGraph.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A scene made from QML text, the module and the tests' own types importable; root is null when
// it could not be made, and component says why.
struct Scene {
    explicit Scene(const QByteArray& qml)
    {
        qmlRegisterType<TestSourceNode>("GraphTests", 1, 0, "TestSource");
        engine.addImportPath(QStringLiteral(GRAPH_TEST_QML_DIR));
        component.setData(qml, QUrl());
        root.reset(component.create());
    }
    std::string error() const { return component.errorString().toStdString(); }

    bool app = (ensureApp(), true); // before the engine, which needs the application
    QQmlEngine engine;
    QQmlComponent component{&engine};
    std::unique_ptr<QObject> root;
};

} // namespace

// The module "Multimedia" as a QML author uses it: bindings connect the pins.
TEST(QmlGraph, ASceneRunsAndReportsItsFigures)
{
    Scene scene(R"(
        import QtQml 2.15
        import Multimedia 1.0
        import GraphTests 1.0
        MediaGraph {
            running: true
            property alias grabber: grabber
            TestSource { id: source }
            FrameGrabber { id: grabber; videoInput.source: source.videoOutput }
        }
    )");
    QObject* graph = scene.root.get();
    ASSERT_TRUE(graph) << scene.error();
    auto* grabber = graph->property("grabber").value<QObject*>();
    ASSERT_TRUE(grabber);
    EXPECT_TRUE(waitFor([&] { return grabber->property("videoFrames").toLongLong() >= 5; }));
    // The session's start reaches the graph through the event loop, possibly after the first frames.
    EXPECT_TRUE(waitFor([&] { return graph->property("active").toBool(); }));
}

TEST(QmlGraph, PinsCannotBeCreated)
{
    Scene scene("import Multimedia 1.0\nNodeInput {}");
    EXPECT_FALSE(scene.root);
    EXPECT_TRUE(scene.component.errorString().contains(QStringLiteral("belongs to its node"))) << scene.error();
}

// The pattern source of the module, paced and unpaced, in each format it offers: the grabber's
// picture shows the bars (white-ish left, black-ish right).
TEST(QmlGraph, PatternSourceDrawsItsBarsInEveryFormat)
{
    for (const char* format : {"YUY2", "UYVY", "NV12", "RGB32", "ARGB32"}) {
        for (double rate : {0.0, 200.0}) {
            Scene scene(QStringLiteral(R"(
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
                            .toUtf8());
            QObject* graph = scene.root.get();
            ASSERT_TRUE(graph) << scene.error();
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

// A binding follows the pattern's count of delivered frames (notified once a second), and the
// count starts again with a rebuild.
TEST(QmlGraph, BindingsFollowThePatternsDeliveredFrames)
{
    Scene scene(R"(
        import QtQml 2.15
        import Multimedia 1.0
        MediaGraph {
            running: true
            property alias pattern: pattern
            readonly property real delivered: pattern.framesDelivered
            PatternSource { id: pattern; width: 64; height: 16; frameRate: 100 }
            FrameGrabber { videoInput.source: pattern.videoOutput }
        }
    )");
    QObject* graph = scene.root.get();
    ASSERT_TRUE(graph) << scene.error();
    ASSERT_TRUE(waitFor([&] { return graph->property("delivered").toLongLong() > 0; }));
    auto* pattern = graph->property("pattern").value<QObject*>();
    const qint64 before = graph->property("delivered").toLongLong();
    pattern->setProperty("width", 32); // a rebuild
    EXPECT_TRUE(waitFor([&] { return graph->property("delivered").toLongLong() < before; }));
}

// The graph's statistics: one entry for each pair of a feeding and a fed node of this graph, in
// the order of the fed nodes, named by id or objectName, each with every common figure (0 where
// no node keeps it) and the grabber's own; a node fed from another graph's node is no branch here.
TEST(QmlGraph, StatisticsListOneEntryForEachBranchWithTheSinksFigures)
{
    Scene scene(R"(
        import QtQml 2.15
        import Multimedia 1.0
        import GraphTests 1.0
        MediaGraph {
            running: true
            property alias first: first
            property MediaGraph other: MediaGraph { TestSource { id: elsewhere } }
            TestSource { id: a }
            TestSource { id: b; objectName: "second source" }
            FrameGrabber { id: second; videoInput.source: b.videoOutput }
            FrameGrabber { id: first; videoInput.source: a.videoOutput }
            FrameGrabber { id: unfed }
            FrameGrabber { id: foreign; videoInput.source: elsewhere.videoOutput }
        }
    )");
    std::unique_ptr<QObject>& root = scene.root;
    ASSERT_TRUE(root) << scene.error();
    auto* graph = qobject_cast<MediaGraph*>(root.get());
    ASSERT_TRUE(graph);
    EXPECT_TRUE(MediaGraph::graphs().contains(graph));
    // A host clock that stands still keeps the measured rate from moving between two gatherings.
    for (FrameGrabber* grabber : root->findChildren<FrameGrabber*>())
        grabber->setHostClock([]() -> LONGLONG { return 0; });
    auto* first = root->property("first").value<QObject*>();
    ASSERT_TRUE(waitFor([&] { return first->property("videoFrames").toLongLong() >= 3; }));

    QSignalSpy changed(graph, &MediaGraph::statisticsChanged);
    graph->updateStatistics();
    EXPECT_EQ(changed.count(), 1);
    const QVariantList entries = graph->statistics();
    ASSERT_EQ(entries.size(), 2);
    const QVariantMap s = entries[0].toMap(), f = entries[1].toMap();
    EXPECT_EQ(s.value("source").toString(), "second source");
    EXPECT_EQ(s.value("sink").toString(), "second");
    EXPECT_EQ(f.value("source").toString(), "a");
    EXPECT_EQ(f.value("sink").toString(), "first");
    EXPECT_EQ(f.value("sourceType").toString(), "TestSourceNode");
    EXPECT_EQ(f.value("sinkType").toString(), "FrameGrabber");
    for (const char* key : {"frames", "gaps", "late", "dropped", "repeated", "catchUpJumps", "skipped", "frameRate",
                            "nominalFrameRate", "clockDrift", "audioVideoOffset", "audioSamples"})
        EXPECT_TRUE(f.contains(key)) << key;
    EXPECT_GE(f.value("frames").toLongLong(), 3);
    EXPECT_EQ(f.value("gaps").toLongLong(), 0) << "a source that keeps no figures";

    // Nothing changed: no signal. A grabber set back to zero changes its entry. (Stopped and
    // rebuilt, the session is closed, so that no sample is still on its way.)
    graph->setRunning(false);
    ASSERT_TRUE(waitFor([&] { return !graph->active(); }));
    graph->rebuild();
    const int before = changed.count();
    graph->updateStatistics();
    EXPECT_EQ(changed.count(), before);
    QMetaObject::invokeMethod(first, "resetFigures");
    graph->updateStatistics();
    EXPECT_EQ(changed.count(), before + 1);
    EXPECT_EQ(graph->statistics()[1].toMap().value("frames").toLongLong(), 0);

    root.reset();
    EXPECT_FALSE(MediaGraph::graphs().contains(graph));
}

// The errors as a QML application binds them: the typed status and error of a node and of the
// graph compared with the enums, errorString beside them, and the error signals' handlers.
TEST(QmlGraph, ErrorsBindAsTheirEnums)
{
    Scene scene(R"(
        import QtQml 2.15
        import Multimedia 1.0
        import GraphTests 1.0
        MediaGraph {
            id: graph
            property alias camera: camera
            property bool nodeFailed: camera.status === MediaNode.Failed
                                      && camera.error === MediaNode.DeviceInUseError
            property bool graphFailed: graph.error === MediaNode.DeviceInUseError
            property string told
            property string nodeTold
            onError: told = error + " " + errorString
            TestSource { id: camera; refuseWith: MediaNode.DeviceInUseError
                         onError: graph.nodeTold = error + " " + errorString }
            FrameGrabber { videoInput.source: camera.videoOutput }
        }
    )");
    QObject* graph = scene.root.get();
    ASSERT_TRUE(graph) << scene.error();
    ASSERT_TRUE(waitFor([&] { return graph->property("buildCount").toInt() >= 1; }));
    EXPECT_TRUE(graph->property("nodeFailed").toBool());
    EXPECT_TRUE(graph->property("graphFailed").toBool());
    EXPECT_EQ(graph->property("nodeTold").toString(), QStringLiteral("2 Refused on purpose"));
    EXPECT_TRUE(graph->property("told").toString().startsWith(QStringLiteral("2 camera: Refused on purpose")))
        << graph->property("told").toString().toStdString();

    graph->property("camera").value<QObject*>()->setProperty("refuseWith", MediaNode::NoError);
    QMetaObject::invokeMethod(graph, "rebuild");
    EXPECT_FALSE(graph->property("nodeFailed").toBool());
    EXPECT_FALSE(graph->property("graphFailed").toBool());
    EXPECT_EQ(graph->property("errorString").toString(), QString());
}
