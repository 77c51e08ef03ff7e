/*
 * Writes blocks of sound to the board output that the owning sink holds, in the format its media
 * type handler has current. The handler is aggregated by the stream and passes each type set
 * current to MediaTypeResolved. A failed board write is counted, logged and reported to the sink,
 * yet the block still counts as written.
 */
#include "FDSinkAudioStream.h"

#include "FDSinkMF.h"
#include "board/FDSdkHelpers.h"
#include "framework/Logging.h"

#include <multimedia/ComException.h>

#include <new>

namespace {

FDSinkMF* checked(FDSinkMF* sink)
{
    // Runs while the base's arguments are evaluated, so a null sink throws before owner_ is used
    // for the audio format.
    if (!sink)
        throw ComException(E_POINTER, "Null pointer");
    return sink;
}

constexpr UINT32 kSoundLayout = 3;
constexpr UINT64 kLoggedFrameBytes = 8; // the debug line counts 8-byte frames, whatever the type

} // namespace

FDSinkAudioStream::FDSinkAudioStream(DWORD streamId, FDSinkMF* sink)
    : BaseLiveSinkAudioStream(streamId, checked(sink)), owner_(sink)
{
    // The callback can run during this call, before handler_ is assigned, because the handler
    // makes its float type current as it is constructed.
    handler_ = MakeAggregated<FDAudioMediaTypeHandler>(
        static_cast<IMFStreamSink*>(this), [this](IMFMediaType* type) { MediaTypeResolved(type); },
        owner_->audioFormat());
    if (!handler_)
        throw std::bad_alloc();
}

FDSinkAudioStream::~FDSinkAudioStream() { handler_.reset(); }

HRESULT FDSinkAudioStream::GetMediaTypeHandler(IMFMediaTypeHandler** handler)
{
    return handler_.CopyTo(handler);
}

void FDSinkAudioStream::SetDesiredAudioSamples(UINT32 count)
{
    desired_.store(count, std::memory_order_relaxed);
    BaseLiveSinkAudioStream::SetDesiredAudioSamples(count);
}

HRESULT FDSinkAudioStream::WriteSoundData(const MediaBufferMapping& data, UINT64 byteCount, UINT64* written)
{
    PtrGuard<IFDVideoOut>* guard = owner_->outputGuard();
    if (!guard || !guard->iface)
        return E_POINTER;
    GUID subtype{};
    // Read anew for every block, so a changed type takes effect with the next write. With no
    // current type the code is 0.
    const UINT32 code = SUCCEEDED(handler_->currentSubtype(&subtype)) ? audioCode(subtype) : 0;
    HRESULT hr = S_OK;
    {
        // The guarded call ends with this block, so the counting, logging and reporting below run
        // outside it.
        GuardedCall<IFDVideoOut> out(guard);
        hr = out->WriteSound(data.buffer(), static_cast<UINT32>(byteCount), code, kSoundLayout);
    }
    if (FAILED(hr)) {
        countSoundWriteFailure();
        // The count is in the statistics; the line goes out at most once a second; the node and
        // the graph hear it with its result.
        if (lcTovrin().isCriticalEnabled() && failures_.admit(FailureLog::Clock::now(), nullptr))
            qCCritical(lcTovrin, "FDWriteSoundData failed!");
        owner_->reportFailure("Writing the sound", hr);
    }
    if (lcTovrin().isDebugEnabled())
        qCDebug(lcTovrin, "FD audio sample written: %lld samples, %lld bytes",
                static_cast<long long>(byteCount / kLoggedFrameBytes), static_cast<long long>(byteCount));
    // Set after a failed write too, so the caller sees the whole block as consumed.
    if (written)
        *written = byteCount;
    return S_OK; // playback goes on with the next block
}
