/*
 * Turns the samples handed to addVideo and addAudio into running figures, and the latest video
 * sample into a QImage on request. setVideoType and setAudioType supply the frame size, frame
 * duration and block alignment the calculations rest on, so they belong before the samples. A
 * change makes notifyLocked post one queued call to the target, and notified() re-arms it. Sample
 * references that are given up move into locals declared before the lock guard, so they are
 * dropped once the lock is free. latestImage converts the kept sample, or the copy that
 * releaseHeld left in its place.
 */
#include "GrabberCollector.h"

#include "multimedia/HnsTime.h"
#include "multimedia/MediaBufferMapping2D.h"

#include <wincompat/MFGuids.h>

#include <libyuv/convert_argb.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

namespace vorn {

namespace {

// Gives a null string for a subtype not listed, which leaves the format name in the figures empty.
QString subtypeName(REFGUID subtype)
{
    if (subtype == MFVideoFormat_NV12)
        return QStringLiteral("NV12");
    if (subtype == MFVideoFormat_YUY2)
        return QStringLiteral("YUY2");
    if (subtype == MFVideoFormat_UYVY)
        return QStringLiteral("UYVY");
    if (subtype == MFVideoFormat_RGB32)
        return QStringLiteral("RGB32");
    if (subtype == MFVideoFormat_ARGB32)
        return QStringLiteral("ARGB32");
    if (subtype == MFAudioFormat_Float)
        return QStringLiteral("Float");
    if (subtype == MFAudioFormat_PCM)
        return QStringLiteral("PCM");
    return QString();
}

// Rows of the picture in memory: NV12 has a half-height chroma plane after its luma.
UINT32 storedRows(REFGUID subtype, UINT32 height)
{
    // The chroma rows are rounded up: height 480 gives 480 + 240 = 720 rows, height 5 gives 5 + 3
    // = 8.
    return subtype == MFVideoFormat_NV12 ? height + (height + 1) / 2 : height;
}

// Least bytes per row. In YUY2 and UYVY two pixels share four bytes, so an odd width is rounded up
// to a whole pair: width 5 takes 12 bytes, width 720 takes 1440.
UINT32 minimumPitch(REFGUID subtype, UINT32 width)
{
    if (subtype == MFVideoFormat_NV12)
        return width;
    if (subtype == MFVideoFormat_YUY2 || subtype == MFVideoFormat_UYVY)
        return (width + 1) / 2 * 4;
    return width * 4;
}

LONGLONG performanceCounter() { return HnsTime::QPCTime().count(); }

// A video sample's picture bytes, mapped while this lives: a 2D buffer as it lies in memory,
// another top-down at the format's least pitch. No data when the buffer is missing, cannot be
// mapped, or is too short or too narrow for the announced size.
class LockedFrame {
public:
    LockedFrame(IMFSample* sample, REFGUID subtype, UINT32 width, UINT32 height)
        : rowBytes_(minimumPitch(subtype, width)), map_(bufferOf(sample).Get(), MF2DBuffer_LockFlags_Read,
                                                        static_cast<LONG>(rowBytes_))
    {
        // The pitch is negative when a 2D buffer is stored bottom-up; only its size matters for
        // the width check.
        const UINT32 pitch = static_cast<UINT32>(std::abs(map_.pitch()));
        if (!map_ || pitch == 0 || pitch < rowBytes_)
            return;
        // A linear buffer must hold every row at the least pitch: NV12 at 720x480 needs 720 * 720
        // = 518400 bytes. A 2D buffer is judged by its pitch alone.
        if (!map_.is2D() && map_.currentLength() < std::size_t(rowBytes_) * storedRows(subtype, height))
            return;
        data_ = map_.buffer();
    }

    const BYTE* data() const { return data_; }
    LONG pitch() const { return map_.pitch(); }

private:
    static ComPtr<IMFMediaBuffer> bufferOf(IMFSample* sample)
    {
        ComPtr<IMFMediaBuffer> buffer;
        if (FAILED(sample->GetBufferByIndex(0, &buffer)))
            buffer.Reset();
        return buffer;
    }

    // Must stay declared before map_, whose initializer uses it: members are initialized in the
    // order of declaration.
    const UINT32 rowBytes_;
    MediaBufferMapping2D map_;
    const BYTE* data_ = nullptr;
};

// The picture of a frame of the subtype; null when it cannot be made.
QImage pictureOf(REFGUID subtype, int width, int height, const BYTE* src, int pitch)
{
    const bool alpha = subtype == MFVideoFormat_ARGB32;
    QImage image(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull())
        return image;
    uint8_t* dst = image.bits();
    const int dstPitch = static_cast<int>(image.bytesPerLine());
    int failed = 0;
    if (subtype == MFVideoFormat_NV12) {
        // The chroma plane is taken to follow the luma at the same pitch: with pitch 768 and
        // height 480 it starts at byte 368640.
        failed = libyuv::NV12ToARGB(src, pitch, src + static_cast<std::ptrdiff_t>(pitch) * height, pitch, dst, dstPitch,
                                    width, height);
    } else if (subtype == MFVideoFormat_YUY2) {
        failed = libyuv::YUY2ToARGB(src, pitch, dst, dstPitch, width, height);
    } else if (subtype == MFVideoFormat_UYVY) {
        failed = libyuv::UYVYToARGB(src, pitch, dst, dstPitch, width, height);
    } else {
        // Every remaining subtype is copied as four bytes per pixel, row by row because the two
        // pitches may differ.
        for (int row = 0; row < height; ++row)
            std::memcpy(dst + static_cast<std::ptrdiff_t>(row) * dstPitch, src + static_cast<std::ptrdiff_t>(row) * pitch,
                        static_cast<std::size_t>(width) * 4);
    }
    return failed ? QImage() : image;
}

} // namespace

GrabberCollector::GrabberCollector(QObject* target) : target_(target), hostClock_(&performanceCounter) {}

// The clock is atomic and read without the lock. Changing it between samples would mix stamps of
// two clocks in the lateness, drift and rate figures.
void GrabberCollector::setHostClock(HostClock clock) { hostClock_.store(clock ? clock : &performanceCounter); }

// Taking the lock waits out a notifyLocked in progress on another thread, so once this returns
// nothing more is posted to the target.
void GrabberCollector::detach()
{
    std::lock_guard lock(mutex_);
    target_ = nullptr;
}

void GrabberCollector::setVideoType(IMFMediaType* type)
{
    GUID subtype = GUID_NULL;
    UINT32 width = 0, height = 0, num = 0, den = 0;
    type->GetGUID(MF_MT_SUBTYPE, &subtype);
    MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height);
    MFGetAttributeRatio(type, MF_MT_FRAME_RATE, &num, &den);
    ComPtr<IMFSample> last;
    std::lock_guard lock(mutex_);
    last.Swap(lastSample_); // a frame of the old type
    videoSubtype_ = subtype;
    figures_.width = static_cast<int>(width);
    figures_.height = static_cast<int>(height);
    figures_.videoFormat = subtypeName(subtype);
    // The duration is in 100 ns units and truncated: 30000/1001 gives 333666. Without a rate it is
    // 0, and frames that carry no duration of their own are then not tested for drops or lateness.
    frameDuration_ = num ? static_cast<qint64>(10'000'000ll * den / num) : 0;
    figures_.nominalFrameRate = den ? static_cast<double>(num) / den : 0.0;
    // The copy is laid out for the old size and subtype; latestImage would read it with the new
    // ones.
    lastFrame_.clear();
    notifyLocked();
}

void GrabberCollector::setAudioType(IMFMediaType* type)
{
    GUID subtype = GUID_NULL;
    type->GetGUID(MF_MT_SUBTYPE, &subtype);
    const UINT32 align = MFGetAttributeUINT32(type, MF_MT_AUDIO_BLOCK_ALIGNMENT, 0);
    const UINT32 channels = MFGetAttributeUINT32(type, MF_MT_AUDIO_NUM_CHANNELS, 0);
    std::lock_guard lock(mutex_);
    figures_.audioFormat = subtypeName(subtype);
    audioBlockAlign_ = align;
    audioFloat_ = subtype == MFAudioFormat_Float;
    audioChannels_ = std::min<UINT32>(channels, kMaxLevels);
    // Levels measured under the old type are withdrawn until measureLevels has been through a
    // block of the new one.
    figures_.audioLevelCount = 0;
    notifyLocked();
}

// Turning this off drops both the sample and its copy, so latestImage returns null until it is on
// again and another video sample has come.
void GrabberCollector::setKeepLastFrame(bool keep)
{
    ComPtr<IMFSample> last;
    std::lock_guard lock(mutex_);
    keepLastFrame_ = keep;
    if (!keep) {
        last.Swap(lastSample_);
        lastFrame_.clear();
    }
}

// The count covers audio and video together, since both go into held_. Lowering it from 3 to 1
// with three held lets the two oldest go; a negative count means 0.
void GrabberCollector::setHoldCount(int count)
{
    std::vector<ComPtr<IMFSample>> released;
    {
        std::lock_guard lock(mutex_);
        holdCount_ = count > 0 ? count : 0;
        while (static_cast<int>(held_.size()) > holdCount_) {
            released.push_back(std::move(held_.front()));
            held_.pop_front();
        }
    }
}

int GrabberCollector::holdCount() const
{
    std::lock_guard lock(mutex_);
    return holdCount_;
}

void GrabberCollector::setSampleObserver(SampleObserver observer)
{
    if (observer) {
        // The observer is stored before the flag is raised, and the flag lowered before the
        // observer is removed, so a thread that sees the flag normally finds an observer.
        // observe() still checks for null, as a removal can fall between its two loads.
        observer_.store(std::make_shared<const SampleObserver>(std::move(observer)));
        observed_.store(true, std::memory_order_release);
    } else {
        observed_.store(false, std::memory_order_release);
        observer_.store(nullptr);
    }
}

void GrabberCollector::observe(bool video, IMFSample* sample) const
{
    if (!observed_.load(std::memory_order_acquire))
        return;
    // The local shared_ptr keeps the observer alive through the call even if setSampleObserver
    // replaces it meanwhile.
    if (const auto observer = observer_.load())
        (*observer)(video, sample);
}

// Called with the lock held. Samples pushed out go to the caller's vector instead of being
// released here: with a count of 2, the third sample moves the first into it.
void GrabberCollector::hold(IMFSample* sample, std::vector<ComPtr<IMFSample>>& released)
{
    if (holdCount_ <= 0)
        return;
    held_.emplace_back(sample);
    while (static_cast<int>(held_.size()) > holdCount_) {
        released.push_back(std::move(held_.front()));
        held_.pop_front();
    }
}

void GrabberCollector::addVideo(IMFSample* sample)
{
    observe(true, sample);
    LONGLONG time = -1;
    LONGLONG duration = 0;
    if (FAILED(sample->GetSampleTime(&time)))
        time = -1;
    if (FAILED(sample->GetSampleDuration(&duration)))
        duration = 0;

    // Read before taking the lock, so that waiting for the lock does not count as a late arrival.
    const qint64 host = hostClock_.load()();

    std::vector<ComPtr<IMFSample>> released;
    ComPtr<IMFSample> previous; // let go after the lock, like the released ones
    std::lock_guard lock(mutex_);
    ++figures_.videoFrames;
    // The sample's own duration goes first; the one from the type's frame rate stands in for it.
    if (duration <= 0)
        duration = frameDuration_;
    if (time >= 0 && figures_.lastVideoTime >= 0) {
        const qint64 gap = time - figures_.lastVideoTime;
        if (gap > figures_.largestGap)
            figures_.largestGap = gap;
        // At 25 frames per second the duration is 400000, so a gap above 600000 counts as a drop.
        // It adds one however many frames are missing: gaps of 800000 and 2000000 both count once.
        if (gap <= 0)
            ++figures_.repeatedFrames;
        else if (duration > 0 && gap * 2 > duration * 3)
            ++figures_.droppedFrames;
        // Later than its own time says, measured from the frame before it on the host clock.
        if (gap > 0 && duration > 0 && (host - lastHost_ - gap) * 2 > duration * 3)
            ++figures_.lateFrames;
    }
    if (time >= 0) {
        figures_.lastVideoTime = time;
        // The fit starts a second after the first frame, past the backlog a source delivers at
        // its start (which would read as a fast clock).
        if (firstTime_ < 0 || (!driftSettled_ && host - firstHost_ >= HnsTime::perSecond)) {
            // Set before firstTime_ is overwritten: false on the very first timed frame, true on
            // the restart a second later, which therefore happens only once.
            driftSettled_ = firstTime_ >= 0;
            firstTime_ = time;
            firstHost_ = host;
            drift_ = {};
        }
        // The slope of sample time over host time, fitted to every frame since.
        const long double h = host - firstHost_, t = time - firstTime_;
        drift_.n += 1;
        drift_.h += h;
        drift_.t += t;
        drift_.hh += h * h;
        drift_.ht += h * t;
        const long double n = drift_.n;
        // Least squares from the running sums, so no frame history is needed. The variance is 0
        // when all arrivals share one host time, and the division must then be skipped. A slope of
        // 1.00005 reads as +50 ppm.
        const long double variance = drift_.hh - drift_.h * drift_.h / n;
        if (driftSettled_ && host - firstHost_ >= HnsTime::perSecond && variance > 0)
            figures_.clockDrift =
                static_cast<double>(1e6L * ((drift_.ht - drift_.h * drift_.t / n) / variance - 1.0L));
    }
    // Updated only after the lateness test above, which needs the previous frame's arrival.
    lastHost_ = host;
    arrivals_[arrivalCount_++ % arrivals_.size()] = host;

    // The latest frame is held, not copied: the pool has a sample to spare for it, and the picture
    // is made only when one is asked for (or the frame copied when the sink must let it go).
    if (keepLastFrame_) {
        previous.Swap(lastSample_);
        lastSample_ = sample;
        lastFrame_.clear();
    }
    hold(sample, released);
    notifyLocked();
}

void GrabberCollector::addAudio(IMFSample* sample)
{
    observe(false, sample);
    LONGLONG time = -1;
    if (FAILED(sample->GetSampleTime(&time)))
        time = -1;
    DWORD bytes = 0;
    sample->GetTotalLength(&bytes);
    ComPtr<IMFMediaBuffer> buffer;
    sample->GetBufferByIndex(0, &buffer);
    std::vector<ComPtr<IMFSample>> released;
    std::lock_guard lock(mutex_);
    // Counts sample frames, not single channel values: 4096 bytes of 16-bit stereo at 4 bytes a
    // block add 1024.
    if (audioBlockAlign_ > 0)
        figures_.audioSamples += bytes / audioBlockAlign_;
    measureLevels(buffer.Get());
    if (time >= 0)
        figures_.lastAudioTime = time;
    hold(sample, released);
    notifyLocked();
}

// Needs the lock held, as it reads the audio type fields and writes the levels. When it returns
// early the previous levels stand.
void GrabberCollector::measureLevels(IMFMediaBuffer* buffer)
{
    BYTE* data = nullptr;
    DWORD length = 0;
    if (!buffer || audioChannels_ == 0 || audioBlockAlign_ == 0 || FAILED(buffer->Lock(&data, nullptr, &length)))
        return;
    const UINT32 stride = audioBlockAlign_;
    const UINT32 sampleBytes = stride / audioChannels_;
    std::array<float, kMaxLevels> peaks{};
    // A partial block at the end of the buffer is left out.
    for (DWORD at = 0; at + stride <= length; at += stride) {
        for (UINT32 c = 0; c < audioChannels_; ++c) {
            const BYTE* p = data + at + c * sampleBytes;
            float v = 0;
            if (audioFloat_ && sampleBytes == 4) {
                // Copied through memcpy because the bytes need not be aligned for the value's
                // type.
                std::memcpy(&v, p, 4);
            } else if (!audioFloat_ && sampleBytes == 2) {
                std::int16_t s = 0;
                std::memcpy(&s, p, 2);
                v = static_cast<float>(s) / 32768.0f;
            }
            peaks[c] = std::max(peaks[c], std::abs(v));
        }
    }
    buffer->Unlock();
    // Float samples may exceed full scale, so a peak of 1.4 is reported as 1.
    for (UINT32 c = 0; c < audioChannels_; ++c)
        figures_.audioLevels[c] = std::min(peaks[c], 1.0f);
    figures_.audioLevelCount = static_cast<int>(audioChannels_);
}

void GrabberCollector::releaseHeld()
{
    std::deque<ComPtr<IMFSample>> released;
    ComPtr<IMFSample> last;
    std::lock_guard lock(mutex_);
    released.swap(held_);
    // The pool wants its samples back: the latest picture stays as a copy.
    copyLastSampleLocked();
    // Only after the copy, which reads lastSample_. With no sample kept, a copy made earlier
    // stays, so a second call does not lose the picture.
    last.Swap(lastSample_);
}

// The format fields survive because the types remain set; counts, times and levels start again.
// Samples in held_ are left alone.
void GrabberCollector::reset()
{
    ComPtr<IMFSample> last;
    std::lock_guard lock(mutex_);
    last.Swap(lastSample_);
    GrabberFigures fresh;
    fresh.width = figures_.width;
    fresh.height = figures_.height;
    fresh.videoFormat = figures_.videoFormat;
    fresh.audioFormat = figures_.audioFormat;
    fresh.nominalFrameRate = figures_.nominalFrameRate;
    figures_ = fresh;
    // Enough to empty the ring, as figures() reads no more entries than this count.
    arrivalCount_ = 0;
    firstHost_ = firstTime_ = lastHost_ = -1;
    drift_ = {};
    driftSettled_ = false;
    lastFrame_.clear();
    notifyLocked();
}

GrabberFigures GrabberCollector::figures() const
{
    const qint64 now = hostClock_.load()();
    std::lock_guard lock(mutex_);
    GrabberFigures figures = figures_;
    // The frames that came in the last second: their intervals over the time they span, or, once
    // the next frame is overdue, over the time up to now less one interval, so that a stalled
    // input's rate falls, to 0 after a second.
    const std::size_t kept = std::min(arrivalCount_, arrivals_.size());
    std::size_t recent = 0;
    qint64 oldest = now, newest = now;
    for (std::size_t i = 0; i < kept; ++i) {
        // Walks back from the newest arrival and stops at the first that is a second old or more.
        const qint64 at = arrivals_[(arrivalCount_ - 1 - i) % arrivals_.size()];
        if (now - at >= HnsTime::perSecond)
            break;
        if (recent++ == 0)
            newest = at;
        oldest = at;
    }
    if (recent >= 2 && newest > oldest) {
        const double intervals = static_cast<double>(recent - 1);
        const double span = static_cast<double>(newest - oldest);
        // With frames every 400000, 25 recent ones span 9600000 and give 24 * 10000000 / 9600000 =
        // 25. After half a second of silence 13 remain, spanning 4800000; waited is 9800000 -
        // 400000 = 9400000, and the rate falls to about 12.8.
        const double waited = static_cast<double>(now - oldest) - span / intervals;
        figures.frameRate = intervals * HnsTime::perSecond / std::max(span, waited);
    }
    if (figures.lastVideoTime >= 0 && figures.lastAudioTime >= 0)
        figures.audioVideoOffset = figures.lastAudioTime - figures.lastVideoTime;
    return figures;
}

// Until this is called nothing further is posted. Called before figures() is read, it makes a
// change in between post again instead of going unnoticed.
void GrabberCollector::notified()
{
    std::lock_guard lock(mutex_);
    notifyPending_ = false;
}

void GrabberCollector::notifyLocked()
{
    if (!target_ || notifyPending_)
        return;
    notifyPending_ = true;
    // Queued, so the target's slot does not run under the lock held here, and can itself call
    // figures() or notified().
    QMetaObject::invokeMethod(target_, "onFiguresPosted", Qt::QueuedConnection);
}

QImage GrabberCollector::latestImage() const
{
    ComPtr<IMFSample> sample;
    GUID subtype = GUID_NULL;
    int width = 0, height = 0;
    {
        std::lock_guard lock(mutex_);
        subtype = videoSubtype_;
        width = figures_.width;
        height = figures_.height;
        if (width <= 0 || height <= 0)
            return QImage();
        // The copy is converted under the lock, because other threads may clear or resize
        // lastFrame_.
        if (!lastSample_)
            return lastFrame_.empty() ? QImage()
                                      : pictureOf(subtype, width, height, lastFrame_.data(), static_cast<int>(lastPitch_));
        sample = lastSample_;
    }
    // A held sample does not change until it goes back to its pool: converted without the lock,
    // so that the sink's threads do not wait for the picture.
    const LockedFrame frame(sample.Get(), subtype, static_cast<UINT32>(width), static_cast<UINT32>(height));
    return frame.data() ? pictureOf(subtype, width, height, frame.data(), static_cast<int>(frame.pitch())) : QImage();
}

// Needs the lock held and leaves lastSample_ in place for the caller to release.
void GrabberCollector::copyLastSampleLocked()
{
    if (!lastSample_ || figures_.width <= 0 || figures_.height <= 0)
        return;
    const UINT32 width = static_cast<UINT32>(figures_.width);
    const UINT32 rows = storedRows(videoSubtype_, static_cast<UINT32>(figures_.height));
    const LockedFrame frame(lastSample_.Get(), videoSubtype_, width, static_cast<UINT32>(figures_.height));
    if (!frame.data())
        return;
    const UINT32 rowBytes = minimumPitch(videoSubtype_, width);
    lastFrame_.resize(static_cast<std::size_t>(rowBytes) * rows);
    // Row by row, to leave out the padding: NV12 at 1920x1080 becomes 1920 * 1620 = 3110400 bytes
    // whatever the source pitch.
    for (UINT32 row = 0; row < rows; ++row)
        std::memcpy(lastFrame_.data() + static_cast<std::size_t>(row) * rowBytes,
                    frame.data() + static_cast<std::ptrdiff_t>(row) * frame.pitch(), rowBytes);
    lastPitch_ = static_cast<LONG>(rowBytes);
}

} // namespace vorn
