#include "FDBoard.h"

#include "FDInput.h"
#include "FDOutput.h"
#include "framework/Logging.h"

#include <multimedia/ComException.h>

#include <new>

FDBoard::FDBoard(PtrGuard<IFDBoard>* boardGuard, const FDObjectInfo& boardInfo, QObject* parent)
    : QObject(parent), guard(boardGuard), info(boardInfo)
{
    readName();
    listChannels();
}

// The child inputs and outputs go with the QObject base, whatever QML did to the lists.
FDBoard::~FDBoard() = default;

void FDBoard::readName()
{
    if (!guard)
        return;
    GuardedCall<IFDBoard> board(guard.Get());
    boardName = ::boardName(board.get(), info);
}

QQmlListProperty<FDInput> FDBoard::inputs()
{
    if (!channelsListed)
        enumerateChannels();
    return QQmlListProperty<FDInput>(this, &inputObjects);
}

QQmlListProperty<FDOutput> FDBoard::outputs()
{
    if (!channelsListed)
        enumerateChannels();
    return QQmlListProperty<FDOutput>(this, &outputObjects);
}

HRESULT FDBoard::getBoard(PtrGuard<IFDBoard>** guardOut, FDObjectInfo* infoOut)
{
    return handOutGuard(guard.Get(), info, guardOut, infoOut);
}

namespace {

// Takes out of `listed` the first object of the channel that `rec` describes, or null.
template <class T>
T* takeListed(QList<T*>& listed, const FDObjectInfo& rec)
{
    for (int i = 0; i < listed.size(); ++i) {
        const FDObjectInfo& known = listed[i]->record();
        if (known.type == rec.type && known.channel == rec.channel)
            return listed.takeAt(i);
    }
    return nullptr;
}

} // namespace

HRESULT FDBoard::enumerateChannels()
{
    const QList<FDInput*> inputsBefore = inputObjects;
    const QList<FDOutput*> outputsBefore = outputObjects;
    const HRESULT hr = listChannels();
    if (inputObjects != inputsBefore || outputObjects != outputsBefore)
        QMetaObject::invokeMethod(this, [this] { emit boardChanged(); }, Qt::QueuedConnection);
    return hr;
}

HRESULT FDBoard::listChannels()
{
    // A listing that stopped part-way has handed out what it made (the enumerator's lists and
    // QML hold them): a new listing takes those objects again for their channels, and any it
    // does not list again stays alive, a child of the board, until the board goes. Only this
    // board's own children count; QML may have put others into the lists.
    QList<FDInput*> listedInputs = findChildren<FDInput*>(QString(), Qt::FindDirectChildrenOnly);
    QList<FDOutput*> listedOutputs = findChildren<FDOutput*>(QString(), Qt::FindDirectChildrenOnly);
    inputObjects.clear();
    outputObjects.clear();

    const SdkObjects sdk;
    if (!sdk)
        return E_POINTER;
    bool allocated = true;
    sdk.forEach([&](const SdkObject& object) {
        const FDObjectInfo& rec = object.info();
        if (rec.kind != FD_KIND_OBJECT || rec.boardId != info.boardId)
            return true;
        if (rec.type == FD_TYPE_CAPTURE || rec.type == FD_TYPE_CAPTURE_ALT) {
            if (FDInput* known = takeListed(listedInputs, rec)) {
                inputObjects.append(known);
                return true;
            }
            ComPtr<IFDCaptureVideo> capture = object.open<IFDCaptureVideo>();
            if (!capture)
                return true;
            ComPtr<PtrGuard<IFDCaptureVideo>> captureGuard = wincompat::Make<PtrGuard<IFDCaptureVideo>>(capture.Get());
            FDInput* input = captureGuard ? new (std::nothrow) FDInput(this, captureGuard.Get(), rec, this) : nullptr;
            if (!input)
                return allocated = false;
            inputObjects.append(input);
        } else if (rec.type == FD_TYPE_OUTPUT) {
            if (FDOutput* known = takeListed(listedOutputs, rec)) {
                outputObjects.append(known);
                return true;
            }
            qCDebug(lcTovrin).nospace().noquote() << "Output added: " << fieldText(rec.name);
            // Listed whether or not it opens and its format can be read (its errorString says
            // what failed), unless it is no output at all.
            FDOutput* output = nullptr;
            try {
                output = new (std::nothrow) FDOutput(this, rec, this);
            } catch (const ComException&) {
                return true;
            }
            if (!output)
                return allocated = false;
            outputObjects.append(output);
        }
        return true;
    });
    if (!allocated)
        return E_POINTER;
    channelsListed = true;
    return S_OK;
}
