// The topology node. Connections between nodes are guarded by one process-wide mutex
// (`connectionMutex`), taken with no other lock held; references that a change lets go are
// released after it, since a release may destroy a node, which takes that mutex again.
// `mutex_` guards the node's own object, identifier and preferred types.
#include "TopologyNode.h"

#include "../mf/AttributesImpl.h"
#include "Interfaces.h"
#include "wincompat/ComPtr.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace wincompat::pipeline {

TOPOID nextTopoId()
{
    static std::atomic<TOPOID> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

namespace {

std::mutex connectionMutex;

class TopologyNode : public mf::AttributesImpl<IMFTopologyNode> {
public:
    explicit TopologyNode(MF_TOPOLOGY_TYPE type) : type_(type), id_(nextTopoId()) {}

    ~TopologyNode()
    {
        std::vector<ComPtr<TopologyNode>> released;
        std::lock_guard lock(connectionMutex);
        for (Downstream& link : outputs_) {
            if (link.node)
                link.node->inputs_[link.input] = {};
            released.push_back(std::move(link.node));
        }
        // Upstream nodes hold this one, so none is left once it goes away.
        outputs_.clear();
        // `released` is destroyed after the lock (declared before it).
    }

    void* interfaceFor(REFIID riid)
    {
        return interfaceFrom(riid, {{IID_IMFTopologyNode, this}, {IID_IMFAttributes, this}});
    }

    HRESULT STDMETHODCALLTYPE SetObject(IUnknown* pObject) override
    {
        ComPtr<IUnknown> object(pObject);
        std::lock_guard lock(mutex_);
        object_.Swap(object);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetObject(IUnknown** ppObject) override
    {
        if (!ppObject)
            return E_POINTER;
        std::lock_guard lock(mutex_);
        *ppObject = nullptr;
        if (!object_)
            return MF_E_NOT_INITIALIZED;
        return object_.CopyTo(ppObject);
    }
    HRESULT STDMETHODCALLTYPE GetNodeType(MF_TOPOLOGY_TYPE* pType) override
    {
        if (!pType)
            return E_POINTER;
        *pType = type_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTopoNodeID(TOPOID* pID) override
    {
        if (!pID)
            return E_POINTER;
        std::lock_guard lock(mutex_);
        *pID = id_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetTopoNodeID(TOPOID ullTopoID) override
    {
        std::lock_guard lock(mutex_);
        id_ = ullTopoID;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetInputCount(DWORD* pcInputs) override
    {
        if (!pcInputs)
            return E_POINTER;
        std::lock_guard lock(connectionMutex);
        *pcInputs = static_cast<DWORD>(inputs_.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetOutputCount(DWORD* pcOutputs) override
    {
        if (!pcOutputs)
            return E_POINTER;
        std::lock_guard lock(connectionMutex);
        *pcOutputs = static_cast<DWORD>(outputs_.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ConnectOutput(DWORD dwOutputIndex, IMFTopologyNode* pDownstreamNode,
                                            DWORD dwInputIndexOnDownstreamNode) override
    {
        if (!pDownstreamNode)
            return E_POINTER;
        auto* down = dynamic_cast<TopologyNode*>(pDownstreamNode);
        if (!down || down == this || type_ == MF_TOPOLOGY_OUTPUT_NODE || down->type_ == MF_TOPOLOGY_SOURCESTREAM_NODE)
            return E_INVALIDARG;
        std::vector<ComPtr<TopologyNode>> released;
        std::lock_guard lock(connectionMutex);
        released.push_back(disconnectLocked(dwOutputIndex));
        if (dwInputIndexOnDownstreamNode < down->inputs_.size()) {
            Upstream old = down->inputs_[dwInputIndexOnDownstreamNode];
            if (old.node)
                released.push_back(old.node->disconnectLocked(old.output));
        }
        if (outputs_.size() <= dwOutputIndex)
            outputs_.resize(dwOutputIndex + 1);
        if (down->inputs_.size() <= dwInputIndexOnDownstreamNode)
            down->inputs_.resize(dwInputIndexOnDownstreamNode + 1);
        outputs_[dwOutputIndex] = {ComPtr<TopologyNode>(down), dwInputIndexOnDownstreamNode};
        down->inputs_[dwInputIndexOnDownstreamNode] = {this, dwOutputIndex};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DisconnectOutput(DWORD dwOutputIndex) override
    {
        ComPtr<TopologyNode> released;
        std::lock_guard lock(connectionMutex);
        if (dwOutputIndex >= outputs_.size() || !outputs_[dwOutputIndex].node)
            return MF_E_NOT_FOUND;
        released = disconnectLocked(dwOutputIndex);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetInput(DWORD dwInputIndex, IMFTopologyNode** ppUpstreamNode,
                                       DWORD* pdwOutputIndexOnUpstreamNode) override
    {
        if (!ppUpstreamNode || !pdwOutputIndexOnUpstreamNode)
            return E_POINTER;
        *ppUpstreamNode = nullptr;
        std::lock_guard lock(connectionMutex);
        if (dwInputIndex >= inputs_.size() || !inputs_[dwInputIndex].node)
            return MF_E_NOT_FOUND;
        const Upstream& link = inputs_[dwInputIndex];
        link.node->AddRef();
        *ppUpstreamNode = link.node;
        *pdwOutputIndexOnUpstreamNode = link.output;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetOutput(DWORD dwOutputIndex, IMFTopologyNode** ppDownstreamNode,
                                        DWORD* pdwInputIndexOnDownstreamNode) override
    {
        if (!ppDownstreamNode || !pdwInputIndexOnDownstreamNode)
            return E_POINTER;
        *ppDownstreamNode = nullptr;
        std::lock_guard lock(connectionMutex);
        if (dwOutputIndex >= outputs_.size() || !outputs_[dwOutputIndex].node)
            return MF_E_NOT_FOUND;
        const Downstream& link = outputs_[dwOutputIndex];
        *pdwInputIndexOnDownstreamNode = link.input;
        link.node->AddRef();
        *ppDownstreamNode = link.node.Get();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetOutputPrefType(DWORD dwOutputIndex, IMFMediaType* pType) override
    {
        return setPrefType(outputPrefTypes_, dwOutputIndex, pType);
    }
    HRESULT STDMETHODCALLTYPE GetOutputPrefType(DWORD dwOutputIndex, IMFMediaType** ppType) override
    {
        return getPrefType(outputPrefTypes_, dwOutputIndex, ppType);
    }
    HRESULT STDMETHODCALLTYPE SetInputPrefType(DWORD dwInputIndex, IMFMediaType* pType) override
    {
        return setPrefType(inputPrefTypes_, dwInputIndex, pType);
    }
    HRESULT STDMETHODCALLTYPE GetInputPrefType(DWORD dwInputIndex, IMFMediaType** ppType) override
    {
        return getPrefType(inputPrefTypes_, dwInputIndex, ppType);
    }
    HRESULT STDMETHODCALLTYPE CloneFrom(IMFTopologyNode* pNode) override
    {
        if (!pNode)
            return E_POINTER;
        auto* other = dynamic_cast<TopologyNode*>(pNode);
        if (!other || other->type_ != type_)
            return MF_E_INVALIDREQUEST;
        if (other == this)
            return S_OK;
        ComPtr<IUnknown> object;
        TOPOID id = 0;
        std::vector<ComPtr<IMFMediaType>> inputTypes;
        std::vector<ComPtr<IMFMediaType>> outputTypes;
        {
            std::lock_guard lock(other->mutex_);
            object = other->object_;
            id = other->id_;
            inputTypes = other->inputPrefTypes_;
            outputTypes = other->outputPrefTypes_;
        }
        HRESULT hr = attributes_.DeleteAllItems();
        if (SUCCEEDED(hr))
            hr = other->attributes_.CopyAllItems(this);
        if (FAILED(hr))
            return hr;
        std::lock_guard lock(mutex_);
        object_.Swap(object);
        id_ = id;
        inputPrefTypes_.swap(inputTypes);
        outputPrefTypes_.swap(outputTypes);
        return S_OK;
    }

private:
    struct Downstream {
        ComPtr<TopologyNode> node;
        DWORD input = 0;
    };
    struct Upstream {
        TopologyNode* node = nullptr; // not referenced: the upstream node holds this one
        DWORD output = 0;
    };

    // Called with connectionMutex held; the caller releases the returned reference after it.
    ComPtr<TopologyNode> disconnectLocked(DWORD output)
    {
        if (output >= outputs_.size())
            return nullptr;
        Downstream link = std::move(outputs_[output]);
        outputs_[output] = {};
        if (link.node)
            link.node->inputs_[link.input] = {};
        return std::move(link.node);
    }

    HRESULT setPrefType(std::vector<ComPtr<IMFMediaType>>& types, DWORD index, IMFMediaType* type)
    {
        ComPtr<IMFMediaType> held(type);
        std::lock_guard lock(mutex_);
        if (types.size() <= index)
            types.resize(index + 1);
        types[index].Swap(held);
        return S_OK;
    }
    HRESULT getPrefType(const std::vector<ComPtr<IMFMediaType>>& types, DWORD index, IMFMediaType** type)
    {
        if (!type)
            return E_POINTER;
        std::lock_guard lock(mutex_);
        *type = nullptr;
        if (index >= types.size() || !types[index])
            return MF_E_NOT_FOUND;
        return types[index].CopyTo(type);
    }

    const MF_TOPOLOGY_TYPE type_;
    std::mutex mutex_;
    TOPOID id_;
    ComPtr<IUnknown> object_;
    std::vector<ComPtr<IMFMediaType>> inputPrefTypes_;
    std::vector<ComPtr<IMFMediaType>> outputPrefTypes_;
    std::vector<Downstream> outputs_; // guarded by connectionMutex
    std::vector<Upstream> inputs_;    // guarded by connectionMutex
};

} // namespace
} // namespace wincompat::pipeline

HRESULT MFCreateTopologyNode(MF_TOPOLOGY_TYPE NodeType, IMFTopologyNode** ppNode)
{
    if (!ppNode)
        return E_POINTER;
    *ppNode = nullptr;
    switch (NodeType) {
    case MF_TOPOLOGY_OUTPUT_NODE:
    case MF_TOPOLOGY_SOURCESTREAM_NODE:
    case MF_TOPOLOGY_TRANSFORM_NODE:
    case MF_TOPOLOGY_TEE_NODE:
        *ppNode = new wincompat::mf::ComObject<wincompat::pipeline::TopologyNode>(NodeType);
        return S_OK;
    default:
        return E_INVALIDARG;
    }
}
