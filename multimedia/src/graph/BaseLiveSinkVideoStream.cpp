/*
 * Chooses one queued picture for each output frame, passes it to PresentSample, and shows the last
 * picture again when none is due or the output fails. CheckReadiness and PresentFrame apply the
 * same time limit, so a picture reported as due is one that PresentFrame would pick from the same
 * queue. ItemProcessed keeps the counters and remembers the picture to repeat, which stopping or
 * shutting down lets go. Queueing and sample requests are left to the base class.
 */
#include "multimedia/BaseLiveSinkVideoStream.h"

#include "LiveSinkQueue.h"

#include <wincompat/MFGuids.h>

namespace {

// The unknown mode lies below progressive and is refused; MFVideoInterlace_Last only marks the end
// of the range.
bool isInterlaceMode(UINT32 mode)
{
    return mode >= MFVideoInterlace_Progressive && mode < MFVideoInterlace_Last;
}

} // namespace

BaseLiveSinkVideoStream::BaseLiveSinkVideoStream(DWORD id, BaseLiveSink* sink)
    : BaseLiveSinkStream(L"BaseLiveSinkVideoStream", id, sink, kQueueDepth)
{
}

BaseLiveSinkVideoStream::~BaseLiveSinkVideoStream() = default;

HRESULT STDMETHODCALLTYPE BaseLiveSinkVideoStream::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IMFGetService)
        return GetInterface(static_cast<IMFGetService*>(this), ppv);
    if (riid == IID_IMFAttributes)
        return GetInterface(static_cast<IMFAttributes*>(this), ppv);
    if (riid == vorn::IID_IVideoProcessorConfig)
        return GetInterface(static_cast<vorn::IVideoProcessorConfig*>(this), ppv);
    return BaseLiveSinkStream::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT STDMETHODCALLTYPE BaseLiveSinkVideoStream::GetService(REFGUID, REFIID, LPVOID* ppvObject)
{
    if (!ppvObject)
        return E_POINTER;
    *ppvObject = nullptr;
    return MF_E_UNSUPPORTED_SERVICE;
}

HRESULT STDMETHODCALLTYPE BaseLiveSinkVideoStream::SetInterlaceMode(MFVideoInterlaceMode mode)
{
    if (!isInterlaceMode(static_cast<UINT32>(mode)))
        return E_INVALIDARG;
    std::lock_guard guard(lock());
    interlaceMode_ = mode;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE BaseLiveSinkVideoStream::GetInterlaceMode(MFVideoInterlaceMode* mode)
{
    if (!mode)
        return E_POINTER;
    std::lock_guard guard(lock());
    *mode = interlaceMode_;
    return S_OK;
}

HRESULT BaseLiveSinkVideoStream::MediaTypeResolved(IMFMediaType* type)
{
    // The base refuses a null type and a stream that is shut down, so neither gets as far as the
    // interlace mode. It takes the lock itself, hence the call before the guard.
    const HRESULT hr = BaseLiveSinkStream::MediaTypeResolved(type);
    if (FAILED(hr))
        return hr;
    const UINT32 mode = MFGetAttributeUINT32(type, MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    std::lock_guard guard(lock());
    // A type with a missing or out-of-range mode is treated as progressive.
    interlaceMode_ = isInterlaceMode(mode) ? static_cast<MFVideoInterlaceMode>(mode) : MFVideoInterlace_Progressive;
    return S_OK;
}

BaseLiveSinkStream::Readiness BaseLiveSinkVideoStream::CheckReadiness(const OutputFrameInfo& frame)
{
    std::lock_guard guard(lock());
    if (state() != State::Running || !currentType())
        return Readiness::Idle;
    // For a frame at 1,000,000 lasting 400,000 the limit is 1,200,000: a picture at 1,199,999 is
    // due, one at 1,200,000 is ahead.
    const LONGLONG dueBefore = frame.presentationTime + frame.duration / 2;
    bool ahead = false;
    LiveSinkQueue& items = queue();
    for (std::size_t i = 0; i < items.size(); ++i) {
        const LiveSinkItem& item = items.at(i);
        if (item.isMarker())
            continue;
        // A picture without a time is due at any frame.
        if (!item.hasTime || item.time < dueBefore)
            return Readiness::Due;
        ahead = true;
    }
    if (ahead)
        return Readiness::Ahead;
    return segmentEnded() ? Readiness::Idle : Readiness::Waiting;
}

HRESULT BaseLiveSinkVideoStream::PresentFrame(const OutputFrameInfo& frame)
{
    ComPtr<IMFSample> chosen;
    ExpiredSamples expired;
    {
        std::lock_guard guard(lock());
        if (state() != State::Running || !currentType())
            return S_OK;
        ++counters().frames;
        // The newest due sample goes out; the due ones before it are overtaken.
        const LONGLONG dueBefore = frame.presentationTime + frame.duration / 2;
        LiveSinkQueue& items = queue();
        // The queue's size stands for "none due". The last due item in queue order wins, whatever
        // the times of those before it.
        std::size_t newest = items.size();
        for (std::size_t i = 0; i < items.size(); ++i) {
            const LiveSinkItem& item = items.at(i);
            if (!item.isMarker() && (!item.hasTime || item.time < dueBefore))
                newest = i;
        }
        if (newest < items.size()) {
            // Follows the chosen picture as drops shift it forward. With A, a marker, B and the
            // chosen C at index 3, dropping A and B brings C to index 1; the marker stays in front
            // for FrameCompleted to report.
            std::size_t kept = newest;
            for (std::size_t i = 0; i < kept;) {
                if (items.at(i).isMarker()) {
                    ++i;
                    continue;
                }
                dropSampleLocked(i, expired);
                --kept;
            }
            chosen = takeSampleLocked(kept);
        }
    }
    expire(expired);

    HRESULT hr = S_OK;
    if (chosen) {
        // Called with the lock released, so samples can be queued while the output works.
        hr = PresentSample(chosen.Get(), frame);
        ItemProcessed(chosen.Get(), false, hr, frame);
        if (SUCCEEDED(hr))
            return hr;
    }
    // No picture of its own (or the output refused it): the last one again.
    if (lastPicture_) {
        ComPtr<IMFSample> last = lastPicture_;
        const HRESULT repeated = PresentSample(last.Get(), frame);
        ItemProcessed(last.Get(), true, repeated, frame);
        // If the repeat succeeds after a refused picture, the first failure is still returned.
        // With nothing to show at all the result is S_OK.
        if (FAILED(repeated))
            hr = repeated;
    }
    return hr;
}

void BaseLiveSinkVideoStream::ItemProcessed(IMFSample* sample, bool repeat, HRESULT result,
                                            const OutputFrameInfo& frame)
{
    if (!sample)
        return;
    {
        std::lock_guard guard(lock());
        OutputFrameStatistics& stats = counters();
        if (repeat) {
            if (SUCCEEDED(result))
                ++stats.repeated;
        } else if (FAILED(result)) {
            ++stats.dropped;
        } else {
            ++stats.presented;
            LONGLONG time = 0;
            // Late means more than half a frame early in time: for a frame at 1,000,000 lasting
            // 400,000, anything below 800,000.
            if (SUCCEEDED(sample->GetSampleTime(&time)) && time < frame.presentationTime - frame.duration / 2)
                ++stats.late;
        }
    }
    // Only a picture the output accepted is kept, so a refused one is not shown again.
    if (!repeat && SUCCEEDED(result))
        lastPicture_ = sample;
}

HRESULT BaseLiveSinkVideoStream::OnClockStop()
{
    // Without this, the first frames after a restart could repeat a picture from before the stop.
    lastPicture_.Reset();
    return BaseLiveSinkStream::OnClockStop();
}

HRESULT BaseLiveSinkVideoStream::Shutdown()
{
    lastPicture_.Reset();
    return BaseLiveSinkStream::Shutdown();
}
