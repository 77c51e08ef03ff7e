/*
 * Gives graph nodes their common base: it holds the input and output pins, keeps status and error,
 * and builds the Media Foundation topology nodes behind the pins. A derived node can override
 * create() and destroy(); connectSourceOutput() and connectSinkInput() make a topology node,
 * record it for clearMfNodes() and set it on the pin. Failures in those two leave as ComException,
 * while failures noticed later go through the posted handlers, which queue to the node's own
 * thread before status or error is touched.
 */
#include "multimedia/MediaNode.h"

#include "multimedia/ComException.h"
#include "multimedia/DisplayName.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcNode, "Multimedia.Graph")

MediaNode::MediaNode(QObject* parent) : QObject(parent) {}

MediaNode::~MediaNode() = default;

NodeInput* MediaNode::getInput(int i) const
{
    return i >= 0 && i < inputCount() ? inputs_[static_cast<std::size_t>(i)] : nullptr;
}

NodeOutput* MediaNode::getOutput(int i) const
{
    return i >= 0 && i < outputCount() ? outputs_[static_cast<std::size_t>(i)] : nullptr;
}

void MediaNode::destroy() {}

QVariantMap MediaNode::statistics() const { return {}; }

QString MediaNode::displayName() const
{
    // The :: is needed: unqualified, the name would find this member, which takes no argument.
    const QString name = ::displayName(this);
    return name.isEmpty() ? QString::fromLatin1(metaObject()->className()) : name;
}

QString MediaNode::describedName() const
{
    const QString type = QString::fromLatin1(metaObject()->className());
    const QString name = ::displayName(this);
    return name.isEmpty() ? type : QStringLiteral("%1 '%2'").arg(type, name);
}

void MediaNode::componentComplete()
{
    // A graph takes its nodes before any of them completes; one that none took is never built.
    if (graph_)
        return;
    const QString text = describedName() + QStringLiteral(" is outside any MediaGraph");
    qCWarning(lcNode).noquote() << text;
    reportIncomplete(text);
}

void MediaNode::create() {}

// Grows and shrinks at the back only, so a pin's index stays equal to its place and the remaining
// pins keep their connections. Going from 3 to 1 deletes pin 2, then pin 1; a negative count stops
// both loops and changes nothing.
void MediaNode::setInputCount(int count)
{
    while (inputCount() > count && count >= 0) {
        delete inputs_.back();
        inputs_.pop_back();
    }
    while (inputCount() < count)
        inputs_.push_back(new NodeInput(this, inputCount()));
}

void MediaNode::setOutputCount(int count)
{
    while (outputCount() > count && count >= 0) {
        delete outputs_.back();
        outputs_.pop_back();
    }
    while (outputCount() < count)
        outputs_.push_back(new NodeOutput(this, outputCount()));
}

void MediaNode::setStatus(int status)
{
    if (status == status_)
        return;
    status_ = static_cast<Status>(status);
    emit statusChanged();
}

// NoError is turned into DeviceFailedError, so a Failed node has an error code to show. The error
// is stored before the status changes, so a statusChanged listener can already read it.
void MediaNode::reportFailure(Error error, const QString& text)
{
    setError(error == NoError ? DeviceFailedError : error, text);
    setStatus(Failed);
}

// Acts only on a Failed node: a late recovery report must not mark a node Created that was
// destroyed in the meantime.
void MediaNode::reportRecovery()
{
    if (status_ != Failed)
        return;
    setError(NoError, QString());
    setStatus(Created);
}

void MediaNode::reportIncomplete(const QString& text)
{
    setError(GraphIncompleteError, text);
    setStatus(NotCreated);
}

std::function<void(MediaNode::Error, const QString&)> MediaNode::postedErrorHandler(std::function<bool()> isCurrent)
{
    // The returned function may be called from another thread, but not after the node is gone,
    // since it uses this. isCurrent runs when the queued call arrives, not when it is posted, so a
    // report still in the queue is dropped if its sender has been replaced by then. NoError with
    // an empty text means recovery; NoError with a text still counts as a failure.
    return [this, isCurrent = std::move(isCurrent)](Error error, const QString& text) {
        QMetaObject::invokeMethod(
            this,
            [this, isCurrent, error, text] {
                if (!isCurrent())
                    return;
                if (error == NoError && text.isEmpty())
                    reportRecovery();
                else
                    reportFailure(error, text);
            },
            Qt::QueuedConnection);
    };
}

std::function<void(const QString&)> MediaNode::postedFailureHandler(std::function<bool()> isCurrent)
{
    // Text alone decides here: an empty one becomes the recovery pair of postedErrorHandler(), any
    // other a DeviceFailedError.
    return [handler = postedErrorHandler(std::move(isCurrent))](const QString& text) {
        handler(text.isEmpty() ? NoError : DeviceFailedError, text);
    };
}

void MediaNode::requestCreate()
{
    emit createRequested();
}

void MediaNode::addMfNode(IMFTopologyNode* node)
{
    if (node)
        mfNodes_.emplace_back(node);
}

void MediaNode::clearMfNodes()
{
    // The pins are cleared along with the list, or they would go on naming nodes of the old
    // topology.
    mfNodes_.clear();
    for (NodeInput* input : inputs_)
        input->clearMfNode();
    for (NodeOutput* output : outputs_)
        output->clearMfNode();
}

void MediaNode::setError(Error error, const QString& text)
{
    const bool codeChanged = error != error_;
    const bool textChanged = text != errorString_;
    // Both fields are stored before the first signal, so no listener sees a new code with an old
    // text. Repeating the same code and text emits nothing.
    error_ = error;
    errorString_ = text;
    if (codeChanged)
        emit errorChanged();
    if (textChanged)
        emit errorStringChanged();
    if ((codeChanged || textChanged) && error != NoError)
        emit this->error(error, text);
}

// An output without a connected input is skipped and its stream stays deselected. The descriptor
// is shared by the calls for one source: the first connected output fetches it, later ones add
// their stream to the same selection.
void MediaNode::connectSourceOutput(int output, IMFMediaSource* source, ComPtr<IMFPresentationDescriptor>& descriptor,
                                    REFGUID majorType, const char* failure)
{
    NodeOutput* pin = getOutput(output);
    if (!pin || !pin->getConnectedInput())
        return;
    if (!descriptor)
        descriptor = getCleanPresentationDescriptor(source);
    DWORD index = 0;
    ComPtr<IMFTopologyNode> node = createMediaSourceNode(source, descriptor.Get(), majorType, &index);
    if (!node)
        throw ComException(E_POINTER, failure);
    // The descriptor came with all streams deselected, so this stream delivers only if it is
    // selected here.
    const HRESULT hr = descriptor->SelectStream(index);
    if (FAILED(hr))
        throw ComException(hr, "Error");
    addMfNode(node.Get());
    pin->setMfNode(node.Get(), 0);
}

// Unlike an unconnected source output, a missing input pin is an error here, and the pin's
// connection is not checked.
void MediaNode::connectSinkInput(int input, IMFStreamSink* stream)
{
    NodeInput* pin = getInput(input);
    if (!pin)
        throw ComException(E_INVALIDARG, "Error");
    ComPtr<IMFTopologyNode> node;
    HRESULT hr = MFCreateTopologyNode(MF_TOPOLOGY_OUTPUT_NODE, &node);
    if (SUCCEEDED(hr))
        hr = node->SetObject(stream);
    if (FAILED(hr))
        throw ComException(hr, "Error");
    addMfNode(node.Get());
    pin->setMfNode(node.Get(), 0);
}

// Takes the first stream whose major type matches, so a second video stream is not reached. With
// no match it returns null and leaves *stream as it was; the caller decides whether that is an
// error.
ComPtr<IMFTopologyNode> MediaNode::createMediaSourceNode(IMFMediaSource* source, IMFPresentationDescriptor* descriptor,
                                                         REFGUID majorType, DWORD* stream)
{
    if (!source || !descriptor)
        throw ComException(E_POINTER, "Null pointer");
    DWORD count = 0;
    HRESULT hr = descriptor->GetStreamDescriptorCount(&count);
    if (FAILED(hr))
        throw ComException(hr, "Error");
    for (DWORD i = 0; i < count; ++i) {
        BOOL selected = FALSE;
        ComPtr<IMFStreamDescriptor> streamDescriptor;
        hr = descriptor->GetStreamDescriptorByIndex(i, &selected, &streamDescriptor);
        if (FAILED(hr))
            throw ComException(hr, "Error");
        ComPtr<IMFMediaTypeHandler> handler;
        hr = streamDescriptor->GetMediaTypeHandler(&handler);
        GUID major = GUID_NULL;
        if (SUCCEEDED(hr))
            hr = handler->GetMajorType(&major);
        if (FAILED(hr))
            throw ComException(hr, "Error");
        if (major != majorType)
            continue;
        ComPtr<IMFTopologyNode> node;
        hr = MFCreateTopologyNode(MF_TOPOLOGY_SOURCESTREAM_NODE, &node);
        // A source stream node needs all three attributes, the source, the presentation descriptor
        // and the stream descriptor, before a topology can be resolved.
        if (SUCCEEDED(hr))
            hr = node->SetUnknown(MF_TOPONODE_SOURCE, source);
        if (SUCCEEDED(hr))
            hr = node->SetUnknown(MF_TOPONODE_PRESENTATION_DESCRIPTOR, descriptor);
        if (SUCCEEDED(hr))
            hr = node->SetUnknown(MF_TOPONODE_STREAM_DESCRIPTOR, streamDescriptor.Get());
        if (FAILED(hr))
            throw ComException(hr, "Error");
        if (stream)
            *stream = i;
        return node;
    }
    return nullptr;
}

ComPtr<IMFPresentationDescriptor> MediaNode::getCleanPresentationDescriptor(IMFMediaSource* source)
{
    if (!source)
        throw ComException(E_POINTER, "Null pointer");
    ComPtr<IMFPresentationDescriptor> descriptor;
    HRESULT hr = source->CreatePresentationDescriptor(&descriptor);
    DWORD count = 0;
    if (SUCCEEDED(hr))
        hr = descriptor->GetStreamDescriptorCount(&count);
    // A source may hand out a descriptor with streams already selected; those nobody connects
    // would then be started too. The loop ends at the first failure, which is thrown below.
    for (DWORD i = 0; SUCCEEDED(hr) && i < count; ++i)
        hr = descriptor->DeselectStream(i);
    if (FAILED(hr))
        throw ComException(hr, "Error");
    return descriptor;
}
