/*
 * Turns a source object into pictures on screen. A grabber given as source is read directly; for a
 * node with a videoOutput, a private grabber is made and joined to the node's graph by a queued
 * call. Each figuresChanged then leads to takeFrame, which fetches a new frame, works out its
 * display shape from the capture's input and hands both to PictureItem. PictureItem calls back
 * into placementChanged, which publishes the two rectangles.
 */
#include "VideoView.h"

#include "multimedia/FrameGrabber.h"
#include "multimedia/MediaGraph.h"
#include "multimedia/NodePin.h"

#include <QLoggingCategory>
#include <QQmlListReference>

Q_LOGGING_CATEGORY(lcVideoView, "Multimedia.VideoView")

namespace {

// Null for a null node, and also when the property is absent or holds another type, which is how
// setSource recognises an unusable source.
NodeOutput* videoOutputOf(QObject* node)
{
    return node ? node->property("videoOutput").value<NodeOutput*>() : nullptr;
}

} // namespace

VideoView::VideoView(QQuickItem* parent) : PictureItem(parent) {}

VideoView::~VideoView() { releaseOwnGrabber(); }

void VideoView::setSource(QObject* source)
{
    if (source == source_)
        return;
    auto* grabber = qobject_cast<FrameGrabber*>(source);
    if (source && !grabber && !videoOutputOf(source)) {
        qCWarning(lcVideoView).nospace() << "VideoView: a source is a FrameGrabber or a node with a videoOutput "
                                            "(FDSource, FDSourceQuad), not a "
                                         << source->metaObject()->className();
        // A refused object counts as null from here on, so it still clears a source set earlier;
        // sourceChanged is skipped only if there was none.
        source = nullptr;
        if (!source_)
            return;
    }
    disconnect(connection_);
    releaseOwnGrabber();
    source_ = source;
    grabber_ = grabber;
    // No frame count equals -1, so the takeFrame below accepts even a grabber still at 0 frames.
    lastFrameCount_ = -1;
    if (source_ && !grabber_) {
        ownGrabber_ = std::make_unique<FrameGrabber>();
        ownGrabber_->setObjectName(QStringLiteral("VideoView"));
        ownGrabber_->setVideoFormats({QStringLiteral("RGB32"), QStringLiteral("YUY2"), QStringLiteral("NV12"),
                                      QStringLiteral("UYVY"), QStringLiteral("ARGB32")});
        grabber_ = ownGrabber_.get();
        // The node joins its graph as the scene is made, which may come after this binding.
        QMetaObject::invokeMethod(this, &VideoView::attachOwnGrabber, Qt::QueuedConnection);
    }
    if (grabber_)
        connection_ = connect(grabber_, &FrameGrabber::figuresChanged, this, &VideoView::takeFrame);
    takeFrame();
    emit sourceChanged();
}

void VideoView::attachOwnGrabber()
{
    // Source changes can queue several calls before the first runs: by then the grabber may be
    // gone, or already attached by an earlier call.
    if (!ownGrabber_ || ownGrabber_->graph())
        return;
    auto* node = qobject_cast<MediaNode*>(source_.data());
    MediaGraph* graph = node ? node->graph() : nullptr;
    if (!graph) {
        qCWarning(lcVideoView) << "VideoView: the source node is in no MediaGraph, so nothing reaches the view";
        return;
    }
    ownGrabber_->videoInput()->setSource(videoOutputOf(node));
    graph->addNode(ownGrabber_.get());
}

void VideoView::releaseOwnGrabber()
{
    if (!ownGrabber_)
        return;
    // The graph shuts its session down before the grabber's sink goes.
    if (MediaGraph* graph = ownGrabber_->graph())
        graph->removeNode(ownGrabber_.get());
    ownGrabber_.reset();
}

void VideoView::setFillMode(FillMode mode)
{
    if (mode == fillMode())
        return;
    setAspectMode(static_cast<Qt::AspectRatioMode>(mode));
    emit fillModeChanged();
}

QSize VideoView::sourceAspect() const
{
    QObject* node = source_;
    if (grabber_ && grabber_ == source_) {
        NodeOutput* feeding = grabber_->videoInput()->getConnectedOutput();
        node = feeding ? feeding->node() : nullptr;
    }
    QObject* input = node ? node->property("source").value<QObject*>() : nullptr;
    if (input && !input->property("aspect").isValid()) {
        // A quad capture takes a board: its pictures have the shape of its first input's.
        QQmlListReference inputs(input, "inputs");
        input = inputs.isValid() && inputs.count() > 0 ? inputs.at(0) : nullptr;
    }
    return input ? input->property("aspect").toSize() : QSize();
}

void VideoView::takeFrame()
{
    const qint64 count = grabber_ ? grabber_->videoFrames() : -1;
    if (count == lastFrameCount_)
        return;
    lastFrameCount_ = count;
    QImage frame = grabber_ ? grabber_->latestFrame() : QImage();
    const QSize aspect = sourceAspect();
    // The height stays and the width follows the aspect: 720x576 at 16:9 is shown as 1024x576. The
    // isEmpty test also keeps a zero height out of the division.
    setDisplaySize(aspect.isEmpty() || frame.isNull()
                       ? QSizeF()
                       : QSizeF(double(frame.height()) * aspect.width() / aspect.height(), frame.height()));
    if (frame.isNull() && picture().isNull())
        return;
    picture() = std::move(frame);
    pictureChanged();
    if (!picture().isNull()) {
        ++framesShown_;
        emit framesShownChanged();
    }
}

void VideoView::placementChanged()
{
    PictureItem::placementChanged();
    const QRectF source = picture().isNull() ? QRectF() : QRectF(QPointF(0, 0), displaySize());
    // For example, 1024x576 fitted into an 800x800 item scales to 800x450 and starts at y = 175.
    const QRectF content = placement().content;
    if (source != sourceRect_) {
        // Stored before the signal, so that a handler reading the property gets the new value.
        sourceRect_ = source;
        emit sourceRectChanged();
    }
    if (content != contentRect_) {
        contentRect_ = content;
        emit contentRectChanged();
    }
}
