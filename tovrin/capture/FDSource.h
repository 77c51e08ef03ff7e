#pragma once

#include "board/FDInput.h"

#include "FDCaptureNode.h"

#include <wincompat/ComPtr.h>

#include <QPointer>

class FDSourceMF;

// The QML node that captures one board input into the graph: output 0 carries video, output 1
// audio. create() makes a capture source for the input and one topology node for each
// connected output. Changing the input, the hardware output or the forced progressive output
// asks the graph to re-create the node; the channel indexes re-create it only while it has no
// source (a running source takes the new mapping at once), and the quality never does. The
// reader's figures are FDCaptureNode's.
//
// hardwareOutput is kept for the scenes that set it: it is stored, notified and re-creates the
// node, and nothing here reads it. The capture is the same either way, and no output receives
// the input unless an FDSink plays it.
//
// A read of the running source that fails sets the status to Failed with the reader's words as
// the errorString; the next frame read whole sets it back to Created and clears the errorString.
//
// Threads: the QML engine's thread only.
class FDSource : public FDCaptureNode {
    Q_OBJECT
    Q_PROPERTY(FDInput* source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(NodeOutput* videoOutput READ videoOutput CONSTANT)
    Q_PROPERTY(NodeOutput* audioOutput READ audioOutput CONSTANT)
    Q_PROPERTY(bool hardwareOutput READ hardwareOutput WRITE setHardwareOutput NOTIFY hardwareOutputChanged)
    Q_PROPERTY(bool forceProgressive READ forceProgressive WRITE setForceProgressive NOTIFY psfChanged)
    Q_PROPERTY(uint audioChannelsAmount READ audioChannelsAmount NOTIFY audioChannelsAmountChanged)
    Q_PROPERTY(uint leftChannelIndex READ leftChannelIndex WRITE setLeftChannelIndex NOTIFY leftChannelIndexChanged)
    Q_PROPERTY(uint rightChannelIndex READ rightChannelIndex WRITE setRightChannelIndex NOTIFY rightChannelIndexChanged)
    Q_PROPERTY(double quality READ quality WRITE setQuality NOTIFY qualityChanged)
public:
    explicit FDSource(QObject* parent = nullptr);
    ~FDSource() override;

    FDInput* source() const { return input_; }
    void setSource(FDInput* input);
    NodeOutput* videoOutput() const { return getOutput(0); }
    NodeOutput* audioOutput() const { return getOutput(1); }
    bool hardwareOutput() const { return hardwareOutput_; }
    void setHardwareOutput(bool value);
    bool forceProgressive() const { return forceProgressive_; }
    void setForceProgressive(bool value);
    uint audioChannelsAmount() const;
    uint leftChannelIndex() const { return leftChannelIndex_; }
    void setLeftChannelIndex(uint index);
    uint rightChannelIndex() const { return rightChannelIndex_; }
    void setRightChannelIndex(uint index);
    double quality() const { return quality_; }
    void setQuality(double quality);

    // The capture source made by the last create(), or null.
    FDSourceMF* mediaSource() const { return mediaSource_.Get(); }

public slots:
    void destroy() override;
    void create() override;

signals:
    void sourceChanged();
    void hardwareOutputChanged();
    void psfChanged();
    void audioChannelsAmountChanged();
    void leftChannelIndexChanged();
    void rightChannelIndexChanged();
    void qualityChanged();

private:
    QPointer<FDInput> input_;
    ComPtr<FDSourceMF> mediaSource_;
    bool hardwareOutput_ = false;
    bool forceProgressive_ = false;
    uint leftChannelIndex_ = 0;
    uint rightChannelIndex_ = 1;
    double quality_ = 1.0;
};
