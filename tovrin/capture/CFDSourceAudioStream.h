#pragma once

#include "CFDSourceStream.h"

class FDSourceMF;

// The audio stream of a capture source: two channels (one for a mono input) of float or 16-bit
// PCM at the input's rate. Its requests are served by the frame reader, which reads each
// frame's audio block together with the frame.
//
// Threads: the framework serialises the stream's calls; reads take the reader's lock.
class CFDSourceAudioStream : public CFDSourceStream {
public:
    // source must have its reader.
    CFDSourceAudioStream(FDSourceMF* source, DWORD id, DWORD queueDepth);

    HRESULT CreateMediaType(REFGUID subtype, IMFMediaType** type) override;
    DWORD queueDepth() const { return queueDepth_; }

private:
    const DWORD queueDepth_;
};
