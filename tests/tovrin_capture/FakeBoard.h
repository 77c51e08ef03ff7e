// A board input for the reader's tests (made with new; its count starts at 1): counters, ring, reads and the frame event are all set by
// the test, and every read writes the frame number it read into the first eight bytes.
#pragma once

#include <fdsdk/FDSdk.h>
#include <wincompat/Com.h>
#include <wincompat/Kernel.h>

#include <FakeUnknown.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

class FakeBoard final : public FakeUnknown<IFDCaptureVideo, IFDBoard>, public IFDVideoRead, public IFDCaptureNV12,
                        public IFDCaptureAudio {
public:
    FakeBoard()
    {
        static std::atomic<int> serial{0};
        eventName = u"FakeBoardFrame-" + std::u16string(1, static_cast<char16_t>(u'A' + serial++ % 26)) +
                    std::u16string(1, static_cast<char16_t>(u'a' + serial % 26));
        event = CreateEventW(nullptr, TRUE, FALSE, reinterpret_cast<LPCWSTR>(eventName.c_str()));
    }
    ~FakeBoard()
    {
        if (event)
            CloseHandle(event);
    }

    // ---- state the tests set (take `mutex` while the reader may run) ----
    std::mutex mutex;
    FDVideoInputFormat video{1920, 1080, 25.0, 0.0, 0.02};
    FDAudioInputFormat audio{FD_AUDIO_FLOAT, 48000, 2, 32, 25.0};
    UINT32 ring = 8;
    UINT64 latest = 1000;
    INT64 deviceTime = 400'000'000;
    INT64 counterJitter = 0; // added to the device time per counter read, growing by one each read
    bool hasVideoRead = true, hasNV12 = true, hasAudio = true;
    HRESULT eventNameResult = S_OK;
    bool eventNameEmpty = false;
    HRESULT packedResult = S_OK; // the next packedFailures packed reads fail with it
    int packedFailures = 0;
    HRESULT audioResult = S_OK;
    int audioFailures = 0;
    int packedReads = 0, nv12Reads = 0, audioReads = 0, counterReads = 0;
    UINT32 lastPixelCode = ~0u, lastChannelMask = 0, lastPitch = 0, lastCapacity = 0;
    HRESULT counterResult = S_OK; // every counter query fails with it
    UINT64 lastPackedFrame = 0;

    std::u16string eventName;
    HANDLE event = nullptr;

    LONGLONG period() const { return static_cast<LONGLONG>(10'000'000 / video.frameRate); }

    // Moves the board on by n frames, pulsing the frame event once.
    void advance(UINT64 n)
    {
        {
            std::lock_guard lock(mutex);
            latest += n;
            deviceTime += static_cast<INT64>(n) * period();
        }
        if (event)
            PulseEvent(event);
    }

    // ---- IUnknown ----
    // FakeUnknown answers IFDCaptureVideo (and IUnknown) and IFDBoard; the others as configured.
    // The last reference may go on a work-queue thread after the test (a reader's last wake-up).
    ULONG STDMETHODCALLTYPE AddRef() override { return FakeUnknown::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return FakeUnknown::Release(); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        return FakeUnknown::QueryInterface(riid, ppv);
    }
    void* find(REFIID riid) override
    {
        if (riid == __uuidof(IFDVideoRead) && hasVideoRead)
            return static_cast<IFDVideoRead*>(this);
        if (riid == __uuidof(IFDCaptureNV12) && hasNV12)
            return static_cast<IFDCaptureNV12*>(this);
        if (riid == __uuidof(IFDCaptureAudio) && hasAudio)
            return static_cast<IFDCaptureAudio*>(this);
        return nullptr;
    }

    // ---- IFDBoard ----
    HRESULT STDMETHODCALLTYPE GetName(BSTR* name) override
    {
        *name = SysAllocString(reinterpret_cast<const OLECHAR*>(u"Fake"));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFrameEventName(BSTR* name) override
    {
        if (FAILED(eventNameResult))
            return eventNameResult;
        *name = SysAllocString(reinterpret_cast<const OLECHAR*>(eventNameEmpty ? u"NoSuchEvent-x" : eventName.c_str()));
        return S_OK;
    }

    // ---- IFDCaptureVideo ----
    HRESULT STDMETHODCALLTYPE GetAspect(UINT32* aspect) override
    {
        *aspect = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetVideoFormat(FDVideoInputFormat* format) override
    {
        *format = video;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAudioFormat(FDAudioInputFormat* format) override
    {
        *format = audio;
        return S_OK;
    }

    // ---- IFDVideoRead ----
    HRESULT STDMETHODCALLTYPE ReadFrame(BYTE* buffer, UINT32 capacity, UINT32 pitch, UINT64* frameNumber, void*,
                                        UINT32 pixelCode, UINT32) override
    {
        std::lock_guard lock(mutex);
        ++packedReads;
        lastPixelCode = pixelCode;
        lastPitch = pitch;
        if (packedFailures > 0) {
            --packedFailures;
            return packedResult;
        }
        HRESULT hr = inRing(*frameNumber);
        if (FAILED(hr))
            return hr;
        // As a board: the last row needs only its pixels, so that four reads can fill the quarters of
        // a picture of twice the size.
        const UINT32 bytesPerPixel = pixelCode == FD_PIXEL_RGB32 ? 4 : pixelCode == FD_PIXEL_RGB24 ? 3 : 2;
        lastCapacity = capacity;
        if (capacity < static_cast<UINT64>(pitch) * (video.height - 1) + UINT64{bytesPerPixel} * video.width)
            return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
        std::memcpy(buffer, frameNumber, sizeof(UINT64));
        lastPackedFrame = *frameNumber;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFrameCounters(UINT64* oldest, UINT32* ringDepth, UINT64* latestFrame,
                                               INT64* time) override
    {
        std::lock_guard lock(mutex);
        ++counterReads;
        if (FAILED(counterResult))
            return counterResult;
        if (oldest)
            *oldest = latest >= ring ? latest - ring + 1 : 0;
        if (ringDepth)
            *ringDepth = ring;
        if (latestFrame)
            *latestFrame = latest;
        if (time)
            *time = deviceTime + counterJitter * counterReads;
        return S_OK;
    }

    // ---- IFDCaptureNV12 ----
    HRESULT STDMETHODCALLTYPE ReadNV12(BYTE* planeY, BYTE* planeUV, UINT32, UINT32, UINT32 width, UINT32 height,
                                       UINT64* frameNumber, void*, void*, UINT32 mode) override
    {
        std::lock_guard lock(mutex);
        ++nv12Reads;
        if (mode != 1 || width != video.width || height != video.height || !planeY || !planeUV)
            return E_INVALIDARG;
        HRESULT hr = inRing(*frameNumber);
        if (FAILED(hr))
            return hr;
        std::memcpy(planeY, frameNumber, sizeof(UINT64));
        return S_OK;
    }

    // ---- IFDCaptureAudio ----
    HRESULT STDMETHODCALLTYPE ReadAudio(BYTE* buffer, UINT32 capacity, UINT64* frameNumber, UINT32* length,
                                        UINT32 audioCode, UINT32 channelMask) override
    {
        std::lock_guard lock(mutex);
        ++audioReads;
        lastChannelMask = channelMask;
        if (audioFailures > 0) {
            --audioFailures;
            return audioResult;
        }
        HRESULT hr = inRing(*frameNumber);
        if (FAILED(hr))
            return hr;
        const UINT32 bytes = static_cast<UINT32>(audio.sampleRate / audio.frameRate) * 2 *
                             (audioCode == FD_AUDIO_FLOAT ? 4 : 2);
        if (capacity < bytes)
            return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
        std::memset(buffer, 0, bytes);
        std::memcpy(buffer, frameNumber, sizeof(UINT64));
        *length = bytes;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAudioTiming(UINT32* samples, UINT32* ringDepth, UINT64* latestFrame,
                                             INT64* time) override
    {
        std::lock_guard lock(mutex);
        if (samples)
            *samples = static_cast<UINT32>(audio.sampleRate / audio.frameRate);
        if (ringDepth)
            *ringDepth = ring;
        if (latestFrame)
            *latestFrame = latest;
        if (time)
            *time = deviceTime;
        return S_OK;
    }

private:
    HRESULT inRing(UINT64 frame) const
    {
        const UINT64 oldest = latest >= ring ? latest - ring + 1 : 0;
        return frame >= oldest && frame <= latest && ring > 0 ? S_OK : E_BOUNDS;
    }
};
