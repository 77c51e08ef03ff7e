// The media source side of a reader under test: request managers that keep what the reader
// delivers and count how often they are asked to process their requests, and chosen types.
#pragma once

#include "capture/FDSourceReader.h"
#include "capture/FDSourceReaderOwner.h"

#include <wincompat/MFGuids.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class RecordingManager final : public vorn::ISampleRequestManager {
public:
    HRESULT requestSample(IUnknown*) override { return S_OK; }
    HRESULT deliverSample(IMFSample* sample) override
    {
        std::lock_guard lock(mutex_);
        samples.emplace_back(sample);
        changed_.notify_all();
        return S_OK;
    }
    HRESULT processPendingRequests() override
    {
        std::function<void()> action;
        {
            std::lock_guard lock(mutex_);
            ++processCalls;
            action = onProcess;
            changed_.notify_all();
        }
        if (action)
            action();
        return S_OK;
    }
    void reset() override {}
    void shutdown() override {}
    void setQueueDepth(DWORD) override {}
    void bindStream(vorn::ISourceStream*) override {}
    DWORD outstandingRequests() const override { return 0; }
    DWORD waitingSamples() const override { return 0; }

    // Waits (bounded) until processPendingRequests has been called `calls` times in all.
    bool waitForProcessCalls(int calls, std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return processCalls >= calls; });
    }
    bool waitForSamples(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return samples.size() >= count; });
    }
    int processCount()
    {
        std::lock_guard lock(mutex_);
        return processCalls;
    }
    std::vector<ComPtr<IMFSample>> takeSamples()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(samples, {});
    }

    std::function<void()> onProcess; // set before the reader runs
    std::vector<ComPtr<IMFSample>> samples;
    int processCalls = 0;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

class FakeOwner final : public FDSourceReaderOwner {
public:
    FakeOwner()
    {
        setVideoSubtype(MFVideoFormat_YUY2);
        setAudioSubtype(MFAudioFormat_Float, 32);
    }

    void setVideoSubtype(REFGUID subtype)
    {
        MFCreateMediaType(videoType.ReleaseAndGetAddressOf());
        videoType->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
        videoType->SetGUID(MF_MT_SUBTYPE, subtype);
    }
    void setAudioSubtype(REFGUID subtype, UINT32 bits)
    {
        MFCreateMediaType(audioType.ReleaseAndGetAddressOf());
        audioType->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
        audioType->SetGUID(MF_MT_SUBTYPE, subtype);
        audioType->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, bits);
        audioType->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, 48000);
    }

    std::shared_ptr<vorn::ISampleRequestManager> videoRequestManager() override { return withVideo ? video : nullptr; }
    std::shared_ptr<vorn::ISampleRequestManager> audioRequestManager() override { return withAudio ? audio : nullptr; }
    HRESULT currentVideoType(IMFMediaType** type) override { return videoType.CopyTo(type); }
    HRESULT currentAudioType(IMFMediaType** type) override { return audioType.CopyTo(type); }
    ComPtr<IUnknown> videoDeviceManager() override { return deviceManager; }
    bool forceProgressive() const override { return progressive; }
    void reportFailure(HRESULT hr, const QString& text) override
    {
        std::lock_guard lock(failuresMutex);
        failures.push_back({hr, text});
    }
    std::vector<std::pair<HRESULT, QString>> takeFailures()
    {
        std::lock_guard lock(failuresMutex);
        return std::exchange(failures, {});
    }

    std::shared_ptr<RecordingManager> video = std::make_shared<RecordingManager>();
    std::shared_ptr<RecordingManager> audio = std::make_shared<RecordingManager>();
    bool withVideo = true, withAudio = true, progressive = false;
    ComPtr<IMFMediaType> videoType, audioType;
    ComPtr<IUnknown> deviceManager;

private:
    std::mutex failuresMutex;
    std::vector<std::pair<HRESULT, QString>> failures;
};

// Stops a reader and waits (bounded) until no work item of it is still running, so that nothing
// calls into a test's owner or board once the test is over.
inline void finish(FDSourceReader::Ptr& reader)
{
    reader->stop();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        const ULONG count = reader->AddRef();
        reader->Release();
        if (count == 2)
            break;
        std::this_thread::yield();
    }
    reader.reset();
}
