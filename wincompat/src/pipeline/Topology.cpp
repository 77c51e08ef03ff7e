// The topology: a list of nodes and its attributes. `mutex_` guards the node list; calls into
// nodes are made on a copy, after the lock.
#include "../mf/AttributesImpl.h"
#include "Interfaces.h"
#include "TopologyNode.h"
#include "wincompat/ComPtr.h"

#include <mutex>
#include <vector>

namespace wincompat::pipeline {
namespace {

// Gives 0 if the node leaves the identifier unset. It calls into the node, so callers hold no
// lock.
TOPOID idOf(IMFTopologyNode* node)
{
    TOPOID id = 0;
    node->GetTopoNodeID(&id);
    return id;
}

// Keeps its nodes in the order they were added, which is the order GetNode indexes and the
// collections follow. The topology's own identifier is set at construction, and CloneFrom does not
// change it.
class Topology : public mf::AttributesImpl<IMFTopology> {
public:
    Topology() : id_(nextTopoId()) {}

    void* interfaceFor(REFIID riid)
    {
        return interfaceFrom(riid, {{IID_IMFTopology, this}, {IID_IMFAttributes, this}});
    }

    HRESULT STDMETHODCALLTYPE GetTopologyID(TOPOID* pID) override
    {
        if (!pID)
            return E_POINTER;
        *pID = id_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddNode(IMFTopologyNode* pNode) override
    {
        if (!pNode)
            return E_POINTER;
        const TOPOID id = idOf(pNode);
        std::vector<ComPtr<IMFTopologyNode>> present = snapshot();
        for (const ComPtr<IMFTopologyNode>& node : present) {
            // A different node with an identifier already present is refused too, because
            // GetNodeByID returns the first match and could not reach the second.
            if (node.Get() == pNode || idOf(node.Get()) == id)
                return E_INVALIDARG;
        }
        std::lock_guard lock(mutex_);
        nodes_.emplace_back(pNode);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveNode(IMFTopologyNode* pNode) override
    {
        if (!pNode)
            return E_POINTER;
        ComPtr<IMFTopologyNode> removed;
        {
            std::lock_guard lock(mutex_);
            for (auto it = nodes_.begin(); it != nodes_.end(); ++it) {
                if (it->Get() == pNode) {
                    // The reference is moved out before the erase, so the node stays alive for
                    // disconnectAll, which runs once the lock is free.
                    removed = std::move(*it);
                    nodes_.erase(it);
                    // The erase has invalidated the iterator, so the loop must not go on.
                    break;
                }
            }
        }
        if (!removed)
            return E_INVALIDARG;
        // A node that leaves the topology leaves its connections behind, as on the platform.
        disconnectAll(removed.Get());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetNodeCount(WORD* pwNodes) override
    {
        if (!pwNodes)
            return E_POINTER;
        std::lock_guard lock(mutex_);
        *pwNodes = static_cast<WORD>(nodes_.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetNode(WORD wIndex, IMFTopologyNode** ppNode) override
    {
        if (!ppNode)
            return E_POINTER;
        std::lock_guard lock(mutex_);
        *ppNode = nullptr;
        if (wIndex >= nodes_.size())
            return MF_E_INVALIDINDEX;
        return nodes_[wIndex].CopyTo(ppNode);
    }
    HRESULT STDMETHODCALLTYPE Clear() override
    {
        // Declared before the lock, so the nodes are released after mutex_ is free; a node's last
        // release may run its destructor.
        std::vector<ComPtr<IMFTopologyNode>> removed;
        std::lock_guard lock(mutex_);
        removed.swap(nodes_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CloneFrom(IMFTopology* pTopology) override;
    HRESULT STDMETHODCALLTYPE GetNodeByID(TOPOID qwTopoNodeID, IMFTopologyNode** ppNode) override
    {
        if (!ppNode)
            return E_POINTER;
        *ppNode = nullptr;
        // The loop holds the copy that snapshot returns until it ends, so the nodes stay alive
        // even if another thread removes them meanwhile.
        for (const ComPtr<IMFTopologyNode>& node : snapshot()) {
            if (idOf(node.Get()) == qwTopoNodeID)
                return node.CopyTo(ppNode);
        }
        return MF_E_NOT_FOUND;
    }
    HRESULT STDMETHODCALLTYPE GetSourceNodeCollection(IMFCollection** ppCollection) override
    {
        return collect(MF_TOPOLOGY_SOURCESTREAM_NODE, ppCollection);
    }
    HRESULT STDMETHODCALLTYPE GetOutputNodeCollection(IMFCollection** ppCollection) override
    {
        return collect(MF_TOPOLOGY_OUTPUT_NODE, ppCollection);
    }

private:
    std::vector<ComPtr<IMFTopologyNode>> snapshot()
    {
        std::lock_guard lock(mutex_);
        return nodes_;
    }

    // Builds a new collection of the nodes of one type. If none match, the result is an empty
    // collection and S_OK. On failure the partly filled collection is dropped and the caller's
    // pointer stays null.
    HRESULT collect(MF_TOPOLOGY_TYPE type, IMFCollection** ppCollection)
    {
        if (!ppCollection)
            return E_POINTER;
        *ppCollection = nullptr;
        ComPtr<IMFCollection> collection;
        HRESULT hr = MFCreateCollection(&collection);
        if (FAILED(hr))
            return hr;
        for (const ComPtr<IMFTopologyNode>& node : snapshot()) {
            // No real node type has this value, so it cannot match either type asked for.
            MF_TOPOLOGY_TYPE nodeType = MF_TOPOLOGY_MAX;
            if (SUCCEEDED(node->GetNodeType(&nodeType)) && nodeType == type) {
                hr = collection->AddElement(node.Get());
                if (FAILED(hr))
                    return hr;
            }
        }
        *ppCollection = collection.Detach();
        return S_OK;
    }

    const TOPOID id_;
    std::mutex mutex_;
    std::vector<ComPtr<IMFTopologyNode>> nodes_;
};

// Copies the other topology's attributes and nodes (as clones, connected as the originals are).
HRESULT Topology::CloneFrom(IMFTopology* pTopology)
{
    if (!pTopology)
        return E_POINTER;
    // Copying onto itself must stop here: the DeleteAllItems below would wipe the attributes
    // before they could be copied.
    if (pTopology == this)
        return S_OK;
    WORD count = 0;
    HRESULT hr = pTopology->GetNodeCount(&count);
    if (FAILED(hr))
        return hr;
    // The two lists run in step: clones[i] is the copy of originals[i], which is how the second
    // pass turns a connection between originals into one between clones.
    std::vector<ComPtr<IMFTopologyNode>> originals(count);
    std::vector<ComPtr<IMFTopologyNode>> clones(count);
    for (WORD i = 0; i < count && SUCCEEDED(hr); ++i) {
        MF_TOPOLOGY_TYPE type = MF_TOPOLOGY_MAX;
        hr = pTopology->GetNode(i, &originals[i]);
        if (SUCCEEDED(hr))
            hr = originals[i]->GetNodeType(&type);
        if (SUCCEEDED(hr))
            hr = MFCreateTopologyNode(type, &clones[i]);
        if (SUCCEEDED(hr))
            hr = clones[i]->CloneFrom(originals[i].Get());
    }
    // Connections need a pass of their own, since an output may lead to a node later in the list
    // whose clone must exist first.
    for (WORD i = 0; i < count && SUCCEEDED(hr); ++i) {
        DWORD outputs = 0;
        hr = originals[i]->GetOutputCount(&outputs);
        for (DWORD out = 0; out < outputs && SUCCEEDED(hr); ++out) {
            ComPtr<IMFTopologyNode> down;
            DWORD input = 0;
            // An output with nothing connected is normal, so it is skipped and hr keeps its
            // success.
            if (FAILED(originals[i]->GetOutput(out, &down, &input)))
                continue;
            for (WORD j = 0; j < count; ++j) {
                if (originals[j] == down) {
                    // If originals[0] feeds input 0 of originals[1] from its output 0, this calls
                    // clones[0]->ConnectOutput(0, clones[1], 0). A connection to a node outside
                    // the list finds no match and is not copied.
                    hr = clones[i]->ConnectOutput(out, clones[j].Get(), input);
                    break;
                }
            }
        }
    }
    // Nothing in this topology has changed up to here, so a failure while cloning or connecting
    // leaves its nodes and attributes as they were.
    if (SUCCEEDED(hr))
        hr = attributes_.DeleteAllItems();
    if (SUCCEEDED(hr))
        hr = pTopology->CopyAllItems(this);
    if (FAILED(hr))
        return hr;
    std::lock_guard lock(mutex_);
    // The old nodes move into clones, which was declared before the lock, and so are released only
    // after mutex_ is free.
    nodes_.swap(clones);
    return S_OK;
}

} // namespace
} // namespace wincompat::pipeline

HRESULT MFCreateTopology(IMFTopology** ppTopo)
{
    if (!ppTopo)
        return E_POINTER;
    *ppTopo = wincompat::Make<wincompat::mf::ComObject<wincompat::pipeline::Topology>>().Detach();
    return *ppTopo ? S_OK : E_OUTOFMEMORY;
}
