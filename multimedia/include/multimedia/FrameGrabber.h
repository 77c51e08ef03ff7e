// FrameGrabber: a sink node that looks at what reaches it. Input 0 takes video (NV12, YUY2,
// UYVY, RGB32 or ARGB32 at any size), input 1 audio (float or 16-bit PCM). It counts video
// frames and audio sample frames, shows the last video and audio sample times (100 ns), the
// largest gap between consecutive video sample times and how many of those gaps were longer than
// one and a half frame durations (droppedFrames). Each sample is let go as soon as it has been
// looked at, unless holdCount asks to keep the latest N (to run a source's pool dry).
//
// The live figures of the branch that ends here: lateFrames (a frame that came more than one and
// a half frame durations later than its sample time says, counted from the frame before it on the
// host clock), repeatedFrames (a sample time not after the one before), frameRate (measured over
// the last second of host time; 0 once nothing came for a second) against nominalFrameRate (the
// video type's), clockDrift (how many parts per million the sample times run fast of the host
// clock, fitted to the frames from one second after the first on, shown after two seconds) and audioVideoOffset (the last audio
// sample time minus the last video sample time, 100 ns). figuresChanged also comes once a second
// while the grabber is created, so that a stalled input's rate is seen falling.
//
// saveFrame(path) writes the latest frame as a PNG; for that the grabber holds the latest frame's
// sample while keepLastFrame is true (the default), as a playout sink holds its last picture, and
// copies it only when it must let its samples go (stop, flush, shutdown).
//
// setSampleObserver is the inspection seam for tests and hosts: a function called with every
// sample as it reaches the grabber, before the grabber lets it go. Unset, it costs nothing.
//
// videoFormats / audioFormats restrict what the inputs accept, in the order they list them
// ("NV12", "YUY2", "UYVY", "RGB32", "ARGB32"; "Float", "PCM"); an empty list accepts nothing.
//
// Threads: properties on the QML engine's thread; the figures are gathered on the session's
// threads and read here, with figuresChanged emitted on this thread (coalesced).
#pragma once

#include "multimedia/MediaNode.h"

#include <QImage>
#include <QStringList>
#include <QVariantList>
#include <QTimer>

#include <functional>

#include <memory>

struct IMFSample;

namespace vorn {
class GrabberCollector;
class GrabberSink;
} // namespace vorn

class FrameGrabber : public MediaNode {
    Q_OBJECT
    Q_PROPERTY(NodeInput* videoInput READ videoInput CONSTANT)
    Q_PROPERTY(NodeInput* audioInput READ audioInput CONSTANT)
    Q_PROPERTY(qint64 videoFrames READ videoFrames NOTIFY figuresChanged)
    Q_PROPERTY(qint64 audioSamples READ audioSamples NOTIFY figuresChanged)
    Q_PROPERTY(qint64 lastVideoTime READ lastVideoTime NOTIFY figuresChanged)
    Q_PROPERTY(qint64 lastAudioTime READ lastAudioTime NOTIFY figuresChanged)
    Q_PROPERTY(qint64 largestGap READ largestGap NOTIFY figuresChanged)
    Q_PROPERTY(qint64 droppedFrames READ droppedFrames NOTIFY figuresChanged)
    Q_PROPERTY(qint64 lateFrames READ lateFrames NOTIFY figuresChanged)
    Q_PROPERTY(qint64 repeatedFrames READ repeatedFrames NOTIFY figuresChanged)
    Q_PROPERTY(double frameRate READ frameRate NOTIFY figuresChanged)
    Q_PROPERTY(double nominalFrameRate READ nominalFrameRate NOTIFY figuresChanged)
    Q_PROPERTY(double clockDrift READ clockDrift NOTIFY figuresChanged)
    Q_PROPERTY(qint64 audioVideoOffset READ audioVideoOffset NOTIFY figuresChanged)
    Q_PROPERTY(QVariantList audioLevels READ audioLevels NOTIFY figuresChanged)
    Q_PROPERTY(int frameWidth READ frameWidth NOTIFY figuresChanged)
    Q_PROPERTY(int frameHeight READ frameHeight NOTIFY figuresChanged)
    Q_PROPERTY(QString videoFormat READ videoFormat NOTIFY figuresChanged)
    Q_PROPERTY(QString audioFormat READ audioFormat NOTIFY figuresChanged)
    Q_PROPERTY(int holdCount READ holdCount WRITE setHoldCount NOTIFY holdCountChanged)
    Q_PROPERTY(bool keepLastFrame READ keepLastFrame WRITE setKeepLastFrame NOTIFY keepLastFrameChanged)
    Q_PROPERTY(QStringList videoFormats READ videoFormats WRITE setVideoFormats NOTIFY videoFormatsChanged)
    Q_PROPERTY(QStringList audioFormats READ audioFormats WRITE setAudioFormats NOTIFY audioFormatsChanged)
public:
    explicit FrameGrabber(QObject* parent = nullptr);
    ~FrameGrabber() override;

    NodeInput* videoInput() const { return getInput(0); }
    NodeInput* audioInput() const { return getInput(1); }
    qint64 videoFrames() const;
    qint64 audioSamples() const;
    qint64 lastVideoTime() const;
    qint64 lastAudioTime() const;
    qint64 largestGap() const;
    qint64 droppedFrames() const;
    qint64 lateFrames() const;
    qint64 repeatedFrames() const;
    double frameRate() const;
    double nominalFrameRate() const;
    double clockDrift() const;
    qint64 audioVideoOffset() const;
    // The peak of each audio channel in the latest audio block, 0..1 (up to 8 channels).
    QVariantList audioLevels() const;
    // The latest frame as a picture (null when there is none or keepLastFrame is off). Not for QML.
    QImage latestFrame() const;
    int frameWidth() const;
    int frameHeight() const;
    QString videoFormat() const;
    QString audioFormat() const;
    int holdCount() const { return holdCount_; }
    void setHoldCount(int count);
    bool keepLastFrame() const { return keepLastFrame_; }
    void setKeepLastFrame(bool keep);
    QStringList videoFormats() const { return videoFormats_; }
    void setVideoFormats(const QStringList& formats);
    QStringList audioFormats() const { return audioFormats_; }
    void setAudioFormats(const QStringList& formats);

    // Writes the latest frame as a PNG; false (and a warning) when there is none or writing fails.
    Q_INVOKABLE bool saveFrame(const QString& path) const;
    // Sets the figures back to zero.
    Q_INVOKABLE void resetFigures();
    // Called on the session's threads with each sample (video true for the video input) while
    // the grabber still holds it; an empty function removes the observer. Not for QML.
    void setSampleObserver(std::function<void(bool video, IMFSample* sample)> observer);
    // The host clock arrivals are timed on (100 ns), set before samples flow; null restores the
    // performance counter. The seam through which tests drive the figures. Not for QML.
    void setHostClock(LONGLONG (*clock)());
    // The media sink while created (not counted; for tests and hosts that drive it directly).
    IMFMediaSink* mediaSink() const;

    // frames, late, dropped (droppedFrames), repeated, frameRate, nominalFrameRate, clockDrift,
    // audioVideoOffset and audioSamples.
    QVariantMap statistics() const override;

public slots:
    void destroy() override;
    void create() override;

signals:
    void figuresChanged();
    void holdCountChanged();
    void keepLastFrameChanged();
    void videoFormatsChanged();
    void audioFormatsChanged();

private slots:
    void onFiguresPosted();

private:
    std::shared_ptr<vorn::GrabberCollector> collector_;
    ComPtr<IMFMediaSink> sink_;
    QTimer refresh_; // the once-a-second figuresChanged
    int holdCount_ = 0;
    bool keepLastFrame_ = true;
    QStringList videoFormats_;
    QStringList audioFormats_;
};
