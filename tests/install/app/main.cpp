// Builds a graph of the framework's own nodes in C++ and says what it made of it.
#include <multimedia/ComException.h>
#include <multimedia/FrameGrabber.h>
#include <multimedia/HnsTime.h>
#include <multimedia/MediaGraph.h>

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    MediaGraph graph;
    auto* grabber = new FrameGrabber(&graph);
    graph.addNode(grabber);
    graph.rebuild();
    const ComException error(E_POINTER, QStringLiteral("Null pointer"));
    std::printf("graph built %d times, %zu nodes, %lld ms; %s\n", graph.buildCount(),
                static_cast<size_t>(graph.nodeList().size()), HnsTime::seconds(2).toMilliseconds(),
                error.what());
    return 0;
}
