#include "multimedia/BaseLiveSinkAudioStream.h"

#include "LiveSinkQueue.h"
#include "multimedia/BaseLiveSink.h"

#include <wincompat/MFGuids.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr LONGLONG kUnitsPerSecond = 10'000'000;

HRESULT contiguousBuffer(IMFSample* sample, IMFMediaBuffer** buffer)
{
    DWORD count = 0;
    HRESULT hr = sample->GetBufferCount(&count);
    if (FAILED(hr))
        return hr;
    // One buffer is used as it is; only a sample of several is joined (a copy the platform makes).
    return count == 1 ? sample->GetBufferByIndex(0, buffer) : sample->ConvertToContiguousBuffer(buffer);
}

} // namespace

BaseLiveSinkAudioStream::BaseLiveSinkAudioStream(DWORD id, BaseLiveSink* sink)
    : BaseLiveSinkStream(L"BaseLiveSinkAudioStream", id, sink, kQueueDepth)
{
}

BaseLiveSinkAudioStream::~BaseLiveSinkAudioStream() = default;

HRESULT BaseLiveSinkAudioStream::MediaTypeResolved(IMFMediaType* type)
{
    if (!type)
        return E_POINTER;
    const UINT32 rate = MFGetAttributeUINT32(type, MF_MT_AUDIO_SAMPLES_PER_SECOND, 0);
    const UINT32 alignment = MFGetAttributeUINT32(type, MF_MT_AUDIO_BLOCK_ALIGNMENT, 0);
    if (rate == 0 || alignment == 0)
        return MF_E_INVALIDTYPE;
    const HRESULT hr = BaseLiveSinkStream::MediaTypeResolved(type);
    if (FAILED(hr))
        return hr;
    std::lock_guard guard(lock());
    sampleRate_ = rate;
    blockAlignment_ = alignment;
    setFrameBytesLocked(alignment);
    return S_OK;
}

void BaseLiveSinkAudioStream::SetDesiredAudioSamples(UINT32 count)
{
    std::lock_guard guard(lock());
    desired_ = count;
}

void BaseLiveSinkAudioStream::countSoundWriteFailure()
{
    std::lock_guard guard(lock());
    ++counters().soundWriteFailures;
}

BaseLiveSinkAudioStream::Position BaseLiveSinkAudioStream::positionLocked(const OutputFrameInfo& frame)
{
    Position position;
    LiveSinkQueue& items = queue();
    const std::size_t head = items.nextSample(0);
    if (head == items.size())
        return position;
    position.queued = true;
    const LiveSinkItem& item = items.at(head);
    const DWORD readFrames = headConsumedLocked() / blockAlignment_;
    // A sample without a time is taken to be where the frame is.
    position.time = item.hasTime ? item.time + static_cast<LONGLONG>(readFrames) * kUnitsPerSecond / sampleRate_
                                 : frame.presentationTime;
    const auto corrected = [&](LONGLONG time) { return sink()->correctedTime(time); };
    const LONGLONG at = item.hasTime ? corrected(position.time) : position.time;
    // Stale sound goes with the pictures the video stream passes over, a whole block at a time as
    // the video drops whole pictures: a block is overtaken when the one after it (the block's own
    // duration on) begins before the end of the frame's window, T + D/2. A block partly read goes
    // only when its unread sound is also old by the lesser of its length and a frame's (a picture
    // beginning there would be overtaken, or it lies more than half a frame before T): sound read
    // on contiguously within half a frame of T is never cut. Blocks and frames need not be of one
    // length; sound and picture drop at the same frame, and no later sound goes with them. Times
    // are compared as the upstream's timeline corrects them.
    const LONGLONG dueBefore = frame.presentationTime + frame.duration / 2;
    bool overtaken = true;
    for (std::size_t i = head; i < items.size(); ++i) {
        const LiveSinkItem& each = items.at(i);
        if (each.isMarker())
            continue;
        DWORD length = 0;
        each.sample->GetTotalLength(&length);
        const UINT64 unread = length / blockAlignment_ - (i == head ? std::min<UINT64>(length / blockAlignment_, readFrames) : 0);
        position.available += unread;
        if (overtaken && each.hasTime) {
            LONGLONG blockLength = 0;
            if (FAILED(each.sample->GetSampleDuration(&blockLength)) || blockLength <= 0)
                blockLength = static_cast<LONGLONG>(length / blockAlignment_) * kUnitsPerSecond / sampleRate_;
            const LONGLONG begins = corrected(each.time);
            const LONGLONG unreadFrom = i == head ? at : begins;
            overtaken = begins + blockLength < dueBefore && unreadFrom + std::min(blockLength, frame.duration) < dueBefore;
        } else {
            overtaken = false;
        }
        if (overtaken)
            position.stale += unread;
    }
    position.ahead = at >= dueBefore;
    return position;
}

bool BaseLiveSinkAudioStream::coveredLocked(LONGLONG from, UINT32 frames)
{
    // The newest queued sound reaches the block's end, or lies past it (a gap): nothing more can
    // come for the block.
    LiveSinkQueue& items = queue();
    const LONGLONG end = from + static_cast<LONGLONG>(frames) * kUnitsPerSecond / sampleRate_ - kUnitsPerSecond / 1000;
    for (std::size_t i = items.size(); i-- > 0;) {
        const LiveSinkItem& item = items.at(i);
        if (item.isMarker())
            continue;
        if (!item.hasTime)
            return true;
        DWORD length = 0;
        item.sample->GetTotalLength(&length);
        return item.time + static_cast<LONGLONG>(length / blockAlignment_) * kUnitsPerSecond / sampleRate_ >= end;
    }
    return false;
}

BaseLiveSinkStream::Readiness BaseLiveSinkAudioStream::CheckReadiness(OutputFrameInfo& frame)
{
    std::lock_guard guard(lock());
    if (state() != State::Running || !currentType() || desired_ == 0)
        return Readiness::Idle;
    // With a picture stream the sound follows the frame's picture: a repeat has silence, a new
    // picture waits for its own sound.
    if (frame.picture == OutputFrameInfo::Picture::Repeat)
        return Readiness::Idle;
    if (frame.picture == OutputFrameInfo::Picture::New && frame.pictureTimed) {
        if (coveredLocked(frame.pictureTime, desired_))
            return Readiness::Due;
        return segmentEnded() ? Readiness::Idle : Readiness::Waiting;
    }
    const Position position = positionLocked(frame);
    if (!position.queued)
        return segmentEnded() ? Readiness::Idle : Readiness::Waiting;
    if (position.ahead)
        return Readiness::Ahead;
    if (position.available >= position.stale + desired_)
        return Readiness::Due;
    if (segmentEnded())
        return position.available > position.stale ? Readiness::Due : Readiness::Idle;
    return Readiness::Waiting;
}

UINT64 BaseLiveSinkAudioStream::gatherLocked(LONGLONG from, UINT32 frames, BYTE* out, ExpiredSamples& read,
                                             ExpiredSamples& expired)
{
    // Each buffer goes where its own time puts it in the block: sound before the block's start is
    // discarded, a buffer timed later leaves silence before it (or waits, past the block's end).
    // Within a millisecond of the block's running end a buffer counts as following on, so that
    // the rounding of contiguous blocks' times never cuts or pads a sample.
    LiveSinkQueue& items = queue();
    OutputFrameStatistics& stats = counters();
    const UINT32 alignment = blockAlignment_;
    const auto slack = static_cast<LONGLONG>(std::max<UINT32>(1, sampleRate_ / 1000));
    UINT64 filled = 0;
    UINT64 own = 0;
    while (filled < frames) {
        const std::size_t next = items.nextSample(0);
        if (next == items.size())
            break;
        LiveSinkItem& item = items.at(next);
        ComPtr<IMFMediaBuffer> buffer;
        const HRESULT got = contiguousBuffer(item.sample.Get(), &buffer);
        MediaBufferMapping source(SUCCEEDED(got) ? buffer.Get() : nullptr);
        if (!source) {
            dropSampleLocked(next, expired); // no sound in it
            continue;
        }
        const DWORD length = source.currentLength() - source.currentLength() % alignment;
        const DWORD consumed = std::min(headConsumedLocked(), length);
        const UINT64 left = (length - consumed) / alignment;
        LONGLONG offset = static_cast<LONGLONG>(filled);
        if (item.hasTime) {
            const LONGLONG begins = item.time + static_cast<LONGLONG>(consumed / alignment) * kUnitsPerSecond / sampleRate_;
            offset = static_cast<LONGLONG>(std::llround(static_cast<double>(begins - from) * sampleRate_ / kUnitsPerSecond));
            if (std::llabs(offset - static_cast<LONGLONG>(filled)) <= slack)
                offset = static_cast<LONGLONG>(filled);
        }
        if (offset < static_cast<LONGLONG>(filled)) {
            // Sound before what the block already holds: discarded.
            const UINT64 behind = std::min<UINT64>(left, static_cast<UINT64>(static_cast<LONGLONG>(filled) - offset));
            stats.audioSamplesDiscarded += behind;
            if (behind == left)
                read.samples[read.count++] = takeSampleLocked(next);
            else
                headConsumedLocked() = consumed + static_cast<DWORD>(behind * alignment);
            continue;
        }
        if (offset >= static_cast<LONGLONG>(frames))
            break; // its time is after the block: it waits
        std::memset(out + filled * alignment, 0, static_cast<std::size_t>(static_cast<UINT64>(offset) - filled) * alignment);
        filled = static_cast<UINT64>(offset);
        const UINT64 copied = std::min<UINT64>(left, frames - filled);
        std::memcpy(out + filled * alignment, source.buffer() + consumed, static_cast<std::size_t>(copied * alignment));
        filled += copied;
        own += copied;
        if (copied == left)
            read.samples[read.count++] = takeSampleLocked(next);
        else
            headConsumedLocked() = consumed + static_cast<DWORD>(copied * alignment);
    }
    std::memset(out + filled * alignment, 0, static_cast<std::size_t>(frames - filled) * alignment);
    return own;
}

HRESULT BaseLiveSinkAudioStream::PresentFrame(OutputFrameInfo& frame)
{
    UINT32 desired = 0;
    UINT32 alignment = 0;
    {
        std::lock_guard guard(lock());
        if (state() != State::Running || !currentType() || blockAlignment_ == 0)
            return S_OK;
        ++counters().frames;
        desired = desired_;
        alignment = blockAlignment_;
    }
    if (desired == 0)
        return S_OK;
    const DWORD bytes = desired * alignment;
    HRESULT hr = ensureBlockBuffer(bytes);
    if (FAILED(hr))
        return hr;

    ExpiredSamples read;    // wholly read: they leave with the lock released
    ExpiredSamples expired; // unreadable
    ComPtr<IMFSample> out;
    {
        std::lock_guard guard(lock());
        OutputFrameStatistics& stats = counters();
        LiveSinkQueue& items = queue();
        // Where the block begins: at a new picture's own time; nowhere with a repeat (silence, the
        // sound waits for the next new picture, which discards what lies before it); without a
        // picture stream where the unread sound stands, stale sound first discarded.
        bool silent = frame.picture == OutputFrameInfo::Picture::Repeat;
        LONGLONG from = frame.pictureTime;
        if (!silent && !(frame.picture == OutputFrameInfo::Picture::New && frame.pictureTimed)) {
            Position position = positionLocked(frame);
            for (UINT64 stale = position.stale; stale > 0 && position.queued;) {
                const std::size_t head = items.nextSample(0);
                if (head == items.size())
                    break;
                DWORD length = 0;
                items.at(head).sample->GetTotalLength(&length);
                const UINT64 left = (length - std::min(length, headConsumedLocked())) / alignment;
                const UINT64 skipped = std::min(left, stale);
                stats.audioSamplesDiscarded += skipped;
                stale -= skipped;
                if (skipped == left)
                    read.samples[read.count++] = takeSampleLocked(head);
                else
                    headConsumedLocked() += static_cast<DWORD>(skipped * alignment);
            }
            position = positionLocked(frame);
            silent = !position.queued || position.ahead;
            from = position.time;
        }

        UINT64 own = 0;
        const std::size_t head = items.nextSample(0);
        if (!silent && head < items.size() && headConsumedLocked() == 0) {
            const LiveSinkItem& first = items.at(head);
            DWORD length = 0;
            first.sample->GetTotalLength(&length);
            if (length == bytes && (!first.hasTime || first.time == from)) {
                out = takeSampleLocked(head); // the block is that buffer: it goes out as it is
                own = desired;
            }
        }
        if (!out) {
            ComPtr<IMFMediaBuffer> target;
            hr = block_->GetBufferByIndex(0, &target);
            MediaBufferMapping mapping(target.Get());
            if (FAILED(hr) || !mapping)
                return FAILED(hr) ? hr : mapping.result();
            if (silent)
                std::memset(mapping.buffer(), 0, bytes);
            else
                own = gatherLocked(from, desired, mapping.buffer(), read, expired);
            mapping.setCurrentLength(bytes);
            out = block_;
        }
        stats.audioSamplesWritten += desired;
        stats.audioSamplesPadded += desired - own;
        if (own > 0)
            ++stats.presented;
    }
    for (std::size_t i = 0; i < read.count; ++i)
        read.samples[i].Reset();
    expire(expired);
    return PresentSample(out.Get(), frame);
}

HRESULT BaseLiveSinkAudioStream::PresentSample(IMFSample* sample, const OutputFrameInfo&)
{
    if (!sample)
        return E_POINTER;
    ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = contiguousBuffer(sample, &buffer);
    if (FAILED(hr))
        return hr;
    MediaBufferMapping mapping(buffer.Get());
    if (!mapping)
        return mapping.result();
    UINT64 written = 0;
    hr = WriteSoundData(mapping, mapping.currentLength(), &written);
    if (FAILED(hr))
        countSoundWriteFailure();
    return hr;
}

HRESULT BaseLiveSinkAudioStream::ensureBlockBuffer(DWORD bytes)
{
    if (block_ && blockCapacity_ >= bytes)
        return S_OK;
    ComPtr<IMFMediaBuffer> buffer;
    ComPtr<IMFSample> sample;
    HRESULT hr = MFCreateMemoryBuffer(bytes, &buffer);
    if (SUCCEEDED(hr))
        hr = MFCreateSample(&sample);
    if (SUCCEEDED(hr))
        hr = sample->AddBuffer(buffer.Get());
    if (FAILED(hr))
        return hr;
    block_ = sample;
    blockCapacity_ = bytes;
    return S_OK;
}
