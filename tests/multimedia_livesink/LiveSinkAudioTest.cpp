// The audio side of a frame's dispatch: exactly the desired count per frame, gathered in order,
// old sound discarded, gaps filled with silence, and how it waits for (or goes with) the picture.
#include "LiveSinkTestUtil.h"

namespace {

constexpr UINT64 kBlockBytes = kSamplesPerFrame * 8;

class AudioDispatchTest : public LiveSinkFixture {
protected:
    void SetUp() override { makeSink(false, true); }
    void queue(LONGLONG time, UINT32 frames, float value)
    {
        ASSERT_EQ(sink->audio->ProcessSample(audioSample(time, frames, value).Get()), S_OK);
    }
    // sample frames of audio at 48 kHz, as a time
    static LONGLONG at(UINT64 frames) { return static_cast<LONGLONG>(frames * 10'000'000 / kAudioRate); }
};

TEST_F(AudioDispatchTest, EachFrameGetsExactlyTheDesiredCountGatheredAcrossBuffersInOrder)
{
    // Buffers of 1000 sample frames, back to back, each with its own value.
    for (int i = 0; i < 6; ++i)
        queue(at(1000 * i), 1000, static_cast<float>(i + 1));
    ASSERT_EQ(sink->frame(0), S_OK);
    ASSERT_EQ(sink->frame(kFrame), S_OK);
    ASSERT_EQ(sink->frame(2 * kFrame, 1000), S_OK);
    const std::vector<OutputRecord> records = sink->records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].soundBytes, std::vector<UINT64>{kBlockBytes});
    EXPECT_EQ(records[0].soundFirst, std::vector<float>{1.0f});
    EXPECT_EQ(records[1].soundFirst, std::vector<float>{2.0f}) << "frame 1 starts 920 frames into buffer 2";
    EXPECT_EQ(records[2].soundBytes, std::vector<UINT64>{1000 * 8});
    EXPECT_EQ(records[2].soundFirst, std::vector<float>{4.0f});
    const OutputFrameStatistics stats = sink->audioStatistics();
    EXPECT_EQ(stats.audioSamplesWritten, 2u * kSamplesPerFrame + 1000);
    EXPECT_EQ(stats.audioSamplesPadded, 0u);
    EXPECT_EQ(stats.audioSamplesDiscarded, 0u);
    EXPECT_EQ(stats.presented, 3u);
}

TEST_F(AudioDispatchTest, ABlockTheQueueCannotFillWaitsAndGoesOutPaddedWhenUrgent)
{
    queue(0, 1000, 1.0f);
    EXPECT_EQ(sink->frame(0), E_PENDING);
    sink->queuedFrames = 0;
    ASSERT_EQ(sink->frame(0), S_OK);
    EXPECT_EQ(sink->records()[0].soundBytes, std::vector<UINT64>{kBlockBytes});
    const OutputFrameStatistics stats = sink->audioStatistics();
    EXPECT_EQ(stats.audioSamplesWritten, kSamplesPerFrame);
    EXPECT_EQ(stats.audioSamplesPadded, kSamplesPerFrame - 1000u);
}

TEST_F(AudioDispatchTest, SoundMoreThanHalfAFrameOldIsDiscardedAWholeBlockAtATime)
{
    queue(-2 * kFrame, kSamplesPerFrame, 1.0f);
    queue(-kFrame, kSamplesPerFrame, 2.0f);
    queue(0, kSamplesPerFrame, 3.0f);
    ASSERT_EQ(sink->frame(0), S_OK);
    EXPECT_EQ(sink->records()[0].soundFirst, std::vector<float>{3.0f});
    const OutputFrameStatistics stats = sink->audioStatistics();
    EXPECT_EQ(stats.audioSamplesDiscarded, 2u * kSamplesPerFrame);
    EXPECT_EQ(stats.audioSamplesPadded, 0u);
}

TEST_F(AudioDispatchTest, AConstantOffsetBelowHalfAFrameKeepsEachBlockWhole)
{
    // Upstream's frames begin 0.3 frame before the output's: each block is still one buffer.
    const LONGLONG offset = -3 * kFrame / 10;
    for (int i = 0; i < 4; ++i)
        queue(offset + i * kFrame, kSamplesPerFrame, static_cast<float>(i + 1));
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(sink->frame(i * kFrame), S_OK);
        EXPECT_EQ(sink->records()[i].soundFirst, std::vector<float>{static_cast<float>(i + 1)}) << i;
    }
    EXPECT_EQ(sink->audioStatistics().audioSamplesDiscarded + sink->audioStatistics().audioSamplesPadded, 0u);
}

TEST_F(AudioDispatchTest, SoundForALaterFrameLeavesThisOneSilent)
{
    queue(2 * kFrame, kSamplesPerFrame, 5.0f);
    ASSERT_EQ(sink->frame(0), S_OK) << "a gap: no need to wait";
    EXPECT_EQ(sink->records()[0].soundFirst, std::vector<float>{0.0f});
    ASSERT_EQ(sink->frame(kFrame), S_OK);
    ASSERT_EQ(sink->frame(2 * kFrame), S_OK);
    EXPECT_EQ(sink->records()[2].soundFirst, std::vector<float>{5.0f});
    const OutputFrameStatistics stats = sink->audioStatistics();
    EXPECT_EQ(stats.audioSamplesPadded, 2u * kSamplesPerFrame);
    EXPECT_EQ(stats.audioSamplesWritten, 3u * kSamplesPerFrame);
    EXPECT_EQ(stats.presented, 1u);
}

TEST_F(AudioDispatchTest, AFailedSoundWriteIsCounted)
{
    queue(0, kSamplesPerFrame, 1.0f);
    sink->audio->failSound = true;
    ASSERT_EQ(sink->frame(0), S_OK);
    EXPECT_EQ(sink->audioStatistics().soundWriteFailures, 1u);
    EXPECT_EQ(sink->audioStatistics().audioSamplesWritten, kSamplesPerFrame);
}

TEST_F(AudioDispatchTest, AFullQueueAndATimeGoingBackDiscardTheSoundTheyCutOff)
{
    for (UINT32 i = 0; i < BaseLiveSinkAudioStream::kQueueDepth + 2; ++i)
        queue(static_cast<LONGLONG>(i) * kFrame, kSamplesPerFrame, static_cast<float>(i));
    OutputFrameStatistics stats = sink->audioStatistics();
    EXPECT_EQ(stats.dropped, 2u);
    EXPECT_EQ(stats.audioSamplesDiscarded, 2u * kSamplesPerFrame);
    queue(3 * kFrame, 100, 9.0f); // back: the buffers at 4, 5, ... frames go
    stats = sink->audioStatistics();
    EXPECT_EQ(stats.dropped, 2u + (BaseLiveSinkAudioStream::kQueueDepth + 2 - 4));
}

// Both streams: the frame waits for the part of each, unless a stream has ended.
// Each buffer goes where its own time puts it: sound after a gap in the upstream's times waits
// for its own frame instead of being pulled into the current one, and the gap is silence.
TEST_F(AudioDispatchTest, ABufferTimedLaterWaitsForItsTimeAndTheGapIsSilence)
{
    queue(0, kSamplesPerFrame / 2, 1.0f);
    queue(10 * 25 * kFrame, kSamplesPerFrame, 2.0f); // 10 s on
    sink->queuedFrames = 0;
    ASSERT_EQ(sink->frame(0), S_OK);
    ASSERT_EQ(sink->frame(kFrame), S_OK);
    ASSERT_EQ(sink->frame(10 * 25 * kFrame), S_OK);
    const std::vector<OutputRecord> records = sink->records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].soundFirst, std::vector<float>{1.0f});
    EXPECT_EQ(records[1].soundFirst, std::vector<float>{0.0f}) << "the gap";
    EXPECT_EQ(records[2].soundFirst, std::vector<float>{2.0f}) << "at its own time";
    const OutputFrameStatistics stats = sink->audioStatistics();
    EXPECT_EQ(stats.audioSamplesPadded, kSamplesPerFrame / 2 + kSamplesPerFrame);
    EXPECT_EQ(stats.audioSamplesDiscarded, 0u);
}

class AudioVideoDispatchTest : public LiveSinkFixture {
protected:
    void SetUp() override { makeSink(true, true); }
};

// A frame that shows a new picture carries that picture's sound, from the picture's own time; a
// repeated picture goes out with silence, never with the sound queued for another picture.
TEST_F(AudioVideoDispatchTest, SoundFollowsItsPictureAndARepeatIsSilent)
{
    const auto both = [&](UINT32 number, LONGLONG time, LONGLONG soundTime) {
        ASSERT_EQ(sink->video->ProcessSample(videoSample(number, time).Get()), S_OK);
        ASSERT_EQ(sink->audio->ProcessSample(audioSample(soundTime, kSamplesPerFrame, static_cast<float>(number)).Get()), S_OK);
    };
    both(1, 0, 0);
    ASSERT_EQ(sink->frame(0), S_OK);
    // Picture 2 never comes, its sound does; picture 3 is for the frame after.
    ASSERT_EQ(sink->audio->ProcessSample(audioSample(kFrame, kSamplesPerFrame, 2.0f).Get()), S_OK);
    both(3, 2 * kFrame, 2 * kFrame);
    ASSERT_EQ(sink->frame(kFrame), S_OK);
    ASSERT_EQ(sink->frame(2 * kFrame), S_OK);
    // Sound that begins half a block after its picture: silence before it.
    both(4, 3 * kFrame, 3 * kFrame + kFrame / 2);
    ASSERT_EQ(sink->frame(3 * kFrame), S_OK);
    const std::vector<OutputRecord> records = sink->records();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[1].pictures, std::vector<UINT32>{1}) << "repeated";
    EXPECT_EQ(records[1].soundFirst, std::vector<float>{0.0f}) << "silence, not picture 2's sound";
    EXPECT_EQ(records[2].pictures, std::vector<UINT32>{3});
    EXPECT_EQ(records[2].soundFirst, std::vector<float>{3.0f});
    EXPECT_EQ(records[3].soundFirst, std::vector<float>{0.0f});
    const OutputFrameStatistics audio = sink->audioStatistics();
    EXPECT_EQ(audio.audioSamplesDiscarded, kSamplesPerFrame) << "picture 2's sound";
    EXPECT_EQ(audio.audioSamplesPadded, kSamplesPerFrame + kSamplesPerFrame / 2);
}

TEST_F(AudioVideoDispatchTest, TheFrameWaitsForTheSoundOfItsPicture)
{
    ASSERT_EQ(sink->video->ProcessSample(videoSample(1, 0).Get()), S_OK);
    EXPECT_EQ(sink->frame(0), E_PENDING) << "its sound has not come";
    ASSERT_EQ(sink->audio->ProcessSample(audioSample(0, kSamplesPerFrame, 1.0f).Get()), S_OK);
    ASSERT_EQ(sink->frame(0), S_OK);
    const OutputRecord record = sink->records()[0];
    EXPECT_EQ(record.pictures, std::vector<UINT32>{1});
    EXPECT_EQ(record.soundFirst, std::vector<float>{1.0f});
}

// Each frame's sound is the sound of its picture, whatever the lengths of the upstream's blocks
// and of the output's frames: the sound of a picture that is overtaken goes with it, and no more
// (none where no picture is dropped).
// Upstream block k (a picture and its sound, both numbered k + 1) lies at first + k blocks; before
// each frame the test hands in every block that begins before the frame's end and one block more.
TEST_F(AudioVideoDispatchTest, EachFrameGetsTheSoundOfItsPictureWhateverTheBlockAndFrameLengths)
{
    constexpr LONGLONG ms = 10'000;
    struct Frame {
        LONGLONG start; // ms
        LONGLONG length;
    };
    struct Case {
        const char* what;
        LONGLONG block; // ms
        LONGLONG first; // ms
        UINT32 desired; // sample frames of each output frame
        std::vector<Frame> frames;
        std::vector<UINT32> pictures; // on air, frame by frame
        std::vector<UINT32> sounds;   // the block each frame's sound begins in
        UINT64 discarded;
    };
    const Case cases[] = {
        {"equal lengths, two frames behind", 40, -100, kSamplesPerFrame,
         {{0, 40}, {40, 40}, {80, 40}, {120, 40}}, {3, 4, 5, 6}, {3, 4, 5, 6}, 2 * kSamplesPerFrame},
        {"upstream blocks of half a frame, 5 ms early", 20, -5, kSamplesPerFrame,
         {{0, 40}, {40, 40}, {80, 40}, {120, 40}}, {2, 4, 6, 8}, {2, 4, 6, 8}, kSamplesPerFrame / 2},
        {"upstream blocks of two frames, 30 ms early", 80, -30, kSamplesPerFrame,
         {{0, 40}, {40, 40}, {80, 40}, {120, 40}, {160, 40}}, {1, 2, 2, 3, 3}, {1, 2, 2, 3, 3}, kSamplesPerFrame},
        // No picture is dropped: the sound read on runs 10 ms behind, within half a frame.
        {"output frames a quarter shorter", 40, 0, kSamplesPerFrame * 3 / 4,
         {{0, 30}, {30, 30}, {60, 30}, {90, 30}, {120, 30}}, {1, 2, 2, 3, 4}, {1, 1, 2, 3, 4}, 0},
        {"a frame the clock map moved 60 ms on and made 10 ms shorter", 40, 0, kSamplesPerFrame,
         {{0, 40}, {40, 40}, {80, 40}, {180, 30}, {210, 40}, {250, 40}}, {1, 2, 3, 5, 6, 7}, {1, 2, 3, 5, 6, 7}, kSamplesPerFrame},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sink->Shutdown();
        makeSink(true, true);
        const UINT32 blockFrames = static_cast<UINT32>(c.block * ms * kAudioRate / 10'000'000);
        UINT32 sent = 0;
        for (const Frame& f : c.frames) {
            for (; (c.first + sent * c.block) < f.start + f.length + c.block; ++sent) {
                const LONGLONG time = (c.first + sent * c.block) * ms;
                ComPtr<IMFSample> picture = videoSample(sent + 1, time);
                picture->SetSampleDuration(c.block * ms);
                ASSERT_EQ(sink->video->ProcessSample(picture.Get()), S_OK);
                ASSERT_EQ(sink->audio->ProcessSample(audioSample(time, blockFrames, static_cast<float>(sent + 1)).Get()), S_OK);
            }
            sink->frameDuration = f.length * ms;
            ASSERT_EQ(sink->frame(f.start * ms, c.desired), S_OK) << "frame at " << f.start << " ms";
        }
        const std::vector<OutputRecord> records = sink->records();
        ASSERT_EQ(records.size(), c.frames.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "frame at " << c.frames[i].start << " ms");
            EXPECT_EQ(records[i].pictures, std::vector<UINT32>{c.pictures[i]});
            EXPECT_EQ(records[i].soundFirst, std::vector<float>{static_cast<float>(c.sounds[i])});
            EXPECT_EQ(records[i].soundBytes, std::vector<UINT64>{c.desired * 8ull});
        }
        const OutputFrameStatistics audio = sink->audioStatistics();
        EXPECT_EQ(audio.audioSamplesDiscarded, c.discarded);
        EXPECT_EQ(audio.audioSamplesPadded, 0u);
        EXPECT_EQ(audio.audioSamplesWritten, c.frames.size() * c.desired);
        EXPECT_EQ(audio.presented, c.frames.size());
    }
}

TEST_F(AudioVideoDispatchTest, AStreamAtTheEndOfItsSegmentIsNotWaitedFor)
{
    ASSERT_EQ(sink->video->ProcessSample(videoSample(1, 0).Get()), S_OK);
    ASSERT_EQ(sink->audio->PlaceMarker(MFSTREAMSINK_MARKER_ENDOFSEGMENT, nullptr, nullptr), S_OK);
    ASSERT_EQ(sink->frame(0), S_OK);
    EXPECT_EQ(sink->records()[0].soundBytes, std::vector<UINT64>{kBlockBytes}) << "silence";
    EXPECT_EQ(sink->audioStatistics().audioSamplesPadded, kSamplesPerFrame);
    // Both ended and nothing queued: nothing is due any more.
    ASSERT_EQ(sink->video->PlaceMarker(MFSTREAMSINK_MARKER_ENDOFSEGMENT, nullptr, nullptr), S_OK);
    EXPECT_EQ(sink->frame(kFrame), E_PENDING);
    // A new sample takes the stream out of its end.
    ASSERT_EQ(sink->audio->ProcessSample(audioSample(kFrame, kSamplesPerFrame, 2.0f).Get()), S_OK);
    ASSERT_EQ(sink->frame(kFrame), S_OK);
    EXPECT_EQ(sink->records()[1].pictures, std::vector<UINT32>{1}) << "the last picture again";
    EXPECT_EQ(sink->records()[1].soundFirst, std::vector<float>{2.0f});
}

} // namespace
