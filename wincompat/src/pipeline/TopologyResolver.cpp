// Turns a topology into a session plan: one branch per source-stream node, each connected
// straight to an output node holding a stream sink, with a media type both ends accept.
#include "Interfaces.h"
#include "SessionPlan.h"

namespace wincompat::pipeline {
namespace {

// Walks a topology's nodes and fills a SessionPlan. For each source-stream node, readBranch
// gathers the source, descriptors and sink, chooseType settles the media type, sourceIndex and
// selectInSource enter the source and switch its stream on, and addSink enters the media sink.
// Sources and sinks shared by several branches are recognised by object identity and entered once.
// The first failure ends the walk and leaves earlier entries in the plan, so a plan is complete
// only after S_OK. The shutdown setting read here keeps an absent attribute (nullopt) apart from
// one set to zero (false).
std::optional<bool> noShutdownOnRemove(IMFTopologyNode* node)
{
    UINT32 value = 0;
    if (FAILED(node->GetUINT32(MF_TOPONODE_NOSHUTDOWN_ON_REMOVE, &value)))
        return std::nullopt;
    return value != 0;
}

// The index of the stream descriptor in the presentation descriptor, and whether it is selected.
HRESULT findStream(IMFPresentationDescriptor* pd, IMFStreamDescriptor* sd, DWORD streamId, BOOL* selected)
{
    DWORD count = 0;
    HRESULT hr = pd->GetStreamDescriptorCount(&count);
    if (FAILED(hr))
        return hr;
    for (DWORD i = 0; i < count; ++i) {
        ComPtr<IMFStreamDescriptor> candidate;
        BOOL on = FALSE;
        hr = pd->GetStreamDescriptorByIndex(i, &on, &candidate);
        if (FAILED(hr))
            return hr;
        DWORD id = 0;
        // A different descriptor object with the same stream id counts as the same stream. An id
        // that cannot be read is just no match, and the search goes on.
        if (candidate.Get() == sd || (SUCCEEDED(candidate->GetStreamIdentifier(&id)) && id == streamId)) {
            *selected = on;
            return S_OK;
        }
    }
    return MF_E_TOPO_MISSING_STREAM_DESCRIPTOR;
}

// An attribute missing on either side, or on both, counts as different; sameUINT64 and sameUINT32
// follow the same rule.
bool sameGuid(IMFMediaType* a, IMFMediaType* b, REFGUID key)
{
    GUID x{}, y{};
    return SUCCEEDED(a->GetGUID(key, &x)) && SUCCEEDED(b->GetGUID(key, &y)) && x == y;
}

bool sameUINT64(IMFMediaType* a, IMFMediaType* b, REFGUID key)
{
    UINT64 x = 0, y = 0;
    return SUCCEEDED(a->GetUINT64(key, &x)) && SUCCEEDED(b->GetUINT64(key, &y)) && x == y;
}

bool sameUINT32(IMFMediaType* a, IMFMediaType* b, REFGUID key)
{
    UINT32 x = 0, y = 0;
    return SUCCEEDED(a->GetUINT32(key, &x)) && SUCCEEDED(b->GetUINT32(key, &y)) && x == y;
}

// Both types carry the same pictures (major type, subtype, frame size) or the same sound (major
// type, subtype, rate, channels, bits): a converter between them would pass samples unchanged.
bool sameFormat(IMFMediaType* a, IMFMediaType* b)
{
    if (!sameGuid(a, b, MF_MT_MAJOR_TYPE) || !sameGuid(a, b, MF_MT_SUBTYPE))
        return false;
    GUID major{};
    a->GetGUID(MF_MT_MAJOR_TYPE, &major);
    if (major == MFMediaType_Video)
        return sameUINT64(a, b, MF_MT_FRAME_SIZE);
    // Two types of one subtype at 48000 Hz, 2 channels and 16 bits match whatever their other
    // attributes say. If neither states its bits per sample, they do not match.
    if (major == MFMediaType_Audio)
        return sameUINT32(a, b, MF_MT_AUDIO_SAMPLES_PER_SECOND) && sameUINT32(a, b, MF_MT_AUDIO_NUM_CHANNELS) &&
               sameUINT32(a, b, MF_MT_AUDIO_BITS_PER_SAMPLE);
    return false;
}

// A type of the stream sink's own list with the same format as `type`, or null.
ComPtr<IMFMediaType> sinkTypeLike(IMFMediaTypeHandler* sinkTypes, IMFMediaType* type)
{
    DWORD count = 0;
    if (FAILED(sinkTypes->GetMediaTypeCount(&count)))
        return nullptr;
    for (DWORD i = 0; i < count; ++i) {
        ComPtr<IMFMediaType> own;
        if (SUCCEEDED(sinkTypes->GetMediaTypeByIndex(i, &own)) && sameFormat(own.Get(), type))
            return own;
    }
    return nullptr;
}

// Sets on both handlers the first type of the source stream that the stream sink accepts. When
// the sink accepts none as it is, the first source type whose format the sink lists among its
// own types is set on the source and the sink's own type on the sink, as the platform's topology
// loader would put a converter between them; samples pass unchanged, which is all that converter
// would do.
HRESULT chooseType(IMFStreamDescriptor* sd, IMFStreamSink* streamSink)
{
    ComPtr<IMFMediaTypeHandler> sourceTypes;
    ComPtr<IMFMediaTypeHandler> sinkTypes;
    HRESULT hr = sd->GetMediaTypeHandler(&sourceTypes);
    if (SUCCEEDED(hr))
        hr = streamSink->GetMediaTypeHandler(&sinkTypes);
    if (FAILED(hr))
        return hr;
    DWORD count = 0;
    hr = sourceTypes->GetMediaTypeCount(&count);
    if (FAILED(hr))
        return hr;
    // The first pass covers the whole source list before the second starts, so a type the sink
    // takes directly wins over an earlier one that only resembles a sink type. With source types A
    // and B, where the sink accepts B and merely lists a likeness of A, B is chosen.
    for (int pass = 0; pass < 2; ++pass) {
        for (DWORD i = 0; i < count; ++i) {
            ComPtr<IMFMediaType> type;
            hr = sourceTypes->GetMediaTypeByIndex(i, &type);
            if (FAILED(hr))
                return hr;
            ComPtr<IMFMediaType> sinkType = type;
            if (pass == 0 && sinkTypes->IsMediaTypeSupported(type.Get(), nullptr) != S_OK)
                continue;
            if (pass == 1 && !(sinkType = sinkTypeLike(sinkTypes.Get(), type.Get())))
                continue;
            // The first candidate is final: if either handler refuses it, that error is returned
            // and no later type is tried.
            hr = sourceTypes->SetCurrentMediaType(type.Get());
            if (SUCCEEDED(hr))
                hr = sinkTypes->SetCurrentMediaType(sinkType.Get());
            return hr;
        }
    }
    return MF_E_TOPO_CODEC_NOT_FOUND;
}

struct BranchParts {
    ComPtr<IMFMediaSource> source;
    ComPtr<IMFPresentationDescriptor> descriptor;
    ComPtr<IMFStreamDescriptor> stream;
    DWORD streamId = 0;
    ComPtr<IMFTopologyNode> outputNode;
    ComPtr<IMFStreamSink> streamSink;
    ComPtr<IMFMediaSink> mediaSink;
};

// Each missing attribute has its own error code. On failure the parts may be half filled, and the
// caller drops them.
HRESULT readBranch(IMFTopologyNode* sourceNode, BranchParts* parts)
{
    if (FAILED(sourceNode->GetUnknown(MF_TOPONODE_SOURCE, IID_IMFMediaSource,
                                      reinterpret_cast<void**>(parts->source.GetAddressOf()))))
        return MF_E_TOPO_MISSING_SOURCE;
    if (FAILED(sourceNode->GetUnknown(MF_TOPONODE_PRESENTATION_DESCRIPTOR, IID_IMFPresentationDescriptor,
                                      reinterpret_cast<void**>(parts->descriptor.GetAddressOf()))))
        return MF_E_TOPO_MISSING_PRESENTATION_DESCRIPTOR;
    if (FAILED(sourceNode->GetUnknown(MF_TOPONODE_STREAM_DESCRIPTOR, IID_IMFStreamDescriptor,
                                      reinterpret_cast<void**>(parts->stream.GetAddressOf()))))
        return MF_E_TOPO_MISSING_STREAM_DESCRIPTOR;
    HRESULT hr = parts->stream->GetStreamIdentifier(&parts->streamId);
    if (FAILED(hr))
        return hr;
    BOOL selected = FALSE;
    hr = findStream(parts->descriptor.Get(), parts->stream.Get(), parts->streamId, &selected);
    if (FAILED(hr))
        return hr;
    if (!selected)
        return MF_E_TOPO_STREAM_DESCRIPTOR_NOT_SELECTED;

    DWORD input = 0;
    MF_TOPOLOGY_TYPE type = MF_TOPOLOGY_MAX;
    // Only output 0 is followed, and it must lead straight to an output node; a transform or tee
    // in between is reported as unsupported, like no connection at all.
    if (FAILED(sourceNode->GetOutput(0, &parts->outputNode, &input)) ||
        FAILED(parts->outputNode->GetNodeType(&type)) || type != MF_TOPOLOGY_OUTPUT_NODE)
        return MF_E_TOPO_UNSUPPORTED;
    ComPtr<IUnknown> object;
    if (FAILED(parts->outputNode->GetObject(&object)) || FAILED(object.As(&parts->streamSink)))
        return MF_E_TOPO_UNSUPPORTED;
    return parts->streamSink->GetMediaSink(&parts->mediaSink);
}

// The plan's source for this branch, added with a descriptor copy on first sight.
HRESULT sourceIndex(SessionPlan* plan, const BranchParts& parts, IMFTopologyNode* sourceNode,
                    std::vector<ComPtr<IUnknown>>& identities, std::size_t* index)
{
    // Interface pointers to one object can differ, so identities are compared. An entry's position
    // here is also its index in plan->sources, which holds only if the plan starts with no sources
    // and both lists grow together.
    ComPtr<IUnknown> identity = identityOf(parts.source.Get());
    for (std::size_t i = 0; i < identities.size(); ++i) {
        if (identities[i] == identity) {
            *index = i;
            return S_OK;
        }
    }
    SessionSource entry;
    entry.source = parts.source;
    entry.noShutdownOnRemove = noShutdownOnRemove(sourceNode);
    HRESULT hr = parts.descriptor->Clone(&entry.descriptor);
    if (FAILED(hr))
        return hr;
    // Every stream in the copy is switched off, and selectInSource turns on those that have a
    // branch. If the topology's descriptor has video and audio selected but only audio has a
    // source node, the plan selects audio alone. The topology's own descriptor keeps its
    // selection.
    DWORD count = 0;
    hr = entry.descriptor->GetStreamDescriptorCount(&count);
    for (DWORD i = 0; i < count && SUCCEEDED(hr); ++i)
        hr = entry.descriptor->DeselectStream(i);
    if (FAILED(hr))
        return hr;
    *index = plan->sources.size();
    plan->sources.push_back(std::move(entry));
    identities.push_back(std::move(identity));
    return S_OK;
}

HRESULT selectInSource(const SessionSource& source, DWORD streamId)
{
    DWORD count = 0;
    HRESULT hr = source.descriptor->GetStreamDescriptorCount(&count);
    for (DWORD i = 0; i < count && SUCCEEDED(hr); ++i) {
        ComPtr<IMFStreamDescriptor> sd;
        BOOL selected = FALSE;
        DWORD id = 0;
        hr = source.descriptor->GetStreamDescriptorByIndex(i, &selected, &sd);
        if (SUCCEEDED(hr) && SUCCEEDED(sd->GetStreamIdentifier(&id)) && id == streamId)
            return source.descriptor->SelectStream(i);
    }
    // A failed descriptor call keeps its own error; a loop that ran out without finding the id
    // reports a missing stream.
    return FAILED(hr) ? hr : MF_E_TOPO_MISSING_STREAM_DESCRIPTOR;
}

void addSink(SessionPlan* plan, const BranchParts& parts, std::vector<ComPtr<IUnknown>>& identities)
{
    ComPtr<IUnknown> identity = identityOf(parts.mediaSink.Get());
    for (const ComPtr<IUnknown>& known : identities) {
        if (known == identity)
            return;
    }
    SessionSink entry;
    entry.sink = parts.mediaSink;
    // The result is not checked because this interface is optional; stateSink stays null for a
    // sink without it.
    entry.sink.As(&entry.stateSink);
    entry.noShutdownOnRemove = noShutdownOnRemove(parts.outputNode.Get());
    // The first media sink, in order of the source nodes, that offers a time source becomes the
    // plan's clock. Later ones are not asked.
    if (!plan->timeSource)
        parts.mediaSink.As(&plan->timeSource);
    plan->sinks.push_back(std::move(entry));
    identities.push_back(std::move(identity));
}

} // namespace

HRESULT resolveTopology(IMFTopology* topology, SessionPlan* plan)
{
    WORD count = 0;
    HRESULT hr = topology->GetNodeCount(&count);
    if (FAILED(hr))
        return hr;
    std::vector<ComPtr<IUnknown>> sourceIdentities;
    std::vector<ComPtr<IUnknown>> sinkIdentities;
    for (WORD i = 0; i < count; ++i) {
        ComPtr<IMFTopologyNode> node;
        MF_TOPOLOGY_TYPE type = MF_TOPOLOGY_MAX;
        hr = topology->GetNode(i, &node);
        if (SUCCEEDED(hr))
            hr = node->GetNodeType(&type);
        if (FAILED(hr))
            return hr;
        if (type == MF_TOPOLOGY_OUTPUT_NODE)
            continue; // reached through its source node; one left unconnected plays no part
        if (type != MF_TOPOLOGY_SOURCESTREAM_NODE)
            return MF_E_TOPO_UNSUPPORTED;

        BranchParts parts;
        hr = readBranch(node.Get(), &parts);
        if (SUCCEEDED(hr)) {
            hr = chooseType(parts.stream.Get(), parts.streamSink.Get());
            // Only a failed type choice is recorded on the output node; other errors are just
            // returned.
            if (FAILED(hr))
                parts.outputNode->SetUINT32(MF_TOPONODE_ERRORCODE, static_cast<UINT32>(hr));
        }
        std::size_t source = 0;
        if (SUCCEEDED(hr))
            hr = sourceIndex(plan, parts, node.Get(), sourceIdentities, &source);
        if (SUCCEEDED(hr))
            hr = selectInSource(plan->sources[source], parts.streamId);
        if (FAILED(hr))
            return hr;
        addSink(plan, parts, sinkIdentities);

        auto branch = std::make_shared<SessionBranch>();
        branch->sourceNode = node;
        branch->outputNode = parts.outputNode;
        // An index stays valid while plan->sources grows, where a pointer to an entry would not.
        branch->source = source;
        branch->streamId = parts.streamId;
        branch->streamSink = parts.streamSink;
        plan->branches.push_back(std::move(branch));
    }
    // An empty topology, or one with output nodes only, ends here.
    if (plan->branches.empty())
        return MF_E_TOPO_UNSUPPORTED;
    // No sink offered a clock, so the system time source serves.
    if (!plan->timeSource) {
        hr = MFCreateSystemTimeSource(&plan->timeSource);
        if (FAILED(hr))
            return hr;
    }
    plan->topology = topology;
    return S_OK;
}

} // namespace wincompat::pipeline
