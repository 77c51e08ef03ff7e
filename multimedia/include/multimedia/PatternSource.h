// PatternSource: a source node that makes a test picture (colour bars) of the chosen size, with
// one video output. frameRate paces it like a camera (a frame is due every 1/frameRate s, a
// timer wakes it when none is due yet); a frameRate of 0 answers every request at once, as fast
// as the graph asks (for measuring the framework). formats lists the subtypes it offers, best
// first ("YUY2", "UYVY", "NV12", "RGB32", "ARGB32").
//
// The picture is drawn once into each of the pool's samples; a frame only gets its time, so
// delivering one copies nothing.
//
// framesDelivered counts the frames of the node's current source (0 again after a rebuild); its
// framesDeliveredChanged comes at most once a second while the node is created, and when it is
// built or destroyed.
//
// Threads: properties on the QML engine's thread; changing one rebuilds the node.
#pragma once

#include "multimedia/MediaNode.h"

#include <QStringList>
#include <QTimer>

class PatternSourceMF;

class PatternSource : public MediaNode {
    Q_OBJECT
    Q_PROPERTY(NodeOutput* videoOutput READ videoOutput CONSTANT)
    Q_PROPERTY(int width READ width WRITE setWidth NOTIFY formatChanged)
    Q_PROPERTY(int height READ height WRITE setHeight NOTIFY formatChanged)
    Q_PROPERTY(double frameRate READ frameRate WRITE setFrameRate NOTIFY formatChanged)
    Q_PROPERTY(QStringList formats READ formats WRITE setFormats NOTIFY formatChanged)
    Q_PROPERTY(qint64 framesDelivered READ framesDelivered NOTIFY framesDeliveredChanged)
public:
    explicit PatternSource(QObject* parent = nullptr);
    ~PatternSource() override;

    NodeOutput* videoOutput() const { return getOutput(0); }
    int width() const { return width_; }
    void setWidth(int width);
    int height() const { return height_; }
    void setHeight(int height);
    double frameRate() const { return frameRate_; }
    void setFrameRate(double rate);
    QStringList formats() const { return formats_; }
    void setFormats(const QStringList& formats);
    qint64 framesDelivered() const;

public slots:
    void destroy() override;
    void create() override;

signals:
    void formatChanged();
    void framesDeliveredChanged();

private:
    void noteFramesDelivered();

    ComPtr<PatternSourceMF> source_;
    QTimer refresh_; // the once-a-second framesDeliveredChanged
    qint64 lastFramesDelivered_ = 0;
    int width_ = 1280;
    int height_ = 720;
    double frameRate_ = 25.0;
    QStringList formats_{QStringLiteral("YUY2"), QStringLiteral("RGB32")};
};
