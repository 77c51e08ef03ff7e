#pragma once

#include "FDSourceMF.h"

// The media source of a board in quad mode: one video stream (id 0) of the composed picture of
// the board's four inputs, served by a quad reader; no audio stream.
//
// Threads: those of FDSourceMF.
class FDSourceQuadMF : public FDSourceMF {
public:
    // board: the board's info record. hr: as FDSourceMF. Throws the reader's ComException when the
    // board has not four inputs of one size. settings null means the process-wide record.
    FDSourceQuadMF(HRESULT& hr, const FDObjectInfo& board, bool forceProgressive,
                   const FDSettings* settings = nullptr);
    ~FDSourceQuadMF() override;
};
