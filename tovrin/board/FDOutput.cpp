#include "FDOutput.h"

#include "FDBoard.h"

#include <multimedia/ComException.h>
#include <multimedia/FrameRateRatio.h>

#include <QMutexLocker>

#include <cstring>

FDOutput::FDOutput(QObject* parent, const FDObjectInfo& outputInfo, FDBoard* board)
    : QObject(parent), info(outputInfo), boardObject(board)
{
    ComPtr<IFDVideoOut> out = openOutput(info);
    if (!out)
        throw ComException(E_POINTER, "Null pointer");
    const HRESULT hr = out->GetVideoFormat(&videoFormat);
    if (FAILED(hr))
        throw ComException(hr, "Error");
}

FDOutput::~FDOutput() = default;

FDVideoOutputFormat FDOutput::format() const
{
    QMutexLocker hold(&mutex);
    return videoFormat;
}

QSize FDOutput::frameSize() const
{
    const FDVideoOutputFormat f = format();
    return QSize(static_cast<int>(f.width), static_cast<int>(f.height));
}

qulonglong FDOutput::frameRateNumerator() const { return frameRateRatio(format().frameRate).numerator; }

qulonglong FDOutput::frameRateDenominator() const { return frameRateRatio(format().frameRate).denominator; }

QSize FDOutput::frameRate() const
{
    // A rate no int can hold (or NaN) would make the truncation undefined.
    const double rate = format().frameRate;
    const bool representable = rate > -2147483649.0 && rate < 2147483648.0;
    return QSize(representable ? static_cast<int>(rate) : 0, 1);
}

HRESULT FDOutput::openVideoOut(PtrGuard<IFDVideoOut>** guardOut, FDObjectInfo* infoOut)
{
    if (!guardOut)
        return E_INVALIDARG;
    ComPtr<IFDVideoOut> out = openOutput(info);
    if (!out)
        return E_POINTER;
    ComPtr<PtrGuard<IFDVideoOut>> guard = wincompat::Make<PtrGuard<IFDVideoOut>>(out.Get());
    if (!guard)
        return E_POINTER;
    FDVideoOutputFormat now = {};
    HRESULT hr;
    {
        GuardedCall<IFDVideoOut> call(guard.Get());
        hr = call->GetVideoFormat(&now);
    }
    if (SUCCEEDED(hr))
        takeFormat(now);
    *guardOut = guard.Detach(); // the caller's reference
    if (infoOut)
        *infoOut = info;
    return S_OK;
}

void FDOutput::takeFormat(const FDVideoOutputFormat& now)
{
    {
        QMutexLocker hold(&mutex);
        if (std::memcmp(&now, &videoFormat, sizeof now) == 0)
            return;
        videoFormat = now;
    }
    QMetaObject::invokeMethod(this, [this] { emit objectChanged(); }, Qt::AutoConnection);
}

ComPtr<IFDVideoOut> FDOutput::openOutput(const FDObjectInfo& outputInfo)
{
    ComPtr<IFDVideoOut> out;
    if (ComPtr<IUnknown> object = findSdkObject(outputInfo); !object || FAILED(object.As(&out)))
        out.Reset();
    return out;
}

ComPtr<IUnknown> FDOutput::findSdkObject(const FDObjectInfo& wanted)
{
    // The first object of the output's type, board and channel that opens; its kind plays no part.
    return SdkObjects().find<IUnknown>([&wanted](const FDObjectInfo& rec) {
        return rec.type == wanted.type && rec.boardId == wanted.boardId && rec.channel == wanted.channel;
    });
}

#include "moc_FDOutput.cpp"
