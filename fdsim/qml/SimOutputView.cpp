/*
 * Polls a monitor on a timer and paints the last picture taken: poll() fills picture_ and frame_,
 * then schedules the paint() that draws the picture.
 */
#include "SimOutputView.h"

#include <QPainter>

SimOutputView::SimOutputView(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    poll_.setInterval(20);
    connect(&poll_, &QTimer::timeout, this, &SimOutputView::poll);
}

void SimOutputView::setSource(SimOutputMonitor* source)
{
    if (source == source_)
        return;
    source_ = source;
    if (source_)
        poll_.start();
    else
        poll_.stop();
    emit sourceChanged();
}

void SimOutputView::poll()
{
    // source_ turns null by itself when the monitor is destroyed; the timer then keeps ticking
    // without effect and the last picture stays.
    if (!source_ || !source_->takePicture(picture_, frame_))
        return;
    update();
    ++framesShown_;
    emit framesShownChanged();
}

void SimOutputView::paint(QPainter* painter)
{
    if (picture_.isNull())
        return;
    // Fitted with its aspect kept, centred.
    const QSizeF fitted = QSizeF(picture_.size()).scaled(size(), Qt::KeepAspectRatio);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted), picture_);
}
