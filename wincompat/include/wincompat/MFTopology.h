// Media Foundation's topologies and topology nodes. On Windows this header hands over to
// <mfidl.h>; here it declares the stand-in.
//
// A node keeps its downstream nodes referenced and knows its upstream nodes without a reference
// (a node going away disconnects itself from its downstream nodes), so connected nodes never
// keep each other alive. Connections are made and read on one thread, as topologies are built.
#pragma once

#include "MFCollection.h"
#include "MFObjects.h"

#ifdef _WIN32
#include <mfidl.h>
#else

using TOPOID = UINT64;

enum MF_TOPOLOGY_TYPE {
    MF_TOPOLOGY_OUTPUT_NODE = 0,
    MF_TOPOLOGY_SOURCESTREAM_NODE = 1,
    MF_TOPOLOGY_TRANSFORM_NODE = 2,
    MF_TOPOLOGY_TEE_NODE = 3,
    MF_TOPOLOGY_MAX = 0xFFFFFFFF,
};

enum MF_TOPOSTATUS {
    MF_TOPOSTATUS_INVALID = 0,
    MF_TOPOSTATUS_READY = 100,
    MF_TOPOSTATUS_STARTED_SOURCE = 200,
    MF_TOPOSTATUS_DYNAMIC_CHANGED = 210,
    MF_TOPOSTATUS_SINK_SWITCHED = 300,
    MF_TOPOSTATUS_ENDED = 400,
};

WINCOMPAT_DEFINE_IID(IMFTopologyNode, 0x83cf873a, 0xf6da, 0x4bc8, 0x82, 0x3f, 0xba, 0xcf, 0xd5, 0x5d, 0xc4, 0x30);
struct IMFTopologyNode : IMFAttributes {
    virtual HRESULT STDMETHODCALLTYPE SetObject(IUnknown* pObject) = 0;
    // MF_E_NOT_INITIALIZED while no object is set.
    virtual HRESULT STDMETHODCALLTYPE GetObject(IUnknown** ppObject) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNodeType(MF_TOPOLOGY_TYPE* pType) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTopoNodeID(TOPOID* pID) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetTopoNodeID(TOPOID ullTopoID) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInputCount(DWORD* pcInputs) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetOutputCount(DWORD* pcOutputs) = 0;
    // A source-stream node has no inputs and an output node no outputs (E_INVALIDARG). A
    // connection replaces the one the output or the input had.
    virtual HRESULT STDMETHODCALLTYPE ConnectOutput(DWORD dwOutputIndex, IMFTopologyNode* pDownstreamNode,
                                                    DWORD dwInputIndexOnDownstreamNode) = 0;
    virtual HRESULT STDMETHODCALLTYPE DisconnectOutput(DWORD dwOutputIndex) = 0;
    // MF_E_NOT_FOUND for an index that is not connected.
    virtual HRESULT STDMETHODCALLTYPE GetInput(DWORD dwInputIndex, IMFTopologyNode** ppUpstreamNode,
                                               DWORD* pdwOutputIndexOnUpstreamNode) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetOutput(DWORD dwOutputIndex, IMFTopologyNode** ppDownstreamNode,
                                                DWORD* pdwInputIndexOnDownstreamNode) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetOutputPrefType(DWORD dwOutputIndex, IMFMediaType* pType) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetOutputPrefType(DWORD dwOutputIndex, IMFMediaType** ppType) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetInputPrefType(DWORD dwInputIndex, IMFMediaType* pType) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInputPrefType(DWORD dwInputIndex, IMFMediaType** ppType) = 0;
    // Copies the type, object, identifier, attributes and preferred types; not the connections.
    virtual HRESULT STDMETHODCALLTYPE CloneFrom(IMFTopologyNode* pNode) = 0;

protected:
    ~IMFTopologyNode() = default;
};

WINCOMPAT_DEFINE_IID(IMFTopology, 0x83cf873a, 0xf6da, 0x4bc8, 0x82, 0x3f, 0xba, 0xcf, 0xd5, 0x5d, 0xc4, 0x33);
struct IMFTopology : IMFAttributes {
    virtual HRESULT STDMETHODCALLTYPE GetTopologyID(TOPOID* pID) = 0;
    // A node already in the topology, or another node with its identifier: E_INVALIDARG.
    virtual HRESULT STDMETHODCALLTYPE AddNode(IMFTopologyNode* pNode) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveNode(IMFTopologyNode* pNode) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNodeCount(WORD* pwNodes) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNode(WORD wIndex, IMFTopologyNode** ppNode) = 0;
    virtual HRESULT STDMETHODCALLTYPE Clear() = 0;
    virtual HRESULT STDMETHODCALLTYPE CloneFrom(IMFTopology* pTopology) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNodeByID(TOPOID qwTopoNodeID, IMFTopologyNode** ppNode) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSourceNodeCollection(IMFCollection** ppCollection) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetOutputNodeCollection(IMFCollection** ppCollection) = 0;

protected:
    ~IMFTopology() = default;
};

HRESULT MFCreateTopology(IMFTopology** ppTopo);
HRESULT MFCreateTopologyNode(MF_TOPOLOGY_TYPE NodeType, IMFTopologyNode** ppNode);

#endif // _WIN32
