// A simulated board with one input and one output for the playout tests, its model objects, and
// the sinks made on its output as the playout node makes them.
#pragma once

#include "SimMachine.h"

#include "board/FDBoardEnumerator.h"
#include "board/FDOutput.h"
#include "playout/FDSinkMF.h"

#include <fdsim/FDSimControl.h>
#include <wincompat/ComPtr.h>

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The machine: board 1 (frame counter at `startFrame`) with input 0 and output 0 in `format`.
// `boardExtra` is added to the board's keys (e.g. "\"frameEvent\": false").
std::string playoutMachine(const char* clock, const char* format, const std::string& boardExtra = {});

class PlayoutBoard {
public:
    static constexpr UINT64 startFrame = 1000;

    // Loads the machine; false (with a failed expectation) when it does not load.
    bool load(const std::string& machine);
    FDOutput* output() const { return output_; }
    FDInput* input() const { return input_; }
    // A sink on the output as the node makes it: throws what the sink's constructor throws.
    ComPtr<FDSinkMF> makeSink(bool video, bool audio) const;

    std::uint64_t calls(const char* operation) const { return sim.calls(operation, 1, 0); }
    std::vector<FDSimOutputRecord> records() const;
    HRESULT advance(UINT32 frames = 1) const { return sim->Advance(1, frames); }

    SimMachine sim;

private:
    std::unique_ptr<FDBoardEnumerator> boards_;
    FDOutput* output_ = nullptr;
    FDInput* input_ = nullptr;
};

// Collects the lines logged in the playout categories, from any thread, while it lives; debug
// output on.
class PlayoutLog {
public:
    PlayoutLog();
    ~PlayoutLog();
    QStringList lines(const char* category) const;
    int count(const char* category, const QString& text) const;

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& text);
    QtMessageHandler previous_;
};

// A sample of one buffer: a 2-D buffer of `width` x `height` pixels of `fourcc` (its current
// length the whole frame), or, with linearBytes > 0, a plain memory buffer of that length.
ComPtr<IMFSample> makeSample(DWORD fourcc, UINT32 width, UINT32 height, DWORD linearBytes = 0);
