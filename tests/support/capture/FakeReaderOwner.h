// The media source side of a frame reader, for the tests and the benchmarks that drive a reader
// without a source: a request manager that does nothing, an owner that hands the reader chosen
// types and managers, and a bounded stop.
#pragma once

#include "capture/FDSourceReader.h"
#include "capture/FDSourceReaderOwner.h"

#include <wincompat/MFGuids.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// Succeeds at everything and keeps nothing: a delivered sample goes back to its pool at once.
// A fake derives from it and overrides what it watches.
class NullRequestManager : public vorn::ISampleRequestManager {
public:
    HRESULT requestSample(IUnknown*) override { return S_OK; }
    HRESULT deliverSample(IMFSample*) override { return S_OK; }
    HRESULT processPendingRequests() override { return S_OK; }
    void reset() override {}
    void shutdown() override {}
    void setQueueDepth(DWORD) override {}
    void bindStream(vorn::ISourceStream*) override {}
    DWORD outstandingRequests() const override { return 0; }
    DWORD waitingSamples() const override { return 0; }
};

// An owner whose streams' managers are `video` and `audio` (a stream is left out while its
// `with` flag is off), whose chosen types are a video type of the given subtype and 48 kHz audio
// (32-bit float unless set otherwise), and which keeps every failure the reader reports.
template <class Manager>
class FakeReaderOwner : public FDSourceReaderOwner {
public:
    explicit FakeReaderOwner(REFGUID videoSubtype = MFVideoFormat_YUY2,
                             std::shared_ptr<Manager> videoManager = std::make_shared<Manager>(),
                             std::shared_ptr<Manager> audioManager = std::make_shared<Manager>())
        : video(std::move(videoManager)), audio(std::move(audioManager))
    {
        setVideoSubtype(videoSubtype);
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
        std::lock_guard lock(failuresMutex_);
        failures_.push_back({hr, text});
    }
    std::vector<std::pair<HRESULT, QString>> takeFailures()
    {
        std::lock_guard lock(failuresMutex_);
        return std::exchange(failures_, {});
    }
    void reportRecovery() override { ++recoveries; }

    std::shared_ptr<Manager> video, audio;
    bool withVideo = true, withAudio = true, progressive = false;
    ComPtr<IMFMediaType> videoType, audioType;
    ComPtr<IUnknown> deviceManager;
    std::atomic<int> recoveries{0};

private:
    std::mutex failuresMutex_;
    std::vector<std::pair<HRESULT, QString>> failures_;
};

// Stops a reader and waits (bounded) until no work item of it is still running, so that nothing
// calls into an owner or a board once its user is done with them.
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
