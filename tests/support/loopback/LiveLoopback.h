// A board input played back out to a board output in real time, through a graph: an FDSource into
// an FDSink, and what the output's records say of it.
#pragma once

#include "SimMachine.h"

#include <fdsim/FDSimControl.h>

#include <QString>
#include <QVariantMap>

#include <string>
#include <vector>

class FDInput;
class FDOutput;

// What a FrameGrabber beside the output got of the same capture.
struct GrabberRun {
    qint64 videoFrames = 0;
    qint64 droppedFrames = 0;  // breaks in the sample times
    qint64 repeatedFrames = 0; // a sample time not after the one before
    qint64 largestGap = 0;     // 100 ns
    qint64 audioSamples = 0;
};

struct LoopbackRun {
    QString failure; // empty when the graph ran and the frames went out
    int sourceStatus = 0;
    int sinkStatus = 0;
    std::vector<FDSimOutputRecord> records; // what the output completed, in order
    QVariantMap branch; // the graph's statistics of its one branch, gathered before it stopped
    int branches = 0;   // how many branches the statistics listed
    std::vector<GrabberRun> grabbers;
    GUID playedSubtype{}; // the video type the sink's stream took from the capture (GUID_NULL: none)
};

// Runs the loopback until the output (boardId, channel) has completed `frames` frames; with
// `grabbers`, that many FrameGrabbers take the same capture's video and audio beside the output,
// and with `failFirstAt` the first grabber's sink goes away (as a failed sink stops asking) once
// the output has completed that many frames.
LoopbackRun runLoopback(const SimMachine& sim, FDInput* input, FDOutput* output, int boardId, int channel,
                        std::size_t frames, int grabbers = 0, std::size_t failFirstAt = 0);

// What went to air, frame by frame, from the first frame with a picture on; repeats, drops, sound
// and latency are counted from record `settled` on (the start before it still finds its pace).
struct AirFigures {
    std::size_t withoutPicture = 0; // frames before the first picture
    std::size_t late = 0;           // after the start
    std::size_t again = 0;          // a frame number not above the one before
    std::size_t repeated = 0;       // the picture of the frame before again
    std::size_t dropped = 0;        // captured frames skipped between two pictures
    std::size_t largerSteps = 0;    // pictures more than one captured frame apart, or going back
    std::size_t adjacentAnomalies = 0; // a repeat or drop right after another
    std::size_t soundMismatches = 0;   // sound with a stamp other than its picture's
    std::size_t silentFrames = 0;      // frames with a picture and no stamped sound
    long long firstLatency = -1;       // frames from capture to air
    long long lastLatency = -1;
    std::size_t latencyChanges = 0;
    std::string anomalies; // the first few frames that were not frame-exact, for the failure message
};
AirFigures airFigures(const std::vector<FDSimOutputRecord>& records, std::size_t settled);
