#pragma once

#include "FDSdkHelpers.h"
#include "PtrGuard.h"
#include "framework/FailureReporter.h"

#include <multimedia/FrameRateRatio.h>

#include <QObject>
#include <QSize>

#include <chrono>
#include <functional>

class QThread;
class QTimer;

// Polls one input's aspect, signal, data and measured frame rate, and its format (frame size and
// exact rate), and emits a signal when one of them changes. Inputs of type FD_TYPE_CAPTURE_ALT
// report their aspect and format only: their format is read on its own, while the state poll of
// the other inputs reads it anyway for its signal rule.
//
// A poll that fails is logged through a FailureReporter; one that keeps failing, at most once a
// second for each kind, since the timer would otherwise write a line on every tick.
//
// Threads: made on the QML engine's thread, then moved to inspectorThread(), where its timer,
// its handlers and its setters run; its fields are touched only there. Calls into the capture
// interface take the guard's lock. Deleted with deleteLater() by its input.
class FDInputParametersInspector : public QObject {
    Q_OBJECT
public:
    using Clock = FailureReporter::Now;
    // `interval` is the polling period; tests pass a long one and run the handlers themselves.
    // `now` is the clock that paces the failure lines.
    FDInputParametersInspector(PtrGuard<IFDCaptureVideo>* guard, const FDObjectInfo& info,
                               std::chrono::milliseconds interval = std::chrono::milliseconds(200),
                               Clock now = &FailureReporter::Clock::now);
    ~FDInputParametersInspector() override;

    // The timer's handlers; on a tick updateState (or, for an aspect-only input, updateFormat)
    // runs first.
    void updateAspect();
    void updateState();
    void updateFormat();

signals:
    void aspectChanged(QSize aspect);
    void signalExistChanged(bool value);
    void dataExistChanged(bool value);
    void frameRateChanged(double frameRate);
    // The format's frame size and its rate as frameRateNumerator / frameRateDenominator.
    void formatChanged(QSize frameSize, qulonglong frameRateNumerator, qulonglong frameRateDenominator);

private:
    void setAspect(QSize value);
    void setSignalExist(bool value);
    void setDataExist(bool value);
    void setFrameRate(double value);
    void setFormat(const FDVideoInputFormat& format);
    // Logs "<handler>: ComException(<text>, <hr>)", the line of a failed poll.
    void pollFailed(const char* handler, const QString& step, HRESULT hr, const char* text);

    ComPtr<PtrGuard<IFDCaptureVideo>> guard;
    QSize aspect;
    int signalExist = 0;
    int dataExist = 0;
    double frameRate = 0;
    QSize frameSize;
    FrameRateRatio exactRate;
    QTimer* timer;
    QString name_;
    FailureReporter failures_;
};

// The one low-priority thread of all inspectors, started by the first call. It is stopped when
// the application object goes, or, without one, when the module is unloaded.
QThread* inspectorThread();
