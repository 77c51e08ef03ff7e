/*
 * Keeps both ends of a link between two nodes in step: an output's input_ and an input's output_
 * name each other, or are null. setSource makes, moves and cuts links, while each destructor cuts
 * the link from its own side. The pins and nodes affected hear of it through signals,
 * createRequested being the one sent on the node.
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

// A pin goes with its node: only the pin on the other side (of another node, still whole) is told.
NodeOutput::~NodeOutput()
{
    NodeInput* input = input_;
    if (!input)
        return;
    input->output_ = nullptr;
    if (input->node() != node()) {
        emit input->sourceChanged();
        emit input->node()->createRequested();
    }
}

NodeInput::~NodeInput()
{
    NodeOutput* output = output_;
    // The back pointer is checked as well, so an input that the output no longer feeds cannot cut
    // the output's link to another input.
    if (!output || output->input_ != this)
        return;
    output->input_ = nullptr;
    if (output->node() != node()) {
        emit output->connectedInputChanged();
        emit output->node()->createRequested();
    }
}

void NodeInput::setSource(NodeOutput* output)
{
    if (output == output_)
        return;
    if (NodeOutput* old = output_) {
        // Both pointers are cleared before the first signal, so a slot that runs at once sees no
        // half-cut link.
        output_ = nullptr;
        if (old->input_ == this) {
            old->input_ = nullptr;
            emit old->connectedInputChanged();
        }
        emit old->node()->createRequested();
    }
    if (output) {
        // An output feeds one input: the input it fed before loses it.
        if (NodeInput* previous = output->input_; previous && previous != this) {
            previous->output_ = nullptr;
            emit previous->sourceChanged();
            emit previous->node()->createRequested();
        }
        output_ = output;
        output->input_ = this;
        emit output->connectedInputChanged();
        emit output->node()->createRequested();
    }
    emit sourceChanged();
    emit node()->createRequested();
}
