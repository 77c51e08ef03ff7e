#pragma once

#include "CFDSourceVideoStream.h"

// The video stream of a quad source: the stream of one input, offered at the size of the
// composed picture, twice the input's width and height.
//
// Threads: those of CFDSourceVideoStream.
class CFDSourceVideoStreamQuad : public CFDSourceVideoStream {
public:
    using CFDSourceVideoStream::CFDSourceVideoStream;

    UINT32 frameWidth() const override;
    UINT32 frameHeight() const override;
};
