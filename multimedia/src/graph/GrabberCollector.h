// GrabberCollector: what a FrameGrabber's sink has seen, shared by the sink's threads (which
// add to it) and the FrameGrabber on the QML thread (which reads it). Its lock guards every
// field; it is a leaf lock, held while a frame is copied and while a notification is posted,
// never while a sample is let go (which may run its pool's return) or a picture is made. The
// sample observer is not under that lock (it is called without any lock held).
//
// The latest frame is kept as a reference to its sample, one of the source's pool held as a
// playout sink holds its last picture; it is copied only when the sink must let go of its samples
// (stop, flush, shutdown), so that the picture outlasts the source.
#pragma once

#include <wincompat/ComPtr.h>
#include <wincompat/MFObjects.h>

#include <QImage>
#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vorn {

constexpr unsigned kMaxLevels = 8; // audio channels whose level is measured

struct GrabberFigures {
    qint64 videoFrames = 0;
    qint64 audioSamples = 0;
    qint64 lastVideoTime = -1; // 100 ns, -1 before the first
    qint64 lastAudioTime = -1;
    qint64 largestGap = 0;     // between consecutive video sample times
    qint64 droppedFrames = 0;  // gaps longer than 1.5 frame durations
    qint64 lateFrames = 0;     // came 1.5 frame durations later than their time after the one before
    qint64 repeatedFrames = 0; // a sample time not after the one before
    double nominalFrameRate = 0; // of the video type
    double frameRate = 0;        // measured over the last second of host time; 0 when nothing came
    double clockDrift = 0;       // ppm the sample times run fast (+) of the host clock, fitted to
                                 // the frames from one second after the first; 0 for two seconds
    qint64 audioVideoOffset = 0; // last audio time minus last video time, 0 until both are known
    std::array<float, kMaxLevels> audioLevels{}; // peak of each channel in the last audio block, 0..1
    int audioLevelCount = 0;
    int width = 0;
    int height = 0;
    QString videoFormat;
    QString audioFormat;
};

// The host clock the arrivals are timed on, in 100 ns (the performance counter unless a test sets
// its own).
using HostClock = LONGLONG (*)();

// Called with each sample that reaches the grabber (video true for input 0), on the session's
// thread, while the sample is still held: the seam through which tests inspect every sample.
using SampleObserver = std::function<void(bool video, IMFSample* sample)>;

class GrabberCollector {
public:
    // target gets a queued call of its slot "onFiguresPosted" after a change, at most one pending.
    explicit GrabberCollector(QObject* target);

    void detach();
    void setVideoType(IMFMediaType* type);
    void setAudioType(IMFMediaType* type);
    void setKeepLastFrame(bool keep);
    void setHoldCount(int count);
    int holdCount() const;
    // An empty observer removes it. A call already running may still finish after the change.
    void setSampleObserver(SampleObserver observer);

    // Called by the stream sinks for each sample.
    void addVideo(IMFSample* sample);
    void addAudio(IMFSample* sample);
    // Drops held samples (the sink stopped or shut down).
    void releaseHeld();
    void reset();

    // Set before samples flow; null restores the performance counter.
    void setHostClock(HostClock clock);
    // The figures as of now on the host clock.
    GrabberFigures figures() const;
    void notified();
    // The latest frame as a picture; null when there is none.
    QImage latestImage() const;

private:
    void hold(IMFSample* sample, std::vector<ComPtr<IMFSample>>& released);
    void notifyLocked();
    void measureLevels(IMFMediaBuffer* buffer);
    void observe(bool video, IMFSample* sample) const;
    // The held latest sample into lastFrame_, top-down at the least pitch.
    void copyLastSampleLocked();

    mutable std::mutex mutex_;
    QObject* target_; // cleared by detach() before the target goes
    bool notifyPending_ = false;
    GrabberFigures figures_;
    GUID videoSubtype_ = GUID_NULL;
    qint64 frameDuration_ = 0;
    UINT32 audioBlockAlign_ = 0;
    UINT32 audioChannels_ = 0;
    bool audioFloat_ = false;
    bool keepLastFrame_ = true;
    ComPtr<IMFSample> lastSample_;  // the latest video sample, while the sink may hold it
    std::vector<BYTE> lastFrame_;   // its copy once the sink has let it go
    LONG lastPitch_ = 0;
    int holdCount_ = 0;
    std::deque<ComPtr<IMFSample>> held_;
    // Arrival host times of the latest video frames, for the measured rate (a ring, no allocation).
    std::array<qint64, 512> arrivals_{};
    std::size_t arrivalCount_ = 0;
    qint64 firstHost_ = -1, firstTime_ = -1; // the first timed frame, for the drift
    struct {
        long double n, h, t, hh, ht; // sums over the frames of host and sample time since the first
    } drift_{};
    bool driftSettled_ = false; // the fit has restarted a second after the first frame
    qint64 lastHost_ = -1;
    std::atomic<HostClock> hostClock_;
    std::atomic<bool> observed_{false}; // keeps the unobserved path to one relaxed load
    std::atomic<std::shared_ptr<const SampleObserver>> observer_;
};

} // namespace vorn
