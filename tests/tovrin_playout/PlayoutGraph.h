// A graph that plays a scripted source out to the simulated board's output through an FDSink,
// on the board's manual clock, frame by frame: the test learns the presentation time of the frame
// the sink prepares, hands in the samples it chooses, and reads what went to air.
#pragma once

#include "PlayoutBoard.h"
#include "ScriptedSource.h"

#include "playout/FDSink.h"

#include <multimedia/IOutputFrameStatisticsProvider.h>
#include <multimedia/MediaGraph.h>

#include <memory>

constexpr UINT32 kPlayWidth = 720; // the "16p25" raster: just the stamp, 25 frames a second
constexpr UINT32 kPlayHeight = 16;
constexpr UINT32 kSoundRate = 48000;
constexpr UINT32 kFrameSound = 1920; // sample frames of one output frame

ComPtr<IMFMediaType> playoutVideoType(const GUID& subtype, UINT32 width = kPlayWidth, UINT32 height = kPlayHeight);
ComPtr<IMFMediaType> playoutAudioType(); // float stereo at kSoundRate
// A YUY2 picture carrying `stamp`, at `time` for `duration`.
ComPtr<IMFSample> stampedPicture(UINT64 stamp, LONGLONG time, LONGLONG duration);
// `frames` stereo float sample frames whose left channel begins with `stamp`, at `time`.
ComPtr<IMFSample> stampedSound(UINT64 stamp, LONGLONG time, UINT32 frames = kFrameSound);

// What a stream sink counted (all 0 for a null stream).
OutputFrameStatistics statisticsOf(IMFStreamSink* stream);

class PlayoutGraph {
public:
    // Loads a manual "16p25" machine; false (with a failed expectation) when it does not load.
    bool load(const std::string& boardExtra = {});
    // The graph: the scripted source's connected outputs into the node's inputs. Runs no session.
    void build(bool video, bool audio, ComPtr<IMFMediaType> video_type = playoutVideoType(MFVideoFormat_YUY2));
    // Starts (stops) the graph and waits for it.
    bool run();
    bool halt();

    FDSinkMF* sink() const { return node->mediaSink(); }
    ScriptedStream* video() const { return source->source()->video(); }
    ScriptedStream* audio() const { return source->source()->audio(); }
    OutputFrameStatistics videoStatistics() const;
    OutputFrameStatistics audioStatistics() const;

    // The board's frame.
    UINT64 boardFrame() const { return boardFrame_; }
    // Moves the board on (its frame event wakes the sink).
    void advance(UINT32 frames = 1);
    // Waits until the sink prepares `frame` (moving the board on as far as that needs) and gives its
    // presentation time and length; false on the time limit.
    bool preparing(UINT64 frame, LONGLONG* time, LONGLONG* duration = nullptr);
    // Waits until `frame` was completed.
    bool completed(UINT64 frame) const;
    // Prepares `frame` and hands in a picture (and sound, with audio) stamped `stamp` at its
    // time; waits until it was completed.
    bool play(UINT64 frame, UINT64 stamp);
    // Waits until every item queued on the sink's work queue before the call has run.
    bool drainSink() const;

    PlayoutBoard board;
    std::unique_ptr<MediaGraph> graph;
    ScriptedSourceNode* source = nullptr; // children of the graph
    FDSink* node = nullptr;

private:
    UINT64 boardFrame_ = PlayoutBoard::startFrame;
};
