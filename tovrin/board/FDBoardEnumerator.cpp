/*
 * Opens the SDK's boards in one walk, then publishes them and their channels as lists for QML. The
 * walk only stores guards and records in boardInfos; afterwards an FDBoard is built from each
 * stored pair and lists its own channels while it is constructed. The overall input and output
 * lists are joined from the boards' lists, and joined again when a board reports a change.
 */
#include "FDBoardEnumerator.h"

#include "FDBoard.h"
#include "FDInput.h"
#include "FDOutput.h"
#include "framework/Logging.h"

#include <multimedia/ComException.h>

#include <new>

FDBoardEnumerator::FDBoardEnumerator(QObject* parent) : QObject(parent) { enumerate(); }

// The boards are children: QML may have cleared, repeated or extended the list itself.
FDBoardEnumerator::~FDBoardEnumerator() = default;

// The property works on boardList itself, not on a copy, so edits made from QML reach the list
// that collectChannels() walks.
QQmlListProperty<FDBoard> FDBoardEnumerator::boards() { return QQmlListProperty<FDBoard>(this, &boardList); }
QQmlListProperty<FDInput> FDBoardEnumerator::inputs() { return QQmlListProperty<FDInput>(this, &inputList); }
QQmlListProperty<FDOutput> FDBoardEnumerator::outputs() { return QQmlListProperty<FDOutput>(this, &outputList); }

void FDBoardEnumerator::enumerate()
{
    try {
        HRESULT hr = S_OK;
        const SdkObjects sdk(&hr);
        if (!sdk) {
            errorText = QString::asprintf("FD SDK not found: the FD manager cannot be created (0x%08X)",
                                          static_cast<unsigned>(hr));
            qCWarning(lcTovrin).noquote() << errorText;
            return;
        }
        // No return here: the walk is still tried, and this text stays as the reason if it finds
        // nothing.
        if (FAILED(sdk.countResult())) {
            errorText = QString::asprintf("The FD SDK cannot list its objects: reading the object count failed: 0x%08x",
                                          static_cast<unsigned>(sdk.countResult()));
            qCWarning(lcTovrin).noquote() << errorText;
        }
        // The record's result is not tested: a record the call did not fill is no board.
        sdk.forEach(
            [this](const SdkObject& object) {
                const FDObjectInfo& rec = object.info();
                if (rec.kind != FD_KIND_OBJECT || rec.type != FD_TYPE_BOARD)
                    return;
                ComPtr<IFDBoard> board = object.open<IFDBoard>();
                if (!board)
                    return;
                ComPtr<PtrGuard<IFDBoard>> guard = wincompat::Make<PtrGuard<IFDBoard>>(board.Get());
                // Ends the walk, but the boards already in boardInfos are still published after
                // the catch.
                if (!guard)
                    throw ComException(E_OUTOFMEMORY, "Out of memory");
                boardInfos.emplace_back(std::move(guard), rec);
            },
            SdkObjects::Records::Unchecked);
    } catch (const ComException& e) {
        qCCritical(lcTovrin).nospace() << "Unable to enumerate FD objects: " << e;
        QDebug(&errorText).nospace() << "Unable to enumerate FD objects: " << e;
    }
    handleUpdateStateChanged();
    boardsFound = !boardList.isEmpty();
    if (!boardsFound && errorText.isEmpty())
        errorText = QStringLiteral("The FD SDK lists no boards");
}

void FDBoardEnumerator::handleUpdateStateChanged()
{
    inputList.clear();
    outputList.clear();
    for (const auto& [guard, rec] : boardInfos) {
        FDBoard* board = nullptr;
        try {
            board = new (std::nothrow) FDBoard(guard.Get(), rec, this);
        } catch (const ComException&) {
            continue;
        }
        if (!board)
            return;
        boardList.append(board);
        connect(board, &FDBoard::boardChanged, this, &FDBoardEnumerator::onBoardChanged);
        // inputList() only reads; inputs() would walk the SDK again for a board whose listing did
        // not finish.
        inputList.append(board->inputList());
        outputList.append(board->outputList());
    }
    emit boardsChanged();
}

void FDBoardEnumerator::onBoardChanged()
{
    collectChannels();
    emit boardsChanged();
}

void FDBoardEnumerator::collectChannels()
{
    // Joined from scratch to keep board order: with boards of 2 and 4 inputs, a third input on the
    // first moves the second's inputs from index 2 to 3.
    inputList.clear();
    outputList.clear();
    for (FDBoard* board : boardList) {
        // QML can append a null to the list.
        if (board) {
            inputList.append(board->inputList());
            outputList.append(board->outputList());
        }
    }
}
