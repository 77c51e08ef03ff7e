#pragma once

#include "FDSdkHelpers.h"
#include "PtrGuard.h"
#include "framework/FailureReporter.h"

#include <multimedia/FrameRateRatio.h>

#include <QObject>
#include <QSize>
#include <QString>

class FDBoard;

// One playout channel of a board. It keeps the output's record and video format, and no SDK
// reference: the playout node opens the output afresh through openVideoOut().
//
// An output that does not open or whose format cannot be read is listed all the same, its
// `errorString` saying what failed (frame size and rate 0 meanwhile); its format is asked for
// again by readFormat(), which the playout node calls at each create, and objectChanged tells
// when it arrives. Every openVideoOut() reads the format again too: when the channel's object was
// replaced by one of another format, the output keeps the new one and objectChanged says so.
// frameRate is whole frames by 1; frameRateNumerator / frameRateDenominator is the exact rate
// (30000 / 1001 for 29.97).
//
// Threads: lives on the QML engine's thread; openVideoOut() may be called from any thread, and
// the format it read reaches the output on the output's own thread, where the format is kept.
class FDOutput : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(FDBoard* board READ board CONSTANT)
    Q_PROPERTY(QSize frameSize READ frameSize NOTIFY objectChanged)
    Q_PROPERTY(QSize frameRate READ frameRate NOTIFY objectChanged)
    Q_PROPERTY(QString errorString READ errorString NOTIFY objectChanged)
    Q_PROPERTY(qulonglong frameRateNumerator READ frameRateNumerator NOTIFY objectChanged)
    Q_PROPERTY(qulonglong frameRateDenominator READ frameRateDenominator NOTIFY objectChanged)
public:
    // Throws ComException (E_POINTER, "Null pointer") when the object opens but is no output (it
    // gives no IFDVideoOut).
    FDOutput(QObject* parent, const FDObjectInfo& info, FDBoard* board);
    ~FDOutput() override;

    QString name() const { return displayName(info); }
    const FDObjectInfo& record() const { return info; }
    FDBoard* board() const { return boardObject; }
    QSize frameSize() const;
    // The whole frames per second, truncated: 29.97 gives 29 by 1.
    QSize frameRate() const;
    qulonglong frameRateNumerator() const { return frameRateRatio(videoFormat.frameRate).numerator; }
    qulonglong frameRateDenominator() const { return frameRateRatio(videoFormat.frameRate).denominator; }
    const FDVideoOutputFormat& format() const { return videoFormat; }
    // What failed when the format was last asked for; empty once it was read.
    QString errorString() const { return formatError; }
    // Reads the format when it has not been read yet: S_OK when it is there, else what failed.
    HRESULT readFormat();

    // A fresh guard over a freshly opened output interface, with one reference for the caller,
    // and a copy of the record when infoOut is not null. E_INVALIDARG for a null guardOut,
    // E_POINTER when the output cannot be opened.
    HRESULT openVideoOut(PtrGuard<IFDVideoOut>** guardOut, FDObjectInfo* infoOut);

signals:
    void objectChanged();

private:
    // The opened SDK object of the first entry with this output's type, board and channel that
    // opens, or null.
    static ComPtr<IUnknown> findSdkObject(const FDObjectInfo& info);
    // The format from `out` (null: the output did not open); the result of the query.
    HRESULT takeFormat(IFDVideoOut* out);
    // Keeps what a format query gave (`opened`: there was an output to ask); objectChanged when
    // the format or the error is not the one kept.
    void applyFormat(bool opened, HRESULT hr, const FDVideoOutputFormat& format);
    // *opened (when given) says whether an object opened, with or without the interface.
    static ComPtr<IFDVideoOut> openOutput(const FDObjectInfo& info, bool* opened = nullptr);

    FDObjectInfo info;
    FDBoard* boardObject;
    FDVideoOutputFormat videoFormat = {};
    bool formatRead = false;
    QString formatError;
    FailureReporter failures;
};
