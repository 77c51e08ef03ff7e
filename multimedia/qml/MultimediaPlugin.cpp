#include "MultimediaPlugin.h"

#include "multimedia/FrameGrabber.h"
#include "multimedia/MediaGraph.h"
#include "multimedia/MediaNode.h"
#include "multimedia/NodePin.h"
#include "multimedia/PatternSource.h"
#include "VideoView.h"

#include <wincompat/MFAsync.h>

#include <QtQml>

void MultimediaPlugin::registerTypes(const char* uri)
{
    // The platform stays started while the plugin is loaded (Qt never unloads a QML plugin): every
    // work queue, session and board object made from QML needs it started.
    const HRESULT started = MFStartup(MF_VERSION);
    if (FAILED(started))
        qWarning("%s: MFStartup failed (0x%08X): no media object can be made", uri, unsigned(started));
    qmlRegisterType<MediaGraph>(uri, 1, 0, "MediaGraph");
    qmlRegisterType<FrameGrabber>(uri, 1, 0, "FrameGrabber");
    qmlRegisterType<PatternSource>(uri, 1, 0, "PatternSource");
    qmlRegisterType<VideoView>(uri, 1, 0, "VideoView");
    qmlRegisterUncreatableType<MediaNode>(uri, 1, 0, "MediaNode",
                                          QStringLiteral("MediaNode is the base of the graph's nodes"));
    qmlRegisterUncreatableType<NodeInput>(uri, 1, 0, "NodeInput", QStringLiteral("An input belongs to its node"));
    qmlRegisterUncreatableType<NodeOutput>(uri, 1, 0, "NodeOutput", QStringLiteral("An output belongs to its node"));
}
