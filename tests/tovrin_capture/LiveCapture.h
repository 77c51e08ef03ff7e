// Runs a board input through a graph into a frame grabber in real time, for the live tests.
#pragma once

#include "WaitFor.h"

#include <fdsim/FrameStamp.h>
#include <wincompat/WinTypes.h>

#include <QString>
#include <QVariantMap>

#include <array>
#include <functional>
#include <optional>
#include <vector>

class FDBoard;
class FDInput;

// How long a live wait turns the event loop for (waitFor) before it gives up.
constexpr int kLiveWaitMs = 10000;

// One sample as the grabber saw it: the board frame decoded from its stamp, and its times.
struct SeenSample {
    std::optional<fdsim::FrameStamp> stamp; // of a quad picture: its first quarter's
    std::array<std::optional<fdsim::FrameStamp>, 4> quarters; // a quad picture's, in input order
    LONGLONG time = -1;
    LONGLONG duration = 0;
};

struct LiveFigures {
    QString failure; // empty when the graph ran and the frames came
    int nodeStatus = 0;
    long long videoFrames = 0;
    long long audioSamples = 0;
    long long largestGap = 0;
    int frameWidth = 0;
    QString videoFormat;
    long long droppedFrames = 0; // the grabber's own count of gaps
    int slowpokeJumps = 0; // catch-up jumps the reader logged
    QVariantMap sourceStatistics; // the capture node's part of the graph's statistics, at the end
    std::vector<SeenSample> video; // in the order the grabber got them
    std::vector<SeenSample> audio;
};

// Called on the test's thread while captureLive waits, with the count of video samples seen so
// far: a manual board clock is moved from here.
using LivePump = std::function<void(std::size_t videoSeen)>;

// An FDSource on `input` with both outputs into a FrameGrabber, run until `frames` video frames
// and as many sound blocks have arrived; each video sample's stamp is decoded as `layout`.
LiveFigures captureLive(FDInput* input, long long frames, fdsim::StampLayout layout = fdsim::StampLayout::YUY2,
                        const LivePump& pump = {});

// An FDSourceQuad on `board` into a FrameGrabber, run until `frames` video frames have arrived;
// each picture's quarters of inputWidth x inputHeight are decoded as `layout`.
LiveFigures captureLiveQuad(FDBoard* board, long long frames, UINT32 inputWidth, UINT32 inputHeight,
                            fdsim::StampLayout layout = fdsim::StampLayout::YUY2);

// How far a real-time frame time may stray: the simulated board stamps each frame with its due time
// on an exact grid, so only the rounding of that grid to 100 ns units remains.
inline LONGLONG realtimeTolerance(LONGLONG) { return 2; }

// Every video frame arrived once and in board order, each with its own sound block at its time;
// sample times step by one `period` from frame to frame. `tolerance` bounds both the step's
// deviation and the distance of a sound block's time from its picture's.
void expectEveryFrameInTurn(const LiveFigures& f, LONGLONG period, LONGLONG tolerance);
// Every composed picture arrived once and in board order, one `period` apart, each quarter
// stamped with the picture's frame and its own input's channel.
void expectEveryQuadFrameInTurn(const LiveFigures& f, LONGLONG period, LONGLONG tolerance,
                                const std::array<std::uint8_t, 4>& channels);
