// NodePin, NodeInput, NodeOutput: the pins of a MediaNode.
//
// Connections are made from QML on the input side, by binding the input's `source` to an
// output: `grabber.videoInput.source: testSource.videoOutput`. An output feeds any number of
// inputs (the graph puts a tee behind it); an input is fed by one output, so setting its source
// takes it from the output that fed it before. Each change asks both nodes to be re-created.
//
// When its node is created, a pin is given the topology node that stands for it and the index
// of the stream on that node (setMfNode); the graph connects an output's topology node to its
// input's. All of this runs on the QML engine's thread.
#pragma once

#include <wincompat/ComPtr.h>
#include <wincompat/MFPipeline.h>

#include <QObject>
#include <QPointer>

class MediaNode;
class NodeInput;
class NodeOutput;

class NodePin : public QObject {
    Q_OBJECT
    Q_PROPERTY(int index READ index CONSTANT)
public:
    NodePin(MediaNode* node, int index);

    MediaNode* node() const { return node_; }
    int index() const { return index_; }

    // The topology node of this pin and the index of the pin's stream on it.
    void setMfNode(IMFTopologyNode* node, DWORD stream);
    IMFTopologyNode* mfNode() const { return mfNode_.Get(); }
    DWORD mfStream() const { return mfStream_; }
    void clearMfNode();

private:
    MediaNode* node_;
    int index_;
    ComPtr<IMFTopologyNode> mfNode_;
    DWORD mfStream_ = 0;
};

class NodeOutput : public NodePin {
    Q_OBJECT
    Q_PROPERTY(NodeInput* connectedInput READ getConnectedInput NOTIFY connectedInputChanged)
public:
    using NodePin::NodePin;
    ~NodeOutput() override;

    // The first input this output feeds, or null.
    NodeInput* getConnectedInput() const;
    // Every input this output feeds, in the order they were connected.
    QList<NodeInput*> getConnectedInputs() const;

signals:
    void connectedInputChanged();

private:
    friend class NodeInput;
    void detach(NodeInput* input);

    QList<QPointer<NodeInput>> inputs_;
};

class NodeInput : public NodePin {
    Q_OBJECT
    Q_PROPERTY(NodeOutput* source READ getConnectedOutput WRITE setSource NOTIFY sourceChanged)
public:
    using NodePin::NodePin;
    ~NodeInput() override;

    // The output that feeds this input, or null.
    NodeOutput* getConnectedOutput() const { return output_; }
    void setSource(NodeOutput* output);

signals:
    void sourceChanged();

private:
    friend class NodeOutput;
    QPointer<NodeOutput> output_;
};
