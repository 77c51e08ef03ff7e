#include "FDInputParametersInspector.h"

#include "framework/Logging.h"

#include <multimedia/ComException.h>

#include <QCoreApplication>
#include <QMutex>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

namespace {

// Holds the inspector thread; the post routine stops it with the application object, and the
// holder's destructor at unload stops one that is still running.
class InspectorThreadHolder {
public:
    ~InspectorThreadHolder() { stop(); }

    QThread* get()
    {
        QMutexLocker hold(&mutex);
        if (!thread) {
            thread = new QThread;
            thread->setObjectName(QStringLiteral("FD inspector"));
            thread->start(QThread::InheritPriority);
            // Follows start() because setPriority() acts only on a running thread.
            thread->setPriority(QThread::LowPriority);
            qAddPostRoutine(&InspectorThreadHolder::postRoutine);
        }
        return thread;
    }

    // The exchange hands the pointer to one caller, so a second call finds null and returns.
    // Waiting happens outside the lock, and delete must come after wait(), since destroying a
    // QThread that still runs aborts the program.
    void stop()
    {
        QThread* t = nullptr;
        {
            QMutexLocker hold(&mutex);
            t = std::exchange(thread, nullptr);
        }
        if (!t)
            return;
        t->quit();
        t->wait();
        delete t;
    }

private:
    static void postRoutine();

    QMutex mutex; // guards `thread`
    QThread* thread = nullptr;
};

InspectorThreadHolder holder;

void InspectorThreadHolder::postRoutine() { holder.stop(); }

} // namespace

QThread* inspectorThread() { return holder.get(); }

FDInputParametersInspector::FDInputParametersInspector(PtrGuard<IFDCaptureVideo>* captureGuard,
                                                       const FDObjectInfo& info, std::chrono::milliseconds interval,
                                                       Clock now)
    : guard(captureGuard), timer(new QTimer(this)), name_(displayName(info).trimmed()),
      failures_(&lcTovrin, std::move(now))
{
    if (info.type == FD_TYPE_CAPTURE)
        connect(timer, &QTimer::timeout, this, &FDInputParametersInspector::updateState);
    else
        connect(timer, &QTimer::timeout, this, &FDInputParametersInspector::updateFormat);
    connect(timer, &QTimer::timeout, this, &FDInputParametersInspector::updateAspect);
    moveToThread(inspectorThread());
    // Started on its own thread: a timer moved while running is re-registered through a queued
    // call whose data is lost when the thread stops before it runs.
    QMetaObject::invokeMethod(
        timer, [t = timer, interval] { t->start(interval); }, Qt::QueuedConnection);
}

// The timer, a child, goes with the QObject base.
FDInputParametersInspector::~FDInputParametersInspector() = default;

void FDInputParametersInspector::pollFailed(const char* handler, const QString& step, HRESULT hr, const char* text)
{
    QString line;
    QDebug(&line).nospace() << handler << ": " << ComException(hr, text);
    failures_.report({step, {}, hr, name_, line, &lcTovrin});
}

void FDInputParametersInspector::updateAspect()
{
    if (!guard)
        return pollFailed("FDInput::updateAspect", QStringLiteral("Reading the aspect"), E_POINTER, "Null pointer");
    UINT32 value = 0;
    HRESULT hr;
    {
        GuardedCall<IFDCaptureVideo> capture(guard.Get());
        hr = capture->GetAspect(&value);
    }
    // A failed aspect query is no error: the aspect stays as it was.
    if (SUCCEEDED(hr))
        setAspect((value & 1) ? QSize(16, 9) : QSize(4, 3));
}

void FDInputParametersInspector::updateState()
{
    static const char* const handler = "FDInput::updateState";
    if (!guard)
        return pollFailed(handler, QStringLiteral("Reading the signal status"), E_POINTER, "Null pointer");
    int signal = 0;
    int data = 0;
    double measuredRate = 0;
    FDVideoInputFormat format = {};
    HRESULT formatResult = E_FAIL;
    bool noStatus = false;
    HRESULT hr = S_OK;
    {
        GuardedCall<IFDCaptureVideo> capture(guard.Get());
        ComPtr<IFDSignalStatus> status;
        noStatus = FAILED(capture->QueryInterface(IID_PPV_ARGS(&status))) || !status;
        UINT64 unused = 0;
        if (!noStatus)
            hr = status->GetSignalStatus(&signal, &data, &measuredRate, &unused);
        if (!noStatus && SUCCEEDED(hr))
            formatResult = capture->GetVideoFormat(&format);
    }
    // Reported once the input's lock is left.
    if (noStatus)
        return pollFailed(handler, QStringLiteral("Asking the input for IFDSignalStatus"), E_POINTER, "Null pointer");
    if (FAILED(hr))
        return pollFailed(handler, QStringLiteral("Reading the signal status"), hr, "Error");
    if (SUCCEEDED(formatResult))
        setFormat(format);
    // Data only with a signal; a signal far below the format's rate counts as none.
    if (SUCCEEDED(formatResult) && 0.75 * format.frameRate > measuredRate)
        signal = data = 0;
    else if (signal == 0)
        data = 0;
    setFrameRate(measuredRate);
    setSignalExist(signal != 0);
    setDataExist(data != 0);
}

// A format query that fails is no error, as in the state poll: the format stays as it was. Without
// a guard the aspect's handler says so.
void FDInputParametersInspector::updateFormat()
{
    if (!guard)
        return;
    FDVideoInputFormat format = {};
    HRESULT hr;
    {
        GuardedCall<IFDCaptureVideo> capture(guard.Get());
        hr = capture->GetVideoFormat(&format);
    }
    if (SUCCEEDED(hr))
        setFormat(format);
}

void FDInputParametersInspector::setFormat(const FDVideoInputFormat& format)
{
    const QSize size(static_cast<int>(std::min<UINT32>(format.width, INT_MAX)),
                     static_cast<int>(std::min<UINT32>(format.height, INT_MAX)));
    const FrameRateRatio rate = frameRateRatio(format.frameRate);
    if (size == frameSize && rate.numerator == exactRate.numerator && rate.denominator == exactRate.denominator)
        return;
    frameSize = size;
    exactRate = rate;
    emit formatChanged(size, rate.numerator, rate.denominator);
}

void FDInputParametersInspector::setAspect(QSize value)
{
    // A default QSize is invalid, so the first successful reading differs and is emitted. The
    // flags start at 0, so a first false is not.
    if (value == aspect)
        return;
    aspect = value;
    emit aspectChanged(value);
}

void FDInputParametersInspector::setSignalExist(bool value)
{
    if (value == (signalExist != 0))
        return;
    signalExist = value;
    emit signalExistChanged(value);
}

void FDInputParametersInspector::setDataExist(bool value)
{
    if (value == (dataExist != 0))
        return;
    dataExist = value;
    emit dataExistChanged(value);
}

void FDInputParametersInspector::setFrameRate(double value)
{
    // Compares with the last emitted rate, not the last measured one: after 25, a reading of
    // 25.00005 is dropped, yet slow drift is emitted once it adds up to the tolerance.
    if (std::fabs(value - frameRate) < 0.0001)
        return;
    frameRate = value;
    emit frameRateChanged(value);
}
