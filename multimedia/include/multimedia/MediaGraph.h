// MediaGraph: holds media nodes, builds them into one topology and runs it on a media session
// while `running` is true.
//
//     MediaGraph {
//         running: true
//         TestSource { id: source }
//         FrameGrabber { videoInput.source: source.videoOutput }
//     }
//
// Building: every node is destroyed, then created (a ComException from a node's create is
// logged, shown in that node's status (Failed), error and errorString and in the graph's, and
// the rest is built); each connected input whose output and input both got a topology node
// becomes one branch ("the graph has no branch" when none is); the session resolves the types
// (SetTopology). A branch whose ends agree on
// no format fails its fed node (FormatRefusedError, both ends' formats in words) and the rest
// runs without that node. A graph with no complete branch, or a topology the session refuses
// for another reason, says so in errorString and runs nothing.
//
// Errors: `errorString` joins what fails now, "; " between: what the last build could not do,
// each failed node ("name: its errorString", or the node's own words where they name it: what it
// lacks) and each failed session event; `error` is the
// Error of the first of them, NoError when nothing fails; error(error, errorString) comes with
// each new failure. A node's failure leaves the graph's errorString when the node recovers, and
// once no node fails any more the session's failures go too: errorString is empty when every
// branch runs again. `errorHistory` keeps the last kHistory failures, oldest first, for an
// application that shows what happened while nobody looked.
//
// Rebuilding: a node's requestCreate, a new connection, a node added or gone: all the requests of
// one turn of the event loop make one rebuild, which stops and closes the session, destroys and
// re-creates the nodes, and starts again when running.
//
// Statistics: `statistics` lists the graph's branches, one entry for each pair of a node and a
// node it feeds (its video and audio connections together), in the order of the fed nodes; each
// entry is a map of the two nodes' names and the figures both nodes keep (MediaNode::statistics,
// the keys in docs/multimedia.md; a figure neither keeps reads 0). It is gathered once a second
// and after each build; updateStatistics() gathers it at once. graphs() lists every graph alive in
// the process, for a host that reports on a scene it did not write.
//
// Threads: the QML engine's thread. The session's events arrive on a work queue and are posted
// here; tearing a session down waits (bounded) for its MESessionClosed.
#pragma once

#include "multimedia/MediaNode.h"

#include <QList>
#include <QStringList>
#include <QPointer>
#include <QQmlListProperty>
#include <QQmlParserStatus>
#include <QTimer>
#include <QVariantList>

#include <memory>
#include <vector>

namespace vorn {
class SessionWatcher;
}

class MediaGraph : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QQmlListProperty<MediaNode> nodes READ nodes NOTIFY nodesChanged)
    Q_CLASSINFO("DefaultProperty", "nodes")
    Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY runningChanged)
    Q_PROPERTY(bool active READ active NOTIFY activeChanged)
    Q_PROPERTY(MediaNode::Error error READ error NOTIFY errorChanged)
    Q_PROPERTY(QString errorString READ errorString NOTIFY errorStringChanged)
    Q_PROPERTY(QStringList errorHistory READ errorHistory NOTIFY errorHistoryChanged)
    Q_PROPERTY(int buildCount READ buildCount NOTIFY built)
    Q_PROPERTY(QVariantList statistics READ statistics NOTIFY statisticsChanged)
public:
    // How many failures errorHistory keeps.
    static constexpr int kHistory = 20;

    explicit MediaGraph(QObject* parent = nullptr);
    ~MediaGraph() override;

    QQmlListProperty<MediaNode> nodes();
    void addNode(MediaNode* node);
    void removeNode(MediaNode* node);
    QList<MediaNode*> nodeList() const;

    bool running() const { return running_; }
    void setRunning(bool running);
    // The session has started (MESessionStarted) and not stopped since.
    bool active() const { return active_; }
    MediaNode::Error error() const { return error_; }
    QString errorString() const { return errorString_; }
    QStringList errorHistory() const { return errorHistory_; }
    // How many times the graph was built.
    int buildCount() const { return buildCount_; }
    // The session while built (not counted).
    IMFMediaSession* session() const { return session_.Get(); }

    // Builds now (normally the event loop does, once per turn of requests).
    Q_INVOKABLE void rebuild();

    // One map for each branch (see above); statisticsChanged when it changed.
    QVariantList statistics() const { return statistics_; }
    // Gathers the statistics now, as the once-a-second timer does.
    Q_INVOKABLE void updateStatistics();
    // Every graph alive in the process, oldest first (the QML engine's thread).
    static QList<MediaGraph*> graphs();

    void classBegin() override;
    void componentComplete() override;

signals:
    // A node was added, removed or destroyed.
    void nodesChanged();
    void runningChanged();
    void activeChanged();
    void errorChanged();
    void errorStringChanged();
    void error(MediaNode::Error error, const QString& errorString);
    void errorHistoryChanged();
    void built();
    void statisticsChanged();

private:
    friend class vorn::SessionWatcher;
    // A failure the graph shows: what kind and the words.
    struct Failure {
        MediaNode::Error error;
        QString text;
        bool operator==(const Failure&) const = default;
    };

    void scheduleRebuild();
    void teardownSession();
    // Every connected input whose pin and feeding pin both got a topology node.
    std::vector<NodeInput*> builtBranches() const;
    ComPtr<IMFTopology> assemble(const std::vector<NodeInput*>& branches, std::vector<Failure>& failures);
    // A session for the branches the session accepts; the nodes of refused branches fail.
    void openSession(std::vector<NodeInput*> branches, std::vector<Failure>& failures);
    // The nodes of the branches the last SetTopology marked (MF_TOPONODE_ERRORCODE), failed
    // with both ends' formats in words.
    QList<MediaNode*> refuseBranches(const std::vector<NodeInput*>& branches, std::vector<Failure>& failures);
    void startSession();
    void setActive(bool active);
    void sessionError(const QString& text);
    // Gathers errorString and error from the build's, the nodes' and the session's failures.
    void updateErrors();
    // A failed node as the graph tells it: "name: its errorString".
    static Failure nodeFailure(const MediaNode* node);

    QList<QPointer<MediaNode>> nodes_;
    ComPtr<IMFMediaSession> session_;
    std::shared_ptr<vorn::SessionWatcher> watcher_;
    bool running_ = false;
    bool active_ = false;
    bool complete_ = true;
    bool rebuildPending_ = false;
    bool building_ = false;
    int buildCount_ = 0;
    std::vector<Failure> buildFailures_;     // what the last build could not do
    QList<MediaNode*> failedAtBuild_;        // nodes whose create failed, told in buildFailures_
    std::vector<Failure> sessionFailures_;   // failed session events since the build
    std::vector<Failure> failures_;          // all of them, as errorString shows them
    QStringList nodeFailuresSinceBuild_;     // each node failure told since the build
    bool nodesFailed_ = false;               // a node failed at the last updateErrors
    MediaNode::Error error_ = MediaNode::NoError;
    QString errorString_;
    QStringList errorHistory_;
    QVariantList statistics_;
    QTimer statisticsTimer_;
};
