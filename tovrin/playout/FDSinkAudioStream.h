#pragma once

#include "FDAudioMediaTypeHandler.h"
#include "framework/FailureLog.h"

#include <multimedia/AggregatedPtr.h>
#include <multimedia/BaseLiveSinkAudioStream.h>

#include <atomic>

class FDSinkMF;

// The audio stream sink of a board output: the framework's live audio stream gathers the sound
// of each output frame, and this stream writes that block to the board in the current type's
// format. A block the board refuses is still reported as written, so that playback goes on; it
// is counted in the stream's statistics (soundWriteFailures) and logged, at most once a second.
//
// Threads: WriteSoundData runs on the sink's dispatching thread (the sink's critSec held); each
// board write holds the output guard's lock. `failures_` is touched there only.
class FDSinkAudioStream : public BaseLiveSinkAudioStream {
public:
    // Throws ComException(E_POINTER, "Null pointer") for a null sink.
    FDSinkAudioStream(DWORD streamId, FDSinkMF* sink);
    ~FDSinkAudioStream() override;

    HRESULT STDMETHODCALLTYPE GetMediaTypeHandler(IMFMediaTypeHandler** handler) override;
    HRESULT WriteSoundData(const MediaBufferMapping& data, UINT64 byteCount, UINT64* written) override;
    // Keeps the count, for desiredAudioSamples(), then the base's.
    void SetDesiredAudioSamples(UINT32 count) override;

    // The count the sink set last (for tests and diagnostics).
    UINT32 desiredAudioSamples() const { return desired_.load(std::memory_order_relaxed); }

    FDAudioMediaTypeHandler* handler() const { return handler_.get(); }

private:
    FDSinkMF* const owner_; // the sink that holds this stream; never null
    AggregatedPtr<FDAudioMediaTypeHandler> handler_; // aggregated: counts on this stream
    std::atomic<UINT32> desired_{0};
    FailureLog failures_;
};
