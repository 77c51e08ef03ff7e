#pragma once

#include "FDSourceReader.h"
#include "FDSourceReaderOwner.h"

#include <fdsdk/FDSdk.h>
#include <multimedia/CBaseSource.h>

#include <functional>
#include <memory>
#include <mutex>

class CFDSourceAudioStream;
class CFDSourceVideoStream;
struct FDSettings;

// The media source of one board input: a live source with a video stream (id 0) and an audio
// stream (id 1), both served by one frame reader. Starting the source starts the reader before
// the streams; stopping it stops the reader (cancelling its wake-up) before the streams.
//
// Threads: the framework's state machine calls Start, Stop and Shutdown on any thread, with the
// source's lock not held; setQuality, setChannelMapping and setFailureHandler come from the QML
// engine's thread, reportFailure from the reader (its lock held). The reader guards its own
// state; `handlerMutex_` guards the failure handler only, and nothing but the handler's post is
// called while it is held.
class FDSourceMF : public CBaseSource, public FDSourceReaderOwner {
public:
    // hr: E_POINTER without a reader, else the result of Initialize. Throws the reader's
    // ComException when the input cannot be opened. settings null means the process-wide record.
    FDSourceMF(HRESULT& hr, const FDObjectInfo& record, bool forceProgressive, const FDSettings* settings = nullptr);
    // The test seam: the reader comes from makeReader, given the source's outer unknown and
    // itself as the reader's owner.
    using ReaderFactory = std::function<FDSourceReader::Ptr(IUnknown* outer, FDSourceReaderOwner* owner)>;
    FDSourceMF(HRESULT& hr, const ReaderFactory& makeReader, bool forceProgressive,
               const FDSettings* settings = nullptr);
    // Ready-made streams (either may be null) and no reader of its own: a derived source that
    // reads its input another way answers reader() itself. hr: the result of Initialize.
    FDSourceMF(HRESULT& hr, std::shared_ptr<CFDSourceVideoStream> video, std::shared_ptr<CFDSourceAudioStream> audio,
               bool forceProgressive);
    ~FDSourceMF() override;

    // The reader from makeReader, then the video stream from makeVideo (given the source, whose
    // reader it may use), and an audio stream only when withAudio. hr as above.
    using VideoStreamFactory = std::function<std::shared_ptr<CFDSourceVideoStream>(FDSourceMF* source)>;
    FDSourceMF(HRESULT& hr, const ReaderFactory& makeReader, const VideoStreamFactory& makeVideo, bool withAudio,
               bool forceProgressive);

    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Shutdown() override;
    HRESULT OnStart(IMFAsyncResult* result) override;
    virtual FDSourceReader* reader() const { return reader_.get(); }

    void setQuality(float quality);
    void setChannelMapping(UINT32 left, UINT32 right);
    UINT32 channelCount() const;

    const std::shared_ptr<CFDSourceVideoStream>& videoStream() const { return videoStream_; }
    const std::shared_ptr<CFDSourceAudioStream>& audioStream() const { return audioStream_; }

    // FDSourceReaderOwner
    std::shared_ptr<vorn::ISampleRequestManager> videoRequestManager() override;
    std::shared_ptr<vorn::ISampleRequestManager> audioRequestManager() override;
    HRESULT currentVideoType(IMFMediaType** type) override;
    HRESULT currentAudioType(IMFMediaType** type) override;
    ComPtr<IUnknown> videoDeviceManager() override;
    bool forceProgressive() const override { return forceProgressive_; }
    // Sends MEError with hr and the text (which names the board and the input) to the session,
    // and the text to the failure handler.
    void reportFailure(HRESULT hr, const QString& text) override;
    // Tells the failure handler, with an empty text, that the source delivers again.
    void reportRecovery() override;

    // Called with the text of each failure the source reports, and an empty text when it
    // delivers again after one, on the reader's queue; it must only post. Null: none. The node
    // sets it and clears it before it lets the source go.
    using FailureHandler = std::function<void(const QString& text)>;
    void setFailureHandler(FailureHandler handler);

private:
    HRESULT initializeStreams();

    // The streams are declared before the reader so that they outlive it: a pool callback still
    // finishing while the reader goes asks the streams for their managers.
    std::shared_ptr<CFDSourceVideoStream> videoStream_;
    std::shared_ptr<CFDSourceAudioStream> audioStream_;
    FDSourceReader::Ptr reader_;
    bool forceProgressive_;
    std::mutex handlerMutex_; // guards handler_; a leaf, held while the handler posts
    FailureHandler handler_;
};
