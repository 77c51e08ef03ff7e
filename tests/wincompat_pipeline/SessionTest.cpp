/*
 * Runs a media session against fake sources and sinks and checks its return codes, its events and
 * the order of the calls it makes on them. A typical test builds the fakes with make, hands the
 * session a topology, starts it, and then waits on the event collector before it looks at the
 * shared call log or the recorded samples. Session calls may return S_OK and report the real
 * outcome later in an event, so both are checked. Two tests build their own session instead of
 * using the fixture, since they need control over its lifetime or repeat it in rounds.
 */
#include "SessionFakes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

using namespace fakes;

namespace {

const std::vector<GUID> kYuy2 = {MFVideoFormat_YUY2};

// Holds one session with its event collector and one source and sink pair. The fakes do not exist
// until make has run, so oneBranch may be called only after it.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(MFCreateMediaSession(nullptr, &session), S_OK);
        // The collector subscribes to the session on construction, so no event of a later call can
        // be missed.
        events = wincompat::Make<SessionEvents>(session.Get());
    }
    // The result is ignored because some tests have already shut the session down, and a second
    // Shutdown answers MF_E_SHUTDOWN.
    void TearDown() override { session->Shutdown(); }

    // One source stream per entry of sourceStreams, one stream sink per entry of sinkStreams.
    void make(std::vector<std::vector<GUID>> sourceStreams, std::vector<std::vector<GUID>> sinkStreams,
              bool timeSource = false)
    {
        // A second call in the same test replaces both fakes but keeps the same log, so counts in
        // the log run on across the calls.
        source = wincompat::Make<FakeSource>(log, sourceStreams);
        sink = wincompat::Make<FakeMediaSink>(log, sinkStreams, timeSource);
    }
    ComPtr<IMFTopology> oneBranch(DWORD stream = 0)
    {
        // The sink side is fixed at stream sink 0; only the source stream can be chosen.
        return makeTopology({{source.Get(), stream, sink->streamSink(0)}});
    }
    HRESULT start()
    {
        PROPVARIANT position;
        // Leaves the position as VT_EMPTY, which asks to start from the current position rather
        // than to seek.
        PropVariantInit(&position);
        return session->Start(&GUID_NULL, &position);
    }
    // Leaves a session running with samples flowing. It takes the MESessionStarted event but not
    // MESessionTopologySet, which stays in the collector for the next waitFor of that type.
    void runOneBranch()
    {
        make({kYuy2}, {kYuy2});
        sink->requestsOnStart = 2;
        // With no reachable limit each processed sample asks for another, so the flow goes on
        // until the session stops it.
        sink->streamSink(0)->refillUpTo = SIZE_MAX;
        ASSERT_EQ(session->SetTopology(0, oneBranch().Get()), S_OK);
        ASSERT_EQ(start(), S_OK);
        ASSERT_EQ(events->waitFor(MESessionStarted), S_OK);
    }

    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    ComPtr<FakeSource> source;
    ComPtr<FakeMediaSink> sink;
    ComPtr<IMFMediaSession> session;
    ComPtr<SessionEvents> events;
};

TEST_F(SessionTest, TakesTheFirstSourceTypeTheSinkAccepts)
{
    // The two lists are ordered so that the choice shows whose order counts. The source offers
    // NV12, which the sink refuses, then YUY2, which it takes; going by the sink's order would
    // give RGB32.
    make({{MFVideoFormat_NV12, MFVideoFormat_YUY2, MFVideoFormat_RGB32}}, {{MFVideoFormat_RGB32, MFVideoFormat_YUY2}});
    ASSERT_EQ(session->SetTopology(0, oneBranch().Get()), S_OK);
    EXPECT_EQ(events->waitFor(MESessionTopologySet), S_OK);

    ComPtr<IMFMediaType> sinkType;
    ASSERT_EQ(sink->streamSink(0)->handler()->GetCurrentMediaType(&sinkType), S_OK);
    EXPECT_EQ(subtypeOf(sinkType.Get()), MFVideoFormat_YUY2);
    ComPtr<IMFStreamDescriptor> sd;
    ComPtr<IMFMediaTypeHandler> sourceHandler;
    ComPtr<IMFMediaType> sourceType;
    // The chosen type must be current on the source's own descriptor too, not just on the sink, or
    // the two ends would disagree about the format.
    source->stream(0)->GetStreamDescriptor(&sd);
    sd->GetMediaTypeHandler(&sourceHandler);
    ASSERT_EQ(sourceHandler->GetCurrentMediaType(&sourceType), S_OK);
    EXPECT_EQ(subtypeOf(sourceType.Get()), MFVideoFormat_YUY2);
}

TEST_F(SessionTest, BranchWithNoCommonTypeFailsClearly)
{
    make({{MFVideoFormat_NV12}}, {{MFVideoFormat_RGB32}});
    ComPtr<IMFTopology> topology = oneBranch();
    EXPECT_EQ(session->SetTopology(0, topology.Get()), MF_E_TOPO_CODEC_NOT_FOUND);
    EXPECT_EQ(events->waitFor(MESessionTopologySet), MF_E_TOPO_CODEC_NOT_FOUND);
    ComPtr<IMFTopologyNode> output;
    // Node 0 of a one-branch topology is the source node and node 1 the output node; several tests
    // rely on this order.
    topology->GetNode(1, &output);
    // The attribute is stored as an unsigned 32-bit number, so it is cast back to the signed
    // HRESULT before comparing. The default of 0 makes a missing attribute fail the check.
    EXPECT_EQ(static_cast<HRESULT>(MFGetAttributeUINT32(output.Get(), MF_TOPONODE_ERRORCODE, 0)),
              MF_E_TOPO_CODEC_NOT_FOUND);

    // Nothing to start.
    ASSERT_EQ(start(), S_OK);
    // The Start is accepted by its return value and refused in its event, because the failed
    // topology was not kept.
    EXPECT_EQ(events->waitFor(MESessionStarted), MF_E_INVALIDREQUEST);
    EXPECT_EQ(log->count("source.Start"), 0);
}

TEST_F(SessionTest, RefusesTopologiesItCannotPlay)
{
    make({kYuy2, kYuy2}, {kYuy2});
    struct Case {
        const char* name;
        // Breaks one thing in an otherwise good topology, so the expected error can come only from
        // that change.
        std::function<void(IMFTopology*, IMFTopologyNode* sourceNode, IMFTopologyNode* outputNode)> spoil;
        HRESULT expected;
    };
    const std::vector<Case> cases = {
        {"no nodes", [](IMFTopology* t, IMFTopologyNode*, IMFTopologyNode*) { t->Clear(); }, MF_E_TOPO_UNSUPPORTED},
        {"no source", [](IMFTopology*, IMFTopologyNode* s, IMFTopologyNode*) { s->DeleteItem(MF_TOPONODE_SOURCE); },
         MF_E_TOPO_MISSING_SOURCE},
        {"no presentation descriptor",
         [](IMFTopology*, IMFTopologyNode* s, IMFTopologyNode*) { s->DeleteItem(MF_TOPONODE_PRESENTATION_DESCRIPTOR); },
         MF_E_TOPO_MISSING_PRESENTATION_DESCRIPTOR},
        {"stream not selected",
         [](IMFTopology*, IMFTopologyNode* s, IMFTopologyNode*) {
             ComPtr<IMFPresentationDescriptor> pd;
             s->GetUnknown(MF_TOPONODE_PRESENTATION_DESCRIPTOR, IID_PPV_ARGS(&pd));
             // This changes the copy of the descriptor that belongs to this topology's node, so
             // the topologies built for later cases still have the stream selected.
             pd->DeselectStream(0);
         },
         MF_E_TOPO_STREAM_DESCRIPTOR_NOT_SELECTED},
        {"source node left unconnected",
         [](IMFTopology*, IMFTopologyNode* s, IMFTopologyNode*) { s->DisconnectOutput(0); }, MF_E_TOPO_UNSUPPORTED},
        {"output object no stream sink",
         [](IMFTopology*, IMFTopologyNode*, IMFTopologyNode* o) {
             // Any COM object can be set on an output node; a collection is one that does not
             // offer IMFStreamSink.
             ComPtr<IMFCollection> notASink;
             MFCreateCollection(&notASink);
             o->SetObject(notASink.Get());
         },
         MF_E_TOPO_UNSUPPORTED},
        {"transform node",
         [](IMFTopology* t, IMFTopologyNode*, IMFTopologyNode*) {
             ComPtr<IMFTopologyNode> transform;
             MFCreateTopologyNode(MF_TOPOLOGY_TRANSFORM_NODE, &transform);
             t->AddNode(transform.Get());
         },
         MF_E_TOPO_UNSUPPORTED},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh topology over the same source and sink.
        ComPtr<IMFTopology> topology = oneBranch();
        ComPtr<IMFTopologyNode> sourceNode;
        ComPtr<IMFTopologyNode> outputNode;
        topology->GetNode(0, &sourceNode);
        topology->GetNode(1, &outputNode);
        c.spoil(topology.Get(), sourceNode.Get(), outputNode.Get());
        EXPECT_EQ(session->SetTopology(0, topology.Get()), c.expected) << c.name;
        // Taking the event in each round matters: one left behind would be returned to the next
        // case, which would then compare the wrong status.
        EXPECT_EQ(events->waitFor(MESessionTopologySet), c.expected) << c.name;
    }
    // A good topology still goes after all of them.
    EXPECT_EQ(session->SetTopology(0, oneBranch().Get()), S_OK);
}

TEST_F(SessionTest, ClockTakesTheSinkAsTimeSourceWhenItIsOne)
{
    for (bool sinkIsTimeSource : {false, true}) {
        // The second round gives the same session a new source and sink, so the clock has to move
        // from its former time source to the new sink.
        make({kYuy2}, {kYuy2}, sinkIsTimeSource);
        ASSERT_EQ(session->SetTopology(0, oneBranch().Get()), S_OK);
        ComPtr<IMFClock> clock;
        ASSERT_EQ(session->GetClock(&clock), S_OK);
        ComPtr<IMFPresentationClock> presentationClock;
        ASSERT_EQ(clock.As(&presentationClock), S_OK);
        // Checked without waiting for an event: the sink has its clock by the time SetTopology
        // returns.
        EXPECT_EQ(sink->clock(), presentationClock.Get());
        ComPtr<IMFPresentationTimeSource> timeSource;
        ASSERT_EQ(presentationClock->GetTimeSource(&timeSource), S_OK);
        // The sink derives from several COM interfaces, so a direct cast to IUnknown would be
        // ambiguous. Going through IMFPresentationTimeSource on both sides compares the same base
        // of the object.
        const bool isSink = static_cast<IUnknown*>(timeSource.Get()) ==
                            static_cast<IUnknown*>(static_cast<IMFPresentationTimeSource*>(sink.Get()));
        EXPECT_EQ(isSink, sinkIsTimeSource);
    }
}

TEST_F(SessionTest, StartsTheSourceWithItsBranchStreamsThenTheClock)
{
    // Two source streams but one branch, on stream 1. A selection of exactly {1} shows that the
    // stream without a branch was deselected before the source started.
    make({kYuy2, kYuy2}, {kYuy2});
    ASSERT_EQ(session->SetTopology(0, oneBranch(1).Get()), S_OK);
    ASSERT_EQ(start(), S_OK);
    ASSERT_EQ(events->waitFor(MESessionStarted), S_OK);
    EXPECT_EQ(source->lastSelection(), std::vector<DWORD>{1});
    // The required order is SetPresentationClock, then source.Start, then OnClockStart. A sink
    // whose clock ran before the source started would ask for samples too early.
    const int sourceStart = log->indexOf("source.Start");
    const int clockStart = log->indexOf("sink.OnClockStart");
    ASSERT_GE(sourceStart, 0);
    EXPECT_GT(clockStart, sourceStart);
    EXPECT_LT(log->indexOf("sink.SetPresentationClock"), sourceStart);
}

TEST_F(SessionTest, SamplesFlowFromRequestToProcessSampleInOrder)
{
    make({kYuy2}, {kYuy2});
    sink->requestsOnStart = 3;
    // Three requests go out at clock start, and each of the first 499 samples asks for one more,
    // so up to 502 samples can arrive.
    sink->streamSink(0)->refillUpTo = 500;
    ASSERT_EQ(session->SetTopology(0, oneBranch().Get()), S_OK);
    ASSERT_EQ(start(), S_OK);
    ASSERT_TRUE(sink->streamSink(0)->waitForSamples(500));
    // The snapshot may hold a few more than 500 samples, hence the loop over its real size. Sample
    // times are the source's running numbers, so time i at index i means nothing was lost, doubled
    // or reordered.
    const std::vector<LONGLONG> times = sink->streamSink(0)->sampleTimes();
    for (std::size_t i = 0; i < times.size(); ++i)
        ASSERT_EQ(times[i], static_cast<LONGLONG>(i));
    EXPECT_GE(source->stream(0)->requests.load(), 500u);
}

TEST_F(SessionTest, StartStopAndRestart)
{
    runOneBranch();
    constexpr int kCycles = 20;
    std::size_t expected = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        // The first cycle uses the start already made by runOneBranch, so 20 cycles give 1 + 19 =
        // 20 starts and 20 stops.
        if (cycle > 0) {
            ASSERT_EQ(start(), S_OK);
            ASSERT_EQ(events->waitFor(MESessionStarted), S_OK) << cycle;
        }
        // The sink keeps its samples across restarts, so the target is what it has now plus 5.
        // With 40 recorded, the wait is for 45, which proves that samples flow in this cycle too.
        expected = sink->streamSink(0)->sampleTimes().size() + 5;
        ASSERT_TRUE(sink->streamSink(0)->waitForSamples(expected)) << cycle;
        ASSERT_EQ(session->Stop(), S_OK);
        ASSERT_EQ(events->waitFor(MESessionStopped), S_OK) << cycle;
    }
    EXPECT_EQ(log->count("source.Start"), kCycles);
    EXPECT_EQ(log->count("source.Stop"), kCycles);
    EXPECT_EQ(log->count("sink.OnClockStart"), kCycles);
    EXPECT_EQ(log->count("sink.OnClockStop"), kCycles);
    // Compares the first stop of each: the source stops before the clock does.
    EXPECT_LT(log->indexOf("source.Stop"), log->indexOf("sink.OnClockStop"));
}

TEST_F(SessionTest, StopBeforeStartAndTwoStartsChangeNothing)
{
    make({kYuy2}, {kYuy2});
    ASSERT_EQ(session->SetTopology(0, oneBranch().Get()), S_OK);
    // Stopping a session that does not run succeeds and sends its event, but must not reach the
    // source or the sink.
    ASSERT_EQ(session->Stop(), S_OK);
    EXPECT_EQ(events->waitFor(MESessionStopped), S_OK);
    EXPECT_EQ(log->count("source.Stop"), 0);
    EXPECT_EQ(log->count("sink.OnClockStop"), 0);

    ASSERT_EQ(start(), S_OK);
    // The second Start finds the session running or about to run. It still gets its own
    // MESessionStarted, while the source and the clock are started once.
    ASSERT_EQ(start(), S_OK);
    EXPECT_EQ(events->waitFor(MESessionStarted), S_OK);
    EXPECT_EQ(events->waitFor(MESessionStarted), S_OK);
    EXPECT_EQ(log->count("source.Start"), 1);
    EXPECT_EQ(log->count("sink.OnClockStart"), 1);
}

TEST_F(SessionTest, PauseAndResume)
{
    runOneBranch();
    ASSERT_EQ(session->Pause(), S_OK);
    EXPECT_EQ(events->waitFor(MESessionPaused), S_OK);
    EXPECT_EQ(log->count("sink.OnClockPause"), 1);
    ASSERT_EQ(start(), S_OK);
    EXPECT_EQ(events->waitFor(MESessionStarted), S_OK);
    // Start after Pause resumes, so the sink sees OnClockRestart and not a second OnClockStart.
    EXPECT_EQ(log->count("sink.OnClockRestart"), 1);
    ASSERT_EQ(session->Stop(), S_OK);
    EXPECT_EQ(events->waitFor(MESessionStopped), S_OK);
    ASSERT_EQ(session->Pause(), S_OK);
    // Pausing a stopped session is again accepted by the call and refused in the event.
    EXPECT_EQ(events->waitFor(MESessionPaused), MF_E_INVALIDREQUEST);
}

TEST_F(SessionTest, TopologySetWhileOpsArePendingRunsAfterThem)
{
    runOneBranch();
    ASSERT_EQ(session->Stop(), S_OK);
    // Built on the same source and sink as the running topology, so replacing the old one must not
    // shut down objects the new one still uses.
    ComPtr<IMFTopology> next = oneBranch();
    ASSERT_EQ(session->SetTopology(0, next.Get()), S_OK);
    EXPECT_EQ(events->waitFor(MESessionStopped), S_OK);
    EXPECT_EQ(events->waitFor(MESessionTopologySet), S_OK); // the first one
    EXPECT_EQ(events->waitFor(MESessionTopologySet), S_OK);
    ComPtr<IMFTopology> full;
    ASSERT_EQ(session->GetFullTopology(MFSESSION_GETFULLTOPOLOGY_CURRENT, 0, &full), S_OK);
    // Compares pointers: the current full topology is the very object that was set.
    EXPECT_EQ(full, next);
    // The same source and sink are used again: they are neither shut down nor left without events.
    EXPECT_FALSE(source->shutDown);
    EXPECT_FALSE(sink->shutDown);
    const std::size_t before = sink->streamSink(0)->sampleTimes().size();
    ASSERT_EQ(start(), S_OK);
    ASSERT_EQ(events->waitFor(MESessionStarted), S_OK);
    // Samples after the restart show that the session listens again to both the stream and the
    // stream sink.
    EXPECT_TRUE(sink->streamSink(0)->waitForSamples(before + 5));
}

TEST_F(SessionTest, AfterCloseNoWorkOfTheSessionRuns)
{
    runOneBranch();
    ASSERT_TRUE(sink->streamSink(0)->waitForSamples(10));
    ASSERT_EQ(session->Close(), S_OK);
    ASSERT_EQ(events->waitFor(MESessionClosed), S_OK);
    EXPECT_EQ(log->count("source.Stop"), 1);
    // Both numbers are taken after MESessionClosed, from which point they must not change.
    const std::size_t samples = sink->streamSink(0)->sampleTimes().size();
    const unsigned requests = source->stream(0)->requests;

    // The source and the sink go on talking; nobody listens any more. The second of each pair
    // stays in its queue, which shows that the session asked for no further event.
    FakeStream* stream = source->stream(0);
    FakeStreamSink* streamSink = sink->streamSink(0);
    stream->deliver();
    stream->deliver();
    streamSink->requestSamples(2);
    // Until the closed session's listener has taken the event it asked for, the queue refuses
    // another reader (MF_E_MULTIPLE_SUBSCRIBERS).
    auto waitQueued = [](auto* generator) {
        ComPtr<IMFMediaEvent> event;
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        HRESULT hr;
        // Two results mean try again: the queue is still empty, or the old listener's request is
        // still open. Success or any other error ends the loop, and the deadline keeps a failure
        // from hanging the test. The event pointer is set only on success.
        while (((hr = generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event)) == MF_E_NO_EVENTS_AVAILABLE ||
                hr == MF_E_MULTIPLE_SUBSCRIBERS) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        return event != nullptr;
    };
    EXPECT_TRUE(waitQueued(stream));
    EXPECT_TRUE(waitQueued(streamSink));
    EXPECT_EQ(sink->streamSink(0)->sampleTimes().size(), samples);
    // The sink's two new requests were queued but not passed on to the source stream.
    EXPECT_EQ(source->stream(0)->requests.load(), requests);

    // A closed session refuses these in the return value itself, unlike a Start without a
    // topology, which is refused in its event.
    EXPECT_EQ(start(), MF_E_INVALIDREQUEST);
    EXPECT_EQ(session->SetTopology(0, oneBranch().Get()), MF_E_INVALIDREQUEST);
    EXPECT_EQ(session->Shutdown(), S_OK);
}

// The session's generator tells a repeated request from a rival one and takes only its own results.
TEST_F(SessionTest, EventGeneratorAnswersRepeatedAndRivalRequestsAsOnThePlatform)
{
    ComPtr<SessionEvents> rival;
    rival = wincompat::Make<SessionEvents>(session.Get());  // its own request is refused as a rival's
    // Serves merely as some non-null state object that differs from the null state of the
    // collector's pending request.
    ComPtr<IMFMediaSession> state = session;
    struct Row {
        const char* name;
        IMFAsyncCallback* callback;
        IUnknown* state;
        HRESULT hr;
    };
    // The collector already has a request open with a null state, and each row adds a second one.
    // The same callback and state is a harmless repeat with a success code; a different state or
    // callback is an error.
    const Row rows[] = {
        {"same callback, same state", events.Get(), nullptr, MF_S_MULTIPLE_BEGIN},
        {"same callback, other state", events.Get(), state.Get(), MF_E_MULTIPLE_BEGIN},
        {"other callback", rival.Get(), nullptr, MF_E_MULTIPLE_SUBSCRIBERS},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(session->BeginGetEvent(row.callback, row.state), row.hr);
    }
    ComPtr<IMFAsyncResult> foreign;
    // This result names the right callback but was not made by the session's queue, so a matching
    // callback alone must not be enough for EndGetEvent.
    ASSERT_EQ(MFCreateAsyncResult(nullptr, events.Get(), nullptr, &foreign), S_OK);
    ComPtr<IMFMediaEvent> event;
    EXPECT_EQ(session->EndGetEvent(foreign.Get(), &event), E_FAIL);
}

TEST_F(SessionTest, CallsAfterCloseAndShutdownAnswerAsOnThePlatform)
{
    DWORD caps = 0;
    EXPECT_EQ(session->GetSessionCapabilities(&caps), S_OK);
    ASSERT_EQ(session->Close(), S_OK);
    ASSERT_EQ(events->waitFor(MESessionClosed), S_OK);
    // Accepted, then refused in its event.
    EXPECT_EQ(session->ClearTopologies(), S_OK);
    EXPECT_EQ(events->waitFor(MESessionTopologiesCleared), MF_E_INVALIDREQUEST);

    ASSERT_EQ(session->Shutdown(), S_OK);
    PROPVARIANT position;
    PropVariantInit(&position);
    struct Row {
        const char* name;
        std::function<HRESULT()> call;
        HRESULT hr;
    };
    // The missing position gives E_POINTER even after Shutdown, so the argument is checked before
    // the state of the session.
    const Row rows[] = {
        {"GetSessionCapabilities", [&] { return session->GetSessionCapabilities(&caps); }, MF_E_SHUTDOWN},
        {"Start without a position", [&] { return session->Start(&GUID_NULL, nullptr); }, E_POINTER},
        {"Start", [&] { return session->Start(&GUID_NULL, &position); }, MF_E_SHUTDOWN},
        {"ClearTopologies", [&] { return session->ClearTopologies(); }, MF_E_SHUTDOWN},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.call(), row.hr);
    }
}

TEST_F(SessionTest, ClearTopologiesWhileCloseRunsIsRefusedAfterTheClose)
{
    runOneBranch();
    ASSERT_EQ(session->Close(), S_OK);
    EXPECT_EQ(session->ClearTopologies(), S_OK);
    EXPECT_EQ(events->waitFor(MESessionClosed), S_OK);
    // MF_E_INVALIDREQUEST is the answer of a closed session, so it shows that the queued clear was
    // handled after the close had finished.
    EXPECT_EQ(events->waitFor(MESessionTopologiesCleared), MF_E_INVALIDREQUEST);
}

TEST_F(SessionTest, ShutdownWithSamplesInFlightShutsDownByNodeAttribute)
{
    ComPtr<FakeSource> kept;
    make({kYuy2}, {kYuy2, kYuy2});
    kept = wincompat::Make<FakeSource>(log, std::vector<std::vector<GUID>>{kYuy2});
    sink->requestsOnStart = 4;
    sink->streamSink(0)->refillUpTo = SIZE_MAX;
    sink->streamSink(1)->refillUpTo = SIZE_MAX;
    // Two sources feed the two stream sinks of one media sink, so the session must treat each
    // source by its own node's attribute.
    ComPtr<IMFTopology> topology =
        makeTopology({{source.Get(), 0, sink->streamSink(0)}, {kept.Get(), 0, sink->streamSink(1)}});
    ComPtr<IMFTopologyNode> keptNode;
    // Nodes come in pairs per branch: 0 and 1 for the first, 2 and 3 for the second. Node 2 is
    // therefore the source node of `kept`.
    topology->GetNode(2, &keptNode);
    keptNode->SetUINT32(MF_TOPONODE_NOSHUTDOWN_ON_REMOVE, TRUE);
    ASSERT_EQ(session->SetTopology(0, topology.Get()), S_OK);
    ASSERT_EQ(start(), S_OK);
    // Waits on the second stream sink, whose samples come from `kept`, so that source is known to
    // be delivering when Shutdown comes.
    ASSERT_TRUE(sink->streamSink(1)->waitForSamples(20));

    ASSERT_EQ(session->Shutdown(), S_OK);
    EXPECT_TRUE(sink->shutDown);
    EXPECT_TRUE(source->shutDown);
    EXPECT_FALSE(kept->shutDown);
    EXPECT_EQ(session->Shutdown(), MF_E_SHUTDOWN);
    EXPECT_EQ(start(), MF_E_SHUTDOWN);
    ComPtr<IMFClock> clock;
    EXPECT_EQ(session->GetClock(&clock), MF_E_SHUTDOWN);
    // The session left this source running because of the attribute, so the test has to shut it
    // down.
    kept->Shutdown();
}

TEST_F(SessionTest, StartThatNeverCompletesGivesWayToStop)
{
    make({kYuy2}, {kYuy2});
    // The source accepts Start but never sends MESourceStarted, so the session's start stays in
    // progress.
    source->mute = true;
    ASSERT_EQ(session->SetTopology(0, oneBranch().Get()), S_OK);
    ASSERT_EQ(start(), S_OK);
    ASSERT_EQ(session->Stop(), S_OK);
    // Stop does not wait behind the stuck start: the start ends with a cancelled status, then the
    // stop completes, and the clock has not run.
    EXPECT_EQ(events->waitFor(MESessionStarted), MF_E_OPERATION_CANCELLED);
    EXPECT_EQ(events->waitFor(MESessionStopped), S_OK);
    EXPECT_EQ(log->count("sink.OnClockStart"), 0);
    // And a Shutdown while one waits does not hang either.
    ASSERT_EQ(start(), S_OK);
    EXPECT_EQ(session->Shutdown(), S_OK);
}

TEST_F(SessionTest, SourceThatFailsToStartFailsTheStart)
{
    make({kYuy2}, {kYuy2});
    source->startResult = E_FAIL;
    ASSERT_EQ(session->SetTopology(0, oneBranch().Get()), S_OK);
    ASSERT_EQ(start(), S_OK);
    EXPECT_EQ(events->waitFor(MESessionStarted), E_FAIL);
    EXPECT_EQ(log->count("sink.OnClockStart"), 0);
    // A failed start must leave the session startable with the same topology once the source
    // works.
    source->startResult = S_OK;
    ASSERT_EQ(start(), S_OK);
    EXPECT_EQ(events->waitFor(MESessionStarted), S_OK);
}

TEST_F(SessionTest, EndOfStreamReachesTheSinkAndEndsTheSession)
{
    runOneBranch();
    // Sent directly on the stream's event queue while sample requests are still being answered.
    source->stream(0)->send(MEEndOfStream);
    EXPECT_EQ(events->waitFor(MESessionEnded), S_OK);
    const std::vector<MFSTREAMSINK_MARKER_TYPE> markers = sink->streamSink(0)->markers();
    // Comparing the whole list checks that the marker was placed exactly once, and that it was the
    // end-of-segment one.
    EXPECT_EQ(markers, std::vector<MFSTREAMSINK_MARKER_TYPE>{MFSTREAMSINK_MARKER_ENDOFSEGMENT});
}

TEST_F(SessionTest, ShutdownDropsQueuedOperations)
{
    make({kYuy2}, {kYuy2});
    source->mute = true; // the Start stays in progress
    ASSERT_EQ(session->SetTopology(0, oneBranch().Get()), S_OK);
    ASSERT_EQ(start(), S_OK);
    // The Pause and the second Start queue up behind the stuck start and must be dropped by
    // Shutdown, so no MESessionPaused may appear.
    ASSERT_EQ(session->Pause(), S_OK);
    ASSERT_EQ(start(), S_OK);
    ASSERT_EQ(session->Shutdown(), S_OK);
    EXPECT_EQ(session->Stop(), MF_E_SHUTDOWN);
    EXPECT_EQ(events->count(MESessionPaused), 0);
    EXPECT_TRUE(sink->shutDown);
}

TEST(MediaSession, SourceDeliveringFromItsOwnThreadNeverDeadlocksATeardown)
{
    // A deadlock depends on timing, so the teardown is repeated with fresh objects. Even rounds
    // close the session before Shutdown, odd rounds shut it down while it is still running.
    for (int round = 0; round < 10; ++round) {
        auto log = std::make_shared<CallLog>();
        ComPtr<FakeSource> source;
        ComPtr<FakeMediaSink> sink;
        source = wincompat::Make<FakeSource>(log, std::vector<std::vector<GUID>>{kYuy2});
        sink = wincompat::Make<FakeMediaSink>(log, std::vector<std::vector<GUID>>{kYuy2}, false);
        sink->requestsOnStart = 2;
        sink->streamSink(0)->refillUpTo = SIZE_MAX;
        ComPtr<IMFMediaSession> session;
        ASSERT_EQ(MFCreateMediaSession(nullptr, &session), S_OK);
        ComPtr<SessionEvents> events;
        events = wincompat::Make<SessionEvents>(session.Get());
        ASSERT_EQ(session->SetTopology(0, makeTopology({{source.Get(), 0, sink->streamSink(0)}}).Get()), S_OK);
        PROPVARIANT position;
        PropVariantInit(&position);
        ASSERT_EQ(session->Start(&GUID_NULL, &position), S_OK);
        ASSERT_EQ(events->waitFor(MESessionStarted), S_OK);

        std::atomic<bool> pushing{true};
        // Delivers samples without waiting for requests, so stream events keep arriving from a
        // foreign thread while the session tears down.
        std::thread pusher([&] {
            while (pushing)
                source->stream(0)->deliver();
        });
        EXPECT_TRUE(sink->streamSink(0)->waitForSamples(200));
        if (round % 2 == 0) {
            ASSERT_EQ(session->Close(), S_OK);
            EXPECT_EQ(events->waitFor(MESessionClosed), S_OK);
        }
        EXPECT_EQ(session->Shutdown(), S_OK);
        // Cleared only after Shutdown has returned, so that deliveries overlap the whole teardown.
        pushing = false;
        pusher.join();
    }
}

TEST(MediaSession, ReleasedWithoutShutdownShutsItselfDown)
{
    auto log = std::make_shared<CallLog>();
    ComPtr<FakeSource> source;
    ComPtr<FakeMediaSink> sink;
    source = wincompat::Make<FakeSource>(log, std::vector<std::vector<GUID>>{kYuy2});
    // As time source, the sink is held by the clock while the sink itself holds the clock. The
    // session has to break this cycle when it goes.
    sink = wincompat::Make<FakeMediaSink>(log, std::vector<std::vector<GUID>>{kYuy2}, true);
    sink->requestsOnStart = 2;
    sink->streamSink(0)->refillUpTo = SIZE_MAX;
    {
        // No event collector is made here, because it would hold a reference to the session.
        // Leaving this scope drops the test's only one while samples are still flowing.
        ComPtr<IMFMediaSession> session;
        ASSERT_EQ(MFCreateMediaSession(nullptr, &session), S_OK);
        ASSERT_EQ(session->SetTopology(0, makeTopology({{source.Get(), 0, sink->streamSink(0)}}).Get()), S_OK);
        PROPVARIANT position;
        PropVariantInit(&position);
        ASSERT_EQ(session->Start(&GUID_NULL, &position), S_OK);
        ASSERT_TRUE(sink->streamSink(0)->waitForSamples(10));
    }
    // Read at once, without waiting: releasing the session must have finished the teardown.
    EXPECT_TRUE(sink->shutDown);
    EXPECT_TRUE(source->shutDown);
    EXPECT_EQ(sink->clock(), nullptr);
}

} // namespace

namespace {

// The one branch of `topology` (a source node feeding sink stream 0) fed through a tee to every
// stream sink of `sink` instead, MF_TOPONODE_PRIMARYOUTPUT set to `primary` when given.
void teeToEveryStream(IMFTopology* topology, FakeMediaSink* sink, std::size_t streams, int primary = -1)
{
    ComPtr<IMFTopologyNode> sourceNode;
    ComPtr<IMFTopologyNode> firstOutput;
    topology->GetNode(0, &sourceNode);
    topology->GetNode(1, &firstOutput);
    ComPtr<IMFTopologyNode> tee;
    ASSERT_EQ(MFCreateTopologyNode(MF_TOPOLOGY_TEE_NODE, &tee), S_OK);
    if (primary >= 0)
        tee->SetUINT32(MF_TOPONODE_PRIMARYOUTPUT, static_cast<UINT32>(primary));
    // Becomes node 2, after the source node and the first output node; further outputs follow from
    // 3 on.
    topology->AddNode(tee.Get());
    // Output 0 of the source node was connected to the first output node. Connecting it again
    // breaks that link, so the output node is free to hang on the tee.
    ASSERT_EQ(sourceNode->ConnectOutput(0, tee.Get(), 0), S_OK);
    ASSERT_EQ(tee->ConnectOutput(0, firstOutput.Get(), 0), S_OK);
    for (std::size_t i = 1; i < streams; ++i) {
        ComPtr<IMFTopologyNode> output;
        MFCreateTopologyNode(MF_TOPOLOGY_OUTPUT_NODE, &output);
        output->SetObject(static_cast<IMFStreamSink*>(sink->streamSink(i)));
        topology->AddNode(output.Get());
        // Tee output i leads to stream sink i, which lets tests use one index for both.
        ASSERT_EQ(tee->ConnectOutput(static_cast<DWORD>(i), output.Get(), 0), S_OK);
    }
}

// The sample times of `count` consecutive samples from `first` on: times(0, 3) gives 0, 1, 2.
std::vector<LONGLONG> times(LONGLONG first, LONGLONG count)
{
    std::vector<LONGLONG> list;
    for (LONGLONG t = first; t < first + count; ++t)
        list.push_back(t);
    return list;
}

} // namespace

// A tee: each sink gets, in order, every sample of the stream it asked for; the fastest sink
// paces the stream, a sink that asks less misses what it did not ask for, and one that stops
// asking holds nobody up.
TEST_F(SessionTest, ATeeFeedsEverySinkWhatItAskedForPacedByTheFastest)
{
    make({kYuy2}, {kYuy2, kYuy2});
    FakeStreamSink* fast = sink->streamSink(0);
    FakeStreamSink* slow = sink->streamSink(1);
    FakeStream* stream = source->stream(0);
    fast->refillUpTo = 29; // with its two first requests, 30 in all
    ComPtr<IMFTopology> topology = oneBranch();
    teeToEveryStream(topology.Get(), sink.Get(), 2);
    ASSERT_EQ(session->SetTopology(0, topology.Get()), S_OK);
    ASSERT_EQ(start(), S_OK);
    ASSERT_EQ(events->waitFor(MESessionStarted), S_OK);
    // Both sinks' first requests reach the tee before the first sample: the slow one's request
    // goes on to the stream; of the fast one's two, only the one beyond what the stream owes.
    stream->autoDeliver = false;
    auto streamAskedFor = [&](unsigned count) {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (stream->held.load() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        // The loop ends once enough requests are held; the exact comparison then catches a tee
        // that passed on too many.
        return stream->held.load() == count && stream->requests.load() == count;
    };
    // The stream now owes one sample. The fast sink's two requests then need just one more from
    // it, which makes 2 requests in all and not 3.
    slow->requestSamples(1);
    ASSERT_TRUE(streamAskedFor(1));
    fast->requestSamples(2);
    ASSERT_TRUE(streamAskedFor(2));
    stream->autoDeliver = true;
    // These two answer the held requests: sample 0 goes to both sinks, sample 1 to the fast one
    // alone. From there each refill of the fast sink is answered automatically, 2 + 28 = 30
    // samples.
    stream->deliver();
    stream->deliver();
    ASSERT_TRUE(fast->waitForSamples(30));
    EXPECT_EQ(fast->sampleTimes(), times(0, 30));
    EXPECT_EQ(slow->sampleTimes(), times(0, 1)) << "the first, which it asked for; none it did not ask for";

    // The fast sink has stopped asking: the slow one's requests pull from the stream themselves.
    slow->requestSamples(2);
    ASSERT_TRUE(slow->waitForSamples(3));
    // Samples 1 to 29 passed while the slow sink was not asking, so its next two are 30 and 31.
    EXPECT_EQ(slow->sampleTimes(), (std::vector<LONGLONG>{0, 30, 31}));
    EXPECT_EQ(fast->sampleTimes().size(), 30u);
    EXPECT_EQ(source->stream(0)->requests.load(), 32u) << "one request of the stream for each sample";
}

// The primary output's sink chooses the type; every other sink of the tee must take it, and one
// that cannot fails the topology with its output node marked.
TEST_F(SessionTest, ATeesPrimaryOutputChoosesTheTypeTheOthersMustTake)
{
    struct Case {
        int primary;
        HRESULT expected;
        int marked; // the output whose node carries the error, or -1
    };
    // With output 0 as primary the first sink takes only YUY2, which the second accepts too.
    // Without the attribute output 0 leads as well. With output 1 as primary the source's first
    // type, NV12, is chosen, and the first sink cannot take it, so output 0 is marked.
    for (const Case& c : {Case{0, S_OK, -1}, Case{-1, S_OK, -1}, Case{1, MF_E_TOPO_CODEC_NOT_FOUND, 0}}) {
        SCOPED_TRACE(c.primary);
        make({{MFVideoFormat_NV12, MFVideoFormat_YUY2}}, {{MFVideoFormat_YUY2}, {MFVideoFormat_NV12, MFVideoFormat_YUY2}});
        ComPtr<IMFTopology> topology = oneBranch();
        teeToEveryStream(topology.Get(), sink.Get(), 2, c.primary);
        EXPECT_EQ(session->SetTopology(0, topology.Get()), c.expected);
        for (DWORD i = 0; i < 2; ++i) {
            ComPtr<IMFTopologyNode> output;
            ComPtr<IMFTopologyNode> tee;
            DWORD input = 0;
            topology->GetNode(2, &tee);
            // Outputs are reached through the tee because their node numbers, 1 and 3, do not
            // follow the output index.
            ASSERT_EQ(tee->GetOutput(i, &output, &input), S_OK);
            // Checks both directions: the failing output must carry an error and the other must
            // not. With `marked` at -1 neither index matches, so both have to be clear.
            EXPECT_EQ(MFGetAttributeUINT32(output.Get(), MF_TOPONODE_ERRORCODE, 0) != 0, c.marked == static_cast<int>(i));
            ComPtr<IMFMediaType> type;
            if (SUCCEEDED(c.expected)) {
                ASSERT_EQ(sink->streamSink(i)->handler()->GetCurrentMediaType(&type), S_OK);
                EXPECT_EQ(subtypeOf(type.Get()), MFVideoFormat_YUY2) << "the type of the first sink, taken by the second";
            }
        }
    }
}
