#pragma once

#include <wincompat/WinTypes.h>

#include <QObject>
#include <QPointer>

#include <memory>
#include <mutex>

// What the plugin's sinks gave one board output (its board id and channel), kept for the
// plugin's life across the sinks made on it: the last frame any of them queued there (allocated
// or completed), so that a new sink (a graph rebuilt, the node's output written again, a graph
// made again) starts after it and completes no frame twice; and which node holds the output, so
// that a second node on an output in use is refused. The ledger belongs to the board object the
// output is on: a board of a new enumeration (another machine) starts a fresh one.
//
// Threads: of() on the QML engine's thread (the board object's); the rest from any. `mutex`
// guards the fields and is a leaf.
class FDOutputLedger {
public:
    // The ledger of that output of `board`: the same object for every caller while that board
    // object lives.
    static std::shared_ptr<FDOutputLedger> of(QObject* board, UINT32 boardId, UINT32 channel);

    // Takes the output for holder; false when another holder has it. Taking it again is true.
    bool claim(const void* holder);
    // Gives it back, if holder has it.
    void release(const void* holder);
    // The last frame queued on the output (0: none), and a new one; a counter that went back sets
    // it lower.
    UINT64 lastFrame() const;
    void noteFrame(UINT64 frame);

private:
    QPointer<QObject> board_; // set once by of(), under its lock
    mutable std::mutex mutex_;
    const void* holder_ = nullptr;
    UINT64 lastFrame_ = 0;
};
