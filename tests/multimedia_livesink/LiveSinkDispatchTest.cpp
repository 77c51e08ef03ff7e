// The video side of a frame's dispatch: which sample goes out, what is dropped, repeated or late,
// and when nothing goes out at all.
#include "LiveSinkTestUtil.h"

namespace {

using Videos = std::vector<UINT32>;

// Queues numbered pictures on a video-only sink, asks for output frames one at a time and looks at
// which picture each frame carried. A call to frame either sends a record out, returns E_PENDING
// to wait for a sample, or fails. The choice depends on the queued sample times and on
// queuedFrames, the number of frames the output has prepared ahead: at 0 the frame is urgent and
// goes out with whatever there is. The statistics then tell whether a picture was presented,
// repeated, dropped or late.
class VideoDispatchTest : public LiveSinkFixture {
protected:
    void SetUp() override { makeSink(true, false); }
    // The number identifies the picture later in pictures(i), where i counts the frames that went
    // out and not the calls to frame.
    void queue(UINT32 number, LONGLONG time) { ASSERT_EQ(sink->video->ProcessSample(videoSample(number, time).Get()), S_OK); }
};

TEST_F(VideoDispatchTest, NothingQueuedFailsWithoutAllocatingUntilTheFrameIsUrgent)
{
    // The wait is decided before an output frame is allocated, so asking again and again costs no
    // buffers.
    EXPECT_EQ(sink->frame(0), E_PENDING);
    EXPECT_EQ(sink->allocated.load(), 0);
    sink->queuedFrames = 0; // the output has nothing prepared ahead: the frame goes out as it is
    EXPECT_EQ(sink->frame(0), S_OK);
    ASSERT_EQ(sink->records().size(), 1u);
    EXPECT_TRUE(sink->records()[0].urgent);
    EXPECT_EQ(pictures(0), Videos{}) << "no picture yet to repeat";
    EXPECT_EQ(sink->videoStatistics().repeated, 0u);
}

// A sample goes out in the frame whose window [T - D/2, T + D/2) its time falls in: one for a later
// frame waits, one whose window has passed is dropped, never aired late.
TEST_F(VideoDispatchTest, ASampleGoesOutInTheFrameWhoseWindowItsTimeFallsIn)
{
    enum Outcome { Presented, Waits, Dropped };
    struct Case {
        LONGLONG sampleTime;
        Outcome outcome;
    };
    const Case cases[] = {
        {-3 * kFrame, Dropped}, {-kFrame / 2 - 1, Dropped}, {-kFrame / 2, Presented}, {0, Presented},
        {kFrame / 2 - 1, Presented}, {kFrame / 2, Waits}, {kFrame, Waits}, {kNoTime, Presented},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sampleTime);
        makeSink(true, false);
        queue(7, c.sampleTime);
        if (c.outcome == Dropped) {
            EXPECT_EQ(sink->frame(0), E_PENDING) << "nothing of its own: the frame waits for its picture";
            sink->queuedFrames = 0;
        }
        ASSERT_EQ(sink->frame(0), S_OK);
        EXPECT_EQ(pictures(0), c.outcome == Presented ? Videos{7} : Videos{});
        const OutputFrameStatistics stats = sink->videoStatistics();
        EXPECT_EQ(stats.presented, c.outcome == Presented ? 1u : 0u);
        EXPECT_EQ(stats.dropped, c.outcome == Dropped ? 1u : 0u);
        EXPECT_EQ(stats.late, 0u);
    }
}

TEST_F(VideoDispatchTest, TheNewestDueSampleGoesOutAndTheOlderDueOnesAreDropped)
{
    queue(1, 0);
    queue(2, kFrame);
    queue(3, 2 * kFrame);
    // Samples due for frame 1 lie before 1.5 * kFrame, which takes in pictures 1 and 2 but not 3.
    // Picture 2 is the newest of them, picture 1 is counted as dropped, and 3 stays queued for the
    // next frame.
    ASSERT_EQ(sink->frame(kFrame), S_OK);
    EXPECT_EQ(pictures(0), Videos{2});
    const OutputFrameStatistics stats = sink->videoStatistics();
    EXPECT_EQ(stats.presented, 1u);
    EXPECT_EQ(stats.dropped, 1u);
    EXPECT_EQ(sink->video->expired.load(), 1);
    ASSERT_EQ(sink->frame(2 * kFrame), S_OK);
    EXPECT_EQ(pictures(1), Videos{3});
    EXPECT_EQ(sink->completed.load(), 2);
}

TEST_F(VideoDispatchTest, AFrameWithoutASampleOfItsOwnRepeatsTheLastPicture)
{
    queue(1, 0);
    ASSERT_EQ(sink->frame(0), S_OK);
    // Nothing for the next frame yet: wait, unless the output runs dry.
    EXPECT_EQ(sink->frame(kFrame), E_PENDING);
    // The same frame time is asked for again, now urgent, and picture 1 is repeated. The attempt
    // that returned E_PENDING is not counted, which is why the total below is 4 frames and not 5.
    sink->queuedFrames = 0;
    ASSERT_EQ(sink->frame(kFrame), S_OK);
    EXPECT_EQ(pictures(1), Videos{1});
    sink->queuedFrames = 1;
    // A sample for a later frame shows this frame's own will not come: repeat without waiting.
    queue(4, 3 * kFrame);
    ASSERT_EQ(sink->frame(2 * kFrame), S_OK);
    EXPECT_EQ(pictures(2), Videos{1});
    ASSERT_EQ(sink->frame(3 * kFrame), S_OK);
    EXPECT_EQ(pictures(3), Videos{4});
    const OutputFrameStatistics stats = sink->videoStatistics();
    EXPECT_EQ(stats.presented, 2u);
    EXPECT_EQ(stats.repeated, 2u);
    EXPECT_EQ(stats.frames, 4u);
}

TEST_F(VideoDispatchTest, ASampleThatArrivesAfterItsFrameWentOutIsDropped)
{
    queue(1, 0);
    ASSERT_EQ(sink->frame(0), S_OK);
    sink->queuedFrames = 0;
    ASSERT_EQ(sink->frame(kFrame), S_OK); // frame 1 went out with picture 1 again
    queue(2, kFrame);                     // frame 1's own picture, too late for it
    queue(3, 2 * kFrame);
    ASSERT_EQ(sink->frame(2 * kFrame), S_OK);
    EXPECT_EQ(pictures(2), Videos{3});
    const OutputFrameStatistics stats = sink->videoStatistics();
    EXPECT_EQ(stats.dropped, 1u);
    EXPECT_EQ(stats.late, 0u);
    EXPECT_EQ(stats.presented, 2u);
}

// Once the pictures go out at the upstream's pace, the window widens by a quarter frame on either
// side: a phase that drifts across a frame's edge gives one slip, a picture just past the edge
// still goes out (counted late) and one past the quarter is dropped.
TEST_F(VideoDispatchTest, AfterThePaceIsTakenAQuarterFrameOfHysteresisHolds)
{
    queue(1, 0);
    ASSERT_EQ(sink->frame(0), S_OK);
    queue(2, kFrame * 3 / 8); // 5/8 of a frame before frame 1
    ASSERT_EQ(sink->frame(kFrame), S_OK);
    EXPECT_EQ(pictures(1), Videos{2}) << "just past the window's start, inside the hysteresis";
    EXPECT_EQ(sink->videoStatistics().late, 1u);
    queue(3, 2 * kFrame + kFrame * 5 / 8); // 5/8 of a frame after frame 2
    ASSERT_EQ(sink->frame(2 * kFrame), S_OK);
    EXPECT_EQ(pictures(2), Videos{3}) << "just past the window's end, inside the hysteresis";
    queue(4, 3 * kFrame - kFrame * 7 / 8); // 7/8 of a frame before frame 3
    queue(5, 3 * kFrame + kFrame / 8);
    ASSERT_EQ(sink->frame(3 * kFrame), S_OK);
    EXPECT_EQ(pictures(3), Videos{5}) << "past the quarter: dropped";
    const OutputFrameStatistics stats = sink->videoStatistics();
    EXPECT_EQ(stats.dropped, 1u);
    EXPECT_EQ(stats.repeated, 0u);
    EXPECT_EQ(stats.presented, 4u);
}

TEST_F(VideoDispatchTest, BeforeThePresentationBeginsNothingIsUrgent)
{
    // The presentation begins at frame 10. Although the output has nothing prepared, frame 9
    // waits; from frame 10 on the same lack makes the frame urgent.
    makeSink(true, false, true, 10 * kFrame);
    sink->queuedFrames = 0;
    EXPECT_EQ(sink->frame(9 * kFrame), E_PENDING);
    EXPECT_EQ(sink->frame(10 * kFrame), S_OK);
}

TEST_F(VideoDispatchTest, AFailedAllocationConsumesNothing)
{
    queue(1, 0);
    sink->allocateResult = E_FAIL;
    // The sample must stay queued when no output frame could be had, or picture 1 would be lost to
    // the second attempt.
    EXPECT_EQ(sink->frame(0), E_FAIL);
    sink->allocateResult = S_OK;
    ASSERT_EQ(sink->frame(0), S_OK);
    EXPECT_EQ(pictures(0), Videos{1});
    EXPECT_EQ(sink->completed.load(), 1);
}

TEST_F(VideoDispatchTest, APictureTheOutputRefusesIsDroppedAndTheLastOneShownAgain)
{
    queue(1, 0);
    ASSERT_EQ(sink->frame(0), S_OK);
    queue(2, kFrame);
    // The failure stays set for the whole frame, so it meets picture 2 and then also the repeat of
    // picture 1.
    sink->video->failVideo = MF_E_BUFFERTOOSMALL;
    ASSERT_EQ(sink->frame(kFrame), S_OK) << "the stream counts what it could not present";
    EXPECT_EQ(sink->completed.load(), 2) << "the frame still goes out";
    OutputFrameStatistics stats = sink->videoStatistics();
    EXPECT_EQ(stats.dropped, 1u);
    EXPECT_EQ(stats.repeated, 0u) << "the repeat failed too";
    sink->video->failVideo = S_OK;
    queue(3, 2 * kFrame);
    ASSERT_EQ(sink->frame(2 * kFrame), S_OK);
    // The frame that went out without a picture holds record 1, so picture 3 is found in record 2.
    EXPECT_EQ(pictures(2), Videos{3});
}

TEST_F(VideoDispatchTest, ABurstOfAHundredSamplesKeepsTheNewestAndAsksForNoMore)
{
    std::map<MediaEventType, int> events = takeEvents(sink->video.get());
    EXPECT_EQ(events[MEStreamSinkStarted], 1);
    EXPECT_EQ(events[MEStreamSinkRequestSample], static_cast<int>(BaseLiveSinkVideoStream::kQueueDepth));
    for (UINT32 i = 0; i < 100; ++i)
        queue(i + 1, static_cast<LONGLONG>(i) * kFrame);
    EXPECT_EQ(takeEvents(sink->video.get())[MEStreamSinkRequestSample], 0) << "the queue is full";
    // Three of the hundred stay, numbers 98 to 100 with the times of frames 97 to 99.
    EXPECT_EQ(sink->videoStatistics().dropped, 97u) << "the oldest are pushed out";
    ASSERT_EQ(sink->frame(97 * kFrame), S_OK);
    EXPECT_EQ(pictures(0), Videos{98});
    ASSERT_EQ(sink->frame(98 * kFrame), S_OK);
    ASSERT_EQ(sink->frame(99 * kFrame), S_OK);
    EXPECT_EQ(pictures(2), Videos{100});
    // Taking picture 98 makes room while no request is open, so one is sent. That one is still
    // unanswered at the next two frames, which therefore send none.
    EXPECT_EQ(takeEvents(sink->video.get())[MEStreamSinkRequestSample], 1)
        << "asked again once a frame was taken with no request out";
    EXPECT_EQ(sink->videoStatistics().dropped, 97u);
}

TEST_F(VideoDispatchTest, ATimeThatGoesBackCutsOffWhatWasQueuedAfterIt)
{
    queue(1, 5 * kFrame);
    queue(2, 6 * kFrame);
    // Frame 2 lies before the queued frames 5 and 6, so both are dropped at once, before any frame
    // is dispatched. Kept, they would hold a place in the queue for times the new timeline has yet
    // to reach.
    queue(3, 2 * kFrame);
    EXPECT_EQ(sink->videoStatistics().dropped, 2u);
    ASSERT_EQ(sink->frame(2 * kFrame), S_OK);
    EXPECT_EQ(pictures(0), Videos{3});
    // The new timeline goes on from there.
    queue(4, 3 * kFrame);
    ASSERT_EQ(sink->frame(3 * kFrame), S_OK);
    EXPECT_EQ(pictures(1), Videos{4});
}

TEST_F(VideoDispatchTest, EachRequestIsAnsweredByOneSampleAndTheStreamAsksAgainAsSamplesArrive)
{
    takeEvents(sink->video.get());
    for (UINT32 i = 0; i < 20; ++i) {
        // With three requests out at the start, the first sample leaves two open and one queued,
        // which fills the depth of three. Once the frame has taken it, the second sample leaves
        // one open and one queued, so one more is asked for.
        queue(i + 1, static_cast<LONGLONG>(i) * kFrame);
        // The first sample answers one of the requests of the start; each later one comes with
        // room for one more, asked for at once.
        EXPECT_EQ(takeEvents(sink->video.get())[MEStreamSinkRequestSample], i == 0 ? 0 : 1) << i;
        ASSERT_EQ(sink->frame(static_cast<LONGLONG>(i) * kFrame), S_OK);
        EXPECT_EQ(takeEvents(sink->video.get())[MEStreamSinkRequestSample], 0) << "requests are still out";
        EXPECT_EQ(pictures(i), Videos{i + 1});
    }
    const OutputFrameStatistics stats = sink->videoStatistics();
    EXPECT_EQ(stats.presented, 20u);
    EXPECT_EQ(stats.dropped + stats.repeated + stats.late, 0u);
}

} // namespace
