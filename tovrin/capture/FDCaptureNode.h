#pragma once

#include "FDSourceReader.h"

#include <multimedia/MediaNode.h>

#include <QTimer>

class ComException;
class FDSourceMF;

// What the two capture nodes share: the live figures of their frame reader, as QML properties and
// as the source's part of the graph's statistics (gaps, skipped, catchUpJumps, sourceFrames), and
// the running source's failures and their clearing, shown in the node's status and errorString.
// The figures add up over the node's life: those of each source the node let go of stay counted.
// figuresChanged comes at most once a second, while a source exists and a figure changed.
//
// Threads: the QML engine's thread only; the reader's figures are atomics, read without its lock.
class FDCaptureNode : public MediaNode {
    Q_OBJECT
    Q_PROPERTY(qint64 deliveredFrames READ deliveredFrames NOTIFY figuresChanged)
    Q_PROPERTY(qint64 skippedFrames READ skippedFrames NOTIFY figuresChanged)
    Q_PROPERTY(qint64 catchUpJumps READ catchUpJumps NOTIFY figuresChanged)
    Q_PROPERTY(qint64 gaps READ gaps NOTIFY figuresChanged)
public:
    explicit FDCaptureNode(QObject* parent = nullptr);

    // Frames that became samples.
    qint64 deliveredFrames() const { return static_cast<qint64>(figures().delivered); }
    // Frames the quality rule passed over.
    qint64 skippedFrames() const { return static_cast<qint64>(figures().skipped); }
    // Times the reader fell out of the board's ring and jumped to half a ring behind.
    qint64 catchUpJumps() const { return static_cast<qint64>(figures().catchUpJumps); }
    // Frames the board counted that never became samples (skipped and jumped over included).
    qint64 gaps() const { return static_cast<qint64>(figures().gaps); }

    QVariantMap statistics() const override;
    // Emits figuresChanged now when a figure changed (the once-a-second timer calls it).
    void updateFigures();

signals:
    void figuresChanged();

protected:
    // The source whose reader the figures and failures come from; null when the node lets it go
    // (call it before the source is released). Not counted: the derived node holds the source.
    void attachSource(FDSourceMF* source);
    // A source that could not be made because the SDK does not find its device (the reader's
    // E_POINTER: no manager, no such board or input) is the node's NoSuchDeviceError, naming
    // `device`: true then. Any other failure is left to the caller to throw.
    bool reportMissingDevice(const ComException& e, const QString& device);

private:
    FDSourceReader::Figures figures() const;

    FDSourceMF* source_ = nullptr;
    FDSourceReader::Figures released_; // of the sources let go of
    FDSourceReader::Figures shown_;    // as figuresChanged last told
    QTimer refresh_;
};
