// A pattern source into a frame grabber through a graph, running: the framework's own branch, for
// the benchmarks that time it. frameRate 0 leaves the source unpaced.
#pragma once

#include "multimedia/FrameGrabber.h"
#include "multimedia/MediaGraph.h"
#include "multimedia/PatternSource.h"

#include <QCoreApplication>
#include <QString>

#include <chrono>
#include <memory>
#include <thread>

namespace bench {

// The application the graph needs, made once.
inline void ensureApplication()
{
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

struct PatternBranch {
    std::unique_ptr<MediaGraph> graph; // null when the graph could not be built (see failure)
    FrameGrabber* grabber = nullptr;
    QString failure;

    PatternBranch(int width, int height, double frameRate, bool keepLastFrame)
    {
        ensureApplication();
        graph = std::make_unique<MediaGraph>();
        auto* source = new PatternSource(graph.get());
        source->setWidth(width);
        source->setHeight(height);
        source->setFrameRate(frameRate);
        source->setFormats({QStringLiteral("YUY2")});
        grabber = new FrameGrabber(graph.get());
        grabber->setKeepLastFrame(keepLastFrame);
        grabber->videoInput()->setSource(source->videoOutput());
        graph->addNode(source);
        graph->addNode(grabber);
        graph->rebuild();
        if (!graph->session()) {
            failure = graph->errorString();
            graph.reset();
            return;
        }
        graph->setRunning(true);
    }
    ~PatternBranch()
    {
        if (graph)
            graph->setRunning(false);
    }
    PatternBranch(const PatternBranch&) = delete;
    PatternBranch& operator=(const PatternBranch&) = delete;

    // False when the grabber has not counted `count` frames within the timeout.
    bool waitFor(qint64 count, std::chrono::seconds timeout = std::chrono::seconds(30)) const
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (grabber->videoFrames() < count) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        return true;
    }
};

} // namespace bench
