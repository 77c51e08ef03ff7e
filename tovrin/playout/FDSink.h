#pragma once

#include "board/FDOutput.h"

#include <multimedia/IOutputFrameStatisticsProvider.h>
#include <multimedia/MediaNode.h>
#include <wincompat/ComPtr.h>

#include <QPointer>
#include <QSize>

#include <memory>

class FDOutputLedger;
class FDSinkMF;

// The QML node that plays the graph out to one board output: input 0 takes video, input 1 audio.
// create() opens the output and its board, makes a playout sink and one output topology node for
// each connected input. Writing `output` asks the graph to re-create the node; a new `aspect`
// goes to the running sink at once.
//
// A failure of the running sink (the output refusing frames or writes, its counters gone) sets the
// node's status to Failed with the sink's words as its errorString; the next frame that goes out
// whole sets it back to Created and clears the errorString.
//
// A sink the node lets go of (at destroy, or replaced by a new create) is shut down, so that it
// no longer waits on the board or writes to the output. A new sink numbers its frames after the
// last one any earlier sink queued on that output (FDOutputLedger), so no frame goes out twice.
// The node holds its output from create to destroy: a create on an output another node holds
// makes nothing and fails the node (DeviceInUseError, "<output> is already in use by another
// FDSink").
//
// statistics(): what its stream sinks did, added up over the node's life (a sink let go of stays
// counted): frames, presented, late, dropped and repeated of the video stream (frames is the audio
// stream's without video), audioSamplesWritten, audioSamplesPadded, audioSamplesDiscarded and
// soundWriteFailures of the audio stream, and the output's nominalFrameRate.
//
// Threads: the QML engine's thread only.
class FDSink : public MediaNode {
    Q_OBJECT
    Q_PROPERTY(NodeInput* videoInput READ videoInput CONSTANT)
    Q_PROPERTY(NodeInput* audioInput READ audioInput CONSTANT)
    Q_PROPERTY(FDOutput* output READ output WRITE setOutput NOTIFY outputChanged)
    Q_PROPERTY(QSize aspect READ aspect WRITE setAspect NOTIFY aspectChanged)
public:
    explicit FDSink(QObject* parent = nullptr);
    ~FDSink() override;

    NodeInput* videoInput() const { return getInput(0); }
    NodeInput* audioInput() const { return getInput(1); }
    FDOutput* output() const { return output_; }
    void setOutput(FDOutput* output);
    QSize aspect() const { return aspect_; }
    void setAspect(const QSize& aspect);

    // The sink made by the last create(), or null.
    FDSinkMF* mediaSink() const { return sink_.Get(); }

    QVariantMap statistics() const override;

public slots:
    void destroy() override;
    void create() override;

signals:
    void outputChanged();
    void aspectChanged();

private:
    // Shuts the sink down and lets it go; the output stays held.
    void releaseSink();
    // The sink's first stream of the major type; throws ComException(E_FAIL, "Can't create Sink
    // node") when it has none.
    ComPtr<IMFStreamSink> streamOf(REFGUID majorType);
    void connectInput(int input, REFGUID majorType);

    QPointer<FDOutput> output_;
    // The live sink's streams' figures added to those of the sinks let go of.
    void streamFigures(OutputFrameStatistics* video, OutputFrameStatistics* audio) const;

    ComPtr<FDSinkMF> sink_;
    std::shared_ptr<FDOutputLedger> ledger_; // of the output held, from create to destroy
    QSize aspect_{16, 9};
    OutputFrameStatistics releasedVideo_; // of the sinks let go of
    OutputFrameStatistics releasedAudio_;
};
