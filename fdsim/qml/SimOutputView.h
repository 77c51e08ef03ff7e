// SimOutputView: an item that shows what one output of the simulated board received, picture by
// picture as the output completes its frames, painted scaled to fit the item with its aspect kept
// (the rest stays clear).
//
//     SimOutput { id: air; boardName: output.board.name; outputName: output.name }
//     SimOutputView { anchors.fill: parent; source: air }
//
// The picture is the output's own bytes (SimOutputMonitor::takePicture), not a copy taken upstream
// in the graph, so the view shows exactly what went to the output, repeats and drops included.
// The simulator has no notice of a completed frame, so the view asks its output every 20 ms
// (cheap: a record count) and copies a picture only when a frame was completed since.
//
// Threads: the QML engine's (GUI) thread; paint runs on the render thread while the GUI thread is
// blocked.
#pragma once

#include "SimOutputMonitor.h"

#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QTimer>

class SimOutputView : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(SimOutputMonitor* source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(qint64 framesShown READ framesShown NOTIFY framesShownChanged)
    Q_PROPERTY(qint64 frame READ frame NOTIFY framesShownChanged)
public:
    explicit SimOutputView(QQuickItem* parent = nullptr);

    SimOutputMonitor* source() const { return source_; }
    void setSource(SimOutputMonitor* source);
    // How many of the output's pictures the view has taken.
    qint64 framesShown() const { return framesShown_; }
    // The output's frame number of the picture shown; -1 before the first.
    qint64 frame() const { return frame_; }

    void paint(QPainter* painter) override;

signals:
    void sourceChanged();
    void framesShownChanged();

private:
    void poll();

    QPointer<SimOutputMonitor> source_;
    QImage picture_;
    QTimer poll_;
    qint64 framesShown_ = 0;
    qint64 frame_ = -1;
};
