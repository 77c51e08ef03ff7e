#pragma once

#include "FDSdkHelpers.h"
#include "PtrGuard.h"
#include "framework/FailureReporter.h"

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
// when it arrives.
//
// Threads: lives on the QML engine's thread; openVideoOut() may be called from any thread.
class FDOutput : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(FDBoard* board READ board CONSTANT)
    Q_PROPERTY(QSize frameSize READ frameSize NOTIFY objectChanged)
    Q_PROPERTY(QSize frameRate READ frameRate NOTIFY objectChanged)
    Q_PROPERTY(QString errorString READ errorString NOTIFY objectChanged)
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
    // *opened (when given) says whether an object opened, with or without the interface.
    static ComPtr<IFDVideoOut> openOutput(const FDObjectInfo& info, bool* opened = nullptr);

    FDObjectInfo info;
    FDBoard* boardObject;
    FDVideoOutputFormat videoFormat = {};
    bool formatRead = false;
    QString formatError;
    FailureReporter failures;
};
