// A running playout cycle allocates nothing per frame once warm: the step, the dispatch of a
// picture and its sound, the board's frame calls, the post of the next run, the retry while a
// frame's samples have not come and the wait for the board's frame event. The cycle runs on the
// sink's own queue while this thread plays upstream and moves the manual board clock on; the
// allocations of every other thread are counted (this thread's samples and their requests are
// upstream's, and its wake of a waiting item is counted in the message queue's own test). This
// binary replaces the global operator new.
#include "CountedAllocations.h"
#include "PlayoutBoard.h"
#include "WaitFor.h"

#include "playout/FDSinkAudioStream.h"
#include "playout/FDSinkVideoStream.h"

#include <multimedia/HnsTime.h>
#include <wincompat/MFGuids.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr DWORD kSoundBytes = 1920 * 8; // one frame of 48 kHz float stereo

// The cycle waits for the board on its frame event, or, on a board without one, on a one-frame
// timer.
class PlayoutAllocationTest : public ::testing::TestWithParam<bool> {};

TEST_P(PlayoutAllocationTest, AWarmCycleAllocatesNothingPerFrame)
{
    MFStartup(MF_VERSION);
    PlayoutBoard board;
    ASSERT_TRUE(board.load(playoutMachine("manual", "1080i50", GetParam() ? "" : R"("frameEvent": false)")));
    ComPtr<FDSinkMF> sink = board.makeSink(true, true);
    // Samples made beforehand and handed in again and again, as an upstream pool does.
    std::vector<ComPtr<IMFSample>> pictures, sound;
    for (int i = 0; i < 4; ++i) {
        pictures.push_back(makeSample(MFVideoFormat_YUY2.Data1, 1920, 1080));
        sound.push_back(makeSample(0, 0, 0, kSoundBytes));
    }
    ASSERT_EQ(sink->OnClockStart(HnsTime::QPCTime(), 0), S_OK);

    UINT64 boardFrame = PlayoutBoard::startFrame;
    long counted = 0;
    for (int frame = 0; frame < 48; ++frame) {
        const UINT64 done = sink->lastCompletedFrame();
        if (done >= boardFrame + FDSinkMF::aheadLimit - 1) { // no room: the cycle waits for the board
            ASSERT_TRUE(waitFor([&] { return sink->hasPendingWorkItem(); })) << "frame " << frame;
            ASSERT_EQ(board.advance(), S_OK);
            ++boardFrame;
        }
        // The next frame prepared, and its dispatch waiting for its samples (or gone out without
        // them, as the first frame of a start does).
        ASSERT_TRUE(waitFor([&] {
            return sink->lastCompletedFrame() > done || (sink->currentFrame() > done && sink->hasPendingWorkItem());
        })) << "frame " << frame;
        const long before = allAllocations.load();
        const long own = allocations;
        if (sink->lastCompletedFrame() == done) {
            LONGLONG time = 0;
            MFTIME system = 0;
            ASSERT_EQ(sink->GetCorrelatedTime(0, &time, &system), S_OK);
            // The frame's own time and length: on the manual clock the sink's map of the board's
            // times to the system's follows the test's pace, not the frames' nominal one.
            const LONGLONG length = sink->GetFrameDuration();
            for (IMFSample* sample : {pictures[frame % 4].Get(), sound[frame % 4].Get()}) {
                sample->SetSampleTime(time);
                sample->SetSampleDuration(length);
            }
            ASSERT_EQ(sink->videoStream()->ProcessSample(pictures[frame % 4].Get()), S_OK);
            ASSERT_EQ(sink->audioStream()->ProcessSample(sound[frame % 4].Get()), S_OK);
            ASSERT_TRUE(waitFor([&] { return sink->lastCompletedFrame() > done; })) << "frame " << frame;
        }
        if (frame >= 16) // warm: every path taken, every pool at its peak
            counted += (allAllocations.load() - before) - (allocations - own);
    }
    EXPECT_EQ(counted, 0);
    sink->OnClockStop(HnsTime::QPCTime());
    sink->Shutdown();

    OutputFrameStatistics video, audio;
    ComPtr<vorn::IOutputFrameStatisticsProvider> provider;
    ASSERT_EQ(sink->videoStream()->QueryInterface(IID_PPV_ARGS(&provider)), S_OK);
    provider->GetOutputFrameStatistics(&video);
    ASSERT_EQ(sink->audioStream()->QueryInterface(IID_PPV_ARGS(&provider)), S_OK);
    provider->GetOutputFrameStatistics(&audio);
    // Every frame went out once, most with their own picture and sound. (Woken by the frame
    // event, the sink ties the board's clock to the system's at the test's pace, far from the
    // frames' own, and the frame times it derives then leave some frames without their samples.)
    EXPECT_EQ(board.records().size(), 48u);
    EXPECT_GE(video.presented, 24u);
    EXPECT_GE(audio.audioSamplesWritten - audio.audioSamplesPadded, 24u * 1920u) << "sound of its own, not silence";
}

INSTANTIATE_TEST_SUITE_P(Waits, PlayoutAllocationTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return p.param ? std::string("OnTheFrameEvent") : std::string("OnATimer");
                         });

} // namespace
