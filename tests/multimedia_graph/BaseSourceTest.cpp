/*
 * Drives a small media source through its life cycle and checks return codes, queued events,
 * samples and reference counts. A fixture builds a fresh source for each test and shuts it down
 * afterwards. Start takes a presentation descriptor with a selected stream, after which sample
 * requests on the stream are answered through its event queue. Source and stream have separate
 * queues, and reading one empties it, so an expected list holds just what came since that queue
 * was last read.
 */
#include "TestSource.h"
#include "TestUtil.h"
#include "multimedia/ComException.h"
#include "multimedia/ISampleRequestManager.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The events queued on a generator so far, by type.
std::vector<MediaEventType> drain(IMFMediaEventGenerator* generator)
{
    std::vector<MediaEventType> types;
    ComPtr<IMFMediaEvent> event;
    // NO_WAIT makes an empty queue return an error instead of blocking, which ends the loop. A
    // queue that has been shut down ends it the same way.
    while (SUCCEEDED(generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event))) {
        MediaEventType type = MEUnknown;
        event->GetType(&type);
        types.push_back(type);
    }
    return types;
}

class BaseSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Starts as a failure, so a construction that never reports a result isn't taken for
        // success.
        HRESULT hr = E_FAIL;
        source = wincompat::Make<TestSourceMF>(hr, std::vector<GUID>{MFVideoFormat_YUY2, MFVideoFormat_RGB32}, false);
        ASSERT_EQ(hr, S_OK);
    }
    void TearDown() override
    {
        // SetUp may have failed before there was a source. A test may also have shut it down
        // already; the MF_E_SHUTDOWN that comes back then is ignored.
        if (source)
            source->Shutdown();
    }
    // Asks the source for a new descriptor on each call and starts with the stream selection found
    // in it. A zeroed PROPVARIANT is VT_EMPTY, which means starting from the current position.
    HRESULT start()
    {
        ComPtr<IMFPresentationDescriptor> descriptor;
        HRESULT hr = source->CreatePresentationDescriptor(&descriptor);
        if (FAILED(hr))
            return hr;
        PROPVARIANT position{};
        return source->Start(descriptor.Get(), nullptr, &position);
    }
    // Returns a borrowed pointer without adding a reference, so it is only good while the source
    // lives.
    IMFMediaStream* stream() { return source->stream()->mediaStream(); }

    ComPtr<TestSourceMF> source;
};

} // namespace

TEST_F(BaseSourceTest, StartStopPauseAndTheirEvents)
{
    ASSERT_EQ(start(), S_OK);
    EXPECT_EQ(drain(source.Get()), (std::vector<MediaEventType>{MENewStream, MESourceStarted}));
    EXPECT_EQ(drain(stream()), (std::vector<MediaEventType>{MEStreamStarted}));

    ASSERT_EQ(start(), S_OK) << "two Starts: a restart";
    // The stream's queue is deliberately not read here. Its second MEStreamStarted therefore still
    // comes first in the list checked after Pause.
    EXPECT_EQ(drain(source.Get()), (std::vector<MediaEventType>{MEUpdatedStream, MESourceStarted}));

    ASSERT_EQ(source->Pause(), S_OK);
    EXPECT_EQ(drain(source.Get()), (std::vector<MediaEventType>{MESourcePaused}));
    EXPECT_EQ(drain(stream()), (std::vector<MediaEventType>{MEStreamStarted, MEStreamPaused}));

    ASSERT_EQ(source->Stop(), S_OK);
    EXPECT_EQ(drain(source.Get()), (std::vector<MediaEventType>{MESourceStopped}));
    EXPECT_EQ(drain(stream()), (std::vector<MediaEventType>{MEStreamStopped}));
    // Pausing needs a running source, and Stop has just ended that.
    EXPECT_EQ(source->Pause(), MF_E_INVALIDREQUEST);
}

TEST_F(BaseSourceTest, StopBeforeStartAndShutdown)
{
    EXPECT_EQ(source->Stop(), S_OK);
    EXPECT_EQ(drain(source.Get()), (std::vector<MediaEventType>{MESourceStopped}));
    EXPECT_EQ(stream()->RequestSample(nullptr), MF_E_INVALIDREQUEST) << "not selected yet";

    ASSERT_EQ(source->Shutdown(), S_OK);
    // Shutdown isn't repeatable: the second call, like the other requests after it, reports
    // MF_E_SHUTDOWN.
    EXPECT_EQ(source->Shutdown(), MF_E_SHUTDOWN);
    EXPECT_EQ(start(), MF_E_SHUTDOWN);
    EXPECT_EQ(source->Stop(), MF_E_SHUTDOWN);
    EXPECT_EQ(stream()->RequestSample(nullptr), MF_E_SHUTDOWN);
    ComPtr<IMFMediaSource> back;
    EXPECT_EQ(stream()->GetMediaSource(&back), MF_E_SHUTDOWN);
    source->Disable(); // harmless once shut down
}

TEST_F(BaseSourceTest, BadStartArguments)
{
    EXPECT_EQ(source->Start(nullptr, nullptr, nullptr), E_INVALIDARG);
    ComPtr<IMFPresentationDescriptor> descriptor = MediaNode::getCleanPresentationDescriptor(source.Get());
    // The clean descriptor has its stream deselected, so the selection is what is refused here.
    EXPECT_EQ(source->Start(descriptor.Get(), nullptr, nullptr), MF_E_MEDIA_SOURCE_NO_STREAMS_SELECTED);
    GUID format = MF_MT_SUBTYPE;
    // With the stream selected, the error below can no longer come from an empty selection.
    descriptor->SelectStream(0);
    EXPECT_EQ(source->Start(descriptor.Get(), &format, nullptr), E_INVALIDARG);
    std::vector<std::shared_ptr<vorn::ISourceStream>> again{source->stream()};
    // SetUp's source already has its stream, and the set of streams can't be replaced afterwards,
    // not even by the same one.
    EXPECT_EQ(source->Initialize(again), MF_E_INVALIDREQUEST);
}

// Tokens: each sample leaves with the token of the request it answers, in request order.
TEST_F(BaseSourceTest, SamplesLeaveInOrderWithTheirTokens)
{
    ASSERT_EQ(start(), S_OK);
    // Removes MEStreamStarted, so that the events read below are the samples alone.
    drain(stream());
    std::vector<ComPtr<IMFAttributes>> tokens(3);
    for (auto& token : tokens) {
        // An empty attribute store is enough for a token: only its identity counts. The three
        // requests are queued before any sample is read, which is what puts their order to the
        // test.
        MFCreateAttributes(&token, 0);
        ASSERT_EQ(stream()->RequestSample(token.Get()), S_OK);
    }
    ComPtr<IMFMediaEvent> event;
    for (UINT32 i = 0; i < tokens.size(); ++i) {
        ASSERT_EQ(stream()->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event), S_OK);
        MediaEventType type = MEUnknown;
        event->GetType(&type);
        ASSERT_EQ(type, MEMediaSample);
        PROPVARIANT value{};
        event->GetValue(&value);
        ASSERT_EQ(value.vt, VT_UNKNOWN);
        ComPtr<IMFSample> sample;
        // The query takes a reference of its own. It has to come before PropVariantClear, which
        // releases the one held by the event value.
        value.punkVal->QueryInterface(IID_PPV_ARGS(&sample));
        PropVariantClear(&value);
        ComPtr<IUnknown> token;
        ASSERT_EQ(sample->GetUnknown(MFSampleExtension_Token, IID_PPV_ARGS(&token)), S_OK);
        ComPtr<IUnknown> expected;
        // COM guarantees a single pointer per object only for IUnknown, so both sides are compared
        // through that interface.
        tokens[i].As(&expected);
        EXPECT_EQ(token.Get(), expected.Get());
        LONGLONG time = -1;
        sample->GetSampleTime(&time);
        // Sample times start at 0 and grow by one frame duration per sample: 0, 1 and 2 durations
        // here.
        EXPECT_EQ(time, static_cast<LONGLONG>(i) * kTestFrameDuration);
    }
}

TEST_F(BaseSourceTest, DescriptorsAndSourceNodes)
{
    ComPtr<IMFPresentationDescriptor> clean = MediaNode::getCleanPresentationDescriptor(source.Get());
    DWORD count = 0;
    clean->GetStreamDescriptorCount(&count);
    ASSERT_EQ(count, 1u);
    BOOL selected = TRUE;
    ComPtr<IMFStreamDescriptor> descriptor;
    clean->GetStreamDescriptorByIndex(0, &selected, &descriptor);
    EXPECT_FALSE(selected);

    // A value that no stream has, so the check for 0 shows that the call really wrote the index.
    DWORD index = 99;
    ComPtr<IMFTopologyNode> node = MediaNode::createMediaSourceNode(source.Get(), clean.Get(), MFMediaType_Video, &index);
    ASSERT_TRUE(node);
    EXPECT_EQ(index, 0u);
    MF_TOPOLOGY_TYPE type = MF_TOPOLOGY_OUTPUT_NODE;
    node->GetNodeType(&type);
    EXPECT_EQ(type, MF_TOPOLOGY_SOURCESTREAM_NODE);
    ComPtr<IMFMediaSource> fromNode;
    EXPECT_EQ(node->GetUnknown(MF_TOPONODE_SOURCE, IID_PPV_ARGS(&fromNode)), S_OK);
    // A missing stream type is an ordinary outcome and gives a null node, whereas a null source
    // below is a caller's error and throws.
    EXPECT_FALSE(MediaNode::createMediaSourceNode(source.Get(), clean.Get(), MFMediaType_Audio, &index));
    EXPECT_THROW(MediaNode::createMediaSourceNode(nullptr, clean.Get(), MFMediaType_Video, &index), ComException);
    EXPECT_THROW(MediaNode::getCleanPresentationDescriptor(nullptr), ComException);

    ComPtr<IMFAttributes> attributes;
    EXPECT_EQ(source->GetSourceAttributes(&attributes), S_OK);
    EXPECT_EQ(source->GetStreamAttributes(0, &attributes), S_OK);
    EXPECT_EQ(source->GetStreamAttributes(5, &attributes), MF_E_INVALIDSTREAMNUMBER);
}

TEST_F(BaseSourceTest, D3DManagerReachesTheStreams)
{
    EXPECT_FALSE(source->stream()->GetD3DManager());
    // Any COM object will do as the manager here, since only the pointer passed on to the stream
    // is checked. No Direct3D device is needed.
    ComPtr<IMFAttributes> manager;
    MFCreateAttributes(&manager, 0);
    ASSERT_EQ(source->SetD3DManager(manager.Get()), S_OK);
    ComPtr<IUnknown> expected;
    manager.As(&expected);
    EXPECT_EQ(source->stream()->GetD3DManager().Get(), expected.Get());
    ComPtr<IMFMediaType> type;
    EXPECT_EQ(source->stream()->GetCurrentMediaType(&type), MF_E_NOT_INITIALIZED);
}

// The stream's count is its source's: a session holding the stream holds the source.
TEST_F(BaseSourceTest, StreamReferencesHoldTheSource)
{
    ComPtr<IMFMediaStream> held = stream();
    TestSourceMF* raw = source.Get();
    // AddRef followed by Release leaves the count as it was and returns it, which is how the test
    // reads it.
    raw->AddRef();
    const ULONG withStream = raw->Release();
    held.Reset();
    raw->AddRef();
    // Dropping the stream reference lowered the source's count by exactly one, so the two share a
    // single count.
    EXPECT_EQ(raw->Release(), withStream - 1);
    ComPtr<IMFMediaSource> back;
    ASSERT_EQ(stream()->GetMediaSource(&back), S_OK);
    EXPECT_EQ(back.Get(), static_cast<IMFMediaSource*>(raw));
}
