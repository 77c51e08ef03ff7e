/*
 * Builds a live media source around one frame reader and up to two streams, and passes start, stop
 * and settings on to that reader. Construction makes the reader first, then the streams, and then
 * hands the streams to the base class. Frames go the other way: the reader asks this object for
 * the request managers and media types of the streams, and reports failures and recoveries through
 * it. The reader may be absent, in which case the calls meant for it do nothing and the channel
 * count is 0.
 */
#include "FDSourceMF.h"

#include "CFDSourceAudioStream.h"
#include "CFDSourceVideoStream.h"
#include "board/FDSdkHelpers.h"

#include <wincompat/MFGuids.h>

namespace {

constexpr DWORD kStreamQueueDepth = 6;

} // namespace

FDSourceMF::FDSourceMF(HRESULT& hr, const FDObjectInfo& record, bool forceProgressive, const FDSettings* settings)
    : FDSourceMF(
          hr,
          [&record, settings](IUnknown* outer, FDSourceReaderOwner* owner) {
              return FDSourceReader::create(outer, owner, record, settings);
          },
          forceProgressive, settings)
{
}

FDSourceMF::FDSourceMF(HRESULT& hr, const ReaderFactory& makeReader, bool forceProgressive,
                       const FDSettings* settings)
    : FDSourceMF(
          hr, makeReader,
          [settings](FDSourceMF* source) {
              return std::make_shared<CFDSourceVideoStream>(source, 0, kStreamQueueDepth, settings);
          },
          true, forceProgressive)
{
}

FDSourceMF::FDSourceMF(HRESULT& hr, const ReaderFactory& makeReader, const VideoStreamFactory& makeVideo,
                       bool withAudio, bool forceProgressive)
    : CBaseSource(hr, MFMEDIASOURCE_IS_LIVE), forceProgressive_(forceProgressive)
{
    // A failed base constructor leaves the reader and both streams null; the destructor and the
    // accessors below allow for that.
    if (FAILED(hr))
        return;
    // The streams are still null while the reader is built, so videoRequestManager() and
    // audioRequestManager() answer null until they exist.
    reader_ = makeReader(GetOwner(), this);
    if (!reader_) {
        hr = E_POINTER;
        return;
    }
    videoStream_ = makeVideo(this);
    if (withAudio)
        audioStream_ = std::make_shared<CFDSourceAudioStream>(this, 1, kStreamQueueDepth);
    hr = initializeStreams();
}

FDSourceMF::FDSourceMF(HRESULT& hr, std::shared_ptr<CFDSourceVideoStream> video,
                       std::shared_ptr<CFDSourceAudioStream> audio, bool forceProgressive)
    : CBaseSource(hr, MFMEDIASOURCE_IS_LIVE),
      videoStream_(std::move(video)),
      audioStream_(std::move(audio)),
      forceProgressive_(forceProgressive)
{
    if (SUCCEEDED(hr))
        hr = initializeStreams();
}

HRESULT FDSourceMF::initializeStreams()
{
    std::vector<std::shared_ptr<vorn::ISourceStream>> streams;
    if (videoStream_)
        streams.push_back(videoStream_);
    if (audioStream_)
        streams.push_back(audioStream_);
    HRESULT hr = Initialize(streams);
    // Only a source with video declares that it works with Direct3D 11. A failure to set the
    // attribute becomes the constructor's hr.
    if (SUCCEEDED(hr) && videoStream_) {
        ComPtr<IMFAttributes> attributes;
        hr = GetSourceAttributes(&attributes);
        if (SUCCEEDED(hr))
            hr = attributes->SetUINT32(MF_SA_D3D11_AWARE, 1);
    }
    return hr;
}

FDSourceMF::~FDSourceMF()
{
    if (reader_)
        reader_->stop();
}

HRESULT FDSourceMF::Stop()
{
    if (reader_)
        reader_->stop();
    return CBaseSource::Stop();
}

HRESULT FDSourceMF::Shutdown()
{
    // A shut-down source keeps no wake-up (which would hold it alive until the board's next frame).
    if (reader_)
        reader_->stop();
    return CBaseSource::Shutdown();
}

HRESULT FDSourceMF::OnStart(IMFAsyncResult* result)
{
    if (reader_) {
        // The reader must run before the streams ask for samples: until it has started, readNext()
        // answers S_FALSE and no base time is fixed. If it cannot start, the streams are not
        // started either.
        const HRESULT hr = reader_->start();
        if (FAILED(hr))
            return hr;
    }
    const HRESULT hr = CBaseSource::OnStart(result);
    // Success codes other than S_OK are flattened to S_OK.
    return FAILED(hr) ? hr : S_OK;
}

void FDSourceMF::setQuality(float quality)
{
    if (reader_)
        reader_->setQuality(quality);
}

void FDSourceMF::setChannelMapping(UINT32 left, UINT32 right)
{
    if (reader_)
        reader_->setChannelMapping(left, right);
}

UINT32 FDSourceMF::channelCount() const { return reader_ ? reader_->channelCount() : 0; }

std::shared_ptr<vorn::ISampleRequestManager> FDSourceMF::videoRequestManager()
{
    // A null manager for an inactive stream is what makes the reader leave out that stream's part
    // of each frame.
    if (!videoStream_ || !videoStream_->isActive())
        return nullptr;
    return videoStream_->requestManager();
}

std::shared_ptr<vorn::ISampleRequestManager> FDSourceMF::audioRequestManager()
{
    if (!audioStream_ || !audioStream_->isActive())
        return nullptr;
    return audioStream_->requestManager();
}

HRESULT FDSourceMF::currentVideoType(IMFMediaType** type)
{
    if (!videoStream_)
        return E_POINTER;
    return videoStream_->GetCurrentMediaType(type);
}

HRESULT FDSourceMF::currentAudioType(IMFMediaType** type)
{
    if (!audioStream_)
        return E_POINTER;
    return audioStream_->GetCurrentMediaType(type);
}

ComPtr<IUnknown> FDSourceMF::videoDeviceManager()
{
    if (!videoStream_)
        return nullptr;
    return videoStream_->GetD3DManager();
}

void FDSourceMF::reportFailure(HRESULT hr, const QString& text)
{
    // The error goes out before the mutex is taken, so the mutex covers the handler alone.
    reportError(hr, reinterpret_cast<const WCHAR*>(text.utf16()));
    std::lock_guard lock(handlerMutex_);
    if (handler_)
        handler_(text);
}

void FDSourceMF::reportRecovery()
{
    std::lock_guard lock(handlerMutex_);
    if (handler_)
        handler_(QString());
}

void FDSourceMF::setFailureHandler(FailureHandler handler)
{
    // Because handlers run under this same mutex, once this returns the previous handler is
    // neither running nor called again.
    std::lock_guard lock(handlerMutex_);
    handler_ = std::move(handler);
}
