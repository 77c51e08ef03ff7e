/*
 * Keeps a copy of one capture channel's state for QML, fed by an inspector that polls the hardware
 * on another thread. The inspector's signals arrive here queued; each handler compares the new
 * value with the stored one, stores it and only then emits, so a slot that reads the property back
 * sees the new value.
 */
#include "FDInput.h"

#include "FDBoard.h"
#include "FDInputParametersInspector.h"
#include "settings/FDSettings.h"

#include <QMutexLocker>

#include <cmath>

// The inspector gets no parent: its constructor moves it to another thread, which Qt refuses for
// an object with a parent. The destructor therefore has to dispose of it.
FDInput::FDInput(QObject* parent, PtrGuard<IFDCaptureVideo>* captureGuard, const FDObjectInfo& inputInfo,
                 FDBoard* board)
    : QObject(parent), guard(captureGuard), info(inputInfo), boardObject(board),
      inspector(new FDInputParametersInspector(captureGuard, inputInfo))
{
    connect(inspector, &FDInputParametersInspector::aspectChanged, this, &FDInput::onAspectChanged);
    connect(inspector, &FDInputParametersInspector::signalExistChanged, this, &FDInput::onSignalExistChanged);
    connect(inspector, &FDInputParametersInspector::dataExistChanged, this, &FDInput::onDataExistChanged);
    connect(inspector, &FDInputParametersInspector::frameRateChanged, this, &FDInput::onFrameRateChanged);
    connect(inspector, &FDInputParametersInspector::formatChanged, this, &FDInput::onFormatChanged);
}

// The inspector goes on its own thread, between two of its ticks.
FDInput::~FDInput() { inspector->deleteLater(); }

QSize FDInput::aspect() const
{
    QMutexLocker hold(&mutex);
    return aspectValue;
}

QString FDInput::pixelFormat() const
{
    // Only a negative width or height is invalid, so a format read as 0 by 0 still gets a name.
    if (!frameSizeValue.isValid())
        return QString();
    // What the capture offers first: NV12 when the settings prefer it, else the board's packed 4:2:2.
    const FDSettings* settings = FDSettings::instance();
    return settings && settings->ForceNV12 ? QStringLiteral("NV12") : QStringLiteral("YUY2");
}

HRESULT FDInput::getCapture(PtrGuard<IFDCaptureVideo>** guardOut, FDObjectInfo* infoOut)
{
    return handOutGuard(guard.Get(), info, guardOut, infoOut);
}

void FDInput::onAspectChanged(QSize a)
{
    {
        QMutexLocker hold(&mutex);
        if (a == aspectValue)
            return;
        aspectValue = a;
    }
    // Emitted after the lock is left: a directly connected slot that calls aspect() would
    // otherwise deadlock on the non-recursive mutex.
    emit aspectChanged();
}

void FDInput::onSignalExistChanged(bool value)
{
    if (value == (signalValue != 0))
        return;
    signalValue = value;
    emit signalExistChanged();
}

void FDInput::onDataExistChanged(bool value)
{
    if (value == (dataValue != 0))
        return;
    dataValue = value;
    emit dataExistChanged();
}

void FDInput::onFrameRateChanged(double value)
{
    // A skipped value is not stored, so slow drift adds up against the last reported rate until it
    // reaches 0.0001.
    if (std::fabs(value - frameRateValue) < 0.0001)
        return;
    frameRateValue = value;
    emit frameRateChanged();
}

void FDInput::onFormatChanged(QSize size, qulonglong numerator, qulonglong denominator)
{
    if (size == frameSizeValue && numerator == frameRateNumeratorValue && denominator == frameRateDenominatorValue)
        return;
    // All three are stored before the one signal, so its readers never pair a new size with an old
    // rate.
    frameSizeValue = size;
    frameRateNumeratorValue = numerator;
    frameRateDenominatorValue = denominator;
    emit formatChanged();
}

#include "moc_FDInput.cpp"
