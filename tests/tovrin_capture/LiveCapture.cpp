/*
 * Runs a capture node into a FrameGrabber inside a MediaGraph and checks from the stamps in the
 * pictures and sound that no frame was lost, repeated or mistimed. captureLive and captureLiveQuad
 * make the node and leave the run to runLive, whose observer turns each sample into a SeenSample
 * on the session's threads. The samples are handed over in LiveFigures once the graph is gone, and
 * the expect functions then compare them in order. The message handler and the line counter belong
 * to the whole process, so only one run may go on at a time.
 */
#include "LiveCapture.h"

#include "capture/FDSource.h"
#include "capture/FDSourceQuad.h"

#include <multimedia/FrameGrabber.h>
#include <multimedia/MediaGraph.h>

#include <wincompat/MFObjects.h>

#include <QCoreApplication>
#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace {

// Atomic because it is raised on the reader's queue and read by the test's thread; runLive sets it
// back to 0 for each run.
std::atomic<int> slowpokeLines{0};

// A plain function because Qt takes no capturing handler, which is why the count is a global.
// While it is installed, all other Qt messages are dropped.
void countSlowpoke(QtMsgType, const QMessageLogContext&, const QString& text)
{
    if (text.startsWith(QStringLiteral("We are slowpoke!")))
        ++slowpokeLines; // logged on the reader's queue
}

// A failed read leaves a mark instead of ending the run: a duration of 0 then fails the comparison
// with the period.
SeenSample seen(IMFSample* sample)
{
    SeenSample s;
    if (FAILED(sample->GetSampleTime(&s.time)))
        s.time = -1;
    if (FAILED(sample->GetSampleDuration(&s.duration)))
        s.duration = 0;
    return s;
}

// quarterWidth 0: a single input's picture; else a quad picture of quarters that wide and high.
SeenSample seenVideo(IMFSample* sample, fdsim::StampLayout layout, UINT32 quarterWidth, UINT32 quarterHeight)
{
    SeenSample s = seen(sample);
    ComPtr<IMFMediaBuffer> buffer;
    ComPtr<IMF2DBuffer> buffer2D;
    BYTE* data = nullptr;
    LONG pitch = 0;
    // If any of these calls fails the stamp stays empty, and the expect functions report the
    // sample as having no readable stamp.
    if (SUCCEEDED(sample->GetBufferByIndex(0, &buffer)) && SUCCEEDED(buffer.As(&buffer2D)) &&
        SUCCEEDED(buffer2D->Lock2D(&data, &pitch))) {
        const auto stride = static_cast<std::size_t>(std::abs(pitch));
        if (quarterWidth == 0) {
            s.stamp = fdsim::readFrameStamp(layout, data, stride, fdsim::stamp::kWidth, fdsim::stamp::kHeight);
        } else {
            const std::size_t row = std::size_t{fdsim::stamp::bytesPerPixel(layout)} * quarterWidth;
            // Top left, top right, bottom left, bottom right. With 2 bytes a pixel and quarters of
            // 1920 by 1080, the second starts 3840 bytes into the first row and the third 1080
            // strides down.
            const std::size_t offsets[4] = {0, row, quarterHeight * stride, quarterHeight * stride + row};
            for (std::size_t i = 0; i < 4; ++i)
                s.quarters[i] = fdsim::readFrameStamp(layout, data + offsets[i], stride, fdsim::stamp::kWidth,
                                                      fdsim::stamp::kHeight);
            // The first quarter stands for the whole picture, so that expectVideoInTurn can check
            // quad pictures as well.
            s.stamp = s.quarters[0];
        }
        buffer2D->Unlock2D();
    }
    return s;
}

SeenSample seenAudio(IMFSample* sample)
{
    SeenSample s = seen(sample);
    ComPtr<IMFMediaBuffer> buffer;
    BYTE* data = nullptr;
    DWORD length = 0;
    if (SUCCEEDED(sample->GetBufferByIndex(0, &buffer)) && SUCCEEDED(buffer->Lock(&data, nullptr, &length))) {
        // Stereo, float or 16-bit PCM: the stamp's sync and check byte tell which one fits.
        s.stamp = fdsim::readAudioStamp(reinterpret_cast<const float*>(data), 2, length / (2 * sizeof(float)));
        // Tried only when the float reading found no stamp. The same bytes hold twice as many
        // 16-bit sample pairs: 15'360 bytes are 1920 pairs of floats or 3840 of 16-bit values.
        if (!s.stamp)
            s.stamp = fdsim::readAudioStamp(reinterpret_cast<const std::int16_t*>(data), 2,
                                            length / (2 * sizeof(std::int16_t)));
        buffer->Unlock();
    }
    return s;
}

} // namespace

namespace {

// Runs `node` (its source set by setSource) into a frame grabber until `frames` video frames, and
// as many sound blocks when it has an audio output, have arrived.
LiveFigures runLive(MediaNode* node, NodeOutput* videoOutput, NodeOutput* audioOutput,
                    const std::function<void()>& setSource, long long frames, fdsim::StampLayout layout,
                    UINT32 quarterWidth, UINT32 quarterHeight, const LivePump& pump)
{
    slowpokeLines = 0;
    // Has to be on before the graph runs, as a debug line of a disabled category never reaches the
    // handler.
    QLoggingCategory::setFilterRules(QStringLiteral("Multimedia.Tovrin.source.debug=true"));
    const QtMessageHandler previous = qInstallMessageHandler(countSlowpoke);

    LiveFigures figures;
    auto graph = std::make_unique<MediaGraph>();
    // The graph owns the node and the grabber from here on, so callers do not delete the node, and
    // both can be read only until the graph is reset.
    node->setParent(graph.get());
    auto* grabber = new FrameGrabber(graph.get());
    grabber->videoInput()->setSource(videoOutput);
    if (audioOutput)
        grabber->audioInput()->setSource(audioOutput);
    // Filled on the session's threads until the graph has stopped.
    std::mutex seenMutex;
    std::vector<SeenSample> video, audio;
    // Room for the frames that still arrive between reaching the count and the stop, so that the
    // observer seldom has to reallocate under the lock.
    video.reserve(static_cast<std::size_t>(frames) + 64);
    audio.reserve(static_cast<std::size_t>(frames) + 64);
    // Holds references to locals of this function, so it must be gone before they are. Stamps are
    // read before the lock is taken, so the video and sound threads wait for each other only
    // during the push.
    grabber->setSampleObserver([&](bool isVideo, IMFSample* sample) {
        SeenSample s = isVideo ? seenVideo(sample, layout, quarterWidth, quarterHeight) : seenAudio(sample);
        std::lock_guard lock(seenMutex);
        (isVideo ? video : audio).push_back(s);
    });
    setSource();
    graph->addNode(node);
    graph->addNode(grabber);
    graph->setRunning(true);
    // A failure is noted rather than returned, so that the graph is still stopped and the message
    // handler put back below.
    if (!waitFor([&] { return graph->active(); }, kLiveWaitMs))
        figures.failure = QStringLiteral("the graph did not start: ") + graph->errorString();
    else if (!waitFor([&] {
                 std::size_t seenVideo = 0, seenAudio = 0;
                 {
                     // Held only to read the two sizes. The pump runs after its release, because
                     // samples it sets going need the same lock in the observer.
                     std::lock_guard lock(seenMutex);
                     seenVideo = video.size();
                     seenAudio = audio.size();
                 }
                 if (pump)
                     pump(seenVideo);
                 // The sound of a frame travels its own branch: wait for it too.
                 const auto wanted = static_cast<std::size_t>(frames);
                 return seenVideo >= wanted && (!audioOutput || seenAudio >= wanted);
             }, kLiveWaitMs))
        figures.failure = QStringLiteral("the frames did not come");
    graph->setRunning(false);
    // An earlier failure is kept, since it is the likelier cause of a stop that fails.
    if (!waitFor([&] { return !graph->active(); }, kLiveWaitMs) && figures.failure.isEmpty())
        figures.failure = QStringLiteral("the graph did not stop");

    // All figures are copied out while the graph still keeps the node and the grabber alive.
    figures.nodeStatus = node->status();
    figures.sourceStatistics = node->statistics();
    figures.videoFrames = grabber->videoFrames();
    figures.audioSamples = grabber->audioSamples();
    figures.largestGap = grabber->largestGap();
    figures.droppedFrames = grabber->droppedFrames();
    figures.frameWidth = grabber->frameWidth();
    figures.videoFormat = grabber->videoFormat();
    figures.slowpokeJumps = slowpokeLines;
    // The observer is taken off and the graph destroyed before the vectors are moved, which is why
    // the moves need no lock.
    grabber->setSampleObserver({});
    graph.reset();
    figures.video = std::move(video);
    figures.audio = std::move(audio);
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    return figures;
}

} // namespace

// The quarter size of 0 by 0 marks a single picture. The source is set through the callback, after
// the grabber and its observer are connected.
LiveFigures captureLive(FDInput* input, long long frames, fdsim::StampLayout layout, const LivePump& pump)
{
    auto* node = new FDSource;
    return runLive(
        node, node->videoOutput(), node->audioOutput(), [&] { node->setSource(input); }, frames, layout, 0, 0, pump);
}

// There is no sound output here, so the run waits for pictures only. The size of one input becomes
// the size of a quarter.
LiveFigures captureLiveQuad(FDBoard* board, long long frames, UINT32 inputWidth, UINT32 inputHeight,
                            fdsim::StampLayout layout)
{
    auto* node = new FDSourceQuad;
    return runLive(
        node, node->videoOutput(), nullptr, [&] { node->setSource(board); }, frames, layout, inputWidth, inputHeight,
        {});
}

namespace {

// The first sample may carry any frame number; each later one must be exactly one higher. With a
// period of 400'000 and a tolerance of 100, steps from 399'900 to 400'100 pass. A failed ASSERT
// leaves only this function, so callers go on unless they check for it.
void expectVideoInTurn(const LiveFigures& f, LONGLONG period, LONGLONG tolerance)
{
    ASSERT_FALSE(f.video.empty());
    for (std::size_t i = 0; i < f.video.size(); ++i) {
        const SeenSample& v = f.video[i];
        ASSERT_TRUE(v.stamp) << "video sample " << i << " carries no readable stamp";
        EXPECT_EQ(v.duration, period) << "video sample " << i;
        if (i == 0)
            continue;
        const SeenSample& before = f.video[i - 1];
        ASSERT_EQ(v.stamp->frame, before.stamp->frame + 1) << "after video sample " << i - 1 << " (frame "
                                                            << before.stamp->frame << ") a frame was lost or repeated";
        const LONGLONG step = v.time - before.time;
        ASSERT_LE(std::llabs(step - period), tolerance)
            << "frame " << v.stamp->frame << " comes " << step << " after frame " << before.stamp->frame;
    }
}

} // namespace

void expectEveryQuadFrameInTurn(const LiveFigures& f, LONGLONG period, LONGLONG tolerance,
                                const std::array<std::uint8_t, 4>& channels)
{
    expectVideoInTurn(f, period, tolerance);
    for (std::size_t n = 0; n < f.video.size(); ++n) {
        for (std::size_t i = 0; i < 4; ++i) {
            const auto& q = f.video[n].quarters[i];
            // For a quad run the first quarter's stamp is also the picture's, so this check also
            // protects the use of the picture's stamp on the next line.
            ASSERT_TRUE(q) << "picture " << n << ", quarter " << i + 1 << " carries no readable stamp";
            ASSERT_EQ(q->frame, f.video[n].stamp->frame) << "picture " << n << ", quarter " << i + 1;
            // The channels are given in the order of the quarters: top left, top right, bottom
            // left, bottom right.
            ASSERT_EQ(q->channel, channels[i]) << "picture " << n << ", quarter " << i + 1;
        }
    }
}

void expectEveryFrameInTurn(const LiveFigures& f, LONGLONG period, LONGLONG tolerance)
{
    expectVideoInTurn(f, period, tolerance);
    // The loop below uses the video stamps without checking them, so it may run only if all of
    // them were found.
    if (::testing::Test::HasFatalFailure())
        return;
    // Each frame's video and sound go out from one read; the run waited for both, and at the stop
    // either branch may have taken a frame or two more than the other.
    ASSERT_FALSE(f.audio.empty());
    // Blocks and pictures are paired by position, so both branches must begin with the same frame.
    // With 52 pictures and 50 blocks, the last two pictures are not compared with sound.
    const std::size_t pairs = std::min(f.audio.size(), f.video.size());
    for (std::size_t i = 0; i < pairs; ++i) {
        const SeenSample& a = f.audio[i];
        const SeenSample& v = f.video[i];
        ASSERT_TRUE(a.stamp) << "audio block " << i << " carries no readable stamp";
        ASSERT_EQ(a.stamp->frame, v.stamp->frame) << "audio block " << i;
        // Sound and picture of a frame are timed from counters read one after the other.
        ASSERT_LE(std::llabs(a.time - v.time), tolerance) << "audio block of frame " << a.stamp->frame;
        ASSERT_EQ(a.duration, v.duration) << "audio block of frame " << a.stamp->frame;
    }
}
