#pragma once

#include "FDSdkHelpers.h"
#include "PtrGuard.h"

#include <QList>
#include <QObject>
#include <QQmlListProperty>

#include <utility>
#include <vector>

class FDBoard;
class FDInput;
class FDOutput;

// The QML singleton "FD": every board of the machine, and all their inputs and outputs in board
// order. The constructor walks the SDK's objects once; reads of the lists never walk again. A
// board that lists its channels again (boardChanged) has its inputs and outputs taken into the
// lists anew, and boardsChanged follows.
// `available` says whether the walk found a board, and `errorString` why not: the SDK is missing
// (its manager cannot be created), it cannot list its objects, or it lists no board (a simulated
// machine that did not load has none).
//
// Threads: created, used and destroyed on the QML engine's thread; nothing here is locked.
class FDBoardEnumerator : public QObject {
    Q_OBJECT
    Q_PROPERTY(QQmlListProperty<FDBoard> boards READ boards NOTIFY boardsChanged)
    Q_PROPERTY(QQmlListProperty<FDInput> inputs READ inputs NOTIFY boardsChanged)
    Q_PROPERTY(QQmlListProperty<FDOutput> outputs READ outputs NOTIFY boardsChanged)
    Q_PROPERTY(bool available READ available CONSTANT)
    Q_PROPERTY(QString errorString READ errorString CONSTANT)
public:
    explicit FDBoardEnumerator(QObject* parent = nullptr);
    ~FDBoardEnumerator() override;

    QQmlListProperty<FDBoard> boards();
    QQmlListProperty<FDInput> inputs();
    QQmlListProperty<FDOutput> outputs();
    bool available() const { return boardsFound; }
    QString errorString() const { return errorText; }

signals:
    void boardsChanged();

private slots:
    void handleUpdateStateChanged();
    void onBoardChanged();

private:
    void enumerate();
    void collectChannels();

    QList<FDBoard*> boardList;
    QList<FDInput*> inputList;
    QList<FDOutput*> outputList;
    bool boardsFound = false;
    QString errorText; // what failed in the walk; why no board was found
    // Every board the walk opened, with its record; kept until destruction.
    std::vector<std::pair<ComPtr<PtrGuard<IFDBoard>>, FDObjectInfo>> boardInfos;
};
