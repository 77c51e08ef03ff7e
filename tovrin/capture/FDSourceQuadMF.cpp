#include "FDSourceQuadMF.h"

#include "CFDSourceVideoStreamQuad.h"
#include "FDSourceReaderQuad.h"

namespace {

constexpr DWORD kStreamQueueDepth = 6;

} // namespace

// The reader is made before the stream: a stream's requests run on its reader's queue.
FDSourceQuadMF::FDSourceQuadMF(HRESULT& hr, const FDObjectInfo& board, bool forceProgressive,
                               const FDSettings* settings)
    : FDSourceMF(
          hr,
          [&board, settings](IUnknown* outer, FDSourceReaderOwner* owner) {
              return FDSourceReaderQuad::create(outer, owner, board, settings);
          },
          [settings](FDSourceMF* source) {
              return std::make_shared<CFDSourceVideoStreamQuad>(source, 0, kStreamQueueDepth, settings);
          },
          false, forceProgressive)
{
}

FDSourceQuadMF::~FDSourceQuadMF() = default;
