// A source node whose samples the test hands in one at a time, with the times it chooses: a video
// stream (output 0) and an audio stream (output 1), each offering the one type it was given. The
// graph's requests are counted and otherwise left alone, so that a test can send what an upstream
// should not: a burst, a time that goes back, a sample for a frame already on air.
#pragma once

#include <multimedia/CBaseSource.h>
#include <multimedia/CBaseSourceStream.h>
#include <multimedia/MediaNode.h>

#include <atomic>

class ScriptedStream final : public CBaseSourceStream {
public:
    ScriptedStream(vorn::ISource* source, DWORD id, IMFMediaType* type);

    HRESULT OnSampleRequest() override;
    HRESULT CreateMediaType(REFGUID subtype, IMFMediaType** type) override;

    // Sends the sample to the session at once, whatever was asked for.
    HRESULT push(IMFSample* sample) { return sendSample(sample, nullptr); }
    // The end of the stream (the session places an end-of-segment marker).
    HRESULT end() { return QueueEvent(MEEndOfStream, GUID_NULL, S_OK, nullptr); }
    int requests() const { return requests_.load(); }

private:
    ComPtr<IMFMediaType> type_;
    std::atomic<int> requests_{0};
};

class ScriptedSourceMF final : public CBaseSource {
public:
    ScriptedSourceMF(HRESULT& hr, IMFMediaType* video, IMFMediaType* audio);

    ScriptedStream* video() const { return video_.get(); }
    ScriptedStream* audio() const { return audio_.get(); }

private:
    std::shared_ptr<ScriptedStream> video_;
    std::shared_ptr<ScriptedStream> audio_;
};

class ScriptedSourceNode : public MediaNode {
public:
    explicit ScriptedSourceNode(QObject* parent = nullptr);
    NodeOutput* videoOutput() const { return getOutput(0); }
    NodeOutput* audioOutput() const { return getOutput(1); }
    // The types the next create offers; a null type leaves that stream out.
    void setTypes(IMFMediaType* video, IMFMediaType* audio);
    ScriptedSourceMF* source() const { return source_.Get(); }

    void destroy() override;
    void create() override;

private:
    void connect(int output, IMFPresentationDescriptor* descriptor, REFGUID majorType);

    ComPtr<IMFMediaType> videoType_;
    ComPtr<IMFMediaType> audioType_;
    ComPtr<ScriptedSourceMF> source_;
};
