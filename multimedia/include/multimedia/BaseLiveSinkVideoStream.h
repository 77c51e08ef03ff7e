// BaseLiveSinkVideoStream: the video stream sink of a BaseLiveSink. For each output frame it
// presents the newest queued sample that is due (its time before T + D/2, T and D the frame's
// presentation time and duration); the older due samples are dropped (ProcessExpiredSample). A
// frame with no due sample of its own presents the last picture again (counted repeated); before
// the first picture there is nothing to repeat and the frame goes out as the output has it.
// A presented sample whose time lies more than half a frame before T is counted late.
//
// Queue depth: 3 (samples queued plus requests out). A sample waits at most until the next
// frame whose time it reaches, and the sink keeps the last picture, so the stream holds at most
// four of its upstream's samples at a time.
//
// A concrete stream supplies GetMediaTypeHandler and PresentSample (the write of one sample's
// picture to the output) and calls MediaTypeResolved from its handler. Faces besides the
// common ones: IMFGetService (no services: MF_E_UNSUPPORTED_SERVICE), IMFAttributes (an
// attribute store of its own), vorn::IVideoProcessorConfig.
//
// Threads and locks: see BaseLiveSinkStream. ItemProcessed runs on the dispatching thread with
// the sink's critSec held and the stream's lock not held.
#pragma once

#include "multimedia/BaseLiveSinkStream.h"
#include "multimedia/CBaseAttributes.h"
#include "multimedia/IVideoProcessorConfig.h"

class BaseLiveSinkVideoStream : public BaseLiveSinkStream,
                                public IMFGetService,
                                public CBaseAttributes<IMFAttributes>,
                                public vorn::IVideoProcessorConfig {
public:
    static constexpr DWORD kQueueDepth = 3;

    // Throws ComException as BaseLiveSinkStream does.
    BaseLiveSinkVideoStream(DWORD id, BaseLiveSink* sink);
    ~BaseLiveSinkVideoStream() override;

    DECLARE_IUNKNOWN
    // The common faces, IMFGetService, IMFAttributes, vorn::IVideoProcessorConfig.
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMFGetService
    HRESULT STDMETHODCALLTYPE GetService(REFGUID guidService, REFIID riid, LPVOID* ppvObject) override;
    // vorn::IVideoProcessorConfig
    HRESULT STDMETHODCALLTYPE SetInterlaceMode(MFVideoInterlaceMode mode) override;
    HRESULT STDMETHODCALLTYPE GetInterlaceMode(MFVideoInterlaceMode* mode) override;

    // Keeps the type and takes its MF_MT_INTERLACE_MODE (progressive when it has none).
    HRESULT MediaTypeResolved(IMFMediaType* type) override;
    Readiness CheckReadiness(const OutputFrameInfo& frame) override;
    // Presents the due sample or repeats the last picture (see above), then ItemProcessed.
    HRESULT PresentFrame(const OutputFrameInfo& frame) override;
    // Drops the last picture too.
    HRESULT OnClockStop() override;
    HRESULT Shutdown() override;

    // After each frame's presentation: the sample that went out (null when none), whether it was
    // a repeat, and PresentSample's result. The base keeps a sample that went out as the last
    // picture and counts the outcome; an override calls the base.
    virtual void ItemProcessed(IMFSample* sample, bool repeat, HRESULT result, const OutputFrameInfo& frame);

private:
    ComPtr<IMFSample> lastPicture_; // dispatching thread only (under the sink's critSec)
    MFVideoInterlaceMode interlaceMode_ = MFVideoInterlace_Progressive; // guarded by lock()
};
