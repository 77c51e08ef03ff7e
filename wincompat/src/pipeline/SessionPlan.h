// What the media session runs: the branches of a resolved topology, its sources and its sinks.
// A plan is built by resolveTopology without any lock; once the session has installed it, the
// fields marked "session" are guarded by the session's lock and the others never change.
#pragma once

#include "wincompat/ComPtr.h"
#include "wincompat/MFSession.h"

#include <memory>
#include <optional>
#include <vector>

namespace wincompat::pipeline {

class SessionEventListener;
struct SessionBranch;

// A tee node behind a source stream: every branch it feeds gets each sample of the stream that
// its sink asked for; a sample a sink did not ask for is dropped for that branch alone. The
// stream is asked for a sample whenever some branch asks for more than the stream still owes,
// so the fastest sink paces it and a slow or stopped one holds nobody up.
struct SessionTee {
    static constexpr std::size_t kMaxOutputs = 16;
    std::vector<SessionBranch*> branches; // the plan's, which own this tee
    // session: samples asked of the stream and not yet delivered
    unsigned requested = 0;
};

struct SessionBranch {
    ComPtr<IMFTopologyNode> sourceNode;
    ComPtr<IMFTopologyNode> outputNode;
    std::size_t source = 0; // index into SessionPlan::sources
    DWORD streamId = 0;
    ComPtr<IMFStreamSink> streamSink;

    // session: the source's stream once MENewStream or MEUpdatedStream has named it
    ComPtr<IMFMediaStream> stream;
    // session: sample requests of the stream sink not yet passed to the stream
    unsigned pendingRequests = 0;
    // session: MEEndOfStream seen since the last start
    bool ended = false;

    // The tee the branch leaves its source stream through, shared with the tee's other
    // branches; null when the stream feeds the sink straight.
    std::shared_ptr<SessionTee> tee;
    // session, through a tee: samples the sink asked for and has not been given
    unsigned wanted = 0;
};

struct SessionSource {
    ComPtr<IMFMediaSource> source;
    // A copy of the branches' presentation descriptor in which exactly their streams are selected.
    ComPtr<IMFPresentationDescriptor> descriptor;
    // The source node's MF_TOPONODE_NOSHUTDOWN_ON_REMOVE, when it sets one.
    std::optional<bool> noShutdownOnRemove;
};

struct SessionSink {
    ComPtr<IMFMediaSink> sink;
    ComPtr<IMFClockStateSink> stateSink; // null when the sink is no clock state sink
    std::optional<bool> noShutdownOnRemove;
};

struct SessionPlan {
    ComPtr<IMFTopology> topology;
    std::vector<std::shared_ptr<SessionBranch>> branches;
    std::vector<SessionSource> sources;
    std::vector<SessionSink> sinks;
    ComPtr<IMFPresentationTimeSource> timeSource;
};

// Resolves every branch of the topology (see MFSession.h) into a plan. Calls into the sources,
// stream sinks and their type handlers; the caller holds no lock.
HRESULT resolveTopology(IMFTopology* topology, SessionPlan* plan);

} // namespace wincompat::pipeline
