#pragma once

#include "FDVideoMediaTypeHandler.h"

#include <multimedia/AggregatedPtr.h>
#include <multimedia/BaseLiveSinkVideoStream.h>

class FDSinkMF;

// The video stream sink of a board output: the framework's live video stream decides which
// sample is due for each output frame, and this stream writes that sample's picture to the
// board. NV12 pictures are converted to YUY2 into one conversion buffer, made at the first NV12
// frame and kept; every other format goes to the board straight from the sample's buffer.
//
// A buffer shorter than its picture is refused with MF_E_BUFFERTOOSMALL before anything is
// written, so neither the conversion nor the board reads past its end.
//
// Threads: PresentSample runs on the sink's dispatching thread (the sink's critSec held); each
// board write holds the output guard's lock. The handler guards its own current type.
class FDSinkVideoStream : public BaseLiveSinkVideoStream {
public:
    // Throws ComException(E_POINTER, "Null pointer") for a null sink.
    FDSinkVideoStream(DWORD streamId, FDSinkMF* sink);
    ~FDSinkVideoStream() override;

    HRESULT STDMETHODCALLTYPE GetMediaTypeHandler(IMFMediaTypeHandler** handler) override;
    HRESULT PresentSample(IMFSample* sample, const OutputFrameInfo& frame) override;
    // A YUY2 buffer of the output's frame size.
    virtual HRESULT CreateConversionBuffer(IMF2DBuffer2** out);

    FDVideoMediaTypeHandler* handler() const { return handler_.get(); }

private:
    // The write of PresentSample: the sample's picture to the board.
    HRESULT writeSample(IMFSample* sample);

    FDSinkMF* const owner_; // the sink that holds this stream; never null
    AggregatedPtr<FDVideoMediaTypeHandler> handler_; // aggregated: counts on this stream
    ComPtr<IMF2DBuffer2> conversion_; // dispatching thread only
};
