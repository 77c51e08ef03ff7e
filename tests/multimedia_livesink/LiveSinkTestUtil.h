// Helpers of the live-sink tests: samples that carry their number (video) or a first value
// (audio), a sink started by hand, and the events a stream queued.
#pragma once

#include "TestLiveSink.h"

#include <wincompat/MFGuids.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>

// A video sample whose first four bytes are number, at time (no time when time is kNoTime).
constexpr LONGLONG kNoTime = -1;
inline ComPtr<IMFSample> videoSample(UINT32 number, LONGLONG time, DWORD bytes = 64)
{
    ComPtr<IMFMediaBuffer> buffer;
    ComPtr<IMFSample> sample;
    MFCreateMemoryBuffer(bytes, &buffer);
    BYTE* data = nullptr;
    buffer->Lock(&data, nullptr, nullptr);
    std::memset(data, 0, bytes);
    if (bytes >= sizeof number)
        std::memcpy(data, &number, sizeof number);
    buffer->Unlock();
    buffer->SetCurrentLength(bytes);
    MFCreateSample(&sample);
    sample->AddBuffer(buffer.Get());
    if (time != kNoTime)
        sample->SetSampleTime(time);
    sample->SetSampleDuration(kFrame);
    return sample;
}

// A float stereo sample of `frames` sample frames at time, every value `value`.
inline ComPtr<IMFSample> audioSample(LONGLONG time, UINT32 frames, float value)
{
    ComPtr<IMFMediaBuffer> buffer;
    ComPtr<IMFSample> sample;
    const DWORD bytes = frames * 8;
    MFCreateMemoryBuffer(bytes, &buffer);
    BYTE* data = nullptr;
    buffer->Lock(&data, nullptr, nullptr);
    auto* floats = reinterpret_cast<float*>(data);
    for (UINT32 i = 0; i < frames * 2; ++i)
        floats[i] = value;
    buffer->Unlock();
    buffer->SetCurrentLength(bytes);
    MFCreateSample(&sample);
    sample->AddBuffer(buffer.Get());
    sample->SetSampleTime(time);
    sample->SetSampleDuration(static_cast<LONGLONG>(frames) * 10'000'000 / kAudioRate);
    return sample;
}

// The events queued on a generator so far, by type (taken off the queue).
inline std::map<MediaEventType, int> takeEvents(IMFMediaEventGenerator* generator,
                                                std::vector<HRESULT>* markerStatus = nullptr)
{
    std::map<MediaEventType, int> counts;
    ComPtr<IMFMediaEvent> event;
    while (SUCCEEDED(generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event))) {
        MediaEventType type = MEUnknown;
        event->GetType(&type);
        ++counts[type];
        if (type == MEStreamSinkMarker && markerStatus) {
            HRESULT status = S_OK;
            event->GetStatus(&status);
            markerStatus->push_back(status);
        }
        event.Reset();
    }
    return counts;
}

// A sink with its streams' types resolved, started at offset 0 (unless told otherwise).
class LiveSinkFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { MFStartup(MF_VERSION); }
    static void TearDownTestSuite() { MFShutdown(); }
    void makeSink(bool video, bool audio, bool start = true, LONGLONG offset = 0)
    {
        sink = wincompat::Make<TestLiveSink>(video, audio);
        if (sink->video) {
            ASSERT_EQ(sink->video->MediaTypeResolved(TestLiveSink::videoType().Get()), S_OK);
        }
        if (sink->audio) {
            ASSERT_EQ(sink->audio->MediaTypeResolved(TestLiveSink::audioType().Get()), S_OK);
        }
        if (start) {
            ASSERT_EQ(sink->OnClockStart(0, offset), S_OK);
        }
    }
    void TearDown() override
    {
        if (sink)
            sink->Shutdown();
        sink.Reset();
    }
    std::vector<UINT32> pictures(std::size_t frame) { return sink->records().at(frame).pictures; }

    ComPtr<TestLiveSink> sink;
};
