/*
 * A live run and its judgement. runLoopback() plays an input through a media graph to an output
 * until enough frames have gone out, then copies the simulated board's record of each output
 * frame. airFigures() walks such records in order and compares the stamps of picture and sound
 * with the frame number they went out on, to count repeats, drops, latency changes and sound that
 * does not belong to its picture.
 */
#include "LiveLoopback.h"
#include "WaitFor.h"

#include "capture/FDSource.h"
#include "playout/FDSink.h"
#include "playout/FDSinkMF.h"

#include <multimedia/FrameGrabber.h>
#include <multimedia/MediaGraph.h>
#include <wincompat/MFGuids.h>

#include <QCoreApplication>

#include <algorithm>
#include <memory>

namespace {

// Gives GUID_NULL when the sink has no media sink or a step of the lookup fails.
GUID playedSubtype(FDSink* sink)
{
    ComPtr<IMFStreamSink> stream;
    ComPtr<IMFMediaTypeHandler> handler;
    ComPtr<IMFMediaType> type;
    GUID subtype = GUID_NULL;
    if (sink->mediaSink() && SUCCEEDED(sink->mediaSink()->GetStreamSinkById(0, &stream)) &&
        SUCCEEDED(stream->GetMediaTypeHandler(&handler)) && SUCCEEDED(handler->GetCurrentMediaType(&type)))
        type->GetGUID(MF_MT_SUBTYPE, &subtype);
    return subtype;
}

} // namespace

// A failed wait only fills in run.failure; the figures and records are still collected, so the
// caller can see how far the run came. With failFirstAt above 0 the first grabber is destroyed
// once that many frames are out, while the other branches play on.
LoopbackRun runLoopback(const SimMachine& sim, FDInput* input, FDOutput* output, int boardId, int channel,
                        std::size_t frames, int grabbers, std::size_t failFirstAt)
{
    LoopbackRun run;
    auto graph = std::make_unique<MediaGraph>();
    auto* source = new FDSource(graph.get());
    auto* sink = new FDSink(graph.get());
    sink->videoInput()->setSource(source->videoOutput());
    sink->audioInput()->setSource(source->audioOutput());
    source->setSource(input);
    sink->setOutput(output);
    graph->addNode(source);
    graph->addNode(sink);
    std::vector<FrameGrabber*> watchers;
    for (int i = 0; i < grabbers; ++i) {
        auto* grabber = new FrameGrabber(graph.get());
        grabber->setKeepLastFrame(false);
        grabber->videoInput()->setSource(source->videoOutput());
        grabber->audioInput()->setSource(source->audioOutput());
        graph->addNode(grabber);
        watchers.push_back(grabber);
    }
    graph->setRunning(true);
    UINT64 completed = 0;
    // Leaves its result in completed too, which the failure text and the final copy use.
    const auto count = [&] {
        sim->GetOutputRecordCount(boardId, channel, &completed);
        return completed;
    };
    // Real time: the frames take their own time, and a loaded machine a little more.
    const int timeoutMs = static_cast<int>(frames) * 100 + 10000;
    if (!waitFor([&] { return graph->active(); }, 10000))
        run.failure = QStringLiteral("the graph did not start: ") + graph->errorString();
    else if (!waitFor(
                 [&] {
                     if (failFirstAt > 0 && !watchers.empty() && count() >= failFirstAt) {
                         watchers.front()->destroy();
                         // Cleared so that the grabber is destroyed only once, as the condition is
                         // tested repeatedly.
                         failFirstAt = 0;
                     }
                     // For 500 frames the wait is bounded at 500 × 100 + 10000 = 60000 ms.
                     return count() >= frames;
                 },
                 timeoutMs))
        run.failure = QStringLiteral("only %1 frames went out: %2").arg(completed).arg(graph->errorString());
    // The subtype, statuses and statistics are taken while the graph has not yet been told to
    // stop.
    run.playedSubtype = playedSubtype(sink);
    run.sourceStatus = source->status();
    run.sinkStatus = sink->status();
    graph->updateStatistics();
    run.branches = graph->statistics().size();
    run.branch = graph->statistics().value(0).toMap();
    graph->setRunning(false);
    for (const FrameGrabber* grabber : watchers)
        run.grabbers.push_back({grabber->videoFrames(), grabber->droppedFrames(), grabber->repeatedFrames(),
                                grabber->largestGap(), grabber->audioSamples()});
    if (!waitFor([&] { return !graph->active(); }, 10000) && run.failure.isEmpty())
        run.failure = QStringLiteral("the graph did not stop");
    graph.reset();
    // Counted again now that the graph is gone, so frames that went out during the stop are
    // included and there can be more records than frames asked for.
    count();
    run.records.resize(completed);
    for (UINT64 i = 0; i < completed; ++i)
        sim->GetOutputRecord(boardId, channel, i, &run.records[i]);
    return run;
}

namespace {

// Adds one line per record and stops at twelve, so a bad run does not flood the text.
void note(AirFigures& f, const FDSimOutputRecord& r, std::size_t index)
{
    constexpr std::size_t kNoted = 12;
    if (std::count(f.anomalies.begin(), f.anomalies.end(), '\n') >= static_cast<long>(kNoted))
        return;
    f.anomalies += "record " + std::to_string(index) + ": frame " + std::to_string(r.frameNumber) + ", picture " +
                   (r.videoStampValid ? std::to_string(r.videoStamp) : "none") + ", sound " +
                   (r.audioStampValid ? std::to_string(r.audioStamp) : "none") + (r.late ? ", late" : "") + "\n";
}

} // namespace

// Records before index settled are the start-up: their late frames, picture steps and sound are
// not counted, but again and withoutPicture cover all records. After that, picture stamps 10, 11,
// 11, 12, 14, 17 give one repeat (11), one drop (12 to 14) and one larger step (14 to 17).
AirFigures airFigures(const std::vector<FDSimOutputRecord>& records, std::size_t settled)
{
    AirFigures f;
    bool havePicture = false;
    bool lastWasAnomaly = false;
    UINT64 lastStamp = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const FDSimOutputRecord& r = records[i];
        f.late += r.late && i >= settled ? 1 : 0;
        if (i > 0 && r.frameNumber <= records[i - 1].frameNumber)
            ++f.again;
        if (!r.videoStampValid) {
            if (!havePicture)
                ++f.withoutPicture;
            else if (i >= settled)
                ++f.largerSteps; // a picture lost after the first
            // Leaves lastStamp and lastLatency alone, so the next picture is compared with the
            // last one seen.
            continue;
        }
        // A picture stamped 101 going out on frame 105 has a latency of 4.
        const auto latency = static_cast<long long>(r.frameNumber - r.videoStamp);
        bool anomaly = false;
        if (havePicture && i < settled) {
            // Overwritten until settled, so it ends as the latency of the last start-up picture.
            f.firstLatency = latency;
        } else if (havePicture) {
            if (r.videoStamp == lastStamp) {
                ++f.repeated;
                anomaly = true;
            } else if (r.videoStamp == lastStamp + 2) {
                ++f.dropped;
                anomaly = true;
            } else if (r.videoStamp != lastStamp + 1) {
                ++f.largerSteps;
            }
            // Counts a repeat or drop directly after another, as in 11, 11, 13.
            if (anomaly && lastWasAnomaly)
                ++f.adjacentAnomalies;
            // With frame numbers rising by one, a repeat raises the latency by one and a drop
            // lowers it by one, so each counts here as well.
            if (latency != f.lastLatency)
                ++f.latencyChanges;
        } else {
            f.firstLatency = latency;
        }
        lastWasAnomaly = anomaly;
        // Must be worked out before lastStamp is overwritten below.
        const bool stepped = havePicture && r.videoStamp != lastStamp + 1;
        havePicture = true;
        lastStamp = r.videoStamp;
        f.lastLatency = latency;
        // Only the sound checks and notes are skipped; the picture state is already updated, so
        // the first settled record has a predecessor to compare with.
        if (i < settled)
            continue;
        if (!r.audioStampValid)
            ++f.silentFrames;
        else if (r.audioStamp != r.videoStamp)
            ++f.soundMismatches;
        if (stepped || r.late || !r.audioStampValid || r.audioStamp != r.videoStamp)
            note(f, r, i);
    }
    return f;
}
