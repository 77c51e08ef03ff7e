/*
 * Builds one record per output frame and gives the streams' fixed media types. AllocateFrame
 * clears the record in progress, the two streams add what they are handed through recordPicture
 * and recordSound, and CompleteFrame appends the result to the list that records() copies. Frames
 * come either from a test calling frame() or, with autoRun set, from cycle(), which walks next_
 * forward one frame at a time. The sink's critical section guards next_, while recordsMutex_
 * guards the records, so results can be read while the cycle runs.
 */
#include "TestLiveSink.h"

#include <wincompat/MFGuids.h>

#include <cstring>

// Accepts one major type and subtype (any size); the current type reaches the stream's base.
class TestTypeHandler final : public IMFMediaTypeHandler {
public:
    TestTypeHandler(BaseLiveSinkStream* stream, ComPtr<IMFMediaType> offered)
        : stream_(stream), offered_(std::move(offered))
    {
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        const bool ours = riid == IID_IUnknown || riid == IID_IMFMediaTypeHandler;
        return wincompat::answerQuery(ppv, ours ? static_cast<IMFMediaTypeHandler*>(this) : nullptr, this);
    }
    // The handler has no count of its own: a reference to it is counted on the stream that owns
    // it, so whoever holds the handler keeps the stream alive with it.
    ULONG STDMETHODCALLTYPE AddRef() override { return stream_->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return stream_->Release(); }
    HRESULT STDMETHODCALLTYPE IsMediaTypeSupported(IMFMediaType* type, IMFMediaType** closest) override
    {
        // The closest type is cleared before the checks, so a caller gets null there on refusal as
        // well as on success.
        if (closest)
            *closest = nullptr;
        if (!type)
            return E_INVALIDARG;
        GUID major{}, subtype{}, wantedMajor{}, wantedSubtype{};
        offered_->GetGUID(MF_MT_MAJOR_TYPE, &wantedMajor);
        offered_->GetGUID(MF_MT_SUBTYPE, &wantedSubtype);
        if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) ||
            major != wantedMajor || subtype != wantedSubtype)
            return MF_E_INVALIDTYPE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMediaTypeCount(DWORD* count) override
    {
        if (!count)
            return E_INVALIDARG;
        *count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMediaTypeByIndex(DWORD index, IMFMediaType** type) override
    {
        if (!type)
            return E_INVALIDARG;
        if (index > 0)
            return MF_E_NO_MORE_TYPES;
        return offered_.CopyTo(type);
    }
    HRESULT STDMETHODCALLTYPE SetCurrentMediaType(IMFMediaType* type) override
    {
        HRESULT hr = IsMediaTypeSupported(type, nullptr);
        if (FAILED(hr))
            return hr;
        // The session's type may lack what the stream needs (the audio rate): the offered one has it.
        ComPtr<IMFMediaType> resolved;
        MFCreateMediaType(&resolved);
        offered_->CopyAllItems(resolved.Get());
        type->CopyAllItems(resolved.Get());
        std::lock_guard lock(mutex_);
        current_ = resolved;
        return stream_->MediaTypeResolved(resolved.Get());
    }
    HRESULT STDMETHODCALLTYPE GetCurrentMediaType(IMFMediaType** type) override
    {
        if (!type)
            return E_INVALIDARG;
        std::lock_guard lock(mutex_);
        if (!current_)
            return MF_E_NOT_INITIALIZED;
        return current_.CopyTo(type);
    }
    HRESULT STDMETHODCALLTYPE GetMajorType(GUID* major) override
    {
        if (!major)
            return E_INVALIDARG;
        return offered_->GetGUID(MF_MT_MAJOR_TYPE, major);
    }

private:
    // Not counted: the stream owns this handler, and a counted pointer back would keep both alive
    // for good.
    BaseLiveSinkStream* stream_;
    ComPtr<IMFMediaType> offered_;
    std::mutex mutex_;
    ComPtr<IMFMediaType> current_;
};

TestVideoSinkStream::TestVideoSinkStream(DWORD id, TestLiveSink* sink)
    : BaseLiveSinkVideoStream(id, sink), owner_(sink),
      handler_(std::make_unique<TestTypeHandler>(this, TestLiveSink::videoType()))
{
}

// Defined here rather than in the header because deleting the handler through unique_ptr needs the
// complete TestTypeHandler, which the header only declares.
TestVideoSinkStream::~TestVideoSinkStream() = default;

HRESULT STDMETHODCALLTYPE TestVideoSinkStream::GetMediaTypeHandler(IMFMediaTypeHandler** ppHandler)
{
    if (!ppHandler)
        return E_POINTER;
    *ppHandler = handler_.get();
    (*ppHandler)->AddRef();
    return S_OK;
}

HRESULT TestVideoSinkStream::PresentSample(IMFSample* sample, const OutputFrameInfo&)
{
    // An injected failure returns before anything is recorded, so the frame's record lacks this
    // picture.
    if (FAILED(failVideo.load()))
        return failVideo.load();
    ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = sample->GetBufferByIndex(0, &buffer);
    if (FAILED(hr))
        return hr;
    MediaBufferMapping mapping(buffer.Get());
    if (!mapping)
        return mapping.result();
    if (mapping.currentLength() < sizeof(UINT32))
        return MF_E_BUFFERTOOSMALL;
    UINT32 number = 0;
    std::memcpy(&number, mapping.buffer(), sizeof number);
    owner_->recordPicture(number);
    return S_OK;
}

void TestVideoSinkStream::ProcessExpiredSample(IMFSample* sample)
{
    ++expired;
    BaseLiveSinkVideoStream::ProcessExpiredSample(sample);
}

TestAudioSinkStream::TestAudioSinkStream(DWORD id, TestLiveSink* sink)
    : BaseLiveSinkAudioStream(id, sink), owner_(sink),
      handler_(std::make_unique<TestTypeHandler>(this, TestLiveSink::audioType()))
{
}

TestAudioSinkStream::~TestAudioSinkStream() = default;

HRESULT STDMETHODCALLTYPE TestAudioSinkStream::GetMediaTypeHandler(IMFMediaTypeHandler** ppHandler)
{
    if (!ppHandler)
        return E_POINTER;
    *ppHandler = handler_.get();
    (*ppHandler)->AddRef();
    return S_OK;
}

HRESULT TestAudioSinkStream::WriteSoundData(const MediaBufferMapping& data, UINT64 byteCount, UINT64* written)
{
    // A block shorter than one float is still recorded, with 0 as its first value.
    float first = 0;
    if (byteCount >= sizeof first)
        std::memcpy(&first, data.buffer(), sizeof first);
    owner_->recordSound(first, byteCount);
    if (written)
        *written = byteCount;
    if (failSound.load())
        countSoundWriteFailure(); // reported as written, as a board output does
    return S_OK;
}

// Stream ids are fixed by kind, not by position: video is 0 and audio is 1, even in a sink that
// has audio alone.
TestLiveSink::TestLiveSink(bool withVideo, bool withAudio)
    : BaseLiveSink(MEDIASINK_FIXED_STREAMS),
      cycle_(this, [this] { return cycle(); }, kFrame)
{
    if (withVideo) {
        video = std::make_shared<TestVideoSinkStream>(0, this);
        addStream(video);
    }
    if (withAudio) {
        audio = std::make_shared<TestAudioSinkStream>(1, this);
        addStream(audio);
    }
}

TestLiveSink::~TestLiveSink()
{
    // The cycle calls back into this object, so it is cancelled before the shutdown and before the
    // members are destroyed.
    cycle_.cancel();
    Shutdown();
}

// Sets no frame size or frame rate; the handler compares just the major type and subtype.
ComPtr<IMFMediaType> TestLiveSink::videoType()
{
    ComPtr<IMFMediaType> type;
    MFCreateMediaType(&type);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_YUY2);
    type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_FieldInterleavedUpperFirst);
    return type;
}

ComPtr<IMFMediaType> TestLiveSink::audioType()
{
    ComPtr<IMFMediaType> type;
    MFCreateMediaType(&type);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    type->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_Float);
    type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, 2);
    type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, kAudioRate);
    // Two channels of 4-byte floats make 8 bytes a sample frame, so the 1920 sample frames of one
    // 25 fps frame take 15360 bytes.
    type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, 8);
    type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 32);
    return type;
}

// One frame length past the correlated time, which frame() sets for the frame being dispatched. It
// fails while the clock is not running, since there is no next frame then.
HRESULT TestLiveSink::GetNextFrameTime(LONGLONG* time)
{
    if (!time)
        return E_POINTER;
    AutoLock lock(critSec());
    if (getClockState() != MFCLOCK_STATE_RUNNING)
        return E_FAIL;
    MFTIME system = 0;
    GetCorrelatedTime(0, time, &system);
    *time += kFrame;
    return S_OK;
}

HRESULT TestLiveSink::GetAverageFrameRate(INT64* numerator, INT64* denominator)
{
    if (!numerator || !denominator)
        return E_INVALIDARG;
    *numerator = 25;
    *denominator = 1;
    return S_OK;
}

HRESULT TestLiveSink::RequestProcessing()
{
    // Driven by hand, this does nothing, so the calls from ProcessStart and CompleteFrame cannot
    // start a frame behind the test's back.
    if (!autoRun.load())
        return S_OK;
    return cycle_.requestRun();
}

HRESULT TestLiveSink::AllocateFrame()
{
    // An injected failure leaves both the counter and the record in progress untouched.
    if (FAILED(allocateResult.load()))
        return allocateResult.load();
    ++allocated;
    if (!recording.load())
        return S_OK;
    std::lock_guard lock(recordsMutex_);
    // Starting from an empty record keeps the last frame's pictures and sound out of this one. A
    // frame that was allocated but not completed is dropped here.
    current_ = OutputRecord{};
    MFTIME system = 0;
    GetCorrelatedTime(0, &current_.time, &system);
    return S_OK;
}

HRESULT TestLiveSink::CompleteFrame()
{
    ++completed;
    if (recording.load()) {
        std::lock_guard lock(recordsMutex_);
        records_.push_back(current_);
    }
    // With autoRun this keeps the cycle going: a completed frame asks for the next run.
    return RequestProcessing();
}

HRESULT TestLiveSink::ProcessStart(LONGLONG, LONGLONG clockStartOffset)
{
    AutoLock lock(critSec());
    ++starts;
    startOffset = clockStartOffset;
    // PRESENTATION_CURRENT_POSITION means resume, so next_ stays where it was: after 60 frames
    // from 0 it is 24000000 and the 61st frame follows. Any other offset becomes the time of the
    // next frame. startOffset keeps the raw argument in both cases.
    next_ = clockStartOffset == PRESENTATION_CURRENT_POSITION ? next_ : clockStartOffset;
    setCorelatedTime(next_, 0);
    return RequestProcessing();
}

HRESULT TestLiveSink::ProcessStop()
{
    // next_ is left alone, which is what lets a later start at the current position carry on.
    ++stops;
    setCorelatedTime(0, 0);
    return S_OK;
}

HRESULT TestLiveSink::PrepareNextOutputFrame(const OutputFrameInfo& frame)
{
    if (recording.load()) {
        std::lock_guard lock(recordsMutex_);
        // This has to follow AllocateFrame for the same frame, which would reset the flag.
        current_.urgent = frame.urgent;
    }
    return BaseLiveSink::PrepareNextOutputFrame(frame);
}

HRESULT TestLiveSink::frame(LONGLONG time, UINT32 audioSamples)
{
    // The time and the audio count are set before the dispatch, because the streams work from them
    // during it.
    setCorelatedTime(time, 0);
    if (audio)
        audio->SetDesiredAudioSamples(audioSamples);
    return DispatchSamples();
}

HRESULT TestLiveSink::cycle()
{
    LONGLONG time = 0;
    {
        // The lock covers just the read of next_ and is not held by this method across the
        // dispatch.
        AutoLock lock(critSec());
        time = next_;
    }
    const HRESULT hr = frame(time);
    // No sample is due yet: next_ is unchanged, so the retry 5 ms later dispatches the same frame
    // time again.
    if (hr == E_PENDING)
        return cycle_.scheduleRetry(5);
    // Only a dispatched frame moves the time on, for example from 0 to 400000. Other failures
    // leave next_ as it is and schedule no retry here.
    if (SUCCEEDED(hr)) {
        AutoLock lock(critSec());
        next_ = time + kFrame;
    }
    return S_OK;
}

void TestLiveSink::recordPicture(UINT32 number)
{
    if (!recording.load())
        return;
    std::lock_guard lock(recordsMutex_);
    current_.pictures.push_back(number);
}

void TestLiveSink::recordSound(float first, UINT64 bytes)
{
    if (!recording.load())
        return;
    std::lock_guard lock(recordsMutex_);
    // The two lists grow together, so the same index in both means the same block.
    current_.soundFirst.push_back(first);
    current_.soundBytes.push_back(bytes);
}

std::vector<OutputRecord> TestLiveSink::records()
{
    // Returns a copy of the completed frames; the one in progress is not among them.
    std::lock_guard lock(recordsMutex_);
    return records_;
}

OutputFrameStatistics TestLiveSink::videoStatistics()
{
    OutputFrameStatistics stats;
    // Without a video stream the figures keep their default values.
    if (video)
        video->GetOutputFrameStatistics(&stats);
    return stats;
}

OutputFrameStatistics TestLiveSink::audioStatistics()
{
    OutputFrameStatistics stats;
    if (audio)
        audio->GetOutputFrameStatistics(&stats);
    return stats;
}
