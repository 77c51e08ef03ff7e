// BaseLiveSinkVideoStream: the video stream sink of a BaseLiveSink. Samples are compared by
// their corrected times (the sink's upstream timeline: the upstream's clock mapped onto the
// output's). For each output frame (T and D its presentation time and duration) a sample of the
// output's own rate (its duration within a quarter frame of D, or none given) goes out in the
// frame whose window [T - D/2, T + D/2) its time falls in: the first queued one inside the window
// goes out; the samples before it, whose window has passed, are dropped (ProcessExpiredSample,
// counted), never aired late. Samples of another rate each cover as many frames as their duration:
// the newest that has begun by T + D/2 goes out, the older ones are overtaken and dropped, and one
// whose whole duration lies before the window is dropped too. Once a picture went
// out since the timeline's anchor the window widens by a quarter frame on either side: so when
// the upstream runs fast its samples' phase drifts slowly back across the window's edge and one
// picture is dropped, when slow the last picture goes again once, and jitter at the edge never
// gives a drop next to a repeat. A frame with no sample of its own presents the last picture again
// (counted repeated); before the first picture there is nothing to repeat and the frame goes out
// as the output has it. A presented sample whose corrected time lies more than half a frame
// before T (inside the hysteresis) is counted late. The frame says which picture it shows
// (OutputFrameInfo::picture: new or repeated; none for pictures of another rate, whose sound
// goes on by its own times), so that the sound can follow it.
//
// Queue depth: 3 (samples queued plus requests out; one request stays out even with the queue
// full, so a live upstream is never held back). A sample waits at most until the next frame
// whose window it reaches, and the sink keeps the last picture, so the stream holds at most four
// of its upstream's samples at a time.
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
    Readiness CheckReadiness(OutputFrameInfo& frame) override;
    // Presents the due sample or repeats the last picture (see above), then ItemProcessed.
    HRESULT PresentFrame(OutputFrameInfo& frame) override;
    bool carriesPictures() const override { return true; }
    // Starts the choice anew (no pace to keep yet).
    HRESULT OnClockStart() override;
    // Drops the last picture too.
    HRESULT OnClockStop() override;
    HRESULT Shutdown() override;

    // After each frame's presentation: the sample that went out (null when none), whether it was
    // a repeat, and PresentSample's result. The base keeps a sample that went out as the last
    // picture and counts the outcome; an override calls the base.
    virtual void ItemProcessed(IMFSample* sample, bool repeat, HRESULT result, const OutputFrameInfo& frame);

    // The hysteresis, in frames: a quarter frame on either side of the window.
    static constexpr LONGLONG kHysteresisDivisor = 4;

private:
    static constexpr std::size_t kNone = ~std::size_t{0};
    // The sample a frame takes: its index in the queue (kNone: none is due), its corrected time,
    // whether it is of the output's own rate; and whether a sample for a later frame is queued.
    struct Choice {
        std::size_t index = kNone;
        LONGLONG corrected = 0;
        bool ownRate = true;
        bool ahead = false;
    };
    // With lock() held. With `expired`, the samples passed over are dropped into it.
    Choice chooseLocked(const OutputFrameInfo& frame, ExpiredSamples* expired);
    void describeLocked(OutputFrameInfo& frame, IMFSample* sample, const Choice& choice) const;
    // What a frame that shows the last picture again is, for the sound; with lock() held.
    OutputFrameInfo::Picture repeatKind() const;

    ComPtr<IMFSample> lastPicture_; // dispatching thread only (under the sink's critSec)
    // A picture went out since the timeline's anchor of this epoch: the window has its hysteresis.
    // Dispatching thread and clock calls only (under the sink's critSec).
    bool locked_ = false;
    unsigned lockedEpoch_ = 0;
    bool lastOwnRate_ = true; // the last picture was of the output's own rate
    MFVideoInterlaceMode interlaceMode_ = MFVideoInterlace_Progressive; // guarded by lock()
};
