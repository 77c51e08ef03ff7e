// MediaNode: a node of a MediaGraph. A concrete node says how many inputs and outputs it has
// and, in create(), makes its media objects and one topology node per connected pin
// (addMfNode, then setMfNode on the pin). destroy() releases them. The graph calls destroy()
// and create() whenever it rebuilds, so a node that needs rebuilding (a property changed) calls
// requestCreate(); the calls of one turn of the event loop make one rebuild.
//
// create() reports failure by throwing ComException; the graph catches it, logs it, sets the
// node's status to Failed, its error (DeviceFailedError unless create already reported another
// with reportFailure) and its errorString, and builds the rest of the graph. A create that knows
// what went wrong (the device is missing, in use) calls reportFailure(error, text) and returns.
//
// Status: NotCreated (0), Creating (1), Failed (2), Created (3); a node sets its own with
// setStatus (a source node without an input says 0; a created node 3), reportFailure when
// it or its running media objects cannot deliver, and reportRecovery when they deliver again.
//
// Errors, as an application binds them: `error` (an Error, NoError while nothing fails) with
// `errorString` beside it (what failed, in words), and the signal error(error, errorString) at
// each new failure. The graph clears both before each create. A node that lacks what it needs
// to be made (a device not chosen, no connection) says so with reportIncomplete: status
// NotCreated, GraphIncompleteError and a text naming the node ("FDSink 'program' has no
// output"). A node that a QML scene made outside any MediaGraph says so too, once its component
// is complete.
//
// statistics(): the node's own live figures, which MediaGraph gathers into the statistics of
// its branches (docs/multimedia.md names the keys); empty for a node that keeps none.
//
// Threads: the QML engine's thread only.
#pragma once

#include "multimedia/NodePin.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <vector>

class MediaGraph;

class MediaNode : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)
    Q_PROPERTY(Error error READ error NOTIFY errorChanged)
    Q_PROPERTY(QString errorString READ errorString NOTIFY errorStringChanged)
    Q_PROPERTY(int inputCount READ inputCount CONSTANT)
    Q_PROPERTY(int outputCount READ outputCount CONSTANT)
public:
    enum Status { NotCreated = 0, Creating = 1, Failed = 2, Created = 3 };
    Q_ENUM(Status)
    // What failed, for a binding to switch on. Shared by MediaGraph.
    enum Error {
        NoError = 0,
        NoSuchDeviceError,    // the board, input or output named is not there
        DeviceInUseError,     // another node has the device
        FormatRefusedError,   // the two ends of a branch agree on no format
        DeviceFailedError,    // the device or its media objects failed while making or running
        GraphIncompleteError, // the node or the graph lacks a connection, a device or a graph
    };
    Q_ENUM(Error)

    explicit MediaNode(QObject* parent = nullptr);
    ~MediaNode() override;

    Q_INVOKABLE NodeInput* getInput(int i) const;
    Q_INVOKABLE NodeOutput* getOutput(int i) const;
    int inputCount() const { return static_cast<int>(inputs_.size()); }
    int outputCount() const { return static_cast<int>(outputs_.size()); }
    Status status() const { return status_; }
    Error error() const { return error_; }
    QString errorString() const { return errorString_; }

    // The topology nodes made by the last create().
    const std::vector<ComPtr<IMFTopologyNode>>& mfNodes() const { return mfNodes_; }
    MediaGraph* graph() const { return graph_; }

    // A source-stream topology node for the first stream of that major type in descriptor;
    // *stream receives the stream's index in the descriptor. Null when the source has no such
    // stream; throws ComException when a platform call fails.
    static ComPtr<IMFTopologyNode> createMediaSourceNode(IMFMediaSource* source, IMFPresentationDescriptor* descriptor,
                                                         REFGUID majorType, DWORD* stream);
    // A copy of the source's presentation descriptor with every stream deselected; throws
    // ComException on failure.
    static ComPtr<IMFPresentationDescriptor> getCleanPresentationDescriptor(IMFMediaSource* source);

    // The node's live figures as of now, by the keys of the graph's statistics.
    virtual QVariantMap statistics() const;
    // What a user calls the node: its objectName, else its id in QML, else its class name.
    QString displayName() const;
    // The node's class and, where it has one, its objectName or QML id: "FDSink 'program'".
    QString describedName() const;

    void classBegin() override {}
    void componentComplete() override;

public slots:
    // Releases the node's media objects. Overrides need not call the base.
    virtual void destroy();
    // Makes the node's media objects and topology nodes; the slot after destroy.
    virtual void create();

signals:
    void statusChanged();
    void errorChanged();
    void errorStringChanged();
    // A new failure (not its recovery): the node's error and errorString as they now read.
    void error(MediaNode::Error error, const QString& errorString);
    // The node asks its graph to rebuild.
    void createRequested();

protected:
    void setInputCount(int count);
    void setOutputCount(int count);
    void setStatus(int status);
    // The node or its media objects cannot work: status Failed, `error` and text (what failed,
    // in words) as its errorString, and the error signal when either changed.
    void reportFailure(Error error, const QString& text);
    void reportFailure(const QString& text) { reportFailure(DeviceFailedError, text); }
    // The node's media objects deliver again after a reportFailure: status Created, and the
    // error and errorString, which said what was failing, cleared. Nothing for a node that is
    // not Failed.
    void reportRecovery();
    // The node lacks what it needs to be made: status NotCreated, GraphIncompleteError and text
    // (which names the node: describedName()).
    void reportIncomplete(const QString& text);
    // A handler the node's media objects call, on any thread, with what failed, or NoError and
    // an empty text once they deliver again: it posts reportFailure / reportRecovery to the
    // node's thread, where they are dropped when isCurrent says the object that told them was
    // let go of.
    std::function<void(Error, const QString&)> postedErrorHandler(std::function<bool()> isCurrent);
    // The same for media objects that only fail as devices (DeviceFailedError).
    std::function<void(const QString&)> postedFailureHandler(std::function<bool()> isCurrent);
    void requestCreate();
    void addMfNode(IMFTopologyNode* node);
    // When output `output` feeds an input: a topology node for the first stream of majorType of
    // source, that stream selected in descriptor, the node added to this node and given to the
    // pin (stream 0). descriptor is the source's clean presentation descriptor, one for all of
    // the source's outputs; while null, it is taken here at the first connected output. Throws
    // ComException: E_POINTER and `failure` when the source has no such stream, "Error" when
    // the selection fails.
    void connectSourceOutput(int output, IMFMediaSource* source, ComPtr<IMFPresentationDescriptor>& descriptor,
                             REFGUID majorType, const char* failure);
    // An output topology node for stream, added to this node and given to input `input` (stream
    // 0). Throws ComException(hr, "Error") when the node cannot be made (E_INVALIDARG for an
    // input the node does not have).
    void connectSinkInput(int input, IMFStreamSink* stream);

private:
    friend class MediaGraph;
    void clearMfNodes();
    void setError(Error error, const QString& text);

    std::vector<NodeInput*> inputs_;   // children of this node
    std::vector<NodeOutput*> outputs_; // children of this node
    std::vector<ComPtr<IMFTopologyNode>> mfNodes_;
    MediaGraph* graph_ = nullptr;
    Status status_ = NotCreated;
    Error error_ = NoError;
    QString errorString_;
};
