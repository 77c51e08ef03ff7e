#pragma once

#include "CFDSourceStream.h"

class FDSourceMF;
struct FDSettings;

// The video stream of a capture source: offers the input's picture as NV12 (first, when the
// settings prefer it), YUY2, RGB32 and ARGB32, and serves each request by asking the source's
// frame reader for the next frame.
//
// Threads: the framework serialises the stream's calls; reads take the reader's lock.
class CFDSourceVideoStream : public CFDSourceStream {
public:
    // source must have its reader; settings null means the process-wide record.
    CFDSourceVideoStream(FDSourceMF* source, DWORD id, DWORD queueDepth, const FDSettings* settings = nullptr);

    HRESULT CreateMediaType(REFGUID subtype, IMFMediaType** type) override;
    virtual UINT32 frameWidth() const;
    virtual UINT32 frameHeight() const;
};
