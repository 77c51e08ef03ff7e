/*
 * Builds a live media source from the media types it was given and links it into a node graph.
 * create() makes the source from what setTypes stored, then adds a topology node for each output
 * that has both a type and a connected input; destroy() disables the source and lets it go. A
 * request for a sample only raises a counter, so nothing is sent in answer to it.
 */
#include "ScriptedSource.h"

#include <multimedia/ComException.h>
#include <multimedia/ISampleRequestManager.h>
#include <multimedia/NodePin.h>
#include <wincompat/MFGuids.h>

#include <new>

ScriptedStream::ScriptedStream(vorn::ISource* source, DWORD id, IMFMediaType* type)
    : CBaseSourceStream(source, id, vorn::createSampleRequestManager(this, nullptr, nullptr)), type_(type)
{
    GUID subtype = GUID_NULL;
    if (type)
        type->GetGUID(MF_MT_SUBTYPE, &subtype);
    setSubtypes({subtype});
}

HRESULT ScriptedStream::OnSampleRequest()
{
    ++requests_;
    return S_OK;
}

HRESULT ScriptedStream::CreateMediaType(REFGUID, IMFMediaType** type)
{
    if (!type)
        return E_INVALIDARG;
    return type_.CopyTo(type);
}

ScriptedSourceMF::ScriptedSourceMF(HRESULT& hr, IMFMediaType* video, IMFMediaType* audio)
    : CBaseSource(hr, MFMEDIASOURCE_IS_LIVE)
{
    if (FAILED(hr))
        return;
    std::vector<std::shared_ptr<vorn::ISourceStream>> streams;
    if (video) {
        // The ids are fixed, 0 for video and 1 for audio, so a source with sound alone still has
        // stream id 1.
        video_ = std::make_shared<ScriptedStream>(this, 0, video);
        streams.push_back(video_);
    }
    if (audio) {
        audio_ = std::make_shared<ScriptedStream>(this, 1, audio);
        streams.push_back(audio_);
    }
    hr = Initialize(streams);
}

ScriptedSourceNode::ScriptedSourceNode(QObject* parent) : MediaNode(parent)
{
    setOutputCount(2);
}

void ScriptedSourceNode::setTypes(IMFMediaType* video, IMFMediaType* audio)
{
    videoType_ = video;
    audioType_ = audio;
}

void ScriptedSourceNode::destroy()
{
    if (source_) {
        source_->Disable();
        source_.Reset();
    }
    setStatus(NotCreated);
}

void ScriptedSourceNode::create()
{
    HRESULT hr = S_OK;
    ComPtr<ScriptedSourceMF> source = wincompat::Make<ScriptedSourceMF>(hr, videoType_.Get(), audioType_.Get());
    // Checked before hr, which is still S_OK if the allocation failed and no constructor ran.
    if (!source)
        throw std::bad_alloc();
    if (FAILED(hr))
        throw ComException(hr, "Error");
    // Stored before the connect calls, because connect reads source_.
    source_ = source;
    ComPtr<IMFPresentationDescriptor> descriptor = getCleanPresentationDescriptor(source.Get());
    if (videoType_)
        connect(0, descriptor.Get(), MFMediaType_Video);
    if (audioType_)
        connect(1, descriptor.Get(), MFMediaType_Audio);
    setStatus(Created);
}

void ScriptedSourceNode::connect(int output, IMFPresentationDescriptor* descriptor, REFGUID majorType)
{
    // An output nobody is connected to gets no node, and its stream is not selected here.
    if (!getOutput(output)->getConnectedInput())
        return;
    DWORD index = 0;
    ComPtr<IMFTopologyNode> node = createMediaSourceNode(source_.Get(), descriptor, majorType, &index);
    if (!node)
        throw ComException(E_POINTER, "No stream of that type");
    const HRESULT hr = descriptor->SelectStream(index);
    if (FAILED(hr))
        throw ComException(hr, "Error");
    addMfNode(node.Get());
    getOutput(output)->setMfNode(node.Get(), 0);
}
