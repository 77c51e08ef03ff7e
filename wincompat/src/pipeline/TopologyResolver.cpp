// Turns a topology into a session plan: one branch per output node, each reached from a
// source-stream node straight or through a tee node, with a media type both ends accept.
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
//
// With follow (a tee's other outputs), the source stream keeps the type it has, and the sink must
// take that type or its own type of the same format.
HRESULT chooseType(IMFStreamDescriptor* sd, IMFStreamSink* streamSink, bool follow)
{
    ComPtr<IMFMediaTypeHandler> sourceTypes;
    ComPtr<IMFMediaTypeHandler> sinkTypes;
    HRESULT hr = sd->GetMediaTypeHandler(&sourceTypes);
    if (SUCCEEDED(hr))
        hr = streamSink->GetMediaTypeHandler(&sinkTypes);
    if (FAILED(hr))
        return hr;
    DWORD count = 1;
    ComPtr<IMFMediaType> current;
    hr = follow ? sourceTypes->GetCurrentMediaType(&current) : sourceTypes->GetMediaTypeCount(&count);
    if (FAILED(hr))
        return hr;
    for (int pass = 0; pass < 2; ++pass) {
        for (DWORD i = 0; i < count; ++i) {
            ComPtr<IMFMediaType> type = current;
            if (!follow && FAILED(hr = sourceTypes->GetMediaTypeByIndex(i, &type)))
                return hr;
            ComPtr<IMFMediaType> sinkType = type;
            if (pass == 0 && sinkTypes->IsMediaTypeSupported(type.Get(), nullptr) != S_OK)
                continue;
            if (pass == 1 && !(sinkType = sinkTypeLike(sinkTypes.Get(), type.Get())))
                continue;
            hr = follow ? S_OK : sourceTypes->SetCurrentMediaType(type.Get());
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

HRESULT readSource(IMFTopologyNode* sourceNode, BranchParts* parts)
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
    return selected ? S_OK : MF_E_TOPO_STREAM_DESCRIPTOR_NOT_SELECTED;
}

HRESULT readOutput(IMFTopologyNode* outputNode, BranchParts* parts)
{
    MF_TOPOLOGY_TYPE type = MF_TOPOLOGY_MAX;
    if (FAILED(outputNode->GetNodeType(&type)) || type != MF_TOPOLOGY_OUTPUT_NODE)
        return MF_E_TOPO_UNSUPPORTED;
    parts->outputNode = outputNode;
    ComPtr<IUnknown> object;
    if (FAILED(outputNode->GetObject(&object)) || FAILED(object.As(&parts->streamSink)))
        return MF_E_TOPO_UNSUPPORTED;
    return parts->streamSink->GetMediaSink(&parts->mediaSink);
}

// The branches of one source-stream node: its output node, or each output node of the tee it
// feeds (*primary: the tee's MF_TOPONODE_PRIMARYOUTPUT, else 0).
HRESULT readBranches(IMFTopologyNode* sourceNode, std::vector<BranchParts>* branches, std::size_t* primary)
{
    BranchParts common;
    HRESULT hr = readSource(sourceNode, &common);
    if (FAILED(hr))
        return hr;
    ComPtr<IMFTopologyNode> next;
    DWORD input = 0;
    MF_TOPOLOGY_TYPE type = MF_TOPOLOGY_MAX;
    if (FAILED(sourceNode->GetOutput(0, &next, &input)) || FAILED(next->GetNodeType(&type)))
        return MF_E_TOPO_UNSUPPORTED;
    *primary = 0;
    if (type != MF_TOPOLOGY_TEE_NODE) {
        branches->push_back(common);
        return readOutput(next.Get(), &branches->back());
    }
    DWORD count = 0;
    hr = next->GetOutputCount(&count);
    if (FAILED(hr))
        return hr;
    if (count == 0 || count > SessionTee::kMaxOutputs)
        return MF_E_TOPO_UNSUPPORTED;
    UINT32 chosen = 0;
    if (SUCCEEDED(next->GetUINT32(MF_TOPONODE_PRIMARYOUTPUT, &chosen)) && chosen < count)
        *primary = chosen;
    for (DWORD i = 0; i < count; ++i) {
        ComPtr<IMFTopologyNode> outputNode;
        if (FAILED(next->GetOutput(i, &outputNode, &input)))
            return MF_E_TOPO_UNSUPPORTED;
        branches->push_back(common);
        hr = readOutput(outputNode.Get(), &branches->back());
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

// The primary branch takes the first source type its sink accepts; the others of a tee must
// take that type too. A branch that cannot marks its output node.
HRESULT chooseTypes(std::vector<BranchParts>& branches, std::size_t primary)
{
    for (std::size_t pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < branches.size(); ++i) {
            if ((i == primary) != (pass == 0))
                continue;
            BranchParts& branch = branches[i];
            const HRESULT hr = chooseType(branch.stream.Get(), branch.streamSink.Get(), pass == 1);
            if (FAILED(hr)) {
                branch.outputNode->SetUINT32(MF_TOPONODE_ERRORCODE, static_cast<UINT32>(hr));
                return hr;
            }
        }
    }
    return S_OK;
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
        if (type == MF_TOPOLOGY_OUTPUT_NODE || type == MF_TOPOLOGY_TEE_NODE)
            continue; // reached through its source node; one left unconnected plays no part
        if (type != MF_TOPOLOGY_SOURCESTREAM_NODE)
            return MF_E_TOPO_UNSUPPORTED;

        std::vector<BranchParts> branches;
        std::size_t primary = 0;
        hr = readBranches(node.Get(), &branches, &primary);
        if (SUCCEEDED(hr))
            hr = chooseTypes(branches, primary);
        std::size_t source = 0;
        if (SUCCEEDED(hr))
            hr = sourceIndex(plan, branches.front(), node.Get(), sourceIdentities, &source);
        if (SUCCEEDED(hr))
            hr = selectInSource(plan->sources[source], branches.front().streamId);
        if (FAILED(hr))
            return hr;
        auto tee = branches.size() > 1 ? std::make_shared<SessionTee>() : nullptr;
        // The primary's sink first: the clock's time source is the first sink that is one.
        std::swap(branches[0], branches[primary]);
        for (const BranchParts& parts : branches) {
            addSink(plan, parts, sinkIdentities);
            auto branch = std::make_shared<SessionBranch>();
            branch->sourceNode = node;
            branch->outputNode = parts.outputNode;
            branch->source = source;
            branch->streamId = parts.streamId;
            branch->streamSink = parts.streamSink;
            branch->tee = tee;
            if (tee)
                tee->branches.push_back(branch.get());
            plan->branches.push_back(std::move(branch));
        }
    }
    if (plan->branches.empty())
        return MF_E_TOPO_UNSUPPORTED;
    if (!plan->timeSource) {
        hr = MFCreateSystemTimeSource(&plan->timeSource);
        if (FAILED(hr))
            return hr;
    }
    plan->topology = topology;
    return S_OK;
}

} // namespace wincompat::pipeline
