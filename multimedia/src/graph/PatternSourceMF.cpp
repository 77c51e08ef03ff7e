/*
 * Delivers colour bar samples on request, paced by the performance counter or, at frame rate 0, at
 * once. A request leads to serve(), which either stamps and delivers a pooled sample or schedules
 * a wake-up; onWake() and returned samples make the request manager go through its pending
 * requests again. The frame number next_ gives both the due time and the timestamp, and it starts
 * again at 0 when a stopped source is started.
 */
#include "PatternSourceMF.h"

#include "multimedia/ComException.h"
#include "multimedia/ISampleRequestManager.h"

#include <wincompat/Kernel.h>

#include <libyuv/convert_from_argb.h>

#include <cmath>
#include <cstring>

namespace {

constexpr DWORD kPoolSize = 4;

// 75% colour bars, as ARGB words (B, G, R, A in memory).
constexpr UINT32 kBars[] = {0xFFBFBFBF, 0xFFBFBF00, 0xFF00BFBF, 0xFF00BF00,
                            0xFFBF00BF, 0xFFBF0000, 0xFF0000BF, 0xFF101010};

LONGLONG now()
{
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    return counter.QuadPart;
}

// Draws the bars into data (the layout of subtype, rows of pitch bytes).
HRESULT drawBars(REFGUID subtype, UINT32 width, UINT32 height, BYTE* data, DWORD length)
{
    std::vector<UINT32> argb(static_cast<std::size_t>(width) * height);
    // Integer division spreads eight bars over the width: at 640, x = 79 gives bar 0, x = 80 gives
    // bar 1 and x = 639 gives bar 7.
    for (UINT32 y = 0; y < height; ++y)
        for (UINT32 x = 0; x < width; ++x)
            argb[static_cast<std::size_t>(y) * width + x] = kBars[x * 8 / width];
    const auto* src = reinterpret_cast<const uint8_t*>(argb.data());
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    // Checked before writing, since the conversions below do not know the buffer's length.
    UINT32 size = 0;
    if (FAILED(MFCalculateImageSize(subtype, width, height, &size)) || size > length)
        return MF_E_BUFFERTOOSMALL;
    int failed = 0;
    // Rows are packed without padding: a width of 640 gives 1280 bytes per row in YUY2 and UYVY.
    // In NV12 the chroma plane follows directly after width * height bytes of luma.
    if (subtype == MFVideoFormat_YUY2)
        failed = libyuv::ARGBToYUY2(src, w * 4, data, (w + 1) / 2 * 4, w, h);
    else if (subtype == MFVideoFormat_UYVY)
        failed = libyuv::ARGBToUYVY(src, w * 4, data, (w + 1) / 2 * 4, w, h);
    else if (subtype == MFVideoFormat_NV12)
        failed = libyuv::ARGBToNV12(src, w * 4, data, w, data + static_cast<std::ptrdiff_t>(w) * h, w, w, h);
    else
        std::memcpy(data, src, argb.size() * 4);
    return failed ? E_FAIL : S_OK;
}

} // namespace

// The period is cut to whole 100 ns units: 30 frames per second give 333333. An unpaced source
// still needs timestamps, so rate 0 uses 25, which gives 400000.
PatternSourceMF::PatternSourceMF(HRESULT& hr, UINT32 width, UINT32 height, double frameRate,
                                 std::vector<GUID> subtypes)
    : CBaseSource(hr, MFMEDIASOURCE_IS_LIVE), width_(width), height_(height), frameRate_(frameRate),
      period_(static_cast<LONGLONG>(std::trunc(10'000'000.0 / (frameRate > 0 ? frameRate : 25.0)))),
      wakeCallback_(GetOwner(), [this](IMFAsyncResult* result) { return onWake(result); }, queue_.getQueueId())
{
    if (FAILED(hr))
        return;
    // The callbacks read stream_ when they run, which is why the stream can be made after the
    // pool.
    pool_ = vorn::createFixedSizeSamplePool(
        this,
        [this] {
            if (auto manager = stream_->requestManager())
                manager->processPendingRequests();
        },
        [this](IMFSample** sample) { return allocate(sample); }, queue_.getQueueId());
    if (!pool_)
        throw ComException(E_POINTER, "Null pointer");
    pool_->setSize(kPoolSize);
    stream_ = std::make_shared<VideoSourceStream>(this, [this] { return serve(); }, width_, height_, frameRate_,
                                                  std::move(subtypes));
    hr = Initialize({stream_});
}

PatternSourceMF::~PatternSourceMF()
{
    cancelWake();
}

// The bars are drawn when the pool asks for a sample; serve() later only stamps times on it.
HRESULT PatternSourceMF::allocate(IMFSample** sample)
{
    ComPtr<IMFMediaType> type;
    HRESULT hr = stream_->GetCurrentMediaType(&type);
    GUID subtype = GUID_NULL;
    if (SUCCEEDED(hr))
        hr = type->GetGUID(MF_MT_SUBTYPE, &subtype);
    UINT32 size = 0;
    if (SUCCEEDED(hr))
        hr = MFCalculateImageSize(subtype, width_, height_, &size);
    ComPtr<IMFMediaBuffer> buffer;
    if (SUCCEEDED(hr))
        hr = MFCreateMemoryBuffer(size, &buffer);
    BYTE* data = nullptr;
    DWORD max = 0;
    if (SUCCEEDED(hr))
        hr = buffer->Lock(&data, &max, nullptr);
    if (FAILED(hr))
        return hr;
    hr = drawBars(subtype, width_, height_, data, max);
    // Unlocked before the result is looked at, so a failed drawing does not leave the buffer
    // locked.
    buffer->Unlock();
    if (SUCCEEDED(hr))
        hr = buffer->SetCurrentLength(size);
    if (SUCCEEDED(hr))
        hr = MFCreateVideoSampleFromSurface(buffer.Get(), sample);
    return hr;
}

HRESULT PatternSourceMF::OnStart(IMFAsyncResult* result)
{
    {
        std::lock_guard lock(mutex_);
        // A start while already running keeps the time base and frame number, so timestamps go on
        // without a jump.
        if (!running_) {
            running_ = true;
            baseTime_ = now();
            next_ = 0;
        }
    }
    return CBaseSource::OnStart(result);
}

HRESULT PatternSourceMF::Stop()
{
    cancelWake();
    return CBaseSource::Stop();
}

HRESULT PatternSourceMF::Shutdown()
{
    cancelWake();
    return CBaseSource::Shutdown();
}

void PatternSourceMF::cancelWake()
{
    std::lock_guard lock(mutex_);
    // Cleared under the same lock as the key, so a serve() that comes afterwards cannot schedule a
    // new wake-up.
    running_ = false;
    if (wakeKey_) {
        MFCancelWorkItem(wakeKey_);
        wakeKey_ = 0;
    }
}

LONGLONG PatternSourceMF::framesDelivered()
{
    std::lock_guard lock(mutex_);
    return next_;
}

HRESULT PatternSourceMF::onWake(IMFAsyncResult*)
{
    {
        std::lock_guard lock(mutex_);
        // The key is spent once the wake-up fires; left set, it would keep serve() from scheduling
        // the next one. The lock is released before the requests are processed because serve()
        // takes it again.
        wakeKey_ = 0;
    }
    return stream_->requestManager()->processPendingRequests();
}

// S_OK does not mean that a sample went out: a stopped source, a frame not yet due and an empty
// pool return it too.
HRESULT PatternSourceMF::serve()
{
    std::lock_guard lock(mutex_);
    if (!running_)
        return S_OK;
    if (frameRate_ > 0) {
        // Counted from the base time, not from the last delivery, so one late frame does not delay
        // those after it.
        const LONGLONG due = baseTime_ + next_ * period_;
        const LONGLONG wait = due - now();
        if (wait > 0) {
            // One pending wake-up is enough, however many requests arrive before the frame is due.
            if (!wakeKey_) {
                // Adding one makes up for the remainder the division drops and keeps the delay
                // above 0: 333333 gives 34.
                const INT64 ms = wait / 10000 + 1;
                return queue_.schedule(&wakeCallback_, ms, &wakeKey_);
            }
            return S_OK;
        }
    }
    ComPtr<IMFSample> sample;
    HRESULT hr = pool_->getSample(&sample);
    if (hr == MF_E_SAMPLEALLOCATOR_EMPTY)
        return S_OK; // the pool's on-return asks again
    if (SUCCEEDED(hr))
        hr = sample->SetSampleTime(next_ * period_);
    if (SUCCEEDED(hr))
        hr = sample->SetSampleDuration(period_);
    if (SUCCEEDED(hr))
        hr = sample->SetUINT32(MFSampleExtension_CleanPoint, 1);
    if (SUCCEEDED(hr))
        hr = stream_->requestManager()->deliverSample(sample.Get());
    // Advances only after a successful delivery, so a failed frame's number and timestamp are used
    // again.
    if (SUCCEEDED(hr))
        ++next_;
    return hr;
}
