/*
 * Checks topology nodes and topologies through the interfaces that MFCreateTopologyNode and
 * MFCreateTopology hand out: connections, identity, cloning, preferred types and removal. The
 * tests build their nodes with one small helper and then link, copy or drop them. A connection has
 * two ends, read with GetOutput on the upstream node and GetInput on the downstream one, and both
 * have to tell the same story after a change. Results are compared with exact HRESULTs, so failing
 * with the wrong code counts as a failure too.
 */
#include "wincompat/ComPtr.h"
#include "wincompat/Kernel.h"
#include "wincompat/MFPipeline.h"

#include <gtest/gtest.h>

namespace {

// Creates a node of the given type for a test. It uses EXPECT because a gtest ASSERT returns
// without a value and so cannot stand in a function that returns one; after a failed creation the
// test therefore goes on.
ComPtr<IMFTopologyNode> node(MF_TOPOLOGY_TYPE type)
{
    ComPtr<IMFTopologyNode> made;
    EXPECT_EQ(MFCreateTopologyNode(type, &made), S_OK);
    return made;
}

TEST(TopologyNode, ConnectsBothWaysAndReplacesConnections)
{
    ComPtr<IMFTopologyNode> source = node(MF_TOPOLOGY_SOURCESTREAM_NODE);
    ComPtr<IMFTopologyNode> tee = node(MF_TOPOLOGY_TEE_NODE);
    ComPtr<IMFTopologyNode> output = node(MF_TOPOLOGY_OUTPUT_NODE);

    ASSERT_EQ(source->ConnectOutput(0, output.Get(), 0), S_OK);
    ComPtr<IMFTopologyNode> found;
    // Starts away from the expected 0, so the check below proves that GetOutput wrote the index.
    DWORD index = 9;
    EXPECT_EQ(source->GetOutput(0, &found, &index), S_OK);
    EXPECT_EQ(found, output);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(output->GetInput(0, &found, &index), S_OK);
    EXPECT_EQ(found, source);

    // Connecting the output's input again takes it away from the source.
    ASSERT_EQ(tee->ConnectOutput(0, output.Get(), 0), S_OK);
    // Both ends are read again: the source must have lost its output, not just the output node
    // gained a new upstream.
    EXPECT_EQ(source->GetOutput(0, &found, &index), MF_E_NOT_FOUND);
    EXPECT_EQ(output->GetInput(0, &found, &index), S_OK);
    EXPECT_EQ(found, tee);

    // Disconnecting from the tee's side also clears the output node's input. A second call finds
    // no connection left to break and says so.
    EXPECT_EQ(tee->DisconnectOutput(0), S_OK);
    EXPECT_EQ(output->GetInput(0, &found, &index), MF_E_NOT_FOUND);
    EXPECT_EQ(tee->DisconnectOutput(0), MF_E_NOT_FOUND);
}

TEST(TopologyNode, RefusesConnectionsItsTypeCannotHave)
{
    ComPtr<IMFTopologyNode> source = node(MF_TOPOLOGY_SOURCESTREAM_NODE);
    ComPtr<IMFTopologyNode> output = node(MF_TOPOLOGY_OUTPUT_NODE);
    // An output node has no outputs and a source node has no inputs, so neither direction of this
    // pair works backwards; nor can a source feed itself.
    EXPECT_EQ(output->ConnectOutput(0, source.Get(), 0), E_INVALIDARG);
    EXPECT_EQ(source->ConnectOutput(0, source.Get(), 0), E_INVALIDARG);
    EXPECT_EQ(source->ConnectOutput(0, nullptr, 0), E_POINTER);
    // A second source shows that the refusal comes from the node type, not from a node being
    // joined to itself.
    ComPtr<IMFTopologyNode> other = node(MF_TOPOLOGY_SOURCESTREAM_NODE);
    EXPECT_EQ(source->ConnectOutput(0, other.Get(), 0), E_INVALIDARG);
    ComPtr<IMFTopologyNode> found;
    DWORD index = 0;
    EXPECT_EQ(source->GetInput(0, &found, &index), MF_E_NOT_FOUND);
}

TEST(TopologyNode, UpstreamGoingAwayLeavesNoDanglingInput)
{
    ComPtr<IMFTopologyNode> output = node(MF_TOPOLOGY_OUTPUT_NODE);
    {
        // The inner scope owns the test's only reference to the source. Once it ends, the output
        // node must report an unconnected input instead of handing out a pointer to a node that is
        // gone.
        ComPtr<IMFTopologyNode> source = node(MF_TOPOLOGY_SOURCESTREAM_NODE);
        ASSERT_EQ(source->ConnectOutput(0, output.Get(), 0), S_OK);
    }
    ComPtr<IMFTopologyNode> found;
    DWORD index = 0;
    EXPECT_EQ(output->GetInput(0, &found, &index), MF_E_NOT_FOUND);
}

TEST(TopologyNode, KeepsObjectIdentifierAndAttributes)
{
    ComPtr<IMFTopologyNode> output = node(MF_TOPOLOGY_OUTPUT_NODE);
    ComPtr<IUnknown> object;
    // With no object set yet, GetObject fails instead of succeeding with null.
    EXPECT_EQ(output->GetObject(&object), E_FAIL);
    // Any COM object would do here; a topology is simply easy to create.
    ComPtr<IMFTopology> someObject;
    MFCreateTopology(&someObject);
    output->SetObject(someObject.Get());
    EXPECT_EQ(output->GetObject(&object), S_OK);
    EXPECT_EQ(object.Get(), static_cast<IUnknown*>(someObject.Get()));
    output->SetUINT32(MF_TOPONODE_NOSHUTDOWN_ON_REMOVE, FALSE);
    output->SetUINT32(MF_TOPONODE_STREAMID, 3);

    TOPOID a = 0;
    TOPOID b = 0;
    // This node lives only for the statement; just its id is kept, to compare with the id of
    // another node of the same type.
    node(MF_TOPOLOGY_OUTPUT_NODE)->GetTopoNodeID(&a);
    output->GetTopoNodeID(&b);
    EXPECT_NE(a, b);
    // With process id 0x1234, an id such as 0x0000123400000007 shifted right by 32 bits gives
    // 0x1234.
    EXPECT_EQ(a >> 32, GetCurrentProcessId()) << "node ids carry the process id in their high half";

    ComPtr<IMFTopologyNode> copy = node(MF_TOPOLOGY_OUTPUT_NODE);
    // Cloning takes over the id, the attributes and the object, so afterwards two separate nodes
    // carry the same id.
    ASSERT_EQ(copy->CloneFrom(output.Get()), S_OK);
    TOPOID copied = 0;
    copy->GetTopoNodeID(&copied);
    EXPECT_EQ(copied, b);
    EXPECT_EQ(MFGetAttributeUINT32(copy.Get(), MF_TOPONODE_STREAMID, 0), 3u);
    EXPECT_EQ(copy->GetObject(&object), S_OK);
    // The two nodes must be of the same type: a source node cannot take over an output node's
    // contents.
    EXPECT_EQ(node(MF_TOPOLOGY_SOURCESTREAM_NODE)->CloneFrom(output.Get()), MF_E_INVALIDREQUEST);
}

TEST(Topology, HoldsNodesFindsThemAndClonesConnections)
{
    ComPtr<IMFTopology> topology;
    ASSERT_EQ(MFCreateTopology(&topology), S_OK);
    ComPtr<IMFTopologyNode> source = node(MF_TOPOLOGY_SOURCESTREAM_NODE);
    ComPtr<IMFTopologyNode> output = node(MF_TOPOLOGY_OUTPUT_NODE);
    // The nodes are linked before either joins the topology, since a connection needs only the
    // nodes themselves.
    source->ConnectOutput(0, output.Get(), 0);
    ASSERT_EQ(topology->AddNode(source.Get()), S_OK);
    ASSERT_EQ(topology->AddNode(output.Get()), S_OK);
    // Adding the same node twice is refused, so the count below stays at 2.
    EXPECT_EQ(topology->AddNode(source.Get()), E_INVALIDARG);

    WORD count = 0;
    topology->GetNodeCount(&count);
    EXPECT_EQ(count, 2);
    TOPOID id = 0;
    output->GetTopoNodeID(&id);
    ComPtr<IMFTopologyNode> found;
    EXPECT_EQ(topology->GetNodeByID(id, &found), S_OK);
    EXPECT_EQ(found, output);
    EXPECT_EQ(topology->GetNodeByID(~0ull, &found), MF_E_NOT_FOUND);
    // Two nodes occupy indexes 0 and 1, which makes 2 the first index out of range.
    EXPECT_EQ(topology->GetNode(2, &found), MF_E_INVALIDINDEX);

    ComPtr<IMFCollection> sources;
    ASSERT_EQ(topology->GetSourceNodeCollection(&sources), S_OK);
    DWORD elements = 0;
    sources->GetElementCount(&elements);
    EXPECT_EQ(elements, 1u);

    ComPtr<IMFTopology> clone;
    MFCreateTopology(&clone);
    // The clone keeps the node ids but holds nodes of its own. Looking up the source's id there
    // must give a different object, and following its output must reach a node with the output's
    // id that is again not the original.
    ASSERT_EQ(clone->CloneFrom(topology.Get()), S_OK);
    TOPOID sourceId = 0;
    source->GetTopoNodeID(&sourceId);
    ComPtr<IMFTopologyNode> clonedSource;
    ASSERT_EQ(clone->GetNodeByID(sourceId, &clonedSource), S_OK);
    EXPECT_NE(clonedSource, source);
    ComPtr<IMFTopologyNode> clonedOutput;
    DWORD input = 0;
    ASSERT_EQ(clonedSource->GetOutput(0, &clonedOutput, &input), S_OK);
    TOPOID outputId = 0;
    clonedOutput->GetTopoNodeID(&outputId);
    EXPECT_EQ(outputId, id);
    EXPECT_NE(clonedOutput, output);

    EXPECT_EQ(topology->RemoveNode(output.Get()), S_OK);
    // The node is already out of the topology, so removing it once more is an invalid argument.
    EXPECT_EQ(topology->RemoveNode(output.Get()), E_INVALIDARG);
    EXPECT_EQ(topology->Clear(), S_OK);
    topology->GetNodeCount(&count);
    EXPECT_EQ(count, 0);
}

// Preferred types live on the node's inputs and outputs: setting one makes the port exist.
TEST(TopologyNode, PreferredTypesFollowThePlatformForEachNodeType)
{
    enum Side { In, Out };
    // One call on the node and what it must leave behind. The steps of a row share one node, so
    // each builds on the ports made by those before it. For a read, `type` has no effect.
    struct Step {
        Side side;
        bool set;           // set a type (or clear it when `type` is false), else read one back
        DWORD index;
        bool type;
        HRESULT hr;
        DWORD inputs;       // counts after the step
        DWORD outputs;
    };
    struct Row {
        const char* name;
        MF_TOPOLOGY_TYPE nodeType;
        std::vector<Step> steps;
    };
    // Setting a type at index 2 creates ports 0, 1 and 2, hence a count of 3. A port that exists
    // without a type reads as E_FAIL, a missing port as E_INVALIDARG, and clearing a type keeps
    // the port. A tee stores its input type without counting an input, and refuses input indexes
    // above 0.
    const Row rows[] = {
        {"output node",
         MF_TOPOLOGY_OUTPUT_NODE,
         {{In, false, 0, true, E_INVALIDARG, 0, 0},
          {In, true, 0, true, S_OK, 1, 0},
          {In, false, 0, true, S_OK, 1, 0},
          {In, true, 0, false, S_OK, 1, 0},
          {In, false, 0, true, E_FAIL, 1, 0},
          {In, true, 1, true, S_OK, 2, 0},
          {Out, true, 0, true, E_NOTIMPL, 2, 0}}},
        {"source node",
         MF_TOPOLOGY_SOURCESTREAM_NODE,
         {{In, true, 0, true, E_NOTIMPL, 0, 0},
          {Out, true, 2, true, S_OK, 0, 3},
          {Out, false, 0, true, E_FAIL, 0, 3},
          {Out, false, 2, true, S_OK, 0, 3}}},
        {"tee node",
         MF_TOPOLOGY_TEE_NODE,
         {{In, true, 0, true, S_OK, 0, 0},
          {In, false, 0, true, S_OK, 0, 0},
          {Out, false, 0, true, E_INVALIDARG, 0, 0},
          {In, true, 1, true, MF_E_INVALIDTYPE, 0, 0},
          {In, true, 3, true, MF_E_INVALIDTYPE, 0, 0},
          {Out, true, 4, true, S_OK, 0, 5},
          {Out, false, 0, true, E_FAIL, 0, 5}}},
        {"transform node",
         MF_TOPOLOGY_TRANSFORM_NODE,
         {{In, true, 3, true, S_OK, 4, 0}, {Out, true, 4, true, S_OK, 4, 5}}},
    };
    ComPtr<IMFMediaType> type;
    ASSERT_EQ(MFCreateMediaType(&type), S_OK);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ComPtr<IMFTopologyNode> n = node(row.nodeType);
        int i = 0;
        for (const Step& step : row.steps) {
            SCOPED_TRACE(i++);
            IMFMediaType* given = step.type ? type.Get() : nullptr;
            if (step.set) {
                EXPECT_EQ(step.side == In ? n->SetInputPrefType(step.index, given)
                                          : n->SetOutputPrefType(step.index, given),
                          step.hr);
            } else {
                ComPtr<IMFMediaType> read;
                EXPECT_EQ(step.side == In ? n->GetInputPrefType(step.index, &read)
                                          : n->GetOutputPrefType(step.index, &read),
                          step.hr);
                // A successful read returns the very object that was set, not a copy; a failed one
                // leaves the new pointer null.
                EXPECT_EQ(read.Get(), SUCCEEDED(step.hr) ? type.Get() : nullptr);
            }
            // No step expects 99, so a count call that writes nothing is noticed.
            DWORD inputs = 99, outputs = 99;
            n->GetInputCount(&inputs);
            n->GetOutputCount(&outputs);
            EXPECT_EQ(inputs, step.inputs);
            EXPECT_EQ(outputs, step.outputs);
        }
    }
}

TEST(TopologyNode, CloneFromANodeWithoutTypesKeepsTheTargetsOwn)
{
    ComPtr<IMFMediaType> type;
    ASSERT_EQ(MFCreateMediaType(&type), S_OK);
    ComPtr<IMFTopologyNode> target = node(MF_TOPOLOGY_SOURCESTREAM_NODE);
    ComPtr<IMFTopologyNode> withType = node(MF_TOPOLOGY_SOURCESTREAM_NODE);
    ASSERT_EQ(withType->SetOutputPrefType(0, type.Get()), S_OK);
    ASSERT_EQ(target->CloneFrom(withType.Get()), S_OK);
    ComPtr<IMFMediaType> read;
    ASSERT_EQ(target->GetOutputPrefType(0, &read), S_OK);
    EXPECT_EQ(read, type);

    // The fresh source node has no outputs at all, yet cloning from it must not shrink the target
    // or wipe the type it got from the first clone.
    ASSERT_EQ(target->CloneFrom(node(MF_TOPOLOGY_SOURCESTREAM_NODE).Get()), S_OK);
    DWORD outputs = 0;
    target->GetOutputCount(&outputs);
    EXPECT_EQ(outputs, 1u);
    EXPECT_EQ(target->GetOutputPrefType(0, &read), S_OK);
    EXPECT_EQ(read, type);
}

TEST(Topology, RemovingANodeBreaksItsConnections)
{
    // Either end may be the one removed, and the link must vanish from both in each case.
    for (bool removeSource : {true, false}) {
        SCOPED_TRACE(removeSource ? "source removed" : "output removed");
        ComPtr<IMFTopology> topology;
        ASSERT_EQ(MFCreateTopology(&topology), S_OK);
        ComPtr<IMFTopologyNode> source = node(MF_TOPOLOGY_SOURCESTREAM_NODE);
        ComPtr<IMFTopologyNode> output = node(MF_TOPOLOGY_OUTPUT_NODE);
        topology->AddNode(source.Get());
        topology->AddNode(output.Get());
        // The link goes to input 1, so the check below has to ask for input 1 as well.
        ASSERT_EQ(source->ConnectOutput(0, output.Get(), 1), S_OK);
        ASSERT_EQ(topology->RemoveNode(removeSource ? source.Get() : output.Get()), S_OK);
        ComPtr<IMFTopologyNode> other;
        DWORD index = 0;
        EXPECT_EQ(source->GetOutput(0, &other, &index), MF_E_NOT_FOUND);
        EXPECT_EQ(output->GetInput(1, &other, &index), MF_E_NOT_FOUND);
    }
}

} // namespace
