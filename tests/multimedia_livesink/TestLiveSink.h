// A small live sink for the framework's tests: an output that records what each frame got, with
// the cycle driven by hand (frame(T) sets the frame's time and dispatches) or, for graph tests,
// by its own cycle (LiveSinkCycle, autoRun: one frame after another as soon as samples are due,
// a retry after 5 ms when none is).
//
// The output: the video stream records the first four bytes of each presented sample (the test
// source's frame number) and the audio stream the first float of each block and its length;
// failVideo / failSound make the writes fail.
#pragma once

#include "multimedia/BaseLiveSink.h"
#include "multimedia/BaseLiveSinkAudioStream.h"
#include "multimedia/BaseLiveSinkVideoStream.h"
#include "multimedia/LiveSinkCycle.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

constexpr LONGLONG kFrame = 400000; // 25 frames a second
constexpr UINT32 kAudioRate = 48000;
constexpr UINT32 kSamplesPerFrame = 1920;

class TestLiveSink;
class TestTypeHandler;

// What went out with one frame.
struct OutputRecord {
    LONGLONG time = 0;
    std::vector<UINT32> pictures;    // frame numbers written, in order (a repeat writes again)
    std::vector<float> soundFirst;   // the first sample of each block
    std::vector<UINT64> soundBytes;  // each block's length
    bool urgent = false;
};

class TestVideoSinkStream final : public BaseLiveSinkVideoStream {
public:
    TestVideoSinkStream(DWORD id, TestLiveSink* sink);
    ~TestVideoSinkStream() override;
    HRESULT STDMETHODCALLTYPE GetMediaTypeHandler(IMFMediaTypeHandler** ppHandler) override;
    HRESULT PresentSample(IMFSample* sample, const OutputFrameInfo& frame) override;
    void ProcessExpiredSample(IMFSample* sample) override;

    std::atomic<HRESULT> failVideo{S_OK};
    std::atomic<int> expired{0};

private:
    TestLiveSink* owner_;
    std::unique_ptr<TestTypeHandler> handler_;
};

class TestAudioSinkStream final : public BaseLiveSinkAudioStream {
public:
    TestAudioSinkStream(DWORD id, TestLiveSink* sink);
    ~TestAudioSinkStream() override;
    HRESULT STDMETHODCALLTYPE GetMediaTypeHandler(IMFMediaTypeHandler** ppHandler) override;
    HRESULT WriteSoundData(const MediaBufferMapping& data, UINT64 byteCount, UINT64* written) override;

    std::atomic<bool> failSound{false};

private:
    TestLiveSink* owner_;
    std::unique_ptr<TestTypeHandler> handler_;
};

class TestLiveSink final : public BaseLiveSink {
public:
    // The handlers of the streams take the first type offered (see TestLiveSink.cpp).
    TestLiveSink(bool video, bool audio);
    ~TestLiveSink() override;

    HRESULT GetNextFrameTime(LONGLONG* time) override;
    HRESULT GetAverageFrameRate(INT64* numerator, INT64* denominator) override;
    HRESULT RequestProcessing() override;
    bool HasQueuedFrames() override { return queuedFrames.load() > 0; }
    HRESULT AllocateFrame() override;
    HRESULT CompleteFrame() override;
    LONGLONG GetFrameDuration() override { return frameDuration.load(); }
    HRESULT ProcessStart(LONGLONG systemTime, LONGLONG clockStartOffset) override;
    HRESULT ProcessStop() override;
    // Records whether the frame was urgent, then the base's.
    HRESULT PrepareNextOutputFrame(const OutputFrameInfo& frame) override;

    // Sets the frame's time (and the audio count) and dispatches.
    HRESULT frame(LONGLONG time, UINT32 audioSamples = kSamplesPerFrame);
    // The types the streams resolve to: YUY2 64x36; float stereo at 48 kHz.
    static ComPtr<IMFMediaType> videoType();
    static ComPtr<IMFMediaType> audioType();

    std::vector<OutputRecord> records();
    OutputFrameStatistics videoStatistics();
    OutputFrameStatistics audioStatistics();

    std::shared_ptr<TestVideoSinkStream> video;
    std::shared_ptr<TestAudioSinkStream> audio;

    std::atomic<int> queuedFrames{1}; // HasQueuedFrames: > 0, nothing is urgent
    std::atomic<LONGLONG> frameDuration{kFrame}; // GetFrameDuration: the frame's length
    std::atomic<HRESULT> allocateResult{S_OK};
    std::atomic<int> allocated{0};
    std::atomic<int> completed{0};
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::atomic<LONGLONG> startOffset{0};
    std::atomic<bool> autoRun{false};
    // Off: nothing is recorded (the records allocate; the allocation test counts the sink's own).
    std::atomic<bool> recording{true};

    // Called by the streams while a frame is allocated.
    void recordPicture(UINT32 number);
    void recordSound(float first, UINT64 bytes);

private:
    HRESULT cycle();

    std::mutex recordsMutex_;
    std::vector<OutputRecord> records_;
    OutputRecord current_;

    LONGLONG next_ = 0; // autoRun: the time of the next frame (critSec)
    LiveSinkCycle cycle_;
};
