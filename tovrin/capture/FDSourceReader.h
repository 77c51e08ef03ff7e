#pragma once

#include "FDFrameChoice.h"
#include "FDSourceReaderOwner.h"

#include "board/FDSdkHelpers.h"
#include "framework/FailureReporter.h"

#include <multimedia/AggregatedPtr.h>
#include <multimedia/AsyncCallbackFn.h>
#include <multimedia/CUnknown.h>
#include <multimedia/ClockConverter.h>
#include <multimedia/CriticalSection.h>
#include <multimedia/MFMessageQueue.h>
#include <multimedia/SamplePool.h>
#include <wincompat/ComPtr.h>
#include <wincompat/Kernel.h>
#include <wincompat/MFObjects.h>

#include <QString>

#include <atomic>
#include <memory>
#include <vector>

class MediaBufferMapping2D;

struct FDSettings;

// Pulls the frames and audio blocks of one board input into pooled samples for the two streams
// of a capture source. Delivery is pull-driven: a stream with an outstanding request calls
// readNext, which delivers at most one video and one audio sample; when the board has no new
// frame yet it arms one wake-up (the board's frame event, or a one-frame timer when the board
// has none), whose callback asks both streams' request managers to try again. A wait on the
// frame event is backed by a timer (a second, or two frames when they are longer), so a board
// that stops signalling is read again and its failure reported; that timer is scheduled once and
// its deadline moved on at each wait, not scheduled and cancelled per frame.
//
// Its parts: FDFrameChoice chooses the next frame (start, catch-up, restart, skipping) and counts
// the figures, FDStampTable lines up the stamps of the readers of one board,
// FDVideoSampleAllocator makes the video pool's samples.
//
// Failures: a read that fails is tried again on the next frame event or timer tick, never at
// once (a failed read gives its pool sample back, and the pool's return callback asks again).
// Each goes to the reader's FailureReporter, naming the step, the result, the board and the
// input, and from there to the owner; the first whole frame after one tells the owner that the
// fault has cleared. An interface the input did not give when the reader was made is asked for
// again at each start, so a query that failed once does not leave the capture dead.
//
// COM: the reader's IUnknown delegates to the outer unknown (the capture source), so a wake-up
// still queued keeps the source alive; a reader is made with MakeAggregated and held through Ptr,
// which counts on the reader's own, non-delegating face.
//
// Threads: readNext, the wake-up and the pools' return callbacks run on the reader's own serial
// work queue; start and stop come from the source's queue, setQuality and setChannelMapping from
// the QML engine's thread. `lock` guards every field below it except `quality`, which is atomic.
// It is a re-entrant critical section, taken with no lock of the source held (the source calls
// start and stop outside its own lock). While holding it the reader calls the SDK interfaces
// (whose locks are innermost), the owner's getters (which take a stream's lock, never held while
// a stream calls out), the work queue, and the request managers' deliverSample (which never
// calls back into the reader). It is released before a request manager is asked to process its
// pending requests, which calls readNext again.
class FDSourceReader : public CUnknown, public IUnknown {
public:
    DECLARE_IUNKNOWN

    // Keeps a reader alive through its own, non-delegating count, whatever its outer unknown.
    using Ptr = AggregatedPtr<FDSourceReader>;

    // Opens the input described by `input` and its board anew through the SDK manager. outer may
    // be null (the reader then counts its own references); owner must outlive the reader;
    // settings null means the process-wide record. Throws ComException (E_POINTER, "Null
    // pointer") when the manager, the board or the input cannot be opened; empty when the reader
    // cannot be allocated.
    static Ptr create(IUnknown* outer, FDSourceReaderOwner* owner, const FDObjectInfo& input,
                      const FDSettings* settings = nullptr);

    // Throws ComException: "Null pointer" without a capture interface or a board, or when a pool
    // cannot be made; "Error" with the SDK's result when the input's video or audio format or the
    // board's frame-event name cannot be read; "Invalid frame rate" when the input reports none.
    // boardId: the board's id in its info record (readers of one board share their stamps).
    FDSourceReader(IUnknown* outer, FDSourceReaderOwner* owner, IFDCaptureVideo* capture, IFDBoard* board,
                   UINT32 boardId, const FDSettings* settings = nullptr);
    ~FDSourceReader() override;

    // Sets the base time and the first frame; nothing when already started.
    HRESULT start();
    // Back to stopped; a pending wake-up is cancelled.
    void stop();
    // S_OK: delivered; S_FALSE: not running; E_FAIL: no new frame yet, or a read failed since
    // the last wake-up (a wake-up is pending); otherwise the failing result (a wake-up is
    // pending, the frame is read again then, not before).
    HRESULT readNext();

    void setQuality(float quality);
    void setChannelMapping(UINT32 left, UINT32 right);

    // What the reader's failures call the board and its inputs (the quad reader's four, in the
    // board's order); until then the board's name query and "input n". Called before start.
    void setObjectNames(const QString& board, const std::vector<QString>& inputs);

    // Counted since the reader was made; any thread.
    using Figures = FDFrameChoice::Figures;
    Figures figures() const { return choice_.figures(); }

    UINT32 channelCount() const { return audioFormat_.channels; }
    const FDVideoInputFormat& videoFormat() const { return videoFormat_; }
    const FDAudioInputFormat& audioFormat() const { return audioFormat_; }
    bool isInterlaced() const;
    bool hasFrameEvent() const { return frameEvent_ != INVALID_HANDLE_VALUE; }
    vorn::MFMessageQueue& messageQueue() { return queue_; }

    // Diagnostics (each reads under the lock).
    bool running() const;
    UINT64 lastFrame() const;
    LONGLONG baseTime() const;
    bool wakeUpPending() const;
    // How often the frame event's watchdog timer was scheduled: about once a watchdog period
    // while frames come, since each wait moves its deadline rather than scheduling it anew.
    UINT64 watchdogArmings() const;
    UINT32 channelMask() const;
    float quality() const { return quality_.load(std::memory_order_relaxed); }

    HRESULT setDeviceManager(IUnknown* manager);
    // The video pool's allocator.
    HRESULT createVideoSample(IMFSample** sample);
    HRESULT currentVideoSubtype(GUID* subtype);
    HRESULT readNV12(UINT64* frameNo, BYTE* planeY, BYTE* planeUV, LONG pitch);

    // What the quad reader replaces: the picture's size, the counters and the packed read.
    virtual UINT32 width() const { return videoFormat_.width; }
    virtual UINT32 height() const { return videoFormat_.height; }
    virtual HRESULT readCounters(UINT32* ringDepth, UINT64* latestFrame, INT64* deviceTime);
    // The board's copy of frame *frameNo into a packed picture; *frameNo receives the frame read.
    virtual HRESULT readPacked(UINT64* frameNo, BYTE* buffer, DWORD capacity, LONG pitch, UINT32 pixelCode,
                               UINT32 d3dFormat);

protected:
    // A walk over the SDK's objects. Throws ComException (E_POINTER, "Null pointer") without a
    // manager.
    static SdkObjects openSdk();
    // The board `boardId` of the walk, opened, and its record in *record; null when none opens.
    static ComPtr<IFDBoard> openBoard(const SdkObjects& sdk, UINT32 boardId, FDObjectInfo* record);
    // The debug line of a packed read of frame frameNo.
    void tracePacked(UINT32 d3dFormat, UINT64 frameNo) const;

    // At start, with the lock held: asks the input again for each interface it did not give.
    // The result of asking for the video-read interface, whose name goes to *missing when it
    // is still not there.
    virtual HRESULT queryInterfaces(QString* missing);
    // What a failure names: the board and the input (the quad reader: the input that failed).
    virtual QString failedObject() const;
    const QString& boardName() const { return boardName_; }
    const QString& inputName(std::size_t i) const;

private:
    // A read failed: nothing is read again before the next frame event or timer tick; the
    // failure goes to the reporter. Returns hr.
    HRESULT readFailed(const QString& step, const QString& detail, HRESULT hr);
    QString videoFailure(UINT64 frameNo);
    QString audioFailure(UINT64 frameNo) const;
    HRESULT readVideo(UINT64 frameNo, UINT64* outFrameNo);
    // Frame *frame into the NV12 picture `map` of `length` bytes at `pitch`: the board's NV12
    // read, or for an interlaced picture at full quality its packed read converted.
    HRESULT readIntoNV12(UINT64* frame, const MediaBufferMapping2D& map, LONG pitch, DWORD length);
    HRESULT readAudio(UINT64 frameNo, UINT64* outFrameNo);
    HRESULT armWakeUp();
    // watchdog: the timer that backs a wait on the frame event ran, not the wait.
    HRESULT onWake(bool watchdog);
    void cancelWakeUps();
    INT64 watchdogMilliseconds() const;
    void scheduleWatchdog(INT64 milliseconds);
    void kickVideo();

    FDSourceReaderOwner* const owner_; // not counted: the source owns the reader
    vorn::MFMessageQueue queue_;
    mutable CriticalSection lock_;

    FDVideoInputFormat videoFormat_{};
    FDAudioInputFormat audioFormat_{};
    LONGLONG framePeriod_ = 0;      // 100 ns
    LONGLONG audioFramePeriod_ = 0; // 100 ns
    HANDLE frameEvent_ = INVALID_HANDLE_VALUE;
    UINT32 boardId_ = 0;

    ComPtr<IFDCaptureVideo> capture_;
    ComPtr<IFDBoard> board_;
    ComPtr<IFDVideoRead> videoRead_; // each null when the input lacks the interface
    ComPtr<IFDCaptureNV12> nv12_;
    ComPtr<IFDCaptureAudio> audio_;

    FDFrameChoice choice_;
    UINT32 channelMask_ = 3;
    const FDSettings* settings_;
    std::atomic<float> quality_;

    std::shared_ptr<vorn::ISamplePoolFixed> videoPool_;
    std::shared_ptr<vorn::ISamplePoolFlexible> audioPool_;
    MFWORKITEM_KEY pendingWakeUp_ = 0;
    MFWORKITEM_KEY pendingWatchdog_ = 0; // the timer beside a wait on the frame event
    LONGLONG watchdogDue_ = 0;           // QPC time the watchdog wakes the reader, moved at each wait
    UINT64 watchdogArmings_ = 0;
    bool retryOnWake_ = false; // a read failed: the next one waits for the wake-up
    FailureReporter failures_; // its own lock, taken with this one held
    QString boardName_;
    std::vector<QString> inputNames_;
    vorn::AsyncCallbackFn wakeCallback_;
    vorn::AsyncCallbackFn watchdogCallback_;
    bool running_ = false;
    ComPtr<IUnknown> deviceManager_;
    ComPtr<IMFMediaBuffer> conversionBuffer_;
    ClockConverter clock_;
};
