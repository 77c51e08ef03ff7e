/*
 * Follows a FrameGrabber by signal and hands each new frame to the base item for drawing, using
 * the grabber's frame count to tell new from old.
 */
#include "VideoView.h"

#include "multimedia/FrameGrabber.h"

VideoView::VideoView(QQuickItem* parent) : PictureItem(parent) {}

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
    // With no picture before or now there is nothing to redraw; a null frame after a picture goes
    // on and clears the item.
    if (frame.isNull() && picture().isNull())
        return;
    picture() = std::move(frame);
    pictureChanged();
    if (!picture().isNull()) {
        ++framesShown_;
        emit framesShownChanged();
    }
}
