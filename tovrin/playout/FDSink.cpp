/*
 * Plays connected video and audio inputs to one board output through a sink that create builds and
 * destroy takes down. create first claims the output in its shared ledger, then opens output and
 * board, and only then swaps the new sink for the earlier one. The claim outlasts a single sink:
 * releaseSink leaves it in place and destroy gives it back. Figures of sinks let go of are kept in
 * the node, and statistics adds those of the live sink to them.
 */
#include "FDSink.h"

#include "FDOutputLedger.h"
#include "FDSinkAudioStream.h"
#include "FDSinkMF.h"
#include "FDSinkVideoStream.h"
#include "board/FDBoard.h"
#include "framework/Logging.h"

#include <multimedia/ComException.h>
#include <multimedia/NodePin.h>
#include <wincompat/MFGuids.h>
#include <wincompat/MFTopology.h>

#include <new>

namespace {

void check(HRESULT hr)
{
    if (FAILED(hr))
        throw ComException(hr, "Error");
}

bool connected(NodeInput* input) { return input && input->getConnectedOutput(); }

void add(OutputFrameStatistics& sum, vorn::IOutputFrameStatisticsProvider* stream)
{
    OutputFrameStatistics s;
    // A stream the sink lacks, or one whose figures cannot be read, adds nothing and leaves the
    // sum as it was.
    if (!stream || FAILED(stream->GetOutputFrameStatistics(&s)))
        return;
    sum.frames += s.frames;
    sum.presented += s.presented;
    sum.late += s.late;
    sum.dropped += s.dropped;
    sum.repeated += s.repeated;
    sum.audioSamplesWritten += s.audioSamplesWritten;
    sum.audioSamplesPadded += s.audioSamplesPadded;
    sum.audioSamplesDiscarded += s.audioSamplesDiscarded;
    sum.soundWriteFailures += s.soundWriteFailures;
}

qint64 figure(UINT64 value) { return static_cast<qint64>(value); }

} // namespace

FDSink::FDSink(QObject* parent) : MediaNode(parent) { setInputCount(2); }

FDSink::~FDSink() { destroy(); }

void FDSink::setOutput(FDOutput* output)
{
    output_ = output; // every write re-creates, the same output too
    requestCreate();
    emit outputChanged();
}

void FDSink::setAspect(const QSize& aspect)
{
    if (aspect == aspect_)
        return;
    // Taken as it is (the sink's ratio of the two decides the wide flag), but never silently.
    if (aspect.width() <= 0 || aspect.height() <= 0)
        qCWarning(lcTovrin).noquote() << QStringLiteral("%1: aspect %2x%3 has a side that is not positive")
                                             .arg(displayName())
                                             .arg(aspect.width())
                                             .arg(aspect.height());
    aspect_ = aspect;
    if (sink_)
        sink_->setAspect(static_cast<UINT32>(aspect_.width()), static_cast<UINT32>(aspect_.height()));
    emit aspectChanged();
}

QVariantMap FDSink::statistics() const
{
    OutputFrameStatistics video, audio;
    streamFigures(&video, &audio);
    // The sound's frame count stands in only when no video frame was counted: video 0 and audio
    // 250 give 250, while video 10 and audio 250 give 10.
    const bool hasVideo = video.frames > 0 || !audio.frames;
    return {
        {QStringLiteral("frames"), figure(hasVideo ? video.frames : audio.frames)},
        {QStringLiteral("presented"), figure(video.presented)},
        {QStringLiteral("late"), figure(video.late)},
        {QStringLiteral("dropped"), figure(video.dropped)},
        {QStringLiteral("repeated"), figure(video.repeated)},
        {QStringLiteral("audioSamplesWritten"), figure(audio.audioSamplesWritten)},
        {QStringLiteral("audioSamplesPadded"), figure(audio.audioSamplesPadded)},
        {QStringLiteral("audioSamplesDiscarded"), figure(audio.audioSamplesDiscarded)},
        {QStringLiteral("soundWriteFailures"), figure(audio.soundWriteFailures)},
        {QStringLiteral("nominalFrameRate"), sink_ ? sink_->videoFormat().frameRate : 0.0},
    };
}

// The results may be the released totals themselves, as releaseSink passes them: the two
// assignments then change nothing, and the live figures are added in place.
void FDSink::streamFigures(OutputFrameStatistics* video, OutputFrameStatistics* audio) const
{
    *video = releasedVideo_;
    *audio = releasedAudio_;
    if (!sink_)
        return;
    add(*video, sink_->videoStream().get());
    add(*audio, sink_->audioStream().get());
}

void FDSink::destroy()
{
    releaseSink();
    if (ledger_)
        ledger_->release(this);
    ledger_.reset();
}

void FDSink::releaseSink()
{
    if (!sink_)
        return;
    // The handler goes first, so that nothing the sink reports while it shuts down reaches the
    // node's status.
    sink_->setFailureHandler(nullptr);
    // Has to come before the Reset, since without a sink nothing is added. With 100 frames
    // released and 40 live the total becomes 140, and once sink_ is null statistics counts those
    // 40 from the total alone.
    streamFigures(&releasedVideo_, &releasedAudio_);
    sink_->Shutdown();
    sink_.Reset();
}

void FDSink::create()
{
    if (!output_) {
        reportIncomplete(describedName() + QStringLiteral(" has no output"));
        return;
    }
    const bool video = connected(videoInput());
    const bool audio = connected(audioInput());
    // With nothing connected this ends quietly: no failure is reported, no output is claimed, and
    // an earlier sink stays as it is.
    if (!video && !audio)
        return;
    // One node plays to an output at a time: a second one would interleave its frames with ours.
    const FDObjectInfo& record = output_->record();
    std::shared_ptr<FDOutputLedger> ledger = FDOutputLedger::of(output_->board(), record.boardId, record.channel);
    // The claim is made in this node's name, so creating again on the same output succeeds. When
    // it is refused, ledger_ and the earlier sink are still untouched.
    if (!ledger->claim(this)) {
        reportFailure(DeviceInUseError,
                      QStringLiteral("%1 is already in use by another FDSink").arg(output_->name().trimmed()));
        return;
    }
    // Only a different ledger is given back. Releasing the same one would drop the claim just made
    // and let a second node onto the output.
    if (ledger_ && ledger_ != ledger)
        ledger_->release(this);
    // Stored before the calls below that can throw or return early, so that destroy can still give
    // the output back after a failed create.
    ledger_ = ledger;

    // An output whose format could not be read when it was listed is asked again; the sink reads
    // the formats it plays by itself.
    output_->readFormat();
    PtrGuard<IFDVideoOut>* outputOut = nullptr;
    HRESULT hr = output_->openVideoOut(&outputOut, nullptr);
    // The guard takes the pointer before the result is looked at, so a reference handed out is
    // released on the early return and on a throw as well. The board's guard below works the same
    // way.
    ComPtr<PtrGuard<IFDVideoOut>> outputGuard;
    outputGuard.Attach(outputOut); // the reference openVideoOut handed out
    if (hr == E_POINTER) { // the SDK does not find the output
        const FDBoard* outputBoard = output_->board();
        reportFailure(NoSuchDeviceError,
                      QStringLiteral("%1%2: the FD SDK does not find it (0x80004003)")
                          .arg(outputBoard ? outputBoard->name() + QStringLiteral(" / ") : QString(),
                               output_->name().trimmed()));
        return;
    }
    check(hr);
    FDBoard* board = output_->board();
    if (!board)
        throw ComException(E_POINTER, "Null pointer");
    PtrGuard<IFDBoard>* boardOut = nullptr;
    hr = board->getBoard(&boardOut, nullptr);
    ComPtr<PtrGuard<IFDBoard>> boardGuard;
    boardGuard.Attach(boardOut);
    check(hr);

    auto sink = wincompat::Make<FDSinkMF>(outputGuard.Get(), boardGuard.Get(), video, audio);
    if (!sink)
        throw std::bad_alloc();
    // Opening the output or the board, or making the sink, may have failed above with the earlier
    // sink still in place. It is shut down before the new one receives the ledger, so the two do
    // not queue frames side by side.
    releaseSink(); // the earlier sink, after the new one is held
    // Assigned before the handler is installed, because the handler's test compares sink_ with
    // this sink's address. It holds the address without a reference and never follows it.
    sink_ = std::move(sink);
    // After the frames every earlier sink queued on the output.
    sink_->setOutput(output_->name().trimmed(), ledger_);
    // A failure of the running sink, and its clearing, show in this node's status; what arrives
    // after the sink was replaced is dropped.
    sink_->setFailureHandler(postedFailureHandler([this, made = sink_.Get()] { return sink_.Get() == made; }));
    sink_->setAspect(static_cast<UINT32>(aspect_.width()), static_cast<UINT32>(aspect_.height()));
    if (video)
        connectInput(0, MFMediaType_Video);
    if (audio)
        connectInput(1, MFMediaType_Audio);
    // Comes last: a throw while the inputs are connected leaves this line unreached, so the node
    // is not marked Created with half its streams.
    setStatus(Created);
}

void FDSink::connectInput(int input, REFGUID majorType) { connectSinkInput(input, streamOf(majorType).Get()); }

ComPtr<IMFStreamSink> FDSink::streamOf(REFGUID majorType)
{
    DWORD count = 0;
    check(sink_->GetStreamSinkCount(&count));
    ComPtr<IMFStreamSink> match;
    for (DWORD i = 0; i < count && !match; ++i) {
        ComPtr<IMFStreamSink> stream;
        check(sink_->GetStreamSinkByIndex(i, &stream));
        ComPtr<IMFMediaTypeHandler> handler;
        check(stream->GetMediaTypeHandler(&handler));
        GUID major{};
        check(handler->GetMajorType(&major));
        if (major == majorType)
            match = stream;
    }
    // A sink without a stream of this type ends here, so callers get a stream or an exception,
    // never null.
    if (!match)
        throw ComException(E_FAIL, "Can't create Sink node");
    return match;
}
