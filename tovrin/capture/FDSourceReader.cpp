/*
 * Reads numbered frames from a capture board and delivers them as time-stamped samples to the
 * owner's video and audio request managers. readNext() compares the board's counters with the last
 * frame taken, reads video and then audio, and arms a wake-up when there is nothing to read yet.
 * The wake-up, or a sample coming back to its pool, makes the managers work through their pending
 * requests again. start() has to succeed before any frame is read, because it fixes the first
 * counters and the base time of the samples. One lock guards the frame choice, the running state
 * and the wake-up keys, while the quality is atomic.
 */
#include "FDSourceReader.h"

#include "FDStampTable.h"
#include "FDVideoSampleAllocator.h"
#include "framework/Logging.h"
#include "settings/FDSettings.h"

#include <multimedia/ComException.h>
#include <multimedia/ConvertBuffer.h>
#include <multimedia/HnsTime.h>
#include <multimedia/MediaBufferMapping.h>
#include <multimedia/MediaBufferMapping2D.h>
#include <multimedia/SubtypeFormats.h>
#include <wincompat/Com.h>
#include <wincompat/MFGuids.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// 100 ns per frame at `rate` frames per second; 0 for a rate that is not a frame rate.
LONGLONG periodOf(double rate)
{
    // The range test is negated so that NaN, which fails both comparisons, is refused as well. A
    // rate of 25 gives 10000000 / 25 = 400000, and 30 gives 333333 with the fraction cut off.
    if (!(rate >= 0.1 && rate <= 1000.0))
        return 0;
    return static_cast<LONGLONG>(std::trunc(static_cast<double>(HnsTime::perSecond) / rate));
}

bool validHandle(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

} // namespace

FDSourceReader::Ptr FDSourceReader::create(IUnknown* outer, FDSourceReaderOwner* owner, const FDObjectInfo& input,
                                           const FDSettings* settings)
{
    const SdkObjects sdk = openSdk();
    FDObjectInfo boardRecord{};
    ComPtr<IFDBoard> board = openBoard(sdk, input.boardId, &boardRecord);
    ComPtr<IFDCaptureVideo> capture;
    if (board) {
        // The inputs of a board share its boardId, so the channel is what tells them apart.
        capture = sdk.find<IFDCaptureVideo>([&input](const FDObjectInfo& rec) {
            return (rec.type == FD_TYPE_CAPTURE || rec.type == FD_TYPE_CAPTURE_ALT) && rec.boardId == input.boardId &&
                   rec.channel == input.channel;
        });
    }
    if (!board || !capture)
        throw ComException(E_POINTER, "Null pointer");
    // Aggregation ties the reader's lifetime to the outer object: a callback made with GetOwner()
    // holds the whole source, streams included, and not just the reader.
    Ptr reader = MakeAggregated<FDSourceReader>(outer, owner, capture.Get(), board.Get(), input.boardId, settings);
    if (reader)
        reader->setObjectNames(::boardName(board.Get(), boardRecord), {displayName(input).trimmed()});
    return reader;
}

SdkObjects FDSourceReader::openSdk()
{
    SdkObjects sdk;
    if (!sdk)
        throw ComException(E_POINTER, "Null pointer");
    return sdk;
}

ComPtr<IFDBoard> FDSourceReader::openBoard(const SdkObjects& sdk, UINT32 boardId, FDObjectInfo* record)
{
    // The predicate also copies the matching record out. When no board matches, the caller's
    // record stays as it was.
    return sdk.find<IFDBoard>([boardId, record](const FDObjectInfo& rec) {
        const bool wanted = rec.kind == FD_KIND_OBJECT && rec.type == FD_TYPE_BOARD && rec.boardId == boardId;
        if (wanted)
            *record = rec;
        return wanted;
    });
}

// Prepares formats, pools and the frame event but reads no frame; the reader is idle until
// start(). A missing object, a failed format or event name query, or an unusable video frame rate
// throws, whereas an event that cannot be opened does not.
FDSourceReader::FDSourceReader(IUnknown* outer, FDSourceReaderOwner* owner, IFDCaptureVideo* capture,
                               IFDBoard* board, UINT32 boardId, const FDSettings* settings)
    : CUnknown(L"FDSourceReader", outer),
      owner_(owner),
      queue_(vorn::MFMessageQueue::PrivateSerial, 5),
      boardId_(boardId),
      capture_(capture),
      board_(board),
      settings_(settings ? settings : FDSettings::instance()),
      quality_(settings_ ? settings_->DefQuality : 1.0f),
      failures_(&lcTovrinSource),
      inputNames_{QStringLiteral("input 1")},
      wakeCallback_(GetOwner(), [this](IMFAsyncResult*) { return onWake(false); }, queue_.getQueueId()),
      watchdogCallback_(GetOwner(), [this](IMFAsyncResult*) { return onWake(true); }, queue_.getQueueId()),
      clock_(HnsTime::systemTime(), HnsTime::QPCTime())
{
    if (!capture_ || !board_)
        throw ComException(E_POINTER, "Null pointer");
    // What the input does not give now is asked for again at start.
    capture_.As(&videoRead_);
    capture_.As(&nv12_);
    capture_.As(&audio_);
    boardName_ = ::boardName(board_.Get(), FDObjectInfo{});
    if (boardName_.isEmpty())
        boardName_ = QStringLiteral("board %1").arg(boardId);
    failures_.setListener([owner](HRESULT hr, const QString& text) {
        if (text.isEmpty())
            owner->reportRecovery();
        else
            owner->reportFailure(hr, text);
    });

    // The pool makes its samples through createVideoSample(), in the format the video stream has
    // at that moment. A sample that comes back runs kickVideo(), which revives requests that
    // stopped when the pool was empty.
    videoPool_ = vorn::createFixedSizeSamplePool(
        GetOwner(), [this] { kickVideo(); }, [this](IMFSample** sample) { return createVideoSample(sample); },
        queue_.getQueueId());
    audioPool_ = vorn::createFlexibleSamplePool(GetOwner(), [this] { kickVideo(); }, queue_.getQueueId());
    if (!videoPool_ || !audioPool_)
        throw ComException(E_POINTER, "Null pointer");

    HRESULT hr = capture_->GetVideoFormat(&videoFormat_);
    if (FAILED(hr))
        throw ComException(hr, "Error");
    hr = capture_->GetAudioFormat(&audioFormat_);
    if (FAILED(hr))
        throw ComException(hr, "Error");
    // The video period must not be 0: it gives the sample durations, the time stamps of frames
    // behind the newest one and the pace of the timer.
    framePeriod_ = periodOf(videoFormat_.frameRate);
    if (framePeriod_ == 0)
        throw ComException(MF_E_INVALIDMEDIATYPE, "Invalid frame rate");
    choice_.setFramePeriod(framePeriod_);
    audioFramePeriod_ = periodOf(audioFormat_.frameRate);
    if (audioFramePeriod_ == 0)
        audioFramePeriod_ = framePeriod_; // one block per video frame

    BSTR name = nullptr;
    hr = board_->GetFrameEventName(&name);
    if (FAILED(hr)) {
        // SysFreeString accepts NULL, so the name is released whether or not the failed call
        // filled it.
        SysFreeString(name);
        throw ComException(hr, "Error");
    }
    // The platform answers NULL for an event that cannot be opened; both NULL and the invalid
    // value mean "no event", and the one-frame timer paces the reader instead.
    HANDLE event = name ? OpenEventW(SYNCHRONIZE, TRUE, name) : nullptr;
    SysFreeString(name);
    frameEvent_ = validHandle(event) ? event : INVALID_HANDLE_VALUE;
    // With all four samples out, readVideo() gets MF_E_SAMPLEALLOCATOR_EMPTY, which readNext()
    // treats as a reason to wait and not as a failure.
    videoPool_->setSize(4);
}

FDSourceReader::~FDSourceReader()
{
    {
        // The lock is held for this block only, so it is free again when the pools go:
        // createVideoSample(), which the video pool calls, takes the same lock.
        AutoLock lock(lock_);
        cancelWakeUps();
    }
    // The pools' callbacks call into this object: stop them before anything else goes.
    videoPool_.reset();
    audioPool_.reset();
    // The table knows this reader by its address, which a later reader may be given, so the entry
    // must not outlive the object.
    FDStampTable::shared().forget(this);
    if (validHandle(frameEvent_))
        CloseHandle(frameEvent_);
}

HRESULT FDSourceReader::start()
{
    AutoLock lock(lock_);
    // Starting twice keeps the first base time, so sample times do not jump back.
    if (choice_.started())
        return S_OK;
    QString missing;
    HRESULT hr = queryInterfaces(&missing);
    if (FAILED(hr))
        return failures_.report(
            {QStringLiteral("Starting the capture: asking the input for ") + missing, {}, hr, failedObject()});
    UINT32 ring = 0;
    UINT64 latest = 0;
    INT64 deviceTime = 0;
    hr = readCounters(&ring, &latest, &deviceTime);
    if (FAILED(hr))
        return failures_.report({QStringLiteral("Starting the capture: reading the frame counters"), {}, hr,
                                 failedObject()});
    // Reached only when the interfaces and the counters were both obtained. A failed start
    // therefore leaves the reader stopped, and start() can be tried again.
    choice_.start(FDFrameCounters{ring, latest, deviceTime});
    running_ = true;
    // A new converter drops the clock pairs gathered before a stop.
    clock_ = ClockConverter(HnsTime::systemTime(), HnsTime::QPCTime());
    return S_OK;
}

void FDSourceReader::stop()
{
    AutoLock lock(lock_);
    choice_.stop();
    // From here readNext() answers S_FALSE, so a wake-up already under way can still prod the
    // managers but reads nothing. Calling stop() again is harmless, as no keys are left to cancel.
    running_ = false;
    retryOnWake_ = false;
    failures_.forgetTold();
    cancelWakeUps();
}

// Answers S_OK when the frame is done, S_FALSE when the reader is stopped,
// MF_E_SAMPLEALLOCATOR_EMPTY when no video sample is free, and E_FAIL when the caller has to wait
// for the next wake-up. Failed reads go through readFailed(), which reports them. The lock is held
// throughout, so stop() waits for a frame in progress.
HRESULT FDSourceReader::readNext()
{
    AutoLock lock(lock_);
    if (!running_)
        return S_FALSE;
    if (retryOnWake_) {
        // A read failed since the last frame event or timer tick: neither a sample going back
        // to its pool nor a new request reads again before the next one.
        const HRESULT armed = armWakeUp();
        return FAILED(armed) ? armed : E_FAIL;
    }

    UINT32 ring = 0;
    UINT64 latest = 0;
    INT64 deviceTime = 0;
    HRESULT hr = readCounters(&ring, &latest, &deviceTime);
    if (FAILED(hr))
        return readFailed(QStringLiteral("Reading the frame counters"), {}, hr);
    const std::optional<UINT64> chosen = choice_.next(FDFrameCounters{ring, latest, deviceTime});
    // E_FAIL means "not yet" here: nothing is reported, and the armed wake-up brings the next
    // attempt.
    if (!chosen) {
        const HRESULT armed = armWakeUp();
        return FAILED(armed) ? armed : E_FAIL;
    }
    const UINT64 next = *chosen;
    // A fresh pair of both clocks for each chosen frame lets the conversion behind the device time
    // stamps follow their drift.
    clock_.addReferenceData(HnsTime::systemTime(), HnsTime::QPCTime());

    // The board may hand back another frame than the one asked for, so the highest number really
    // read is recorded. If 100 is asked for and video returns 101 while audio returns 100, frame
    // 101 is noted as delivered.
    UINT64 delivered = next;
    bool videoSent = false;
    if (owner_->videoRequestManager()) {
        UINT64 frame = next;
        hr = readVideo(next, &frame);
        // This is no failure: nothing is reported and retryOnWake_ stays false, so a returning
        // sample may read at once without waiting for the next frame event.
        if (hr == MF_E_SAMPLEALLOCATOR_EMPTY) {
            // Every pool sample is out: the first to come back asks again.
            armWakeUp();
            return hr;
        }
        if (FAILED(hr))
            return readFailed(QStringLiteral("Reading video frame"), videoFailure(next), hr);
        delivered = std::max(delivered, frame);
        videoSent = true;
    }
    if (owner_->audioRequestManager()) {
        UINT64 frame = next;
        hr = readAudio(next, &frame);
        if (FAILED(hr)) {
            // The video of this frame is out already: go on after it rather than send it twice.
            if (videoSent)
                choice_.delivered(delivered);
            return readFailed(QStringLiteral("Reading the audio of frame"), audioFailure(next), hr);
        }
        delivered = std::max(delivered, frame);
    }
    // The skip count is worked out anew for each frame, so a changed quality takes effect without
    // a restart.
    choice_.delivered(delivered,
                      FDFrameChoice::skipCount(settings_, quality_.load(std::memory_order_relaxed), height()));
    // Only a frame whose active streams were all read gets here; video that went out before its
    // audio failed does not count as a recovery.
    failures_.frameDone();
    return S_OK;
}

HRESULT FDSourceReader::readFailed(const QString& step, const QString& detail, HRESULT hr)
{
    // The flag holds back further reads until onWake() clears it, which limits a failing input to
    // one attempt per wake-up. Without it, returning samples and new requests would repeat the
    // failure immediately. The result of arming is dropped because the read's own error is the one
    // to report.
    retryOnWake_ = true;
    armWakeUp();
    return failures_.report({step, detail, hr, failedObject()});
}

// A missing interface shows up only as E_POINTER, so the text names it. Frame 120 without the read
// interface gives " 120 (the input gave no IFDVideoRead)"; the leading space joins it to the
// step's text.
QString FDSourceReader::videoFailure(UINT64 frameNo)
{
    QString detail = QStringLiteral(" %1").arg(frameNo);
    GUID subtype{};
    if (!videoRead_)
        detail += QStringLiteral(" (the input gave no IFDVideoRead)");
    else if (SUCCEEDED(currentVideoSubtype(&subtype)) && subtype == MFVideoFormat_NV12 && !nv12_)
        detail += QStringLiteral(" (the input gave no IFDCaptureNV12)");
    return detail;
}

QString FDSourceReader::audioFailure(UINT64 frameNo) const
{
    QString detail = QStringLiteral(" %1").arg(frameNo);
    if (!audio_)
        detail += QStringLiteral(" (the input gave no IFDCaptureAudio)");
    return detail;
}

// Only IFDVideoRead decides the result, because the frame counters come from it even when just
// audio is wanted. Without the other two the reader still starts, and only the reads that need
// them fail.
HRESULT FDSourceReader::queryInterfaces(QString* missing)
{
    if (!nv12_)
        capture_.As(&nv12_);
    if (!audio_)
        capture_.As(&audio_);
    if (videoRead_)
        return S_OK;
    const HRESULT hr = capture_.As(&videoRead_);
    if (FAILED(hr))
        *missing = QStringLiteral("IFDVideoRead");
    return hr;
}

void FDSourceReader::setObjectNames(const QString& board, const std::vector<QString>& inputs)
{
    AutoLock lock(lock_);
    boardName_ = board;
    inputNames_ = inputs;
}

const QString& FDSourceReader::inputName(std::size_t i) const
{
    // The empty name is static because the function returns a reference, which has to stay valid
    // after the call.
    static const QString none;
    return i < inputNames_.size() ? inputNames_[i] : none;
}

QString FDSourceReader::failedObject() const
{
    return boardName_ + QStringLiteral(" / ") + inputName(0);
}

// Call with lock_ held. At most one wake-up is pending: a further call keeps the first and answers
// S_OK.
HRESULT FDSourceReader::armWakeUp()
{
    if (pendingWakeUp_)
        return S_OK;
    MFWORKITEM_KEY key = 0;
    HRESULT hr;
    if (frameEvent_ != INVALID_HANDLE_VALUE) {
        hr = queue_.wait(frameEvent_, &wakeCallback_, &key);
        // A board that stops signalling (it is gone, or its machine was replaced) would leave
        // the reader waiting without a word: a timer wakes it as well, and the read that follows
        // says what failed.
        // The timer is scheduled once and its deadline moved on at every wait, not scheduled
        // and cancelled per frame: when it runs before the deadline it sleeps on for the rest.
        if (SUCCEEDED(hr)) {
            // Only the deadline moves when a watchdog is already scheduled; onWake() compares it
            // with the clock when the timer runs.
            watchdogDue_ = HnsTime::QPCTime().count() + watchdogMilliseconds() * HnsTime::perMillisecond;
            if (!pendingWatchdog_)
                scheduleWatchdog(watchdogMilliseconds());
        }
    } else {
        // Without an event the reader polls once per frame period: 400000 units of 100 ns make 40
        // ms. The lower bound of 1 keeps the delay from becoming zero.
        const INT64 ms = std::max<INT64>(HnsTime(framePeriod_).toMilliseconds(), 1);
        hr = queue_.schedule(&wakeCallback_, ms, &key);
    }
    if (SUCCEEDED(hr))
        pendingWakeUp_ = key;
    return hr;
}

INT64 FDSourceReader::watchdogMilliseconds() const
{
    // At 25 frames per second two periods are 80 ms, so the minimum of 1000 ms applies. At 0.5
    // frames per second they are 4000 ms, which keeps the watchdog from firing between two
    // ordinary frames.
    return std::max<INT64>(1000, 2 * HnsTime(framePeriod_).toMilliseconds());
}

void FDSourceReader::scheduleWatchdog(INT64 milliseconds)
{
    MFWORKITEM_KEY watchdog = 0;
    // If scheduling fails the key stays 0, and the next event wait tries again.
    if (SUCCEEDED(queue_.schedule(&watchdogCallback_, milliseconds, &watchdog))) {
        pendingWatchdog_ = watchdog;
        ++watchdogArmings_;
    }
}

// Call with lock_ held. A key of 0 means nothing is pending, and both keys are zeroed so that the
// next armWakeUp() starts afresh.
void FDSourceReader::cancelWakeUps()
{
    if (pendingWakeUp_)
        MFCancelWorkItem(pendingWakeUp_);
    if (pendingWatchdog_)
        MFCancelWorkItem(pendingWatchdog_);
    pendingWakeUp_ = 0;
    pendingWatchdog_ = 0;
}

// Runs on the reader's queue for the frame event, the polling timer and the watchdog. The first
// two go straight on to the pending requests; the watchdog does so only when a wait has really
// outlived its deadline.
HRESULT FDSourceReader::onWake(bool watchdog)
{
    {
        AutoLock lock(lock_);
        if (!watchdog) {
            // The frame event: the watchdog stays armed for the waits that follow.
            pendingWakeUp_ = 0;
        } else {
            pendingWatchdog_ = 0;
            if (!pendingWakeUp_)
                return S_OK; // no wait to guard; the next one arms it again
            const LONGLONG left = watchdogDue_ - HnsTime::QPCTime().count();
            // Suppose the timer was set for 1000 ms and the last wait, armed at 960 ms, moved the
            // deadline to 1960 ms: the timer then sleeps for another 960 ms. The division rounds
            // up, 15000 units becoming 2 ms, so that the timer does not run just short of the
            // deadline.
            if (left > 0) {
                // A wait armed since moved the deadline on: sleep until it.
                scheduleWatchdog((left + HnsTime::perMillisecond - 1) / HnsTime::perMillisecond);
                return S_OK;
            }
            // The event did not come in time. Its wait is dropped so that the read that follows
            // can arm a new one.
            cancelWakeUps();
        }
        // This must be cleared before the managers run, or readNext() would turn their requests
        // away and wait once more.
        retryOnWake_ = false;
    }
    if (auto video = owner_->videoRequestManager())
        video->processPendingRequests();
    // Audio is prodded separately because the video manager is null while the video stream is
    // inactive.
    if (auto audio = owner_->audioRequestManager())
        audio->processPendingRequests();
    return S_OK;
}

void FDSourceReader::kickVideo()
{
    if (auto video = owner_->videoRequestManager())
        video->processPendingRequests();
}

void FDSourceReader::setQuality(float quality)
{
    qCInfo(lcTovrinSource) << "FDSource ----- Set Quality" << quality;
    // Stored without lock_, which a board read may be holding, so the caller does not wait for a
    // frame. No other data depends on the order of this store, so relaxed is enough.
    quality_.store(quality, std::memory_order_relaxed);
}

void FDSourceReader::setChannelMapping(UINT32 left, UINT32 right)
{
    AutoLock lock(lock_);
    const UINT32 larger = std::max(left, right);
    // The mask holds one bit per channel, so an index must be below both the channel count and 32,
    // and the two must differ to set two bits. Channels 2 and 5 give 4 + 32 = 36. A refused pair
    // leaves the previous mask in force.
    if (larger < audioFormat_.channels && larger < 32 && left != right) {
        channelMask_ = (1u << right) | (1u << left);
        return;
    }
    qCWarning(lcTovrinSource, "Invalid audio channel mapping: %u/%u", left, right);
}

bool FDSourceReader::isInterlaced() const
{
    // Forcing progressive output affects more than the flag on the sample: it also lets
    // readIntoNV12() read the planes directly at any quality.
    if (owner_->forceProgressive())
        return false;
    return videoFormat_.fieldOffset1 + videoFormat_.fieldOffset2 > 0.001;
}

bool FDSourceReader::running() const
{
    AutoLock lock(lock_);
    return running_;
}

UINT64 FDSourceReader::lastFrame() const
{
    // Taking the lock means waiting for a frame in progress, so the number belongs to a finished
    // read.
    AutoLock lock(lock_);
    return choice_.last();
}

LONGLONG FDSourceReader::baseTime() const
{
    AutoLock lock(lock_);
    return choice_.baseTime();
}

bool FDSourceReader::wakeUpPending() const
{
    AutoLock lock(lock_);
    return pendingWakeUp_ != 0;
}

UINT64 FDSourceReader::watchdogArmings() const
{
    AutoLock lock(lock_);
    return watchdogArmings_;
}

UINT32 FDSourceReader::channelMask() const
{
    AutoLock lock(lock_);
    return channelMask_;
}

HRESULT FDSourceReader::setDeviceManager(IUnknown* manager)
{
    AutoLock lock(lock_);
    // The manager is used when the pool next makes a sample; samples that already exist are not
    // remade here.
    deviceManager_ = manager;
    return S_OK;
}

HRESULT FDSourceReader::currentVideoSubtype(GUID* subtype)
{
    if (!subtype)
        return E_POINTER;
    ComPtr<IMFMediaType> type;
    HRESULT hr = owner_->currentVideoType(&type);
    if (FAILED(hr))
        return hr;
    if (!type)
        return E_POINTER;
    return type->GetGUID(MF_MT_SUBTYPE, subtype);
}

HRESULT FDSourceReader::readCounters(UINT32* ringDepth, UINT64* latestFrame, INT64* deviceTime)
{
    if (!videoRead_)
        return E_POINTER;
    return videoRead_->GetFrameCounters(nullptr, ringDepth, latestFrame, deviceTime);
}

// frameNo goes in as the frame wanted and comes back as the frame the board really read. The trace
// and the time stamp use the latter.
HRESULT FDSourceReader::readPacked(UINT64* frameNo, BYTE* buffer, DWORD capacity, LONG pitch, UINT32 code,
                                   UINT32 d3dFormat)
{
    if (!videoRead_)
        return E_POINTER;
    const HRESULT hr = videoRead_->ReadFrame(buffer, capacity, static_cast<UINT32>(pitch), frameNo, nullptr, code,
                                             d3dFormat);
    if (SUCCEEDED(hr))
        tracePacked(d3dFormat, *frameNo);
    return hr;
}

void FDSourceReader::tracePacked(UINT32 d3dFormat, UINT64 frameNo) const
{
    if (lcTovrinSource().isDebugEnabled())
        qCDebug(lcTovrinSource, "Tovrin[0x%llX] %s UYVY[%d] #%lld",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(this)), height() < 601 ? "SD" : "HD",
                static_cast<int>(d3dFormat), static_cast<long long>(frameNo));
}

HRESULT FDSourceReader::readNV12(UINT64* frameNo, BYTE* planeY, BYTE* planeUV, LONG pitch)
{
    if (!nv12_)
        return E_POINTER;
    // Both planes get the same pitch, because a row of interleaved NV12 chroma takes as many bytes
    // as a row of luma.
    const HRESULT hr = nv12_->ReadNV12(planeY, planeUV, static_cast<UINT32>(pitch), static_cast<UINT32>(pitch),
                                       width(), height(), frameNo, nullptr, nullptr, 1);
    if (SUCCEEDED(hr) && lcTovrinSource().isDebugEnabled())
        qCDebug(lcTovrinSource, "Tovrin[0x%llX] %s NV12 #%lld",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(this)), height() < 601 ? "SD" : "HD",
                static_cast<long long>(*frameNo));
    return hr;
}

HRESULT FDSourceReader::readIntoNV12(UINT64* frame, const MediaBufferMapping2D& map, LONG pitch, DWORD length)
{
    // The board writes both planes through bare pointers: the buffer must hold them (a pool
    // sample made for another type would not).
    if (static_cast<UINT32>(pitch) < width() || map.maxLength() < length)
        return MF_E_BUFFERTOOSMALL;
    const UINT32 rows = height();
    // The chroma plane starts right after the last luma row: 1080 rows with a pitch of 1920 put it
    // at byte 2073600. Widening rows first keeps the product out of 32-bit arithmetic.
    if (quality_.load(std::memory_order_relaxed) <= FDSettings::kDefaultQuality4Full || !isInterlaced())
        return readNV12(frame, map.buffer(), map.buffer() + static_cast<std::size_t>(rows) * pitch, pitch);
    // An interlaced picture at full quality is read packed and converted.
    if (!conversionBuffer_) {
        // The buffer is made at the first frame that needs it and then kept for later ones.
        const HRESULT hr = FDVideoSampleAllocator::createConversionBuffer(width(), rows, &conversionBuffer_);
        if (FAILED(hr)) {
            // A leftover pointer would be taken for a finished buffer at the next frame; cleared,
            // it makes that frame try again.
            conversionBuffer_.Reset();
            return hr;
        }
    }
    // Locked for both directions: the board writes the picture here and the conversion reads it
    // back.
    MediaBufferMapping2D packed(conversionBuffer_.Get(), MF2DBuffer_LockFlags_ReadWrite);
    if (!packed)
        return packed.result();
    HRESULT hr = readPacked(frame, packed.buffer(), packed.maxLength(), std::abs(packed.pitch()), FD_PIXEL_YUY2,
                            static_cast<UINT32>(D3DFMT_YUY2));
    if (SUCCEEDED(hr))
        hr = ConvertBufferFromYUY2toNV12(width(), rows, packed.buffer(), std::abs(packed.pitch()), map.buffer(), pitch);
    return hr;
}

// Fills one pool sample with the frame, stamps it and hands it to the video manager. outFrameNo is
// written only once the sample has been delivered. On an early return the sample is released by
// its ComPtr.
HRESULT FDSourceReader::readVideo(UINT64 frameNo, UINT64* outFrameNo)
{
    auto manager = owner_->videoRequestManager();
    if (!manager || !videoRead_)
        return E_POINTER;
    ComPtr<IMFSample> sample;
    HRESULT hr = videoPool_->getSample(&sample);
    if (FAILED(hr))
        return hr;
    ComPtr<IMFMediaBuffer> buffer;
    hr = sample->ConvertToContiguousBuffer(&buffer);
    if (FAILED(hr))
        return hr;
    ComPtr<IMF2DBuffer> buffer2D;
    hr = buffer.As(&buffer2D);
    if (FAILED(hr))
        return hr;
    GUID subtype{};
    hr = currentVideoSubtype(&subtype);
    if (FAILED(hr))
        return hr;
    const auto d3dFormat = static_cast<UINT32>(GetD3DFmtBySubtype(subtype));
    UINT32 code = 0;
    pixelCode(subtype, &code);

    UINT64 frame = frameNo;
    {
        // The mapping ends with this block, so the buffer is unlocked before the sample is
        // delivered.
        MediaBufferMapping2D map(buffer.Get(), MF2DBuffer_LockFlags_Write);
        if (!map)
            return map.result();
        const LONG pitch = std::abs(map.pitch());
        DWORD length = static_cast<DWORD>(pitch) * height();
        if (subtype == MFVideoFormat_NV12) {
            // The chroma plane has half as many rows, rounded up so that an odd height keeps its
            // last one: 5 luma rows need 3. With a pitch of 1920 and 1080 rows the total is
            // 2073600 + 1036800 = 3110400 bytes.
            length += static_cast<DWORD>(pitch) * ((height() + 1) / 2);
            hr = readIntoNV12(&frame, map, pitch, length);
        } else {
            hr = readPacked(&frame, map.buffer(), map.maxLength(), pitch, code, d3dFormat);
        }
        if (FAILED(hr))
            return hr;
        map.setCurrentLength(length);
    }

    UINT32 ring = 0;
    UINT64 latest = 0;
    INT64 deviceTime = 0;
    // The counters are read again after the transfer, so that the frame number and the device time
    // used for the stamp belong together.
    hr = readCounters(&ring, &latest, &deviceTime);
    if (FAILED(hr))
        return hr;
    // The last value counts back from the newest frame. With latest 102, frame 100 and a period of
    // 400000, the frame lies 800000 units, or 80 ms, before deviceTime. Should frame be ahead of
    // latest, the unsigned difference wraps and the cast makes it a small negative number, which
    // puts the time later.
    const LONGLONG time = FDStampTable::shared().stamp(
        this, {boardId_, latest, deviceTime, frame, deviceTime - static_cast<LONGLONG>(latest - frame) * framePeriod_},
        framePeriod_);
    // Sample times are relative to the base time held by the frame choice, while the device time
    // stamp below is made from the unshifted time.
    const LONGLONG sampleTime = time - choice_.baseTime();
    sample->SetSampleTime(sampleTime);
    sample->SetSampleDuration(framePeriod_);
    sample->SetUINT32(MFSampleExtension_SingleField, 0);
    sample->SetUINT32(MFSampleExtension_Interlaced, isInterlaced() ? 1 : 0);
    sample->SetUINT32(MFSampleExtension_BottomFieldFirst, videoFormat_.fieldOffset1 != 0.0 ? 1 : 0);
    sample->SetUINT32(MFSampleExtension_CleanPoint, 1);
    sample->SetUINT64(MFSampleExtension_DeviceTimestamp, static_cast<UINT64>(clock_.getCorrelatedTime(time)));

    hr = manager->deliverSample(sample.Get());
    if (FAILED(hr))
        return hr;
    // Noted only after delivery, so a sample the manager refused leaves no trace in the frame
    // choice.
    choice_.noteSampleTime(sampleTime);
    if (outFrameNo)
        *outFrameNo = frame;
    return S_OK;
}

// The audio counterpart of readVideo(), with the same rule for outFrameNo. Its times come from the
// audio counters and audioFramePeriod_, without going through the stamp table.
HRESULT FDSourceReader::readAudio(UINT64 frameNo, UINT64* outFrameNo)
{
    auto manager = owner_->audioRequestManager();
    if (!manager || !audio_)
        return E_POINTER;
    ComPtr<IMFMediaType> type;
    HRESULT hr = owner_->currentAudioType(&type);
    if (FAILED(hr))
        return hr;
    if (!type)
        return E_POINTER;
    GUID subtype{};
    hr = type->GetGUID(MF_MT_SUBTYPE, &subtype);
    if (FAILED(hr))
        return hr;
    const UINT32 bits = MFGetAttributeUINT32(type.Get(), MF_MT_AUDIO_BITS_PER_SAMPLE, 0);
    const UINT32 rate = MFGetAttributeUINT32(type.Get(), MF_MT_AUDIO_SAMPLES_PER_SECOND, 0);
    // For 48000 samples per second at 16 bits this is 96000 bytes, half a second of stereo. A type
    // lacking either attribute yields 0 and is refused before a sample is taken.
    const DWORD capacity = rate * bits / 8;
    if (capacity == 0)
        return MF_E_INVALIDMEDIATYPE;

    ComPtr<IMFSample> sample;
    hr = audioPool_->getSample(capacity, &sample);
    if (FAILED(hr))
        return hr;
    ComPtr<IMFMediaBuffer> buffer;
    hr = sample->ConvertToContiguousBuffer(&buffer);
    if (FAILED(hr))
        return hr;

    UINT64 frame = frameNo;
    {
        MediaBufferMapping map(buffer.Get());
        if (!map)
            return map.result();
        UINT32 length = 0;
        hr = audio_->ReadAudio(map.buffer(), map.maxLength(), &frame, &length, audioCode(subtype), channelMask_);
        if (FAILED(hr))
            return hr;
        // The length reported by the board is capped at the buffer's size, so the sample cannot
        // claim more bytes than it holds.
        map.setCurrentLength(std::min<DWORD>(length, map.maxLength()));
    }

    UINT64 latest = 0;
    INT64 deviceTime = 0;
    hr = audio_->GetAudioTiming(nullptr, nullptr, &latest, &deviceTime);
    if (FAILED(hr))
        return hr;
    // With latest 50, frame 49 and a period of 400000, the block is placed 40 ms before
    // deviceTime.
    const LONGLONG time = deviceTime - static_cast<LONGLONG>(latest - frame) * audioFramePeriod_;
    const LONGLONG sampleTime = time - choice_.baseTime();
    sample->SetSampleTime(sampleTime);
    sample->SetSampleDuration(audioFramePeriod_);
    sample->SetUINT64(MFSampleExtension_DeviceTimestamp, static_cast<UINT64>(clock_.getCorrelatedTime(time)));

    hr = manager->deliverSample(sample.Get());
    if (FAILED(hr))
        return hr;
    choice_.noteSampleTime(sampleTime);
    if (outFrameNo)
        *outFrameNo = frame;
    return S_OK;
}

HRESULT FDSourceReader::createVideoSample(IMFSample** sample)
{
    if (!sample)
        return E_POINTER;
    GUID subtype{};
    HRESULT hr = currentVideoSubtype(&subtype);
    if (FAILED(hr))
        return hr;
    ComPtr<IUnknown> deviceManager;
    {
        AutoLock lock(lock_);
        // A manager given through setDeviceManager() takes precedence over the video stream's own.
        // The local reference keeps it alive once the lock is released and the sample is being
        // made.
        deviceManager = deviceManager_ ? deviceManager_ : owner_->videoDeviceManager();
    }
    return FDVideoSampleAllocator::createSample(subtype, width(), height(), deviceManager.Get(), sample);
}
