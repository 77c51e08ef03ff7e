/*
 * Finds one output channel in the SDK, keeps its last known video format and hands its interface
 * to playout. The interface is looked up anew for each use and not kept here. Format reads,
 * whether from construction, a retry or playout opening the output, end in applyFormat(), which
 * alone updates the format and the error text and signals a change.
 */
#include "FDOutput.h"

#include "FDBoard.h"

#include "framework/Logging.h"

#include <multimedia/ComException.h>

#include <cstring>

FDOutput::FDOutput(QObject* parent, const FDObjectInfo& outputInfo, FDBoard* board)
    : QObject(parent), info(outputInfo), boardObject(board), failures(&lcTovrin)
{
    bool opened = false;
    ComPtr<IFDVideoOut> out = openOutput(info, &opened);
    // An object that opens but has no IFDVideoOut is no output, and FDBoard leaves it out on this
    // exception. One that does not open at all is kept, with the failure in formatError.
    if (!out && opened)
        throw ComException(E_POINTER, "Null pointer");
    takeFormat(out.Get());
}

HRESULT FDOutput::readFormat()
{
    // After one successful read the SDK is not asked again. The temporary pointer lives until
    // takeFormat() returns.
    return formatRead ? S_OK : takeFormat(openOutput(info).Get());
}

HRESULT FDOutput::takeFormat(IFDVideoOut* out)
{
    FDVideoOutputFormat format = {};
    const HRESULT hr = out ? out->GetVideoFormat(&format) : E_POINTER;
    applyFormat(out != nullptr, hr, format);
    return hr;
}

void FDOutput::applyFormat(bool opened, HRESULT hr, const FDVideoOutputFormat& format)
{
    const QString before = formatError;
    bool changed = false;
    if (SUCCEEDED(hr)) {
        // The first successful read counts as a change whatever it holds. A failed read leaves the
        // earlier format and formatRead as they were.
        changed = !formatRead || std::memcmp(&format, &videoFormat, sizeof format) != 0;
        videoFormat = format;
        formatRead = true;
        formatError.clear();
    } else {
        const QString object = (boardObject ? boardObject->name() + QStringLiteral(" / ") : QString()) + name().trimmed();
        const FailureReporter::Failure failure(
            opened ? QStringLiteral("Reading the output's video format") : QStringLiteral("Opening the output"), {}, hr,
            object);
        failures.report(failure);
        formatError = failure.text();
    }
    // The same failure twice gives the same text and no second signal; a success after a failure
    // clears the text and so signals even if the format is unchanged.
    if (changed || formatError != before)
        emit objectChanged();
}

FDOutput::~FDOutput() = default;

QSize FDOutput::frameSize() const
{
    return QSize(static_cast<int>(videoFormat.width), static_cast<int>(videoFormat.height));
}

QSize FDOutput::frameRate() const
{
    // A rate no int can hold (or NaN) would make the truncation undefined.
    const double rate = videoFormat.frameRate;
    // The cast truncates toward zero, so 29.97 gives 29 and -2147483648.5 still fits; NaN fails
    // both comparisons and gives 0.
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
    FDVideoOutputFormat format = {};
    HRESULT hr;
    {
        // The guard is released before applyFormat() can run, which happens at once when the
        // caller is on this object's thread and may run slots.
        GuardedCall<IFDVideoOut> call(guard.Get());
        hr = call->GetVideoFormat(&format);
    }
    // A query that fails here is the playout's to report; only a format read is taken.
    if (SUCCEEDED(hr))
        QMetaObject::invokeMethod(this, [this, format] { applyFormat(true, S_OK, format); }, Qt::AutoConnection);
    *guardOut = guard.Detach(); // the caller's reference
    if (infoOut)
        *infoOut = info;
    // Also the result when the format query failed: the caller has its guard either way.
    return S_OK;
}

ComPtr<IFDVideoOut> FDOutput::openOutput(const FDObjectInfo& outputInfo, bool* opened)
{
    ComPtr<IFDVideoOut> out;
    ComPtr<IUnknown> object = findSdkObject(outputInfo);
    if (opened)
        *opened = object != nullptr;
    if (!object || FAILED(object.As(&out)))
        out.Reset();
    return out;
}

ComPtr<IUnknown> FDOutput::findSdkObject(const FDObjectInfo& wanted)
{
    // The first object of the output's type, board and channel that opens; its kind plays no part.
    return SdkObjects().find<IUnknown>([&wanted](const FDObjectInfo& rec) {
        // The board must match too, since channel numbers can repeat from board to board.
        return rec.type == wanted.type && rec.boardId == wanted.boardId && rec.channel == wanted.channel;
    });
}

#include "moc_FDOutput.cpp"
