// The topology node. Connections between nodes, and the preferred types that sit on the same
// inputs and outputs, are guarded by one process-wide mutex (`connectionMutex`), taken with no
// other lock held; references that a change lets go are released after it, since a release may
// destroy a node, which takes that mutex again. `mutex_` guards the node's own object and identifier.
//
// As on the platform, an input or output exists once it is connected or has had a preferred type
// set, so setting the type of input 1 makes two inputs. A tee node has one preferred input type
// of its own, apart from its inputs.
#include "TopologyNode.h"

#include "../mf/AttributesImpl.h"
#include "Interfaces.h"
#include "wincompat/ComPtr.h"
#include "wincompat/Kernel.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace wincompat::pipeline {

// Hands out topology identifiers, counting up from 1, and implements the node behind
// MFCreateTopologyNode. A link is stored at both ends: a counted reference in the upstream node's
// outputs_ and a bare back pointer in the downstream node's inputs_, so making or breaking one
// writes both under the same lock. ConnectOutput, DisconnectOutput and disconnectAll break links
// through disconnectOutputLocked, which hands the reference back to its caller; the destructor
// does the same work inline. Locals that receive such references are declared ahead of the lock
// guard, and so are destroyed after it.
TOPOID nextTopoId()
{
    static std::atomic<TOPOID> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

namespace {

std::mutex connectionMutex;

// The platform's node ids carry the process id in their high 32 bits.
TOPOID nextNodeId()
{
    // The widening cast must come before the shift, since shifting a 32-bit value by 32 is
    // undefined. In process 0x1234 the first node gets 0x0000123400000001. The counter has 32
    // bits, so it cannot spill into the process id half.
    static std::atomic<UINT32> next{1};
    return (TOPOID(GetCurrentProcessId()) << 32) | next.fetch_add(1, std::memory_order_relaxed);
}

class TopologyNode : public mf::AttributesImpl<IMFTopologyNode> {
public:
    explicit TopologyNode(MF_TOPOLOGY_TYPE type) : type_(type), id_(nextNodeId()) {}

    ~TopologyNode()
    {
        std::vector<ComPtr<TopologyNode>> released;
        std::vector<ComPtr<IMFMediaType>> types;
        std::lock_guard lock(connectionMutex);
        // Downstream nodes still point back here with a bare pointer, which has to be cleared
        // before this memory goes. The references are moved out, not dropped: dropping a last one
        // here would run another destructor that locks connectionMutex, and std::mutex is not
        // recursive.
        for (Output& link : outputs_) {
            if (link.node)
                link.node->inputs_[link.input].node = nullptr;
            released.push_back(std::move(link.node));
            types.push_back(std::move(link.type));
        }
        // Upstream nodes hold this one, so none is left once it goes away.
        outputs_.clear();
        for (Input& link : inputs_)
            types.push_back(std::move(link.type));
        inputs_.clear();
        types.push_back(std::move(teeInputType_));
        // `released` and `types` are destroyed after the lock (declared before it).
    }

    void* interfaceFor(REFIID riid)
    {
        return interfaceFrom(riid, {{IID_IMFTopologyNode, this}, {IID_IMFAttributes, this}});
    }

    HRESULT STDMETHODCALLTYPE SetObject(IUnknown* pObject) override
    {
        // After the swap this local holds the previous object, and being declared before the guard
        // it is released once the mutex is free. Null is accepted and leaves the node without an
        // object, for which GetObject answers E_FAIL.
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
            return E_FAIL;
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
        // Linking writes straight into the other node's inputs_, so another implementation of the
        // interface cannot be connected.
        auto* down = dynamic_cast<TopologyNode*>(pDownstreamNode);
        if (!down || down == this || type_ == MF_TOPOLOGY_OUTPUT_NODE || down->type_ == MF_TOPOLOGY_SOURCESTREAM_NODE)
            return E_INVALIDARG;
        std::vector<ComPtr<TopologyNode>> released;
        std::lock_guard lock(connectionMutex);
        // Both ends must be free before the new link is written. Say A's output 0 feeds B's input
        // 0 and C now connects its output 1 there: A's output 0 is cleared, C grows to two
        // outputs, and B's input 0 records C and output 1. If A kept its link, it would go on
        // holding B and, on destruction, wipe the back pointer that now belongs to C.
        released.push_back(disconnectOutputLocked(dwOutputIndex));
        if (dwInputIndexOnDownstreamNode < down->inputs_.size()) {
            const Input old = down->inputs_[dwInputIndexOnDownstreamNode];
            if (old.node)
                released.push_back(old.node->disconnectOutputLocked(old.output));
        }
        if (outputs_.size() <= dwOutputIndex)
            outputs_.resize(dwOutputIndex + 1);
        if (down->inputs_.size() <= dwInputIndexOnDownstreamNode)
            down->inputs_.resize(dwInputIndexOnDownstreamNode + 1);
        outputs_[dwOutputIndex].node = down;
        outputs_[dwOutputIndex].input = dwInputIndexOnDownstreamNode;
        down->inputs_[dwInputIndexOnDownstreamNode].node = this;
        down->inputs_[dwInputIndexOnDownstreamNode].output = dwOutputIndex;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DisconnectOutput(DWORD dwOutputIndex) override
    {
        ComPtr<TopologyNode> released;
        std::lock_guard lock(connectionMutex);
        // A slot can exist without a link, through a preferred type or an earlier connection, so
        // both tests are needed. Disconnecting leaves the slot in place, and GetOutputCount does
        // not shrink.
        if (dwOutputIndex >= outputs_.size() || !outputs_[dwOutputIndex].node)
            return MF_E_NOT_FOUND;
        released = disconnectOutputLocked(dwOutputIndex);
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
        const Input& link = inputs_[dwInputIndex];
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
        const Output& link = outputs_[dwOutputIndex];
        *pdwInputIndexOnDownstreamNode = link.input;
        link.node->AddRef();
        *ppDownstreamNode = link.node.Get();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetOutputPrefType(DWORD dwOutputIndex, IMFMediaType* pType) override
    {
        if (type_ == MF_TOPOLOGY_OUTPUT_NODE)
            return E_NOTIMPL;
        ComPtr<IMFMediaType> held(pType);
        std::lock_guard lock(connectionMutex);
        // A null type creates the slot too. On a fresh node, setting output 2 to null makes three
        // outputs; GetOutputPrefType then answers E_FAIL for indexes 0 to 2 and E_INVALIDARG for
        // 3.
        if (outputs_.size() <= dwOutputIndex)
            outputs_.resize(dwOutputIndex + 1);
        outputs_[dwOutputIndex].type.Swap(held);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetOutputPrefType(DWORD dwOutputIndex, IMFMediaType** ppType) override
    {
        if (!ppType)
            return E_POINTER;
        *ppType = nullptr;
        std::lock_guard lock(connectionMutex);
        if (dwOutputIndex >= outputs_.size())
            return E_INVALIDARG;
        return copyType(outputs_[dwOutputIndex].type, ppType);
    }
    HRESULT STDMETHODCALLTYPE SetInputPrefType(DWORD dwInputIndex, IMFMediaType* pType) override
    {
        if (type_ == MF_TOPOLOGY_SOURCESTREAM_NODE)
            return E_NOTIMPL;
        ComPtr<IMFMediaType> held(pType);
        std::lock_guard lock(connectionMutex);
        if (type_ == MF_TOPOLOGY_TEE_NODE) {
            if (dwInputIndex != 0)
                return MF_E_INVALIDTYPE;
            teeInputType_.Swap(held);
            return S_OK;
        }
        if (inputs_.size() <= dwInputIndex)
            inputs_.resize(dwInputIndex + 1);
        inputs_[dwInputIndex].type.Swap(held);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetInputPrefType(DWORD dwInputIndex, IMFMediaType** ppType) override
    {
        if (!ppType)
            return E_POINTER;
        *ppType = nullptr;
        std::lock_guard lock(connectionMutex);
        // Index 0 of a tee is answered even when it has no inputs. Its other indexes fall through
        // to inputs_, where a slot past the end gives E_INVALIDARG and an existing one E_FAIL, as
        // SetInputPrefType stores no type there.
        if (type_ == MF_TOPOLOGY_TEE_NODE && dwInputIndex == 0)
            return copyType(teeInputType_, ppType);
        if (dwInputIndex >= inputs_.size())
            return E_INVALIDARG;
        return copyType(inputs_[dwInputIndex].type, ppType);
    }
    // Object, id, attributes and the preferred types the other node has; connections stay, and so
    // do this node's types on inputs and outputs the other node does not have.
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
        {
            // The values are copied out under the other node's mutex and stored later under this
            // one's. Holding both at once could deadlock two threads that clone a pair of nodes
            // from each other.
            std::lock_guard lock(other->mutex_);
            object = other->object_;
            id = other->id_;
        }
        // Attributes go first because copying them can fail: on an error the object, identifier
        // and preferred types are still unchanged.
        HRESULT hr = attributes_.DeleteAllItems();
        if (SUCCEEDED(hr))
            hr = other->attributes_.CopyAllItems(this);
        if (FAILED(hr))
            return hr;
        {
            std::lock_guard lock(mutex_);
            object_.Swap(object);
            id_ = id;
        }
        std::vector<ComPtr<IMFMediaType>> replaced;  // released after the lock
        std::lock_guard lock(connectionMutex);
        // Slots are added but never removed. With three inputs here and two on the other node,
        // inputs 0 and 1 take the other's types, where a null type clears the one here, and input
        // 2 keeps its own.
        if (inputs_.size() < other->inputs_.size())
            inputs_.resize(other->inputs_.size());
        for (std::size_t i = 0; i < other->inputs_.size(); ++i) {
            // This second reference keeps the assignment below from dropping the last one while
            // connectionMutex is held.
            replaced.push_back(inputs_[i].type);
            inputs_[i].type = other->inputs_[i].type;
        }
        if (outputs_.size() < other->outputs_.size())
            outputs_.resize(other->outputs_.size());
        for (std::size_t i = 0; i < other->outputs_.size(); ++i) {
            replaced.push_back(outputs_[i].type);
            outputs_[i].type = other->outputs_[i].type;
        }
        replaced.push_back(teeInputType_);
        teeInputType_ = other->teeInputType_;
        return S_OK;
    }

    // Called with no lock held.
    void disconnectAll()
    {
        std::vector<ComPtr<TopologyNode>> released;
        std::lock_guard lock(connectionMutex);
        for (DWORD i = 0; i < outputs_.size(); ++i)
            released.push_back(disconnectOutputLocked(i));
        // The upstream node owns the link, so it is broken from that side, and the reference that
        // comes back is to this node. The call sets link.node to null but resizes nothing, so the
        // loop over inputs_ stays valid.
        for (const Input& link : inputs_) {
            if (link.node)
                released.push_back(link.node->disconnectOutputLocked(link.output));
        }
    }

private:
    // Only this direction is counted; if inputs held references as well, two connected nodes would
    // keep each other alive. `input` has meaning only while `node` is set.
    struct Output {
        ComPtr<TopologyNode> node;
        DWORD input = 0;
        ComPtr<IMFMediaType> type;
    };
    struct Input {
        TopologyNode* node = nullptr; // not referenced: the upstream node holds this one
        DWORD output = 0;
        ComPtr<IMFMediaType> type;
    };

    static HRESULT copyType(const ComPtr<IMFMediaType>& type, IMFMediaType** out)
    {
        if (!type)
            return E_FAIL;
        return type.CopyTo(out);
    }

    // Called with connectionMutex held; the caller releases the returned reference after it.
    ComPtr<TopologyNode> disconnectOutputLocked(DWORD output)
    {
        if (output >= outputs_.size())
            return nullptr;
        // The move empties the link but leaves the slot and its preferred type. An unconnected
        // output gives null, which callers add to their lists without checking.
        Output& link = outputs_[output];
        if (link.node)
            link.node->inputs_[link.input].node = nullptr;
        return std::move(link.node);
    }

    // Fixed at construction, so it is read without a lock, on other nodes too.
    const MF_TOPOLOGY_TYPE type_;
    std::mutex mutex_;
    TOPOID id_;
    ComPtr<IUnknown> object_;
    std::vector<Output> outputs_;        // guarded by connectionMutex
    std::vector<Input> inputs_;          // guarded by connectionMutex
    ComPtr<IMFMediaType> teeInputType_;  // guarded by connectionMutex
};

} // namespace

void disconnectAll(IMFTopologyNode* node)
{
    // The cast yields null for a null pointer as well as for another implementation, so both are
    // ignored.
    if (auto* own = dynamic_cast<TopologyNode*>(node))
        own->disconnectAll();
}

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
        *ppNode = wincompat::Make<wincompat::mf::ComObject<wincompat::pipeline::TopologyNode>>(NodeType).Detach();
        // Detach passes the new node's reference to the caller. A null result from Make is
        // reported as lack of memory.
        return *ppNode ? S_OK : E_OUTOFMEMORY;
    default:
        return E_INVALIDARG;
    }
}
