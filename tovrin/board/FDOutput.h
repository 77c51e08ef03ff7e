#pragma once

#include "FDSdkHelpers.h"
#include "PtrGuard.h"

#include <QObject>
#include <QSize>
#include <QString>

class FDBoard;

// One playout channel of a board. It keeps the output's record and video format, and no SDK
// reference: the playout node opens the output afresh through openVideoOut().
//
// Threads: lives on the QML engine's thread; openVideoOut() may be called from any thread.
class FDOutput : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(FDBoard* board READ board CONSTANT)
    Q_PROPERTY(QSize frameSize READ frameSize CONSTANT)
    Q_PROPERTY(QSize frameRate READ frameRate CONSTANT)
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
    const FDVideoOutputFormat& format() const { return videoFormat; }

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

    FDObjectInfo info;
    FDBoard* boardObject;
    FDVideoOutputFormat videoFormat = {};
};
