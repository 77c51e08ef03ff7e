#pragma once

#include "FDSdkHelpers.h"
#include "PtrGuard.h"

#include <QMutex>
#include <QObject>
#include <QSize>
#include <QString>

class FDBoard;

// One playout channel of a board. It keeps the output's record and video format, and no SDK
// reference: the playout node opens the output afresh through openVideoOut().
//
// frameRate is whole frames by 1; frameRateNumerator / frameRateDenominator is the exact rate
// (30000 / 1001 for 29.97). When an opening finds another format than the one kept (the SDK object
// of the channel was replaced), the output keeps the new one and emits objectChanged.
//
// Threads: lives on the QML engine's thread; openVideoOut() may be called from any thread.
// `mutex` guards `videoFormat`; nothing is called while it is held, and objectChanged reaches the
// output's own thread.
class FDOutput : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(FDBoard* board READ board CONSTANT)
    Q_PROPERTY(QSize frameSize READ frameSize CONSTANT)
    Q_PROPERTY(QSize frameRate READ frameRate CONSTANT)
    Q_PROPERTY(qulonglong frameRateNumerator READ frameRateNumerator NOTIFY objectChanged)
    Q_PROPERTY(qulonglong frameRateDenominator READ frameRateDenominator NOTIFY objectChanged)
public:
    // Throws ComException when the output cannot be opened or its format cannot be read.
    FDOutput(QObject* parent, const FDObjectInfo& info, FDBoard* board);
    ~FDOutput() override;

    QString name() const { return displayName(info); }
    const FDObjectInfo& record() const { return info; }
    FDBoard* board() const { return boardObject; }
    QSize frameSize() const;
    // The whole frames per second, truncated: 29.97 gives 29 by 1.
    QSize frameRate() const;
    qulonglong frameRateNumerator() const;
    qulonglong frameRateDenominator() const;
    FDVideoOutputFormat format() const;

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
    static ComPtr<IFDVideoOut> openOutput(const FDObjectInfo& info);
    // Keeps a format an opening read; objectChanged when it is not the one kept.
    void takeFormat(const FDVideoOutputFormat& now);

    FDObjectInfo info;
    FDBoard* boardObject;
    mutable QMutex mutex;
    FDVideoOutputFormat videoFormat = {};
};
