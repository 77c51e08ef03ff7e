#include "VideoView.h"

#include "multimedia/FrameGrabber.h"

#include <QQuickWindow>
#include <QSGSimpleTextureNode>

VideoView::VideoView(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents, true); }

void VideoView::setSource(FrameGrabber* source)
{
    if (source == source_)
        return;
    disconnect(connection_);
    source_ = source;
    lastFrameCount_ = -1;
    if (source_)
        connection_ = connect(source_, &FrameGrabber::figuresChanged, this, &VideoView::takeFrame);
    takeFrame();
    emit sourceChanged();
}

void VideoView::takeFrame()
{
    const qint64 count = source_ ? source_->videoFrames() : -1;
    if (count == lastFrameCount_)
        return;
    lastFrameCount_ = count;
    QImage frame = source_ ? source_->latestFrame() : QImage();
    if (frame.isNull() && frame_.isNull())
        return;
    frame_ = std::move(frame);
    newFrame_ = true;
    if (!frame_.isNull()) {
        ++framesShown_;
        emit framesShownChanged();
    }
    update();
}

QSGNode* VideoView::updatePaintNode(QSGNode* old, UpdatePaintNodeData*)
{
    auto* node = static_cast<QSGSimpleTextureNode*>(old);
    if (frame_.isNull() || width() <= 0 || height() <= 0) {
        delete node;
        return nullptr;
    }
    if (!node) {
        node = new QSGSimpleTextureNode;
        node->setOwnsTexture(true);
        node->setFiltering(QSGTexture::Linear);
        newFrame_ = true;
    }
    if (newFrame_) {
        node->setTexture(window()->createTextureFromImage(frame_));
        newFrame_ = false;
    }
    // Fitted with its aspect kept, centred.
    const QSizeF fitted = QSizeF(frame_.size()).scaled(size(), Qt::KeepAspectRatio);
    node->setRect(QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted));
    return node;
}
