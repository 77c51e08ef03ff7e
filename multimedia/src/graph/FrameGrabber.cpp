/*
 * A pipeline node that ends in a sink of its own and reports figures about the video and audio
 * samples reaching it. The collector is made once, shared with each sink that create() builds, and
 * holds the figures and the latest image; the getters here only read from it. Hold count and
 * keep-last-frame take effect on the collector at once, while a change of formats asks for a new
 * create(), since the sink gets its formats when it is made. figuresChanged is emitted by a
 * one-second timer while the node is created, and by onFiguresPosted.
 */
#include "multimedia/FrameGrabber.h"

#include "GrabberCollector.h"
#include "GrabberSink.h"
#include "multimedia/ComException.h"

#include <QImage>
#include <QLoggingCategory>

#include <new>
#include <utility>

Q_LOGGING_CATEGORY(lcGrabber, "Multimedia.FrameGrabber")

namespace {

const QStringList kVideoFormats = {QStringLiteral("NV12"), QStringLiteral("YUY2"), QStringLiteral("UYVY"),
                                   QStringLiteral("RGB32"), QStringLiteral("ARGB32")};
const QStringList kAudioFormats = {QStringLiteral("Float"), QStringLiteral("PCM")};

// Maps format names to Media Foundation subtypes, keeping their order. Matching is case-sensitive,
// so "nv12" is logged and skipped; a list with no known name gives an empty vector.
std::vector<GUID> subtypesOf(const QStringList& names)
{
    std::vector<GUID> subtypes;
    for (const QString& name : names) {
        if (name == QLatin1String("NV12"))
            subtypes.push_back(MFVideoFormat_NV12);
        else if (name == QLatin1String("YUY2"))
            subtypes.push_back(MFVideoFormat_YUY2);
        else if (name == QLatin1String("UYVY"))
            subtypes.push_back(MFVideoFormat_UYVY);
        else if (name == QLatin1String("RGB32"))
            subtypes.push_back(MFVideoFormat_RGB32);
        else if (name == QLatin1String("ARGB32"))
            subtypes.push_back(MFVideoFormat_ARGB32);
        else if (name == QLatin1String("Float"))
            subtypes.push_back(MFAudioFormat_Float);
        else if (name == QLatin1String("PCM"))
            subtypes.push_back(MFAudioFormat_PCM);
        else
            qCWarning(lcGrabber) << "Unknown format" << name << "ignored";
    }
    return subtypes;
}

} // namespace

FrameGrabber::FrameGrabber(QObject* parent)
    : MediaNode(parent), collector_(std::make_shared<vorn::GrabberCollector>(this)), videoFormats_(kVideoFormats),
      audioFormats_(kAudioFormats)
{
    setInputCount(2);
    // In milliseconds. The timer is only set up here: create() starts it and destroy() stops it.
    refresh_.setInterval(1000);
    connect(&refresh_, &QTimer::timeout, this, &FrameGrabber::figuresChanged);
}

FrameGrabber::~FrameGrabber()
{
    // The sink shares the collector, so the collector can outlive this node, whose plain pointer
    // it was given. It is detached before anything else is torn down.
    collector_->detach();
    if (sink_)
        sink_->Shutdown();
}

// Each getter asks the collector anew, so two read in a row may describe different moments. Use
// statistics() for values that belong together.
qint64 FrameGrabber::videoFrames() const { return collector_->figures().videoFrames; }
qint64 FrameGrabber::audioSamples() const { return collector_->figures().audioSamples; }
qint64 FrameGrabber::lastVideoTime() const { return collector_->figures().lastVideoTime; }
qint64 FrameGrabber::lastAudioTime() const { return collector_->figures().lastAudioTime; }
qint64 FrameGrabber::largestGap() const { return collector_->figures().largestGap; }
qint64 FrameGrabber::droppedFrames() const { return collector_->figures().droppedFrames; }
qint64 FrameGrabber::lateFrames() const { return collector_->figures().lateFrames; }
qint64 FrameGrabber::repeatedFrames() const { return collector_->figures().repeatedFrames; }
double FrameGrabber::frameRate() const { return collector_->figures().frameRate; }
double FrameGrabber::nominalFrameRate() const { return collector_->figures().nominalFrameRate; }
double FrameGrabber::clockDrift() const { return collector_->figures().clockDrift; }
qint64 FrameGrabber::audioVideoOffset() const { return collector_->figures().audioVideoOffset; }
QVariantList FrameGrabber::audioLevels() const
{
    // One copy serves both the count and the levels, so the loop cannot run past what was
    // measured. A count of 0 gives an empty list.
    const vorn::GrabberFigures f = collector_->figures();
    QVariantList levels;
    for (int c = 0; c < f.audioLevelCount; ++c)
        levels.append(static_cast<double>(f.audioLevels[static_cast<std::size_t>(c)]));
    return levels;
}
QVariantMap FrameGrabber::statistics() const
{
    // All entries come from this single copy and so describe the same moment.
    const vorn::GrabberFigures f = collector_->figures();
    return {
        {QStringLiteral("frames"), f.videoFrames},
        {QStringLiteral("late"), f.lateFrames},
        {QStringLiteral("dropped"), f.droppedFrames},
        {QStringLiteral("repeated"), f.repeatedFrames},
        {QStringLiteral("frameRate"), f.frameRate},
        {QStringLiteral("nominalFrameRate"), f.nominalFrameRate},
        {QStringLiteral("clockDrift"), f.clockDrift},
        {QStringLiteral("audioVideoOffset"), f.audioVideoOffset},
        {QStringLiteral("audioSamples"), f.audioSamples},
    };
}

QImage FrameGrabber::latestFrame() const { return collector_->latestImage(); }
int FrameGrabber::frameWidth() const { return collector_->figures().width; }
int FrameGrabber::frameHeight() const { return collector_->figures().height; }
QString FrameGrabber::videoFormat() const { return collector_->figures().videoFormat; }
QString FrameGrabber::audioFormat() const { return collector_->figures().audioFormat; }

void FrameGrabber::setHoldCount(int count)
{
    // Clamping comes before the comparison: with a count of 0 in place, setting -3 becomes 0,
    // equals the old value and emits no signal.
    if (count < 0)
        count = 0;
    if (count == holdCount_)
        return;
    holdCount_ = count;
    collector_->setHoldCount(count);
    emit holdCountChanged();
}

void FrameGrabber::setKeepLastFrame(bool keep)
{
    if (keep == keepLastFrame_)
        return;
    keepLastFrame_ = keep;
    collector_->setKeepLastFrame(keep);
    emit keepLastFrameChanged();
}

void FrameGrabber::setVideoFormats(const QStringList& formats)
{
    if (formats == videoFormats_)
        return;
    videoFormats_ = formats;
    // The sink receives its subtypes only in its constructor, so a new list needs a new sink.
    requestCreate();
    emit videoFormatsChanged();
}

void FrameGrabber::setAudioFormats(const QStringList& formats)
{
    if (formats == audioFormats_)
        return;
    audioFormats_ = formats;
    requestCreate();
    emit audioFormatsChanged();
}

bool FrameGrabber::saveFrame(const QString& path) const
{
    // The image is taken once, so the one tested for null is the one written, even if a newer
    // frame arrives meanwhile.
    const QImage image = collector_->latestImage();
    if (image.isNull()) {
        qCWarning(lcGrabber) << "No frame to save to" << path;
        return false;
    }
    // The format is fixed, so the file holds PNG data whatever extension the path has.
    if (!image.save(path, "PNG")) {
        qCWarning(lcGrabber) << "Cannot write" << path;
        return false;
    }
    return true;
}

// Emits nothing itself; while the node is created, the next timer tick tells listeners about the
// change.
void FrameGrabber::resetFigures()
{
    collector_->reset();
}

// A plain function pointer, so a lambda passed here cannot capture anything.
void FrameGrabber::setHostClock(LONGLONG (*clock)())
{
    collector_->setHostClock(clock);
}

void FrameGrabber::setSampleObserver(std::function<void(bool video, IMFSample* sample)> observer)
{
    collector_->setSampleObserver(std::move(observer));
}

// The pointer is borrowed, without an added reference. It is null until create() has made a sink
// and again after destroy().
IMFMediaSink* FrameGrabber::mediaSink() const
{
    return sink_.Get();
}

void FrameGrabber::onFiguresPosted()
{
    collector_->notified();
    emit figuresChanged();
}

// Can be called when nothing was created: the sink is skipped, and stopping an idle timer does
// nothing.
void FrameGrabber::destroy()
{
    if (sink_) {
        sink_->Shutdown();
        sink_.Reset();
    }
    refresh_.stop();
    setStatus(NotCreated);
}

// Builds the sink and joins it to the inputs that are connected; with neither connected the node
// stays NotCreated and the timer idle. Failures leave as exceptions, before the status becomes
// Created.
void FrameGrabber::create()
{
    const bool video = videoInput()->getConnectedOutput() != nullptr;
    const bool audio = audioInput()->getConnectedOutput() != nullptr;
    if (!video && !audio) {
        setStatus(NotCreated);
        return;
    }
    // Both settings are handed over again, so the collector agrees with the node's properties
    // before the new sink can use it.
    collector_->setHoldCount(holdCount_);
    collector_->setKeepLastFrame(keepLastFrame_);
    auto sink = wincompat::Make<vorn::GrabberSink>(subtypesOf(videoFormats_), subtypesOf(audioFormats_), collector_);
    if (!sink)
        throw std::bad_alloc();
    // Stored before the inputs are joined, so that destroy() can shut the sink down if a step
    // below throws.
    sink_ = sink;
    // The input index doubles as the stream sink identifier, so input 1 is joined to stream sink
    // 1. The numbering of both has to stay the same.
    for (int i = 0; i < 2; ++i) {
        NodeInput* input = getInput(i);
        if (!input->getConnectedOutput())
            continue;
        ComPtr<IMFStreamSink> stream;
        const HRESULT hr = sink->GetStreamSinkById(static_cast<DWORD>(i), &stream);
        if (FAILED(hr))
            throw ComException(hr, "Error");
        connectSinkInput(i, stream.Get());
    }
    refresh_.start();
    setStatus(Created);
}
