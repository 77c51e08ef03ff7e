/*
 * Polls the source for a newly completed picture and passes it on for drawing.
 */
#include "SimOutputView.h"

SimOutputView::SimOutputView(QQuickItem* parent) : PictureItem(parent)
{
    poll_.setInterval(20);
    connect(&poll_, &QTimer::timeout, this, &SimOutputView::poll);
}

void SimOutputView::setSource(SimOutput* source)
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
    // A destroyed source turns the QPointer null while the timer runs on.
    if (!source_ || !source_->takePicture(picture(), frame_))
        return;
    pictureChanged();
    ++framesShown_;
    emit framesShownChanged();
}
