// VideoView: an item that shows the video reaching a FrameGrabber as it flows, drawn through the
// scene graph as one texture, scaled to fit the item with its aspect kept (PictureItem).
//
//     FrameGrabber { id: grabber; videoInput.source: capture.videoOutput }
//     VideoView { anchors.fill: parent; source: grabber }
//
// The grabber is the view's input: the view takes its latest frame each time the grabber's
// figures change with a new frame, so the grabber must keep its last frame (keepLastFrame).
//
// Threads: the QML engine's (GUI) thread.
#pragma once

#include "PictureItem.h"
#include "multimedia/FrameGrabber.h"

#include <QPointer>

class VideoView : public PictureItem {
    Q_OBJECT
    Q_PROPERTY(FrameGrabber* source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(qint64 framesShown READ framesShown NOTIFY framesShownChanged)
public:
    explicit VideoView(QQuickItem* parent = nullptr);

    FrameGrabber* source() const { return source_; }
    void setSource(FrameGrabber* source);
    // How many frames the view has taken from its grabber.
    qint64 framesShown() const { return framesShown_; }

signals:
    void sourceChanged();
    void framesShownChanged();

private:
    void takeFrame();

    QPointer<FrameGrabber> source_;
    QMetaObject::Connection connection_;
    qint64 lastFrameCount_ = -1;
    qint64 framesShown_ = 0;
};
