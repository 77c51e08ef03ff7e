// PatternSourceMF: the media source of a PatternSource, one video stream (id 0) with a fixed pool
// of four samples. Requests are served on the source's message queue's thread or the requesting
// one; an unpaced source delivers at once, a paced one when the frame is due (a scheduled
// wake-up asks again).
//
// The source's lock guards its run state and the pending wake-up; it is taken before the
// stream's lock and never while calling the base source (OnStart, Stop, Shutdown).
#pragma once

#include "multimedia/AsyncCallbackFn.h"
#include "multimedia/CBaseSource.h"
#include "multimedia/MFMessageQueue.h"
#include "multimedia/SamplePool.h"
#include "multimedia/VideoSourceStream.h"

#include <mutex>
#include <vector>

class PatternSourceMF final : public CBaseSource {
public:
    // Throws ComException when the stream or pool cannot be made; hr reports the rest.
    PatternSourceMF(HRESULT& hr, UINT32 width, UINT32 height, double frameRate, std::vector<GUID> subtypes);
    ~PatternSourceMF() override;

    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Shutdown() override;
    HRESULT OnStart(IMFAsyncResult* result) override;

    HRESULT serve();
    UINT32 width() const { return width_; }
    UINT32 height() const { return height_; }
    double frameRate() const { return frameRate_; }
    LONGLONG framesDelivered();

private:
    HRESULT allocate(IMFSample** sample);
    HRESULT onWake(IMFAsyncResult* result);
    void cancelWake();

    const UINT32 width_;
    const UINT32 height_;
    const double frameRate_;
    const LONGLONG period_; // 100 ns
    vorn::MFMessageQueue queue_{vorn::MFMessageQueue::PrivateSerial, 4};
    vorn::AsyncCallbackFn wakeCallback_;
    std::shared_ptr<VideoSourceStream> stream_;
    std::shared_ptr<vorn::ISamplePoolFixed> pool_;

    std::mutex mutex_;
    bool running_ = false;
    LONGLONG baseTime_ = 0; // QPC time of frame 0
    LONGLONG next_ = 0;
    MFWORKITEM_KEY wakeKey_ = 0;
};
