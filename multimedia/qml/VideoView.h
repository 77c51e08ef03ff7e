// VideoView: an item that shows the video of a FrameGrabber, or of a capture node, as it flows,
// drawn through the scene graph as one texture (PictureItem) in its true display shape.
//
//     FrameGrabber { id: grabber; videoInput.source: capture.videoOutput }
//     VideoView { anchors.fill: parent; source: grabber }
//     VideoView { anchors.fill: parent; source: capture; fillMode: VideoView.PreserveAspectCrop }
//
// A grabber is the view's input as it is: the view takes its latest frame each time the grabber's
// figures change with a new frame, so the grabber must keep its last frame (keepLastFrame). A
// capture node (any node with a videoOutput: FDSource, FDSourceQuad) gets a grabber of the
// view's own, added to the node's graph and fed from the node's videoOutput, and removed again
// when the view lets the node go.
//
// The display shape is the picture's aspect as its capture knows it: the aspect of the input the
// capture node takes (its `source`, or the first input of the board a quad capture takes), so a
// 720x486 picture of a 4:3 input is 4:3 on screen; without one the pixels are square. As in Qt's
// VideoOutput, sourceRect is the picture in source pixels with its width adjusted to that shape
// (720x486 at 4:3 is 648x486), contentRect where it is drawn in item coordinates (larger than the
// item with PreserveAspectCrop, which draws only the part inside), and fillMode one of Stretch,
// PreserveAspectFit (the default) and PreserveAspectCrop.
//
// Threads: the QML engine's (GUI) thread.
#pragma once

#include "PictureItem.h"
#include "multimedia/FrameGrabber.h"

#include <QPointer>

#include <memory>

class VideoView : public PictureItem {
    Q_OBJECT
    Q_PROPERTY(QObject* source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(FillMode fillMode READ fillMode WRITE setFillMode NOTIFY fillModeChanged)
    Q_PROPERTY(QRectF sourceRect READ sourceRect NOTIFY sourceRectChanged)
    Q_PROPERTY(QRectF contentRect READ contentRect NOTIFY contentRectChanged)
    Q_PROPERTY(qint64 framesShown READ framesShown NOTIFY framesShownChanged)
public:
    enum FillMode { Stretch = Qt::IgnoreAspectRatio, PreserveAspectFit = Qt::KeepAspectRatio,
                    PreserveAspectCrop = Qt::KeepAspectRatioByExpanding };
    Q_ENUM(FillMode)

    explicit VideoView(QQuickItem* parent = nullptr);
    ~VideoView() override;

    QObject* source() const { return source_; }
    // A FrameGrabber, or a node with a videoOutput; anything else is refused with a warning.
    void setSource(QObject* source);
    FillMode fillMode() const { return static_cast<FillMode>(aspectMode()); }
    void setFillMode(FillMode mode);
    QRectF sourceRect() const { return sourceRect_; }
    QRectF contentRect() const { return contentRect_; }
    // How many frames the view has taken from its grabber.
    qint64 framesShown() const { return framesShown_; }

signals:
    void sourceChanged();
    void fillModeChanged();
    void sourceRectChanged();
    void contentRectChanged();
    void framesShownChanged();

protected:
    void placementChanged() override;

private:
    void takeFrame();
    void attachOwnGrabber();
    void releaseOwnGrabber();
    // The aspect of the input behind the view's capture node (or the grabber's), invalid when
    // there is none.
    QSize sourceAspect() const;

    QPointer<QObject> source_;
    QPointer<FrameGrabber> grabber_;              // the grabber frames come from
    std::unique_ptr<FrameGrabber> ownGrabber_;    // made for a capture node
    QMetaObject::Connection connection_;
    qint64 lastFrameCount_ = -1;
    qint64 framesShown_ = 0;
    QRectF sourceRect_;
    QRectF contentRect_;
};
