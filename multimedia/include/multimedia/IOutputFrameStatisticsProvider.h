// vorn::IOutputFrameStatisticsProvider: what a live sink's stream did with the samples it was
// given, counted since the stream was made or last reset. Every stream of a BaseLiveSink answers
// it (QueryInterface on the stream sink).
//
// Threads: any; the counters are read as one consistent set under the stream's lock.
#pragma once

#include <wincompat/Unknown.h>
#include <wincompat/WinTypes.h>

struct OutputFrameStatistics {
    // Output frames this stream took part in (one per dispatched frame while it was running).
    UINT64 frames = 0;
    // Samples that arrived (ProcessSample took them); each leaves once, presented or dropped,
    // unless it is still queued or the stream stopped.
    UINT64 received = 0;
    // Video: samples that went to the output (each once; a repeat is not counted here).
    // Audio: blocks written (one per frame that had any sound of the stream's own).
    UINT64 presented = 0;
    // Video samples presented into a frame later than their own (their time more than half a frame
    // before the frame's), counted in presented too.
    UINT64 late = 0;
    // Samples that never went out: overtaken by a newer due sample, pushed out of a full queue,
    // cut off by a sample whose time went back, or refused by the output when presented.
    UINT64 dropped = 0;
    // Video frames that went out again with the last picture because no sample of their own was due.
    UINT64 repeated = 0;
    // Audio sample frames (one sample of every channel) handed to the output: the stream's own,
    // then the padding.
    UINT64 audioSamplesWritten = 0;
    // Audio sample frames of silence written in place of missing sound (within audioSamplesWritten).
    UINT64 audioSamplesPadded = 0;
    // Audio sample frames thrown away: more than half a frame older than the frame they would
    // have gone with, cut off by a time that went back, or pushed out of a full queue.
    UINT64 audioSamplesDiscarded = 0;
    // Sound writes the output reported as failed (the stream may still have called them written).
    UINT64 soundWriteFailures = 0;
};

WINCOMPAT_DEFINE_IID_IN(vorn, IOutputFrameStatisticsProvider, 0x5b0f3c61, 0x2d7e, 0x4a8b, 0x9e, 0x14, 0x6c, 0x0a, 0x73,
                        0xd2, 0x58, 0x11);

namespace vorn {

struct IOutputFrameStatisticsProvider : IUnknown {
    // E_POINTER for a null out pointer.
    virtual HRESULT STDMETHODCALLTYPE GetOutputFrameStatistics(OutputFrameStatistics* statistics) = 0;
    // Sets every counter back to 0.
    virtual HRESULT STDMETHODCALLTYPE ResetOutputFrameStatistics() = 0;

protected:
    ~IOutputFrameStatisticsProvider() = default;
};

} // namespace vorn
