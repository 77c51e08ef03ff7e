// A live sink at the end of a MediaGraph: the media session asks for samples through the stream
// sink's requests, delivers them, starts and stops the sink as its clock's time source and shuts
// it down with the graph.
#include "TestLiveSink.h"
#include "TestSource.h"
#include "TestUtil.h"

#include "multimedia/ComException.h"
#include "multimedia/MediaGraph.h"

#include <wincompat/MFGuids.h>

#include <gtest/gtest.h>

namespace {

// A sink node holding a TestLiveSink that runs its own cycle; video only.
class LiveSinkNode : public MediaNode {
public:
    explicit LiveSinkNode(QObject* parent = nullptr) : MediaNode(parent) { setInputCount(1); }
    TestLiveSink* sink() const { return sink_.Get(); }

    void destroy() override
    {
        sink_.Reset(); // the session shuts it down
        setStatus(NotCreated);
    }
    void create() override
    {
        if (!getInput(0)->getConnectedOutput()) {
            setStatus(NotCreated);
            return;
        }
        sink_ = wincompat::Make<TestLiveSink>(true, false);
        sink_->autoRun = true;
        ComPtr<IMFStreamSink> stream;
        const HRESULT hr = sink_->GetStreamSinkById(0, &stream);
        if (FAILED(hr))
            throw ComException(hr, "Error");
        connectSinkInput(0, stream.Get());
        setStatus(Created);
    }

private:
    ComPtr<TestLiveSink> sink_;
};

class LiveSinkGraphTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { MFStartup(MF_VERSION); }
    static void TearDownTestSuite() { MFShutdown(); }
    void SetUp() override
    {
        ensureApp();
        graph = std::make_unique<MediaGraph>();
        source = new TestSourceNode(graph.get());
        source->setSubtypes({MFVideoFormat_YUY2});
        output = new LiveSinkNode(graph.get());
        output->getInput(0)->setSource(source->videoOutput());
        graph->addNode(source);
        graph->addNode(output);
    }
    void TearDown() override { graph.reset(); }

    bool run() { return setRunningAndWait(*graph, true); }
    bool halt() { return setRunningAndWait(*graph, false); }
    bool framesReach(std::size_t count)
    {
        return waitFor([&] { return output->sink() && output->sink()->records().size() >= count; });
    }

    std::unique_ptr<MediaGraph> graph;
    TestSourceNode* source = nullptr; // children of the graph
    LiveSinkNode* output = nullptr;
};

TEST_F(LiveSinkGraphTest, TheSessionFeedsTheSinkFrameByFrameAndShutsItDown)
{
    ASSERT_TRUE(waitFor([&] { return graph->buildCount() >= 1; }));
    ASSERT_EQ(output->status(), MediaNode::Created) << graph->errorString().toStdString();
    ComPtr<TestLiveSink> sink(output->sink());
    ASSERT_TRUE(run()) << graph->errorString().toStdString();
    EXPECT_EQ(sink->starts.load(), 1);
    ASSERT_TRUE(framesReach(60));
    ASSERT_TRUE(halt());
    EXPECT_EQ(sink->stops.load(), 1);

    // Every frame got the next picture, once: the sink asked for each sample it took.
    const std::vector<OutputRecord> records = sink->records();
    for (std::size_t i = 0; i < records.size(); ++i) {
        ASSERT_EQ(records[i].pictures, std::vector<UINT32>{static_cast<UINT32>(i)}) << "frame " << i;
        EXPECT_EQ(records[i].time, static_cast<LONGLONG>(i) * kFrame);
    }
    const OutputFrameStatistics stats = sink->videoStatistics();
    EXPECT_EQ(stats.presented, records.size());
    EXPECT_EQ(stats.dropped + stats.repeated + stats.late, 0u);

    // Started again, the sink goes on; the graph's end shuts it down.
    const std::size_t before = records.size();
    ASSERT_TRUE(run());
    ASSERT_TRUE(framesReach(before + 10));
    EXPECT_EQ(sink->starts.load(), 2);
    graph.reset();
    DWORD count = 0;
    EXPECT_EQ(sink->GetStreamSinkCount(&count), MF_E_SHUTDOWN);
    EXPECT_EQ(sink->getClockState(), MFCLOCK_STATE_INVALID);
}

TEST_F(LiveSinkGraphTest, ThePresentationClockIsTheSinks)
{
    ASSERT_TRUE(waitFor([&] { return graph->buildCount() >= 1; }));
    ComPtr<TestLiveSink> sink(output->sink());
    ASSERT_TRUE(run());
    ASSERT_TRUE(framesReach(5));
    ComPtr<IMFPresentationClock> clock;
    ASSERT_EQ(sink->GetPresentationClock(&clock), S_OK);
    ComPtr<IMFPresentationTimeSource> timeSource;
    ASSERT_EQ(clock->GetTimeSource(&timeSource), S_OK);
    EXPECT_EQ(static_cast<IUnknown*>(timeSource.Get()), static_cast<IUnknown*>(static_cast<IMFPresentationTimeSource*>(sink.Get())));
    ASSERT_TRUE(halt());
}

} // namespace
