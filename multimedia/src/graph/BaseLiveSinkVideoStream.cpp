#include "multimedia/BaseLiveSinkVideoStream.h"

#include "LiveSinkQueue.h"
#include "multimedia/BaseLiveSink.h"

#include <wincompat/MFGuids.h>

#include <cstdlib>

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

BaseLiveSinkVideoStream::Choice BaseLiveSinkVideoStream::chooseLocked(const OutputFrameInfo& frame, ExpiredSamples* expired)
{
    // Locked on the upstream's pace (a picture went out since the timeline's anchor), the window
    // widens by the hysteresis on both sides: a phase that crosses a frame's edge slowly gives one
    // slip, never a drop next to a repeat.
    const bool locked = locked_ && lockedEpoch_ == sink()->timelineEpoch();
    const LONGLONG margin = locked ? frame.duration / kHysteresisDivisor : 0;
    const LONGLONG windowStart = frame.presentationTime - frame.duration / 2;
    const LONGLONG windowEnd = frame.presentationTime + frame.duration / 2;
    Choice choice;
    LiveSinkQueue& items = queue();
    for (std::size_t i = 0; i < items.size();) {
        const LiveSinkItem& item = items.at(i);
        if (item.isMarker()) {
            ++i;
            continue;
        }
        if (!item.hasTime) { // untimed: due at once
            choice.index = i;
            choice.corrected = frame.presentationTime;
            break;
        }
        const LONGLONG corrected = sink()->correctedTime(item.time);
        LONGLONG length = 0;
        if (FAILED(item.sample->GetSampleDuration(&length)) || length <= 0)
            length = frame.duration;
        // A picture of the output's own rate has one frame, the one its time falls in: the first
        // whose window it reaches goes out. Pictures of another rate each cover as many frames as
        // their length does: the newest that has begun by the window's end goes out.
        const bool ownRate = std::llabs(length - frame.duration) <= frame.duration / 4;
        const bool passed = ownRate ? corrected < windowStart - margin : corrected + length <= windowStart;
        const bool due = corrected < windowEnd + (ownRate ? margin : 0);
        const bool overtaken = !ownRate && due && choice.index != kNone;
        if (passed || overtaken) {
            // Its window has passed, or a newer one is due: it never goes out late.
            if (!expired) {
                if (overtaken)
                    choice.index = i;
                ++i;
                continue;
            }
            if (overtaken) {
                dropSampleLocked(choice.index, *expired);
                choice.index = kNone;
                --i; // this sample moved down into the dropped one's place: looked at again
                continue;
            }
            dropSampleLocked(i, *expired);
            continue;
        }
        if (!due) {
            choice.ahead = true;
            break;
        }
        choice.index = i;
        choice.corrected = corrected;
        choice.ownRate = ownRate;
        if (ownRate)
            break;
        ++i;
    }
    return choice;
}

BaseLiveSinkStream::Readiness BaseLiveSinkVideoStream::CheckReadiness(OutputFrameInfo& frame)
{
    std::lock_guard guard(lock());
    if (state() != State::Running || !currentType())
        return Readiness::Idle;
    // A still at the end of its segment has no sound of its own: the sound goes on by itself.
    frame.picture = repeatKind();
    const Choice choice = chooseLocked(frame, nullptr);
    if (choice.index != kNone) {
        const LiveSinkItem& item = queue().at(choice.index);
        describeLocked(frame, item.sample.Get(), choice);
        return Readiness::Due;
    }
    if (choice.ahead)
        return Readiness::Ahead;
    return segmentEnded() ? Readiness::Idle : Readiness::Waiting;
}

OutputFrameInfo::Picture BaseLiveSinkVideoStream::repeatKind() const
{
    // A repeat of the output's own rate is a slip: it has no sound of its own. A still at the end
    // of its segment, or a picture of another rate that covers several frames, leaves the sound
    // to go on by its own times.
    return lastPicture_ && lastOwnRate_ && !segmentEnded() ? OutputFrameInfo::Picture::Repeat
                                                          : OutputFrameInfo::Picture::None;
}

void BaseLiveSinkVideoStream::describeLocked(OutputFrameInfo& frame, IMFSample* sample, const Choice& choice) const
{
    // The sound follows a picture of the output's own rate; pictures of another rate leave it
    // to go on by its own times.
    frame.picture = choice.ownRate ? OutputFrameInfo::Picture::New : OutputFrameInfo::Picture::None;
    frame.pictureTimed = SUCCEEDED(sample->GetSampleTime(&frame.pictureTime));
}

HRESULT BaseLiveSinkVideoStream::PresentFrame(OutputFrameInfo& frame)
{
    ComPtr<IMFSample> chosen;
    Choice choice;
    ExpiredSamples expired;
    {
        std::lock_guard guard(lock());
        if (state() != State::Running || !currentType())
            return S_OK;
        ++counters().frames;
        choice = chooseLocked(frame, &expired);
        if (choice.index != kNone)
            chosen = takeSampleLocked(choice.index);
    }
    expire(expired);

    HRESULT hr = S_OK;
    if (chosen) {
        hr = PresentSample(chosen.Get(), frame);
        ItemProcessed(chosen.Get(), false, hr, frame);
        if (SUCCEEDED(hr)) {
            std::lock_guard guard(lock());
            if (choice.ownRate && choice.corrected < frame.presentationTime - frame.duration / 2)
                ++counters().late;
            locked_ = true;
            lockedEpoch_ = sink()->timelineEpoch();
            lastOwnRate_ = choice.ownRate;
            describeLocked(frame, chosen.Get(), choice);
            return hr;
        }
    }
    // No picture of its own (or the output refused it): the last one again.
    frame.picture = OutputFrameInfo::Picture::None;
    if (lastPicture_) {
        ComPtr<IMFSample> last = lastPicture_;
        const HRESULT repeated = PresentSample(last.Get(), frame);
        ItemProcessed(last.Get(), true, repeated, frame);
        std::lock_guard guard(lock());
        frame.picture = repeatKind();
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
        }
    }
    if (!repeat && SUCCEEDED(result))
        lastPicture_ = sample;
}

HRESULT BaseLiveSinkVideoStream::OnClockStart()
{
    locked_ = false;
    return BaseLiveSinkStream::OnClockStart();
}

HRESULT BaseLiveSinkVideoStream::OnClockStop()
{
    lastPicture_.Reset();
    locked_ = false;
    return BaseLiveSinkStream::OnClockStop();
}

HRESULT BaseLiveSinkVideoStream::Shutdown()
{
    lastPicture_.Reset();
    return BaseLiveSinkStream::Shutdown();
}
