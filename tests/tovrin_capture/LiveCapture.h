// Runs a board input through a graph into a frame grabber in real time, for the live tests.
#pragma once

#include <QString>

#include <functional>

class FDInput;

// Turns the event loop until pred() holds or timeoutMs passed; returns pred().
bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 10000);

struct LiveFigures {
    QString failure; // empty when the graph ran and the frames came
    int nodeStatus = 0;
    long long videoFrames = 0;
    long long audioSamples = 0;
    long long largestGap = 0;
    int frameWidth = 0;
    QString videoFormat;
    int slowpokeJumps = 0; // catch-up jumps the reader logged
};

// An FDSource on `input` with both outputs into a FrameGrabber, run until `frames` video frames
// have arrived.
LiveFigures captureLive(FDInput* input, long long frames);
