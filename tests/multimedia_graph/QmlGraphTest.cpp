#include "TestSource.h"
#include "TestUtil.h"

#include <QQmlComponent>
#include <QQmlEngine>

#include <gtest/gtest.h>

#include <memory>

// The module "Multimedia" as a QML author uses it: bindings connect the pins.
TEST(QmlGraph, ASceneRunsAndReportsItsFigures)
{
    ensureApp();
    qmlRegisterType<TestSourceNode>("GraphTests", 1, 0, "TestSource");
    QQmlEngine engine;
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
    EXPECT_TRUE(waitUntil([&] { return grabber->property("videoFrames").toLongLong() >= 5; }));
    EXPECT_TRUE(graph->property("active").toBool());
}

TEST(QmlGraph, PinsCannotBeCreated)
{
    ensureApp();
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import Multimedia 1.0\nNodeInput {}", QUrl());
    std::unique_ptr<QObject> object(component.create());
    EXPECT_FALSE(object);
    EXPECT_TRUE(component.errorString().contains(QStringLiteral("belongs to its node")))
        << component.errorString().toStdString();
}
