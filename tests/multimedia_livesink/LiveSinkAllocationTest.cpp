// A warm live sink allocates nothing from a due sample to the completed frame: the dispatch of
// video and audio (gathered across buffers, and straight from a buffer of the frame's size).
// This binary replaces the global operator new to count the allocations of the calling thread.
#include "CountedAllocations.h"
#include "LiveSinkTestUtil.h"

namespace {

class LiveSinkAllocationTest : public LiveSinkFixture {};

TEST_F(LiveSinkAllocationTest, AWarmDispatchAllocatesNothing)
{
    makeSink(true, true);
    sink->recording = false;
    // Samples made beforehand and queued again and again, as an upstream pool hands them out.
    std::vector<ComPtr<IMFSample>> pictures, whole, halves;
    for (UINT32 i = 0; i < 4; ++i) {
        pictures.push_back(videoSample(i, 0));
        whole.push_back(audioSample(0, kSamplesPerFrame, 1.0f));
        halves.push_back(audioSample(0, kSamplesPerFrame / 2, 2.0f));
    }
    long counted = 0;
    for (LONGLONG frame = 0; frame < 40; ++frame) {
        const LONGLONG time = frame * kFrame;
        const std::size_t slot = static_cast<std::size_t>(frame % 4);
        pictures[slot]->SetSampleTime(time);
        ASSERT_EQ(sink->video->ProcessSample(pictures[slot].Get()), S_OK);
        if (frame % 2 == 0) { // one buffer of the frame's size
            whole[slot]->SetSampleTime(time);
            ASSERT_EQ(sink->audio->ProcessSample(whole[slot].Get()), S_OK);
        } else { // two halves, gathered
            halves[slot]->SetSampleTime(time);
            ASSERT_EQ(sink->audio->ProcessSample(halves[slot].Get()), S_OK);
            halves[(slot + 1) % 4]->SetSampleTime(time + kFrame / 2);
            ASSERT_EQ(sink->audio->ProcessSample(halves[(slot + 1) % 4].Get()), S_OK);
        }
        const long before = allocations;
        ASSERT_EQ(sink->frame(time), S_OK);
        if (frame >= 8) // warm: every path taken and the block buffer made
            counted += allocations - before;
    }
    EXPECT_EQ(counted, 0);
    EXPECT_EQ(sink->completed.load(), 40);
    const OutputFrameStatistics audio = sink->audioStatistics();
    EXPECT_EQ(audio.audioSamplesPadded + audio.audioSamplesDiscarded, 0u);
}

} // namespace
