// The capture soak: four inputs on the manual clock, each on a simulated board of its own and read
// by its own frame reader on a thread of its own, each board advanced one frame at a time as fast
// as the machine goes. Every video frame's stamp and sample time and every audio block's stamps,
// length and sample time are checked against the frame number the reader should deliver next and
// against exact rational time (frame n at floor(n x 10^7 x den / num) x 100 ns from the start
// frame's), so nothing lost, repeated or mistimed can pass. The readers read each frame as soon
// as its board has it, so a frame is stamped from its own device time.
//
// Threads: run() drives the first input on the calling thread and the others on threads of its
// own, and joins them before it returns.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct CaptureSoakOptions {
    std::string rate = "50";        // the board's frame rate: "50" or "59.94" (any progressive rate name)
    std::uint64_t frames = 0;       // frames to run
    std::uint64_t startFrame = 0;   // the board's counter at the start
    std::uint32_t inputs = 4;
    // The boards' ring depth: a reader starts ringDepth / 2 frames behind the counter and stays
    // so. At 2 it reads every frame at the counter.
    std::uint32_t ringDepth = 2;
    std::int32_t skip = 0; // the readers' Skip4Full: frames skipped after each one delivered
};

struct CaptureSoakFigures {
    std::uint64_t frames = 0;         // frames the board advanced
    std::uint64_t videoFrames = 0;    // video samples checked, all inputs
    std::uint64_t audioBlocks = 0;    // audio samples checked, all inputs
    std::uint64_t audioSamples = 0;   // sample frames in them
    std::uint64_t lost = 0;           // frames skipped over (video or audio)
    std::uint64_t duplicated = 0;     // frames delivered again or out of order
    std::uint64_t stampErrors = 0;    // pictures or blocks whose stamp is missing or names another input
    std::uint64_t timeErrors = 0;     // sample times that are not the exact frame time
    std::int64_t maxTimeError = 0;    // the largest of those errors, in 100 ns
    std::uint64_t lengthErrors = 0;   // audio blocks whose length is not the frame's exact sample count
    std::uint64_t readFailures = 0;   // readNext calls that did not deliver
    std::uint64_t firstFrame = 0, lastFrame = 0;
    double seconds = 0;               // wall time of the run
    std::string failure;              // set when the run could not be set up
    std::string reported;             // the last failure a reader reported, in its words

    bool clean() const
    {
        return failure.empty() && reported.empty() && lost == 0 && duplicated == 0 && stampErrors == 0 && timeErrors == 0 &&
               lengthErrors == 0 && readFailures == 0 && videoFrames == frames * inputsRun &&
               audioBlocks == frames * inputsRun;
    }
    std::uint32_t inputsRun = 0;
};

// progress(the first input's figures so far) is called every `progressFrames` frames (0: never).
CaptureSoakFigures runCaptureSoak(const CaptureSoakOptions& options, std::uint64_t progressFrames = 0,
                                  const std::function<void(const CaptureSoakFigures&)>& progress = {});
