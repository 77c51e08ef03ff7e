#pragma once

#include "FDSdkHelpers.h"
#include "PtrGuard.h"

#include <QList>
#include <QObject>
#include <QQmlListProperty>
#include <QString>

class FDInput;
class FDOutput;

// One board: its name, and its inputs and outputs in the SDK's index order. Every board object
// lists its own channels, so two engines, or two boards that report the same name, each see
// their own. When a later listing changes what an earlier one gave, boardChanged follows, queued
// (the listing runs inside a read of the lists).
//
// Threads: lives on the QML engine's thread. The board interface is shared with the capture and
// playout nodes through getBoard(); calls into it go through its guard.
class FDBoard : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QQmlListProperty<FDInput> inputs READ inputs CONSTANT)
    Q_PROPERTY(QQmlListProperty<FDOutput> outputs READ outputs CONSTANT)
public:
    FDBoard(PtrGuard<IFDBoard>* guard, const FDObjectInfo& info, QObject* parent);
    ~FDBoard() override;

    QString name() const { return boardName; }
    // Both walk the SDK again while no walk has finished (no SDK manager, or an allocation failed
    // part-way); a new walk keeps the objects an earlier one made for the same channels.
    QQmlListProperty<FDInput> inputs();
    QQmlListProperty<FDOutput> outputs();
    const QList<FDInput*>& inputList() const { return inputObjects; }
    const QList<FDOutput*>& outputList() const { return outputObjects; }

    // The board's guard with one reference for the caller, and a copy of its record when infoOut
    // is not null. E_INVALIDARG for a null guardOut, E_FAIL when the board has no interface.
    HRESULT getBoard(PtrGuard<IFDBoard>** guardOut, FDObjectInfo* infoOut);

signals:
    void boardChanged();

private:
    HRESULT enumerateChannels();
    HRESULT listChannels();
    void readName();

    ComPtr<PtrGuard<IFDBoard>> guard;
    FDObjectInfo info;
    QList<FDInput*> inputObjects;
    QList<FDOutput*> outputObjects;
    QString boardName;
    bool channelsListed = false;
};
