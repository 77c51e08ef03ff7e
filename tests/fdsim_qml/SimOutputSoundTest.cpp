// SimOutputMonitor's sound check: a new picture must carry its own sound; a picture shown again may
// go out silent, never with another picture's sound.
#include "SimFixture.h"
#include "SimOutputMonitor.h"

#include <optional>
#include <vector>

namespace fdsimtest {
namespace {

constexpr char kMachine[] = R"({"clock": "manual", "startFrame": 1000, "boards": [{"boardId": 1, "name": "Wall",
    "inputs": [{"channel": 0, "format": "576i50"}], "outputs": [{"channel": 0, "name": "Air", "format": "576i50"}]}]})";

class SimOutputSound : public SimFixture {
protected:
    void SetUp() override
    {
        SimFixture::SetUp();
        load(kMachine);
        ASSERT_EQ(S_OK, control->Advance(1, 8));
        air.setBoardName("Wall");
        air.setChannel(0);
    }

    // Output frame `out` shows input frame `picture` with the sound of input frame `sound` (none:
    // silence).
    void playOut(UINT64 out, UINT64 picture, std::optional<UINT64> sound)
    {
        constexpr UINT32 pitch = 720 * 2;
        std::vector<BYTE> video(std::size_t{pitch} * 576);
        UINT64 frame = picture;
        ASSERT_EQ(S_OK, openInput<IFDVideoRead>(1)->ReadFrame(video.data(), static_cast<UINT32>(video.size()), pitch,
                                                              &frame, nullptr, FD_PIXEL_YUY2, 0));
        std::vector<BYTE> audio(1920 * 4);
        UINT32 length = static_cast<UINT32>(audio.size());
        if (sound) {
            frame = *sound;
            ASSERT_EQ(S_OK, openInput<IFDCaptureAudio>(1)->ReadAudio(audio.data(), static_cast<UINT32>(audio.size()),
                                                                     &frame, &length, 0, 3));
        }
        ComPtr<IFDVideoOut> o = open<IFDVideoOut>(FD_TYPE_OUTPUT, 1, 0);
        ASSERT_EQ(S_OK, o->AllocateFrame(out, TRUE));
        ASSERT_EQ(S_OK, o->WriteVideo(video.data(), static_cast<UINT32>(video.size()), pitch, FD_PIXEL_YUY2));
        ASSERT_EQ(S_OK, o->WriteSound(audio.data(), length, 0, 3));
        ASSERT_EQ(S_OK, o->CompleteFrame());
    }

    SimOutputMonitor air;
};

TEST_F(SimOutputSound, ARepeatMayBeSilentButNoFrameCarriesAnotherPicturesSound)
{
    struct Frame {
        UINT64 picture;
        std::optional<UINT64> sound;
        qint64 mismatchesAfter;
    };
    const Frame frames[] = {
        {1001, 1001, 0},         // its own sound
        {1001, std::nullopt, 0}, // shown again, silent
        {1002, 1002, 0},
        {1002, 1002, 0},         // shown again with its own sound again
        {1002, 1003, 1},         // shown again with the next picture's sound
        {1003, std::nullopt, 2}, // a new picture without its sound
        {1004, 1003, 3},         // a new picture with the one before's sound
    };
    UINT64 out = 1010;
    for (const Frame& f : frames) {
        playOut(out++, f.picture, f.sound);
        air.update();
        EXPECT_EQ(f.mismatchesAfter, air.soundMismatches()) << "output frame " << out - 1;
    }
    EXPECT_EQ(3, air.repeated());
}

} // namespace
} // namespace fdsimtest
