/*
 * Builds a graph from a scripted source to the board's output and plays it in lockstep with a
 * manually clocked board. Calls go in the order load, build, run, then play for each frame: the
 * board moves on until the sink can prepare that frame, the sink's clock gives its presentation
 * time, and stamped samples go in at that time. The graph works on other threads, so each step
 * polls the sink's state rather than assuming a call has taken effect. The board's frame is
 * counted here alongside the simulated one.
 */
#include "PlayoutGraph.h"

#include "WaitFor.h"

#include "playout/FDSinkAudioStream.h"
#include "playout/FDSinkVideoStream.h"

#include <fdsim/FrameStamp.h>
#include <multimedia/AsyncCallbackFn.h>
#include <multimedia/HnsTime.h>
#include <multimedia/MediaBufferMapping2D.h>
#include <wincompat/MFGuids.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

ComPtr<IMFMediaType> playoutVideoType(const GUID& subtype, UINT32 width, UINT32 height)
{
    ComPtr<IMFMediaType> type;
    EXPECT_EQ(MFCreateMediaType(&type), S_OK);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, subtype);
    type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
    type->SetUINT32(MF_MT_COMPRESSED, 0);
    type->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, 1);
    type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    MFSetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, 25, 1);
    MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, width, height);
    return type;
}

ComPtr<IMFMediaType> playoutAudioType()
{
    ComPtr<IMFMediaType> type;
    EXPECT_EQ(MFCreateMediaType(&type), S_OK);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    type->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_Float);
    type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
    type->SetUINT32(MF_MT_COMPRESSED, 0);
    type->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, 1);
    type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, 2);
    type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, kSoundRate);
    // Two channels of 4-byte floats make 8 bytes a sample frame, so 48000 * 8 = 384000 bytes a
    // second; the block alignment below is the same 8.
    type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, kSoundRate * 8);
    type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 32);
    type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, 8);
    return type;
}

ComPtr<IMFSample> stampedPicture(UINT64 stamp, LONGLONG time, LONGLONG duration)
{
    ComPtr<IMFSample> sample = makeSample(MFVideoFormat_YUY2.Data1, kPlayWidth, kPlayHeight);
    ComPtr<IMFMediaBuffer> buffer;
    EXPECT_EQ(sample->GetBufferByIndex(0, &buffer), S_OK);
    {
        MediaBufferMapping2D map(buffer.Get(), MF2DBuffer_LockFlags_Write);
        EXPECT_NE(map.buffer(), nullptr);
        if (map.buffer())
            fdsim::writeFrameStamp(fdsim::StampLayout::YUY2, map.buffer(), static_cast<std::size_t>(map.pitch()),
                                   fdsim::FrameStamp{stamp, 0});
    }
    sample->SetSampleTime(time);
    sample->SetSampleDuration(duration);
    return sample;
}

// `frames` must be above 0, since a length of 0 would ask makeSample for a 2-D buffer instead of a
// plain one. The default 1920 frames take 15360 bytes and last 1920 * 10,000,000 / 48000 = 400000
// units of 100 ns, one frame at 25 a second.
ComPtr<IMFSample> stampedSound(UINT64 stamp, LONGLONG time, UINT32 frames)
{
    const DWORD bytes = frames * 8;
    ComPtr<IMFSample> sample = makeSample(0, 0, 0, bytes);
    ComPtr<IMFMediaBuffer> buffer;
    EXPECT_EQ(sample->GetBufferByIndex(0, &buffer), S_OK);
    BYTE* data = nullptr;
    if (SUCCEEDED(buffer->Lock(&data, nullptr, nullptr))) {
        std::fill_n(reinterpret_cast<float*>(data), frames * 2, 0.0f);
        // A buffer too short for the whole stamp stays silent and carries none.
        if (frames >= fdsim::stamp::kAudioSamples)
            fdsim::writeAudioStamp(reinterpret_cast<float*>(data), 2, fdsim::FrameStamp{stamp, 0});
        buffer->Unlock();
    }
    sample->SetSampleTime(time);
    sample->SetSampleDuration(static_cast<LONGLONG>(frames) * HnsTime::perSecond / kSoundRate);
    return sample;
}

bool PlayoutGraph::load(const std::string& boardExtra)
{
    // Loading again starts the count afresh, in step with the new machine's counter.
    boardFrame_ = PlayoutBoard::startFrame;
    return board.load(playoutMachine("manual", "16p25", boardExtra));
}

// Needs a loaded board, whose output is handed to the node. The graph owns both nodes as their
// parent, so building again destroys the earlier pair. A stream left out gets neither a type nor a
// connection.
void PlayoutGraph::build(bool withVideo, bool withAudio, ComPtr<IMFMediaType> videoType)
{
    graph = std::make_unique<MediaGraph>();
    source = new ScriptedSourceNode(graph.get());
    source->setTypes(withVideo ? videoType.Get() : nullptr, withAudio ? playoutAudioType().Get() : nullptr);
    node = new FDSink(graph.get());
    if (withVideo)
        node->videoInput()->setSource(source->videoOutput());
    if (withAudio)
        node->audioInput()->setSource(source->audioOutput());
    node->setOutput(board.output());
    graph->addNode(source);
    graph->addNode(node);
}

bool PlayoutGraph::run()
{
    graph->setRunning(true);
    // The sink may not exist yet while the graph is starting, so it is tested on every poll before
    // its clock is asked.
    return waitFor([&] { return graph->active() && sink() && sink()->getClockState() == MFCLOCK_STATE_RUNNING; });
}

bool PlayoutGraph::halt()
{
    graph->setRunning(false);
    return waitFor([&] { return !graph->active() && (!sink() || sink()->getClockState() != MFCLOCK_STATE_RUNNING); });
}

OutputFrameStatistics statisticsOf(IMFStreamSink* stream)
{
    OutputFrameStatistics stats;
    ComPtr<vorn::IOutputFrameStatisticsProvider> provider;
    // A stream without the statistics interface gives the same untouched result as a null one.
    if (stream && SUCCEEDED(stream->QueryInterface(IID_PPV_ARGS(&provider))))
        provider->GetOutputFrameStatistics(&stats);
    return stats;
}

OutputFrameStatistics PlayoutGraph::videoStatistics() const
{
    return statisticsOf(sink()->videoStream().get());
}

OutputFrameStatistics PlayoutGraph::audioStatistics() const
{
    return statisticsOf(sink()->audioStream().get());
}

void PlayoutGraph::advance(UINT32 frames)
{
    // A failed advance returns here, so the count moves only when the board did. Moving the board
    // through its simulator directly would leave the count behind.
    ASSERT_EQ(board.advance(frames), S_OK);
    boardFrame_ += frames;
}

bool PlayoutGraph::preparing(UINT64 frame, LONGLONG* time, LONGLONG* duration)
{
    // A pulse of the frame event that comes before the sink waits for it is lost, as any.
    while (frame >= boardFrame_ + FDSinkMF::aheadLimit) {
        if (!waitFor([&] { return sink() && sink()->waitsForFrameEvent(); })) {
            ADD_FAILURE() << "the sink does not wait for the board: frame " << sink()->currentFrame() << ", completed "
                          << sink()->lastCompletedFrame() << ", pending " << sink()->hasPendingWorkItem();
            return false;
        }
        advance();
    }
    const bool prepared = waitFor([&] {
        FDSinkMF* s = sink();
        if (!s)
            return false;
        // Held so that the frame numbers and the clock reading belong to the same step of the
        // sink's cycle.
        AutoLock lock(s->critSec());
        const UINT64 last = s->lastCompletedFrame();
        // A last completed frame of 0 means none yet, so the first frame may have any number;
        // after that the one before it must be complete.
        if (s->currentFrame() != frame || (last != 0 && last + 1 != frame))
            return false;
        MFTIME system = 0;
        // Only the presentation time is wanted, so `time` must not be null; the system time is
        // dropped.
        s->GetCorrelatedTime(0, time, &system);
        if (duration)
            *duration = s->GetFrameDuration();
        return true;
    });
    if (!prepared && sink())
        ADD_FAILURE() << "frame " << frame << " is not prepared: frame " << sink()->currentFrame() << ", completed "
                      << sink()->lastCompletedFrame() << ", board " << boardFrame_;
    return prepared;
}

bool PlayoutGraph::completed(UINT64 frame) const
{
    // At least, not equal: the sink may have gone past the frame between two polls.
    return waitFor([&] { return sink() && sink()->lastCompletedFrame() >= frame; });
}

bool PlayoutGraph::play(UINT64 frame, UINT64 stamp)
{
    LONGLONG time = 0;
    LONGLONG duration = 0;
    if (!preparing(frame, &time, &duration))
        return false;
    // Picture and sound both carry the frame's own presentation time. An absent stream is skipped,
    // and a failed picture keeps the sound from being sent.
    HRESULT hr = video() ? video()->push(stampedPicture(stamp, time, duration).Get()) : S_OK;
    if (SUCCEEDED(hr) && audio())
        hr = audio()->push(stampedSound(stamp, time).Get());
    if (FAILED(hr)) {
        ADD_FAILURE() << "the source could not send: " << std::hex << hr;
        return false;
    }
    if (completed(frame))
        return true;
    const OutputFrameStatistics v = videoStatistics();
    const OutputFrameStatistics a = audioStatistics();
    ADD_FAILURE() << "frame " << frame << " at " << time << " (" << duration << ") was not completed: frame "
                  << sink()->currentFrame() << ", completed " << sink()->lastCompletedFrame() << "; video presented "
                  << v.presented << " dropped " << v.dropped << ", audio written " << a.audioSamplesWritten << " discarded "
                  << a.audioSamplesDiscarded << " padded " << a.audioSamplesPadded;
    return false;
}

bool PlayoutGraph::drainSink() const
{
    // Shared with the callback, which may still run after the wait below has given up and this
    // call has returned.
    auto ran = std::make_shared<std::promise<void>>();
    ComPtr<vorn::AsyncCallbackFn> marker = wincompat::Make<vorn::AsyncCallbackFn>(
        nullptr,
        [ran](IMFAsyncResult*) {
            ran->set_value();
            return S_OK;
        },
        sink()->messageQueue().getQueueId());
    if (!marker || FAILED(sink()->messageQueue().push(marker.Get())))
        return false;
    return ran->get_future().wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}
