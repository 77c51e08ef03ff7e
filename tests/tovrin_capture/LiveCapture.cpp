#include "LiveCapture.h"

#include "capture/FDSource.h"

#include <multimedia/FrameGrabber.h>
#include <multimedia/MediaGraph.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>

#include <atomic>
#include <memory>

namespace {

std::atomic<int> slowpokeLines{0};

void countSlowpoke(QtMsgType, const QMessageLogContext&, const QString& text)
{
    if (text.startsWith(QStringLiteral("We are slowpoke!")))
        ++slowpokeLines; // logged on the reader's queue
}

} // namespace

bool waitUntil(const std::function<bool()>& pred, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > timeoutMs)
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

LiveFigures captureLive(FDInput* input, long long frames)
{
    slowpokeLines = 0;
    QLoggingCategory::setFilterRules(QStringLiteral("Multimedia.Tovrin.source.debug=true"));
    const QtMessageHandler previous = qInstallMessageHandler(countSlowpoke);

    LiveFigures figures;
    auto graph = std::make_unique<MediaGraph>();
    auto* node = new FDSource(graph.get());
    auto* grabber = new FrameGrabber(graph.get());
    grabber->videoInput()->setSource(node->videoOutput());
    grabber->audioInput()->setSource(node->audioOutput());
    node->setSource(input);
    graph->addNode(node);
    graph->addNode(grabber);
    graph->setRunning(true);
    if (!waitUntil([&] { return graph->active(); }))
        figures.failure = QStringLiteral("the graph did not start: ") + graph->errorString();
    else if (!waitUntil([&] { return grabber->videoFrames() >= frames; }))
        figures.failure = QStringLiteral("the frames did not come");
    graph->setRunning(false);
    if (!waitUntil([&] { return !graph->active(); }) && figures.failure.isEmpty())
        figures.failure = QStringLiteral("the graph did not stop");

    figures.nodeStatus = node->status();
    figures.videoFrames = grabber->videoFrames();
    figures.audioSamples = grabber->audioSamples();
    figures.largestGap = grabber->largestGap();
    figures.frameWidth = grabber->frameWidth();
    figures.videoFormat = grabber->videoFormat();
    figures.slowpokeJumps = slowpokeLines;
    graph.reset();
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    return figures;
}
