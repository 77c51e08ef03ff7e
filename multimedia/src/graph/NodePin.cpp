/*
 * Keeps the links between pins, each stored at both ends: an input has at most one output, while
 * an output can feed several inputs. setSource() and the destructors change both ends together and
 * emit createRequested on the nodes concerned.
 */
#include "multimedia/NodePin.h"

#include "multimedia/MediaNode.h"

NodePin::NodePin(MediaNode* node, int index) : QObject(node), node_(node), index_(index) {}

void NodePin::setMfNode(IMFTopologyNode* node, DWORD stream)
{
    mfNode_ = node;
    mfStream_ = stream;
}

void NodePin::clearMfNode()
{
    mfNode_.Reset();
    mfStream_ = 0;
}

NodeInput* NodeOutput::getConnectedInput() const
{
    const QList<NodeInput*> inputs = getConnectedInputs();
    return inputs.isEmpty() ? nullptr : inputs.front();
}

QList<NodeInput*> NodeOutput::getConnectedInputs() const
{
    QList<NodeInput*> inputs;
    // A QPointer turns null when its input is destroyed, so such entries are skipped.
    for (const QPointer<NodeInput>& input : inputs_)
        if (input)
            inputs.append(input.data());
    return inputs;
}

void NodeOutput::detach(NodeInput* input)
{
    if (inputs_.removeAll(input))
        emit connectedInputChanged();
}

// A pin goes with its node: only the pins on the other side (of other nodes, still whole) are told.
NodeOutput::~NodeOutput()
{
    for (NodeInput* input : getConnectedInputs()) {
        input->output_ = nullptr;
        if (input->node() != node()) {
            emit input->sourceChanged();
            emit input->node()->createRequested();
        }
    }
}

NodeInput::~NodeInput()
{
    NodeOutput* output = output_;
    if (!output)
        return;
    output->inputs_.removeAll(this);
    // Also drops entries whose input is already gone.
    output->inputs_.removeAll(nullptr);
    if (output->node() != node()) {
        emit output->connectedInputChanged();
        emit output->node()->createRequested();
    }
}

void NodeInput::setSource(NodeOutput* output)
{
    if (output == output_)
        return;
    // The old link is cut at both ends before anything is emitted, so listeners never see it half
    // removed. Moving from one output to another signals the old node, the new one and this one;
    // null only disconnects.
    if (NodeOutput* old = output_) {
        output_ = nullptr;
        old->detach(this);
        emit old->node()->createRequested();
    }
    if (output) {
        output_ = output;
        output->inputs_.append(this);
        emit output->connectedInputChanged();
        emit output->node()->createRequested();
    }
    emit sourceChanged();
    emit node()->createRequested();
}
