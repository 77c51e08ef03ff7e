// The capture interfaces of one simulated input: IFDCaptureVideo and, queried from it, the
// signal status, the packed and NV12 video reads and the audio read. Reads render the requested
// frame straight into the caller's buffer; the object keeps no state of its own, so any thread
// may call any interface at any time.
#pragma once

#include "Machine.h"
#include "SimInput.h"

#include <fdsdk/FDSdk.h>
#include <wincompat/RefCounted.h>

#include <memory>

namespace fdsim {

class CaptureObject final
    : public wincompat::RefCounted<IFDCaptureVideo, IFDSignalStatus, IFDVideoRead, IFDCaptureNV12, IFDCaptureAudio> {
public:
    CaptureObject(std::shared_ptr<Machine> machine, SimInput& input);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;

    // IFDCaptureVideo
    HRESULT STDMETHODCALLTYPE GetAspect(UINT32* aspect) override;
    HRESULT STDMETHODCALLTYPE GetVideoFormat(FDVideoInputFormat* format) override;
    HRESULT STDMETHODCALLTYPE GetAudioFormat(FDAudioInputFormat* format) override;
    // IFDSignalStatus
    HRESULT STDMETHODCALLTYPE GetSignalStatus(int* signal, int* data, double* measuredRate,
                                              UINT64* stableFrames) override;
    // IFDVideoRead
    HRESULT STDMETHODCALLTYPE ReadFrame(BYTE* buffer, UINT32 capacity, UINT32 pitch, UINT64* frameNumber,
                                        void* reserved, UINT32 pixelCode, UINT32 formatHint) override;
    HRESULT STDMETHODCALLTYPE GetFrameCounters(UINT64* oldestFrame, UINT32* ringDepth, UINT64* latestFrame,
                                               INT64* deviceTime) override;
    // IFDCaptureNV12
    HRESULT STDMETHODCALLTYPE ReadNV12(BYTE* planeY, BYTE* planeUV, UINT32 pitchY, UINT32 pitchUV, UINT32 width,
                                       UINT32 height, UINT64* frameNumber, void* reserved1, void* reserved2,
                                       UINT32 mode) override;
    // IFDCaptureAudio
    HRESULT STDMETHODCALLTYPE ReadAudio(BYTE* buffer, UINT32 capacity, UINT64* frameNumber, UINT32* length,
                                        UINT32 audioCode, UINT32 channelMask) override;
    HRESULT STDMETHODCALLTYPE GetAudioTiming(UINT32* latestSamples, UINT32* ringDepth, UINT64* latestFrame,
                                             INT64* deviceTime) override;

private:
    HRESULT enter(Operation op);
    // Resolves *frameNumber (FD_LATEST_FRAME: the latest) against the ring.
    HRESULT frameInRing(const UINT64* frameNumber, std::uint64_t* frame) const;

    std::shared_ptr<Machine> machine_;
    SimInput& input_;
};

} // namespace fdsim
