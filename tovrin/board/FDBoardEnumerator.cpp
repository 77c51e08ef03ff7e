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

QQmlListProperty<FDBoard> FDBoardEnumerator::boards() { return QQmlListProperty<FDBoard>(this, &boardList); }
QQmlListProperty<FDInput> FDBoardEnumerator::inputs() { return QQmlListProperty<FDInput>(this, &inputList); }
QQmlListProperty<FDOutput> FDBoardEnumerator::outputs() { return QQmlListProperty<FDOutput>(this, &outputList); }

void FDBoardEnumerator::enumerate()
{
    try {
        HRESULT hr = S_OK;
        ComPtr<IFDManager> manager = createSdkManager(&hr);
        if (!manager) {
            qCWarning(lcTovrin, "FD SDK not found: the FD manager cannot be created (0x%08X)", static_cast<unsigned>(hr));
            return;
        }
        int count = 0;
        manager->GetObjectCount(&count);
        for (int i = 0; i < count; ++i) {
            FDObjectInfo rec = {};
            manager->GetObjectInfo(i, &rec);
            if (rec.kind != FD_KIND_OBJECT || rec.type != FD_TYPE_BOARD)
                continue;
            ComPtr<IUnknown> object;
            if (FAILED(manager->OpenObject(i, FD_TYPE_BOARD, &object)) || !object)
                continue;
            ComPtr<IFDBoard> board;
            if (FAILED(object.As(&board)) || !board)
                continue;
            ComPtr<PtrGuard<IFDBoard>> guard = wincompat::Make<PtrGuard<IFDBoard>>(board.Get());
            if (!guard)
                throw ComException(E_OUTOFMEMORY, "Out of memory");
            boardInfos.emplace_back(std::move(guard), rec);
        }
    } catch (const ComException& e) {
        qCCritical(lcTovrin).nospace() << "Unable to enumerate FD objects: " << e;
    }
    handleUpdateStateChanged();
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
        connect(board, SIGNAL(boardChanged()), this, SLOT(onBoardChanged()));
        inputList.append(board->inputList());
        outputList.append(board->outputList());
    }
    emit boardsChanged();
}

void FDBoardEnumerator::onBoardChanged() { emit boardsChanged(); }
