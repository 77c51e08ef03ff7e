#pragma once

#include "board/FDBoard.h"

#include "FDCaptureNode.h"

#include <wincompat/ComPtr.h>

#include <QPointer>

class FDSourceQuadMF;

// The QML node that captures a whole board in quad mode: its four inputs as one picture of twice
// their width and height on output 0, the only output; no audio. create() makes a quad source for
// the board and a topology node for the video output. Changing the board, the hardware output or
// the forced progressive output asks the graph to re-create the node. The reader's figures are
// FDCaptureNode's. hardwareOutput is FDSource's: stored, notified, re-creating, read by nothing.
//
// Threads: the QML engine's thread only.
class FDSourceQuad : public FDCaptureNode {
    Q_OBJECT
    Q_PROPERTY(FDBoard* source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(NodeOutput* videoOutput READ videoOutput CONSTANT)
    Q_PROPERTY(bool hardwareOutput READ hardwareOutput WRITE setHardwareOutput NOTIFY hardwareOutputChanged)
    Q_PROPERTY(bool forceProgressive READ forceProgressive WRITE setForceProgressive NOTIFY psfChanged)
public:
    explicit FDSourceQuad(QObject* parent = nullptr);
    ~FDSourceQuad() override;

    FDBoard* source() const { return board_; }
    void setSource(FDBoard* board);
    NodeOutput* videoOutput() const { return getOutput(0); }
    bool hardwareOutput() const { return hardwareOutput_; }
    void setHardwareOutput(bool value);
    bool forceProgressive() const { return forceProgressive_; }
    void setForceProgressive(bool value);

    // The quad source made by the last create(), or null.
    FDSourceQuadMF* mediaSource() const { return mediaSource_.Get(); }

public slots:
    void destroy() override;
    void create() override;

signals:
    void sourceChanged();
    void hardwareOutputChanged();
    void psfChanged();

private:
    QPointer<FDBoard> board_;
    ComPtr<FDSourceQuadMF> mediaSource_;
    bool hardwareOutput_ = false;
    bool forceProgressive_ = false;
};
