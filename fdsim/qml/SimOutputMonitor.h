// SimOutputMonitor (the QML type SimOutput): what one output of the simulated board received, for
// a QML scene: it reads the output's records (one per completed frame) and sums them up, so that a
// scene can tell what went to air without a look inside the graph.
//
// A frame's picture and sound carry the captured frame's number (the stamp), so the figures
// follow each captured frame to air: `repeated` counts frames whose picture is the one before
// again, `dropped` the captured frames between two consecutive pictures that never went out,
// `latency` the frames from capture to air (frame number minus picture stamp) of the newest
// frame with a picture, `latencyChanges` how often it changed between consecutive pictures,
// `soundMismatches` the frames whose sound does not begin with their own picture's stamp (a
// picture shown again may go out silent, never with another picture's sound).
//
// The output is named by its board's name and either its channel or, when `outputName` is set,
// its name as the plugin shows it (the record's label, a blank, its name: `FDOutput.name`).
//
// takePicture hands a view (SimOutputView) the picture of the newest frame the output completed,
// byte for byte as the output received it, turned into RGB only for the screen.
//
// Threads: the QML engine's thread only.
#pragma once

#include <fdsim/FDSimControl.h>
#include <wincompat/ComPtr.h>

#include <QImage>
#include <QObject>
#include <QString>

#include <vector>

class SimOutputMonitor : public QObject {
    Q_OBJECT
    // The board by the name its name query answers, and the output's channel.
    Q_PROPERTY(QString boardName READ boardName WRITE setBoardName NOTIFY sourceChanged)
    Q_PROPERTY(int channel READ channel WRITE setChannel NOTIFY sourceChanged)
    Q_PROPERTY(QString outputName READ outputName WRITE setOutputName NOTIFY sourceChanged)
    Q_PROPERTY(bool valid READ valid NOTIFY updated)
    Q_PROPERTY(qint64 frames READ frames NOTIFY updated)
    Q_PROPERTY(qint64 late READ late NOTIFY updated)
    Q_PROPERTY(qint64 completedAgain READ completedAgain NOTIFY updated)
    Q_PROPERTY(qint64 withoutPicture READ withoutPicture NOTIFY updated)
    Q_PROPERTY(qint64 dropped READ dropped NOTIFY updated)
    Q_PROPERTY(qint64 repeated READ repeated NOTIFY updated)
    Q_PROPERTY(qint64 latency READ latency NOTIFY updated)
    Q_PROPERTY(qint64 latencyChanges READ latencyChanges NOTIFY updated)
    Q_PROPERTY(qint64 soundMismatches READ soundMismatches NOTIFY updated)
public:
    explicit SimOutputMonitor(QObject* parent = nullptr);

    QString boardName() const { return boardName_; }
    void setBoardName(const QString& name);
    int channel() const { return channel_; }
    void setChannel(int channel);
    QString outputName() const { return outputName_; }
    void setOutputName(const QString& name);

    // The output was found and its records read.
    bool valid() const { return boardId_ >= 0; }
    qint64 frames() const { return frames_; }
    qint64 late() const { return late_; }
    qint64 completedAgain() const { return again_; }
    qint64 withoutPicture() const { return withoutPicture_; }
    qint64 dropped() const { return dropped_; }
    qint64 repeated() const { return repeated_; }
    // -1 before the first frame with a picture.
    qint64 latency() const { return latency_; }
    qint64 latencyChanges() const { return latencyChanges_; }
    qint64 soundMismatches() const { return soundMismatches_; }

    // Reads the records completed since the last call.
    Q_INVOKABLE void update();

    // When the output completed a frame with a picture since the last call, writes that picture
    // into `image` (RGB32, reusing its memory when the size stays), sets `frame` to the frame's
    // number and answers true. Not for QML.
    bool takePicture(QImage& image, qint64& frame);

signals:
    void sourceChanged();
    void updated();

private:
    void reset();
    void findOutput();
    void take(const FDSimOutputRecord& r);

    ComPtr<IFDManager> manager_;
    ComPtr<IFDSimControl> control_;
    QString boardName_;
    int channel_ = 0;
    QString outputName_;
    int boardId_ = -1;
    bool lookedUp_ = false;
    int found_ = 0; // the channel found: channel_, or the one outputName_ names
    UINT64 pictureRecords_ = 0; // the record count when takePicture last looked
    std::vector<BYTE> picture_;  // the output's bytes, reused
    UINT64 read_ = 0; // records taken so far
    bool havePicture_ = false;
    UINT64 lastStamp_ = 0;
    UINT64 lastFrame_ = 0;
    qint64 frames_ = 0, late_ = 0, again_ = 0, withoutPicture_ = 0, dropped_ = 0, repeated_ = 0;
    qint64 latency_ = -1, latencyChanges_ = 0, soundMismatches_ = 0;
};
