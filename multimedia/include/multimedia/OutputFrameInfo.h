// OutputFrameInfo: the output frame a live sink is preparing, as its streams see it when they
// present into it (BaseLiveSink::DispatchSamples builds one per frame).
#pragma once

#include <wincompat/WinTypes.h>

struct OutputFrameInfo {
    // Presentation time of the frame (what the sink's clock reports while it is prepared), 100 ns.
    LONGLONG presentationTime = 0;
    // The frame's length on the output, 100 ns (the sink's GetFrameDuration).
    LONGLONG duration = 0;
    // The system time (performance counter, 100 ns) at which the frame goes to air.
    LONGLONG systemTime = 0;
    // Output frames dispatched since the clock last started, this one included (1 for the first).
    UINT64 sequence = 0;
    // Nothing was due yet, but the output had no frame left prepared ahead: the frame goes out
    // with whatever the streams hold (the last picture again, silence).
    bool urgent = false;

    // What the frame shows, as the stream that carries pictures chose it (the dispatch asks that
    // stream first, in its readiness check and in its presentation), for the streams after it:
    // the sound goes with its picture. None: no picture stream, or no picture yet.
    enum class Picture { None, New, Repeat };
    Picture picture = Picture::None;
    // A new picture's own time (the upstream's, uncorrected), when it has one.
    bool pictureTimed = false;
    LONGLONG pictureTime = 0;
};
