/*
 * Turns a set of connected media nodes into one Media Foundation session and keeps the two in
 * step. Changes to the nodes lead to scheduleRebuild(), which queues a single rebuild(): it tears
 * the old session down, creates the nodes afresh, collects the connected branches, assembles them
 * into a topology and opens a watched session on it. Failures met on the way are gathered instead
 * of ending the build, and updateErrors() merges them with later node and session failures into
 * the published error state. building_ and rebuildPending_ hold off reentrant work, and the
 * session has to go before the media objects of the nodes it plays.
 */
#include "multimedia/MediaGraph.h"

#include "BranchFormats.h"
#include "SessionWatcher.h"
#include "multimedia/ComException.h"

#include <QDebug>
#include <QLoggingCategory>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

Q_LOGGING_CATEGORY(lcGraph, "Multimedia.Graph")

namespace {

// How long tearing a session down waits for its MESessionClosed.
constexpr int kCloseTimeoutMs = 5000;

// Every graph alive, oldest first; the mutex covers graphs made and gone on different threads.
std::mutex graphsMutex;
// Call with graphsMutex held, and keep it for as long as the returned reference is used.
std::vector<MediaGraph*>& allGraphs()
{
    // Never deleted, so a graph destroyed during static destruction still finds the list it has to
    // leave.
    static auto* graphs = new std::vector<MediaGraph*>; // outlives every graph
    return *graphs;
}

// The figures every branch shows, 0 until a node of the branch keeps them.
QVariantMap branchDefaults()
{
    QVariantMap entry;
    for (const char* key : {"frames", "gaps", "late", "dropped", "repeated", "catchUpJumps", "skipped",
                            "audioVideoOffset"})
        entry.insert(QLatin1String(key), qint64{0});
    for (const char* key : {"frameRate", "nominalFrameRate", "clockDrift"})
        entry.insert(QLatin1String(key), 0.0);
    return entry;
}

// The cast to unsigned keeps a failing code, negative as an HRESULT, from printing with a minus
// sign: E_FAIL gives 0x80004005. Small codes are padded to eight digits.
QString hex(HRESULT hr)
{
    return QStringLiteral("0x%1").arg(static_cast<quint32>(hr), 8, 16, QLatin1Char('0'));
}

void appendNode(QQmlListProperty<MediaNode>* list, MediaNode* node)
{
    static_cast<MediaGraph*>(list->object)->addNode(node);
}

int countNodes(QQmlListProperty<MediaNode>* list)
{
    return static_cast<MediaGraph*>(list->object)->nodeList().size();
}

MediaNode* nodeAt(QQmlListProperty<MediaNode>* list, int i)
{
    // value() answers null for an index out of range, where at() would assert.
    return static_cast<MediaGraph*>(list->object)->nodeList().value(i);
}

void clearNodes(QQmlListProperty<MediaNode>* list)
{
    auto* graph = static_cast<MediaGraph*>(list->object);
    // nodeList() returns a copy, so removeNode() may shrink nodes_ while this loop runs. The first
    // removal closes the session; the later ones find none.
    for (MediaNode* node : graph->nodeList())
        graph->removeNode(node);
}

// The input's topology node holds a stream sink of a media sink that is a presentation time
// source: a live sink, which clocks the graph.
bool isLiveSinkInput(NodeInput* input)
{
    ComPtr<IUnknown> object;
    ComPtr<IMFStreamSink> stream;
    ComPtr<IMFMediaSink> sink;
    ComPtr<IMFPresentationTimeSource> clock;
    return SUCCEEDED(input->mfNode()->GetObject(&object)) && SUCCEEDED(object.As(&stream)) &&
           SUCCEEDED(stream->GetMediaSink(&sink)) && SUCCEEDED(sink.As(&clock));
}

} // namespace

MediaGraph::MediaGraph(QObject* parent) : QObject(parent)
{
    {
        std::lock_guard lock(graphsMutex);
        allGraphs().push_back(this);
    }
    // The nodes' figures are polled once a second; updateStatistics() signals only when one has
    // changed.
    statisticsTimer_.setInterval(1000);
    connect(&statisticsTimer_, &QTimer::timeout, this, &MediaGraph::updateStatistics);
    statisticsTimer_.start();
}

MediaGraph::~MediaGraph()
{
    {
        std::lock_guard lock(graphsMutex);
        auto& graphs = allGraphs();
        graphs.erase(std::remove(graphs.begin(), graphs.end(), this), graphs.end());
    }
    // The session goes first, while the nodes still hold the media objects it uses.
    teardownSession();
    for (MediaNode* node : nodeList()) {
        // Disconnected before destroy(), so that no signal a node raises on its way down reaches a
        // graph that is being destroyed.
        node->disconnect(this);
        node->clearMfNodes();
        node->destroy();
        node->graph_ = nullptr;
    }
}

QQmlListProperty<MediaNode> MediaGraph::nodes()
{
    return QQmlListProperty<MediaNode>(this, nullptr, &appendNode, &countNodes, &nodeAt, &clearNodes);
}

QList<MediaNode*> MediaGraph::nodeList() const
{
    // Built anew on each call, without the entries whose node has died, so callers may change
    // nodes_ while they walk the result.
    QList<MediaNode*> list;
    for (const QPointer<MediaNode>& node : nodes_)
        if (node)
            list.append(node.data());
    return list;
}

void MediaGraph::addNode(MediaNode* node)
{
    // A null node or one already listed is ignored; a second round of connections would run each
    // slot twice per signal.
    if (!node || nodeList().contains(node))
        return;
    nodes_.append(node);
    node->graph_ = this;
    connect(node, &MediaNode::createRequested, this, &MediaGraph::scheduleRebuild);
    connect(node, &MediaNode::errorChanged, this, &MediaGraph::updateErrors);
    connect(node, &MediaNode::errorStringChanged, this, &MediaGraph::updateErrors);
    // A node going away takes its media objects with it: the session must go first.
    connect(node, &QObject::destroyed, this, [this, node] {
        // By the time destroyed() is emitted the node's QPointer already reads null, so removing
        // the null entries removes this node. The captured pointer serves only as a value to
        // compare and must not be dereferenced here.
        nodes_.removeAll(QPointer<MediaNode>());
        failedAtBuild_.removeAll(node);
        updateErrors();
        scheduleRebuild();
        emit nodesChanged();
    });
    scheduleRebuild();
    emit nodesChanged();
}

void MediaGraph::removeNode(MediaNode* node)
{
    // removeAll() returns how many entries went; 0 means the node is not in this graph, and
    // nothing is touched.
    if (!node || !nodes_.removeAll(node))
        return;
    // Same order as in the destructor: signals off, session closed, topology nodes dropped, then
    // the node's own resources. The rebuild scheduled below brings the remaining nodes back into a
    // session.
    node->disconnect(this);
    teardownSession();
    node->clearMfNodes();
    node->destroy();
    node->graph_ = nullptr;
    failedAtBuild_.removeAll(node);
    updateErrors();
    scheduleRebuild();
    emit nodesChanged();
}

void MediaGraph::setRunning(bool running)
{
    if (running == running_)
        return;
    // Recorded even when nothing else can be done yet: a rebuild under way or queued reads
    // running_ at its end and starts the session then.
    running_ = running;
    emit runningChanged();
    if (building_ || rebuildPending_)
        return;
    if (!running_) {
        if (session_) {
            // Stopped but not closed, so that switching running on again needs only a Start and no
            // rebuild.
            const HRESULT hr = session_->Stop();
            if (FAILED(hr))
                qCWarning(lcGraph) << "Stopping the session failed:" << hex(hr);
        }
        return;
    }
    // Without a session, for example after a build in which every branch failed, switching running
    // on tries a whole new build.
    if (session_)
        startSession();
    else
        scheduleRebuild();
}

void MediaGraph::classBegin()
{
    // Until componentComplete(), scheduleRebuild() returns without posting anything, so nodes and
    // properties set during QML creation are built together, once.
    complete_ = false;
}

void MediaGraph::componentComplete()
{
    complete_ = true;
    scheduleRebuild();
}

void MediaGraph::scheduleRebuild()
{
    // Requests collapse into one: five nodes added in the same turn of the event loop give one
    // rebuild. Requests raised while rebuild() runs, such as a createRequested from a node's
    // create(), are dropped, or each build could set off the next.
    if (building_ || rebuildPending_ || !complete_)
        return;
    rebuildPending_ = true;
    QMetaObject::invokeMethod(this, &MediaGraph::rebuild, Qt::QueuedConnection);
}

void MediaGraph::teardownSession()
{
    if (!session_)
        return;
    // Moved into locals first, so that session_ and watcher_ are already empty while the close is
    // waited for, and a nested call returns at once.
    ComPtr<IMFMediaSession> session;
    session.Swap(session_);
    std::shared_ptr<vorn::SessionWatcher> watcher = std::move(watcher_);
    // The wait makes sense only if Close() was accepted, and it blocks the caller for up to
    // kCloseTimeoutMs. Shutdown() follows either way, timeout or not.
    if (SUCCEEDED(session->Close()) && watcher && !watcher->waitClosed(kCloseTimeoutMs))
        qCWarning(lcGraph) << "The session did not close in time";
    session->Shutdown();
    if (watcher)
        watcher->detach();
    setActive(false);
}

void MediaGraph::rebuild()
{
    // Cleared at the start; from here to the end of the build it is building_ that holds further
    // requests off.
    rebuildPending_ = false;
    if (building_)
        return;
    building_ = true;
    teardownSession();
    const QList<MediaNode*> nodes = nodeList();
    // All nodes are taken down before the first is created, so what one node held is given up
    // before another may ask for it.
    for (MediaNode* node : nodes) {
        node->clearMfNodes();
        node->destroy();
    }
    std::vector<Failure> failures;
    failedAtBuild_.clear();
    // Notes a node whose create() threw. Dropping its topology nodes makes builtBranches() leave
    // its branches out, so the other nodes can still run. The error kind is read again after
    // reportFailure(), which may just have set it.
    const auto failed = [&](MediaNode* node, const QString& text, const QString& line) {
        node->clearMfNodes();
        // A create that said what kind of failure it met keeps it.
        node->reportFailure(node->error() == MediaNode::NoError ? MediaNode::DeviceFailedError : node->error(), text);
        failures.push_back({node->error(), line});
        failedAtBuild_.append(node);
    };
    for (MediaNode* node : nodes) {
        // Clears what the previous build left, so an error found after create() belongs to this
        // one. updateErrors() does nothing while building_ is set, so listeners to the graph see
        // no flicker.
        node->setError(MediaNode::NoError, QString());
        try {
            node->create();
        } catch (const ComException& e) {
            qCWarning(lcGraph) << node->displayName() << "could not be created:" << e;
            failed(node, e.text(), QStringLiteral("%1: %2 (%3)").arg(node->displayName(), e.text(), hex(e.hr())));
        } catch (const std::exception& e) {
            qCWarning(lcGraph) << node->displayName() << "could not be created:" << e.what();
            const QString text = QString::fromUtf8(e.what());
            failed(node, text, QStringLiteral("%1: %2").arg(node->displayName(), text));
        }
        // A create that reported its failure and returned.
        if (node->error() != MediaNode::NoError && !failedAtBuild_.contains(node)) {
            // Only for nodes the handlers above have not noted, or a thrown failure would be
            // listed twice.
            failures.push_back(nodeFailure(node));
            failedAtBuild_.append(node);
        }
    }

    std::vector<NodeInput*> branches = builtBranches();
    if (branches.empty())
        failures.push_back(
            {MediaNode::GraphIncompleteError, QStringLiteral("the graph has no branch")});
    // May leave session_ empty; the reason is then in failures.
    openSession(std::move(branches), failures);
    ++buildCount_;
    // The new baseline for updateErrors(): this build's failures replace the old ones, and
    // everything remembered from the previous session is forgotten.
    buildFailures_ = std::move(failures);
    sessionFailures_.clear();
    nodeFailuresSinceBuild_.clear();
    nodesFailed_ = false;
    // Must come before updateErrors(), which returns early while a build is going on.
    building_ = false;
    updateErrors();
    emit built();
    updateStatistics();
    if (running_ && session_)
        startSession();
}

QList<MediaGraph*> MediaGraph::graphs()
{
    // The lock covers the copying only: the list is a snapshot and does not keep the graphs in it
    // alive.
    std::lock_guard lock(graphsMutex);
    const auto& graphs = allGraphs();
    return QList<MediaGraph*>(graphs.begin(), graphs.end());
}

void MediaGraph::updateStatistics()
{
    // The pairs of a feeding and a fed node, in the order of the fed nodes and their inputs.
    const QList<MediaNode*> nodes = nodeList();
    // One entry per pair of nodes, not per connection: a sink with two inputs fed by the same
    // source appears once. Sources that are not in this graph are left out.
    std::vector<std::pair<MediaNode*, MediaNode*>> pairs;
    for (MediaNode* sink : nodes) {
        for (int i = 0; i < sink->inputCount(); ++i) {
            const NodeOutput* output = sink->getInput(i)->getConnectedOutput();
            MediaNode* source = output ? output->node() : nullptr;
            if (!source || !nodes.contains(source))
                continue;
            const std::pair<MediaNode*, MediaNode*> pair{source, sink};
            if (std::find(pairs.begin(), pairs.end(), pair) == pairs.end())
                pairs.push_back(pair);
        }
    }
    QVariantList entries;
    for (const auto& [source, sink] : pairs) {
        // Later inserts replace earlier ones: defaults, then the source's figures, then the
        // sink's. If the source reports 10 frames and the sink 8, the entry shows 8.
        QVariantMap entry = branchDefaults();
        entry.insert(QStringLiteral("source"), source->displayName());
        entry.insert(QStringLiteral("sink"), sink->displayName());
        entry.insert(QStringLiteral("sourceType"), QString::fromLatin1(source->metaObject()->className()));
        entry.insert(QStringLiteral("sinkType"), QString::fromLatin1(sink->metaObject()->className()));
        entry.insert(source->statistics());
        entry.insert(sink->statistics());
        entries.append(entry);
    }
    if (entries == statistics_)
        return;
    statistics_ = entries;
    emit statisticsChanged();
}

std::vector<NodeInput*> MediaGraph::builtBranches() const
{
    // A branch is a connected input whose two ends both made a topology node. The rest are only
    // logged at debug level, since a node that failed has already reported why.
    std::vector<NodeInput*> branches;
    for (MediaNode* node : nodeList()) {
        for (int i = 0; i < node->inputCount(); ++i) {
            NodeInput* input = node->getInput(i);
            NodeOutput* output = input->getConnectedOutput();
            if (!output)
                continue;
            if (!output->mfNode() || !input->mfNode()) {
                // The end that made no topology node says why, or has nothing to say (a pin it
                // does not serve).
                const MediaNode* missing = !output->mfNode() ? output->node() : node;
                qCDebug(lcGraph).noquote() << "The branch from" << output->node()->describedName() << "into"
                                           << node->describedName() << "input" << i << "was not built:"
                                           << (missing->errorString().isEmpty()
                                                   ? missing->describedName() + QStringLiteral(" made nothing for it")
                                                   : missing->errorString());
                continue;
            }
            branches.push_back(input);
        }
    }
    return branches;
}

ComPtr<IMFTopology> MediaGraph::assemble(const std::vector<NodeInput*>& branches, std::vector<Failure>& failures)
{
    ComPtr<IMFTopology> topology;
    HRESULT hr = MFCreateTopology(&topology);
    if (FAILED(hr)) {
        failures.push_back({MediaNode::DeviceFailedError, QStringLiteral("No topology (%1)").arg(hex(hr))});
        return nullptr;
    }
    // A node with several inputs, or one that is fed and feeds others, turns up in several
    // branches, but a topology accepts it only once.
    std::set<IMFTopologyNode*> added;
    const auto add = [&](IMFTopologyNode* node) {
        // hr is shared by all the steps and keeps the first failure: after it nothing more is
        // added, and the check at the end of the round reports it.
        if (added.insert(node).second && SUCCEEDED(hr))
            hr = topology->AddNode(node);
    };
    // An output that feeds several inputs feeds them through a tee, its first live sink (the
    // graph's clock) its primary output.
    std::vector<NodeOutput*> outputs;
    for (NodeInput* input : branches)
        if (std::find(outputs.begin(), outputs.end(), input->getConnectedOutput()) == outputs.end())
            outputs.push_back(input->getConnectedOutput());
    // Branches A to X, B to Y and A to Z give the outputs A and B; for A, fed is X and Z, so A
    // goes through a tee while B is connected directly.
    for (NodeOutput* output : outputs) {
        std::vector<NodeInput*> fed;
        std::copy_if(branches.begin(), branches.end(), std::back_inserter(fed),
                     [&](NodeInput* input) { return input->getConnectedOutput() == output; });
        add(output->mfNode());
        ComPtr<IMFTopologyNode> tee;
        if (fed.size() > 1 && SUCCEEDED(hr)) {
            hr = MFCreateTopologyNode(MF_TOPOLOGY_TEE_NODE, &tee);
            const auto live = std::find_if(fed.begin(), fed.end(), isLiveSinkInput);
            // The position in fed is also the tee's output index, because the loop below connects
            // fed[i] to output i. With a live sink second in fed, the primary output is 1.
            if (SUCCEEDED(hr) && live != fed.end())
                hr = tee->SetUINT32(MF_TOPONODE_PRIMARYOUTPUT, static_cast<UINT32>(live - fed.begin()));
            add(tee.Get());
            if (SUCCEEDED(hr))
                hr = output->mfNode()->ConnectOutput(output->mfStream(), tee.Get(), 0);
        }
        for (std::size_t i = 0; i < fed.size() && SUCCEEDED(hr); ++i) {
            add(fed[i]->mfNode());
            if (SUCCEEDED(hr))
                hr = tee ? tee->ConnectOutput(static_cast<DWORD>(i), fed[i]->mfNode(), fed[i]->mfStream())
                         : output->mfNode()->ConnectOutput(output->mfStream(), fed[i]->mfNode(), fed[i]->mfStream());
        }
        if (FAILED(hr)) {
            failures.push_back({MediaNode::DeviceFailedError,
                                QStringLiteral("Cannot connect %1 (%2)").arg(output->node()->displayName(), hex(hr))});
            return nullptr;
        }
    }
    return topology;
}

void MediaGraph::openSession(std::vector<NodeInput*> branches, std::vector<Failure>& failures)
{
    // Each refusal takes the refused node's branches out and tries the rest again: the graph runs
    // what can run.
    while (!branches.empty()) {
        // Assembled again on each round from the branches that are left, with a new session to
        // match. A failure here is final, as it names no node that could be left out.
        ComPtr<IMFTopology> topology = assemble(branches, failures);
        if (!topology)
            return;
        ComPtr<IMFMediaSession> session;
        HRESULT hr = MFCreateMediaSession(nullptr, &session);
        if (SUCCEEDED(hr))
            hr = session->SetTopology(0, topology.Get());
        if (SUCCEEDED(hr)) {
            // The session keeps its events until they are asked for: none is missed.
            auto watcher = std::make_shared<vorn::SessionWatcher>(session.Get(), this);
            hr = watcher->begin();
            if (SUCCEEDED(hr)) {
                // Kept only once the watcher has begun, so a session_ that is set always has its
                // watcher_ beside it.
                session_ = session;
                watcher_ = watcher;
                return;
            }
            watcher->detach();
        }
        // A session nobody watches: the events of the refused topology go with it.
        if (session)
            session->Shutdown();
        const QList<MediaNode*> refused = refuseBranches(branches, failures);
        // No input carries an error code, so there is nothing to take out and another try would
        // end the same way. This also bounds the loop: each further round has at least one branch
        // fewer.
        if (refused.isEmpty()) {
            qCWarning(lcGraph) << "The topology was refused:" << hex(hr);
            failures.push_back({MediaNode::FormatRefusedError, QStringLiteral("The topology was refused (%1)").arg(hex(hr))});
            return;
        }
        // Drops all inputs of a refused node, not just the one with the code: with branches into
        // X, X and Y and X refused, only the one into Y is tried again.
        branches.erase(std::remove_if(branches.begin(), branches.end(),
                                      [&](NodeInput* input) { return refused.contains(input->node()); }),
                       branches.end());
    }
}

QList<MediaNode*> MediaGraph::refuseBranches(const std::vector<NodeInput*>& branches, std::vector<Failure>& failures)
{
    QList<MediaNode*> refused;
    for (NodeInput* input : branches) {
        MediaNode* node = input->node();
        UINT32 code = 0;
        // GetUINT32() fails when the attribute was never set, which marks an input that was not
        // refused. A node with several refused inputs is reported once, for the first of them.
        if (refused.contains(node) || FAILED(input->mfNode()->GetUINT32(MF_TOPONODE_ERRORCODE, &code)))
            continue;
        const NodeOutput* output = input->getConnectedOutput();
        const QString words =
            vorn::refusedBranchWords(output->node()->displayName(), output->mfNode(), node->displayName(), input->mfNode());
        qCWarning(lcGraph).noquote() << node->displayName() << "was not built:" << words << hex(static_cast<HRESULT>(code));
        node->reportFailure(MediaNode::FormatRefusedError, words);
        failures.push_back({MediaNode::FormatRefusedError, node->displayName() + QStringLiteral(": ") + words});
        // Its failure is now among the build's, so updateErrors() must not add it a second time
        // from the node's own error.
        failedAtBuild_.append(node);
        refused.append(node);
    }
    return refused;
}

void MediaGraph::startSession()
{
    PROPVARIANT start{};
    // An empty variant gives no start position, so the session goes on from its current one;
    // GUID_NULL selects 100-nanosecond units.
    start.vt = VT_EMPTY;
    // Start() is asynchronous: success means only that the request was taken, which is why active_
    // is not set here.
    const HRESULT hr = session_->Start(&GUID_NULL, &start);
    if (FAILED(hr))
        sessionError(QStringLiteral("The session did not start (%1)").arg(hex(hr)));
}

void MediaGraph::setActive(bool active)
{
    if (active == active_)
        return;
    active_ = active;
    emit activeChanged();
}

void MediaGraph::sessionError(const QString& text)
{
    qCWarning(lcGraph) << text;
    const Failure failure{MediaNode::DeviceFailedError, text};
    // A session may repeat the same failure; one entry is enough until the list is cleared.
    if (std::find(sessionFailures_.begin(), sessionFailures_.end(), failure) == sessionFailures_.end())
        sessionFailures_.push_back(failure);
    updateErrors();
}

MediaGraph::Failure MediaGraph::nodeFailure(const MediaNode* node)
{
    // What a node lacks names the node itself ("FDSink 'program' has no output").
    if (node->error() == MediaNode::GraphIncompleteError)
        return {node->error(), node->errorString()};
    return {node->error(), node->displayName() + QStringLiteral(": ") + node->errorString()};
}

void MediaGraph::updateErrors()
{
    if (building_)
        return;
    // The order sets the priority: build failures, then failing nodes, then the session's own. The
    // first entry supplies the error code, while the string joins them all.
    std::vector<Failure> now = buildFailures_;
    bool nodeFails = false;
    for (MediaNode* node : nodeList()) {
        if (node->error() == MediaNode::NoError || failedAtBuild_.contains(node))
            continue;
        nodeFails = true;
        now.push_back(nodeFailure(node));
        // Remembered until the next build even if the node recovers, so that a session event
        // arriving late with the same words is still recognised below.
        if (!nodeFailuresSinceBuild_.contains(now.back().text))
            nodeFailuresSinceBuild_.append(now.back().text);
    }
    // Once every node delivers again, what the session said of their failures is over too.
    if (nodesFailed_ && !nodeFails)
        sessionFailures_.clear();
    nodesFailed_ = nodeFails;
    for (const Failure& failure : sessionFailures_) {
        // A failed event a node told of already (a source's error event carries the node's words).
        const bool told = std::any_of(nodeFailuresSinceBuild_.begin(), nodeFailuresSinceBuild_.end(),
                                      [&](const QString& text) { return text.contains(failure.text); });
        // With a node text of "Camera: device lost", a session failure "device lost" is contained
        // in it and left out.
        if (!told)
            now.push_back(failure);
    }
    if (now == failures_)
        return;
    // Failures that were not in the previous list. One that persists is not recorded again; one
    // that went away and came back is.
    std::vector<Failure> fresh;
    for (const Failure& failure : now)
        if (std::find(failures_.begin(), failures_.end(), failure) == failures_.end())
            fresh.push_back(failure);
    failures_ = std::move(now);
    QStringList texts;
    for (const Failure& failure : failures_)
        texts << failure.text;
    const MediaNode::Error error = failures_.empty() ? MediaNode::NoError : failures_.front().error;
    const QString errorString = texts.join(QStringLiteral("; "));
    // Both comparisons are made and both fields stored before either signal, so a slot on one of
    // them reads a matching pair.
    const bool errorChanged = error != error_;
    const bool textChanged = errorString != errorString_;
    error_ = error;
    errorString_ = errorString;
    if (errorChanged)
        emit this->errorChanged();
    if (textChanged)
        emit errorStringChanged();
    // Failures that only went away change the state but add no history and raise no error().
    if (fresh.empty())
        return;
    for (const Failure& failure : fresh)
        errorHistory_.append(failure.text);
    // The oldest entries go first, leaving the latest kHistory.
    while (errorHistory_.size() > kHistory)
        errorHistory_.removeFirst();
    emit errorHistoryChanged();
    // Needs this-> because the local variable error hides the signal of that name.
    emit this->error(error_, errorString_);
}
