#pragma once

#include "FDSdkHelpers.h"
#include "PtrGuard.h"

#include <QMutex>
#include <QObject>
#include <QSize>
#include <QString>

class FDBoard;
class FDInputParametersInspector;

// One capture channel of a board, with its live signal state as its inspector reports it.
//
// Beside the measured frameRate it shows the input's format as its polls read it: frameSize,
// pixelFormat (the picture format its capture delivers first) and the exact rate
// frameRateNumerator / frameRateDenominator (30000 / 1001 for 29.97). Until the first poll the
// size is invalid (-1 by -1), the pixel format empty and the rate 0 / 0.
//
// Threads: lives on the QML engine's thread, where the inspector's changes arrive queued.
// `mutex` guards `aspectValue`, which capture code may read from other threads; it is taken
// with no other lock held and nothing is called while it is held.
class FDInput : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(FDBoard* board READ board CONSTANT)
    Q_PROPERTY(QSize aspect READ aspect NOTIFY aspectChanged)
    Q_PROPERTY(bool signalExist READ signalExist NOTIFY signalExistChanged)
    Q_PROPERTY(bool dataExist READ dataExist NOTIFY dataExistChanged)
    Q_PROPERTY(double frameRate READ frameRate NOTIFY frameRateChanged)
    Q_PROPERTY(QSize frameSize READ frameSize NOTIFY formatChanged)
    Q_PROPERTY(QString pixelFormat READ pixelFormat NOTIFY formatChanged)
    Q_PROPERTY(qulonglong frameRateNumerator READ frameRateNumerator NOTIFY formatChanged)
    Q_PROPERTY(qulonglong frameRateDenominator READ frameRateDenominator NOTIFY formatChanged)
public:
    FDInput(QObject* parent, PtrGuard<IFDCaptureVideo>* guard, const FDObjectInfo& info, FDBoard* board);
    ~FDInput() override;

    QString name() const { return displayName(info); }
    const FDObjectInfo& record() const { return info; }
    FDBoard* board() const { return boardObject; }
    QSize aspect() const;
    bool signalExist() const { return signalValue != 0; }
    bool dataExist() const { return dataValue != 0; }
    double frameRate() const { return frameRateValue; }
    QSize frameSize() const { return frameSizeValue; }
    QString pixelFormat() const;
    qulonglong frameRateNumerator() const { return frameRateNumeratorValue; }
    qulonglong frameRateDenominator() const { return frameRateDenominatorValue; }

    // The input's guard with one reference for the caller, and a copy of its record when infoOut
    // is not null. E_INVALIDARG for a null guardOut, E_FAIL when the input has no interface.
    HRESULT getCapture(PtrGuard<IFDCaptureVideo>** guardOut, FDObjectInfo* infoOut);

signals:
    void aspectChanged();
    void signalExistChanged();
    void dataExistChanged();
    void frameRateChanged();
    void formatChanged();

private slots:
    void onAspectChanged(QSize aspect);

private:
    void onSignalExistChanged(bool value);
    void onDataExistChanged(bool value);
    void onFrameRateChanged(double value);
    void onFormatChanged(QSize frameSize, qulonglong frameRateNumerator, qulonglong frameRateDenominator);

    ComPtr<PtrGuard<IFDCaptureVideo>> guard;
    FDObjectInfo info;
    FDBoard* boardObject;
    QSize aspectValue;
    mutable QMutex mutex;
    int signalValue = 0;
    int dataValue = 0;
    double frameRateValue = 0;
    QSize frameSizeValue;
    qulonglong frameRateNumeratorValue = 0;
    qulonglong frameRateDenominatorValue = 0;
    FDInputParametersInspector* inspector;
};
