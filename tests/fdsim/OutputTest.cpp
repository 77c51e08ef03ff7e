// Playout: formats, what each completed frame records, bad writes, late frames, the queue of
// frames waiting for air, the saved and handed-over picture and the record file.
#include "SimFixture.h"

#include <wincompat/Kernel.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fdsimtest {
namespace {

// Plays frames out through one output and reads back what the simulator noted about them. A frame
// goes through AllocateFrame, any number of writes and CompleteFrame, and each completion adds a
// record. Test pictures and sound are captured from the simulated input, whose frames carry their
// own number as a stamp; a record can thus show which input frame was sent, apart from the number
// it was sent under. The board stands at frame 1000 and moves only when a test advances it, so
// numbers and times can be checked exactly.
constexpr UINT32 kW = 720, kH = 576, kPitch = kW * 2;
constexpr UINT32 kBlockFloat = 1920 * 8; // one 576i50 frame of stereo float at 48 kHz

class OutputTest : public SimFixture {
protected:
    void SetUp() override
    {
        // The base set-up must run first, and the output must be opened after the load, because it
        // belongs to the machine in place at that time.
        SimFixture::SetUp();
        load(oneBoard("576i50"));
        out = open<IFDVideoOut>(FD_TYPE_OUTPUT, 1);
        picture.resize(std::size_t{kPitch} * kH);
        sound.resize(kBlockFloat);
    }

    // Captures frame `n` of the input into `picture` and `sound`.
    void capture(UINT64 n)
    {
        UINT64 frame = n;
        ASSERT_EQ(S_OK, openInput<IFDVideoRead>(1)->ReadFrame(picture.data(), static_cast<UINT32>(picture.size()),
                                                              kPitch, &frame, nullptr, FD_PIXEL_YUY2, 0));
        UINT32 length = 0;
        // The read takes the frame number by pointer and may have changed it, so it is set again
        // to get the sound of the same frame.
        frame = n;
        ASSERT_EQ(S_OK, openInput<IFDCaptureAudio>(1)->ReadAudio(sound.data(), kBlockFloat, &frame, &length,
                                                                 FD_AUDIO_FLOAT, 0x3));
        ASSERT_EQ(kBlockFloat, length);
    }

    // Records are numbered from 0 in the order of completion, not by frame number.
    FDSimOutputRecord record(UINT64 index)
    {
        FDSimOutputRecord r{};
        EXPECT_EQ(S_OK, control->GetOutputRecord(1, 0, index, &r));
        return r;
    }

    UINT32 queued()
    {
        UINT32 n = 0;
        EXPECT_EQ(S_OK, out->GetFrameCounters(&n, nullptr, nullptr, nullptr));
        return n;
    }

    // A test that loads another machine must open this again, since the old output is cut off from
    // the new machine.
    ComPtr<IFDVideoOut> out;
    std::vector<BYTE> picture;
    std::vector<BYTE> sound;
};

TEST_F(OutputTest, FormatsDescribeTheOutput)
{
    load(oneBoard("1080i59.94"));
    out = open<IFDVideoOut>(FD_TYPE_OUTPUT, 1);
    FDVideoOutputFormat vf{};
    FDAudioOutputFormat af{};
    ASSERT_EQ(S_OK, out->GetVideoFormat(&vf));
    ASSERT_EQ(S_OK, out->GetAudioFormat(&af));
    EXPECT_EQ(1920u, vf.width);
    EXPECT_EQ(1080u, vf.height);
    // 59.94 counts fields; two of them make a frame, which gives 30000/1001 or about 29.97 frames
    // per second.
    EXPECT_DOUBLE_EQ(30000.0 / 1001, vf.frameRate);
    EXPECT_EQ(0.0, vf.fieldOffset1); // upper field first
    EXPECT_GT(vf.fieldOffset2, 0.0);
    EXPECT_EQ(48000u, af.sampleRate);
    EXPECT_DOUBLE_EQ(30000.0 / 1001, af.frameRate);
}

TEST_F(OutputTest, CompletedFramesRecordWhatTheyCarried)
{
    // Frame 1000 is sent out as frame 1001, so the stamps in the record (1000) cannot be mistaken
    // for its frame number (1001).
    capture(1000);
    ASSERT_EQ(S_OK, out->AllocateFrame(1001, TRUE));
    ASSERT_EQ(S_OK, out->WriteVideo(picture.data(), kPitch * kH, kPitch, FD_PIXEL_YUY2));
    // A block may come in parts.
    ASSERT_EQ(S_OK, out->WriteSound(sound.data(), kBlockFloat / 2, FD_AUDIO_FLOAT, 3));
    ASSERT_EQ(S_OK, out->WriteSound(sound.data() + kBlockFloat / 2, kBlockFloat / 2, FD_AUDIO_FLOAT, 3));
    ASSERT_EQ(S_OK, out->CompleteFrame());
    // A frame whose number the board has reached is late.
    ASSERT_EQ(S_OK, out->AllocateFrame(1000, FALSE));
    // Nothing was written to this frame, yet completing it succeeds and adds a record with zero
    // bytes and no stamp.
    ASSERT_EQ(S_OK, out->CompleteFrame());

    UINT64 count = 0;
    ASSERT_EQ(S_OK, control->GetOutputRecordCount(1, 0, &count));
    ASSERT_EQ(2u, count);
    const FDSimOutputRecord a = record(0);
    EXPECT_EQ(1001u, a.frameNumber);
    EXPECT_EQ(1u, a.wide);
    EXPECT_EQ(FD_PIXEL_YUY2, a.pixelCode);
    EXPECT_EQ(kPitch * kH, a.videoBytes);
    EXPECT_EQ(kBlockFloat, a.audioBytes);
    EXPECT_EQ(FD_AUDIO_FLOAT, a.audioCode);
    ASSERT_TRUE(a.videoStampValid);
    EXPECT_EQ(1000u, a.videoStamp);
    ASSERT_TRUE(a.audioStampValid);
    EXPECT_EQ(1000u, a.audioStamp);
    EXPECT_EQ(0u, a.late);
    const FDSimOutputRecord b = record(1);
    EXPECT_EQ(1000u, b.frameNumber);
    EXPECT_EQ(0u, b.wide);
    EXPECT_EQ(0u, b.videoBytes);
    EXPECT_FALSE(b.videoStampValid);
    EXPECT_EQ(1u, b.late);
    FDSimOutputRecord none{};
    // Index 2 equals the record count and gives E_BOUNDS, while an output that does not exist
    // gives E_INVALIDARG.
    EXPECT_EQ(E_BOUNDS, control->GetOutputRecord(1, 0, 2, &none));
    EXPECT_EQ(E_INVALIDARG, control->GetOutputRecord(1, 3, 0, &none));
}

TEST_F(OutputTest, RecordsFindEveryStampInTheSoundAndFramesCompletedAgain)
{
    constexpr UINT32 kFrameBytes = 8; // stereo float
    capture(1000);
    // Copied before the next capture overwrites the member: from here on this holds the sound of
    // frame 1000 and the member that of frame 999.
    const std::vector<BYTE> next = sound;
    capture(999);
    // Stereo 16-bit sound takes 4 bytes per sample frame, half of what float needs.
    std::vector<BYTE> pcm(1920 * 4);
    UINT64 frame = 999;
    UINT32 length = 0;
    ASSERT_EQ(S_OK, openInput<IFDCaptureAudio>(1)->ReadAudio(pcm.data(), static_cast<UINT32>(pcm.size()), &frame,
                                                             &length, FD_AUDIO_PCM16, 0x3));
    struct Part {
        const BYTE* data;
        UINT32 bytes;
        UINT32 code;
    };
    struct Case {
        UINT64 frame;
        std::vector<Part> parts;
        // Whether the record's single audio stamp is valid, which needs a stamp at the very start
        // of the sound. Stamps further in appear only in the list.
        bool stampAtStart;
        std::vector<UINT64> stamps;
        // Counted in sample frames, not bytes.
        std::vector<UINT32> offsets;
        // Set when the same number was completed at any earlier time, not just directly before:
        // 1002 comes back after 1004 and still counts as again.
        bool again;
    };
    // The first case sends samples 920 to 1919 of block 999, whose stamp is cut off, and then the
    // start of block 1000, so one stamp is found at 1000. The second joins two half blocks and
    // finds stamps at 0 and 960. In the fourth only 20 sample frames of block 999 fit, too few for
    // its stamp.
    const Case cases[] = {
        // The tail of one block and the head of the next: the next block's stamp, where it begins.
        {1001, {{sound.data() + 920 * kFrameBytes, 1000 * kFrameBytes, FD_AUDIO_FLOAT}, {next.data(), 920 * kFrameBytes, FD_AUDIO_FLOAT}},
         false, {1000}, {1000}, false},
        {1002, {{sound.data(), 960 * kFrameBytes, FD_AUDIO_FLOAT}, {next.data(), 960 * kFrameBytes, FD_AUDIO_FLOAT}},
         true, {999, 1000}, {0, 960}, false},
        {1003, {{pcm.data(), length, FD_AUDIO_PCM16}}, true, {999}, {0}, false},
        // A stamp cut short by the end of the frame is not one.
        {1004, {{next.data(), 1900 * kFrameBytes, FD_AUDIO_FLOAT}, {sound.data(), 20 * kFrameBytes, FD_AUDIO_FLOAT}},
         true, {1000}, {0}, false},
        {1004, {}, false, {}, {}, true}, // completed twice
        {1002, {}, false, {}, {}, true}, // out of order
        {1005, {}, false, {}, {}, false},
    };
    UINT64 index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("frame " + std::to_string(c.frame) + " record " + std::to_string(index));
        // Allocating accepts a number that was completed before or lies below the last one, which
        // the two repeated cases need.
        ASSERT_EQ(S_OK, out->AllocateFrame(c.frame, TRUE));
        for (const Part& p : c.parts)
            ASSERT_EQ(S_OK, out->WriteSound(p.data, p.bytes, p.code, 3));
        ASSERT_EQ(S_OK, out->CompleteFrame());
        const FDSimOutputRecord r = record(index++);
        EXPECT_EQ(c.stampAtStart, r.audioStampValid != 0);
        if (c.stampAtStart) {
            EXPECT_EQ(c.stamps.front(), r.audioStamp);
        }
        // Must stop on a wrong count, or the loop below would compare entries that the record does
        // not fill.
        ASSERT_EQ(c.stamps.size(), r.audioStampCount);
        for (std::size_t i = 0; i < c.stamps.size(); ++i) {
            EXPECT_EQ(c.stamps[i], r.audioStamps[i]);
            EXPECT_EQ(c.offsets[i], r.audioStampOffsets[i]);
        }
        EXPECT_EQ(c.again, r.again != 0);
        EXPECT_EQ(1000u, r.boardFrame);
        // The board never advances here, so its time stays at 1000 frames of 400000 units, 40 ms
        // each at 25 frames per second in units of 100 ns.
        EXPECT_EQ(1000 * 400000, r.boardTime);
    }
}

TEST_F(OutputTest, CompletedFramesWaitForAirThenLeaveTheQueue)
{
    for (UINT64 n = 1001; n <= 1003; ++n) {
        ASSERT_EQ(S_OK, out->AllocateFrame(n, TRUE));
        ASSERT_EQ(S_OK, out->CompleteFrame());
    }
    EXPECT_EQ(3u, queued());
    // Moves board 1 from frame 1000 to 1002. Frames 1001 and 1002 leave the queue, the one now on
    // air included, and only 1003 still waits.
    ASSERT_EQ(S_OK, control->Advance(1, 2));
    EXPECT_EQ(1u, queued());
    UINT32 ring = 0;
    UINT64 onAir = 0, time = 0;
    ASSERT_EQ(S_OK, out->GetFrameCounters(nullptr, &ring, &onAir, &time));
    EXPECT_EQ(8u, ring);
    EXPECT_EQ(1002u, onAir);
    EXPECT_EQ(1002u * 400000, time);
}

TEST_F(OutputTest, BadWritesFailAndCopyNothing)
{
    capture(1000);
    // Without an allocated frame, writing and completing are refused even though the arguments are
    // good.
    EXPECT_EQ(MF_E_INVALIDREQUEST, out->WriteVideo(picture.data(), kPitch * kH, kPitch, FD_PIXEL_YUY2));
    EXPECT_EQ(MF_E_INVALIDREQUEST, out->WriteSound(sound.data(), 8, FD_AUDIO_FLOAT, 3));
    EXPECT_EQ(MF_E_INVALIDREQUEST, out->CompleteFrame());

    ASSERT_EQ(S_OK, out->AllocateFrame(1001, TRUE));
    struct VideoCase {
        const char* what;
        UINT32 length, pitch, code;
    };
    // Each case spoils one argument of a valid call. A row takes 1440 bytes in YUY2, so a pitch of
    // 1438 is too small, and the same pitch is also too small for RGB32, which needs 2880.
    const VideoCase videoCases[] = {
        {"longer than the frame", kPitch * kH + 1, kPitch, FD_PIXEL_YUY2},
        {"shorter than the frame", kPitch * (kH - 1), kPitch, FD_PIXEL_YUY2},
        {"pitch below a row", kPitch * kH, kPitch - 2, FD_PIXEL_YUY2},
        {"rows of another code", kPitch * kH, kPitch, FD_PIXEL_RGB32},
        {"unknown code", kPitch * kH, kPitch, 9},
    };
    for (const VideoCase& c : videoCases)
        EXPECT_EQ(E_INVALIDARG, out->WriteVideo(picture.data(), c.length, c.pitch, c.code)) << c.what;
    ASSERT_EQ(S_OK, out->WriteSound(sound.data(), kBlockFloat, FD_AUDIO_FLOAT, 3));
    // The block is full, so even one more stereo float sample frame of 8 bytes does not fit.
    EXPECT_EQ(FDSIM_E_BUFFER_TOO_SMALL, out->WriteSound(sound.data(), 8, FD_AUDIO_FLOAT, 3));
    // Six bytes are not a whole sample frame. This is reported before the lack of room, as the
    // block is already full.
    EXPECT_EQ(E_INVALIDARG, out->WriteSound(sound.data(), 6, FD_AUDIO_FLOAT, 3));
    // Four bytes are a whole 16-bit stereo sample frame, so what is refused here is changing the
    // sample code within a frame.
    EXPECT_EQ(E_INVALIDARG, out->WriteSound(sound.data(), 4, FD_AUDIO_PCM16, 3));
    ASSERT_EQ(S_OK, out->CompleteFrame());
    const FDSimOutputRecord r = record(0);
    // The refused picture writes left no trace, and the sound is exactly the one accepted block.
    EXPECT_EQ(0u, r.videoBytes);
    EXPECT_EQ(kBlockFloat, r.audioBytes);
    EXPECT_EQ(1000u, r.audioStamp);
}

TEST_F(OutputTest, SavesTheLastPictureAsPpm)
{
    const std::string path = std::filesystem::temp_directory_path() / ("fdsim-frame-" + std::to_string(GetCurrentProcessId()) + ".ppm");
    // Before any frame is completed there is no picture to save.
    EXPECT_EQ(MF_E_INVALIDREQUEST, control->SaveOutputFrame(1, 0, path.c_str()));
    capture(1000);
    ASSERT_EQ(S_OK, out->AllocateFrame(1001, TRUE));
    ASSERT_EQ(S_OK, out->WriteVideo(picture.data(), kPitch * kH, kPitch, FD_PIXEL_YUY2));
    ASSERT_EQ(S_OK, out->CompleteFrame());
    ASSERT_EQ(S_OK, control->SaveOutputFrame(1, 0, path.c_str()));

    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    // Removed before the checks, so a failing assertion leaves no file behind.
    std::filesystem::remove(path);
    const std::string file = content.str();
    const std::string header = "P6\n720 576\n255\n";
    // A binary PPM holds three bytes per pixel after its header: 15 + 720 x 576 x 3 = 1244175
    // bytes.
    ASSERT_EQ(header.size() + std::size_t{kW} * kH * 3, file.size());
    EXPECT_EQ(header, file.substr(0, header.size()));
    // The stamp's sync byte starts with a black block, then a white one.
    const auto pixel = [&](int x, int y) { return static_cast<unsigned char>(file[header.size() + (y * kW + x) * 3 + 1]); };
    EXPECT_GT(pixel(12, 4), 200);
    EXPECT_LT(pixel(4, 4), 40);
}

TEST_F(OutputTest, HandsOverTheLastPictureByteForByte)
{
    FDSimOutputPicture info{};
    EXPECT_EQ(MF_E_INVALIDREQUEST, control->GetOutputPicture(1, 0, nullptr, 0, &info)) << "nothing completed yet";
    capture(1000);
    // Two frames are sent so that the picture must come from the last one, with record index 1.
    for (UINT64 n : {1001u, 1002u}) {
        ASSERT_EQ(S_OK, out->AllocateFrame(n, TRUE));
        ASSERT_EQ(S_OK, out->WriteVideo(picture.data(), kPitch * kH, kPitch, FD_PIXEL_YUY2));
        ASSERT_EQ(S_OK, out->CompleteFrame());
    }

    // A null buffer of size 0 asks for the size: the call fails, but still fills in the
    // description that the checks below read.
    ASSERT_EQ(FDSIM_E_BUFFER_TOO_SMALL, control->GetOutputPicture(1, 0, nullptr, 0, &info)) << "the size asked";
    EXPECT_EQ(1002u, info.frameNumber);
    EXPECT_EQ(1u, info.recordIndex);
    EXPECT_EQ(kW, info.width);
    EXPECT_EQ(kH, info.height);
    EXPECT_EQ(UINT32{FD_PIXEL_YUY2}, info.pixelCode);
    EXPECT_EQ(kPitch, info.rowBytes);
    std::vector<BYTE> got(std::size_t{kPitch} * kH, 0);
    // One byte short is refused as a whole; the buffer keeps the zeros it was filled with.
    EXPECT_EQ(FDSIM_E_BUFFER_TOO_SMALL, control->GetOutputPicture(1, 0, got.data(), got.size() - 1, &info));
    EXPECT_EQ(0, got[0]) << "nothing copied into a short buffer";
    ASSERT_EQ(S_OK, control->GetOutputPicture(1, 0, got.data(), got.size(), &info));
    EXPECT_EQ(picture, got);
    // Null is allowed only together with size 0; with a size given it is a bad pointer.
    EXPECT_EQ(E_POINTER, control->GetOutputPicture(1, 0, nullptr, got.size(), &info));
    EXPECT_EQ(E_INVALIDARG, control->GetOutputPicture(1, 5, got.data(), got.size(), &info)) << "no such output";

    // A frame completed without a picture leaves none to show.
    ASSERT_EQ(S_OK, out->AllocateFrame(1003, TRUE));
    ASSERT_EQ(S_OK, out->CompleteFrame());
    // The last completed frame decides, so the older picture of frame 1002 is not brought back.
    EXPECT_EQ(MF_E_INVALIDREQUEST, control->GetOutputPicture(1, 0, got.data(), got.size(), &info));
}

TEST_F(OutputTest, RecordDirectoryGetsOneJsonLinePerCompletedFrame)
{
    const auto dir = std::filesystem::temp_directory_path() / ("fdsim-records-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(dir);
    load(R"({"clock": "manual", "recordDir": ")" + dir.string() + R"(", "boards": [
        {"boardId": 4, "inputs": [{"format": "576i50"}], "outputs": [{"channel": 1, "format": "576i50"}]}]})");
    // Board 4 and channel 1 differ from the usual values, so the file name read below must be
    // built from the real ones.
    out = open<IFDVideoOut>(FD_TYPE_OUTPUT, 4, 1);
    const auto systemTime = [] {
        FILETIME now{};
        GetSystemTimeAsFileTime(&now);
        // Joins the two 32-bit halves of the FILETIME into one number. The high half is widened
        // before the shift, as shifting a 32-bit value by 32 is undefined.
        return static_cast<INT64>((UINT64{now.dwHighDateTime} << 32) | now.dwLowDateTime);
    };
    const INT64 before = systemTime();
    // 1002 is completed twice so that the third line is marked as again; only 1001 is wide.
    for (UINT64 n : {1001u, 1002u, 1002u}) {
        ASSERT_EQ(S_OK, out->AllocateFrame(n, n == 1001));
        ASSERT_EQ(S_OK, out->CompleteFrame());
    }
    const INT64 after = systemTime();
    // Read while the machine is still loaded, so each line must have reached the file by the time
    // CompleteFrame returned.
    std::ifstream in(dir / "board4-output1.jsonl");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // The lines are already in memory, so the directory can go before an assertion may end the
    // test.
    std::filesystem::remove_all(dir);
    ASSERT_EQ(3u, lines.size());
    // Compared up to the last colon only, since the completion time behind it differs from run to
    // run. The board time is 1000 x 400000.
    EXPECT_EQ(R"({"frame":1001,"wide":true,"pixelCode":0,"videoBytes":0,"audioCode":0,"audioBytes":0,)"
              R"("videoStamp":null,"audioStamp":null,"audioStamps":[],"audioStampOffsets":[],"audioStampCount":0,)"
              R"("late":false,"again":false,"boardFrame":1000,"boardTime":400000000,"completedTime":)",
              lines[0].substr(0, lines[0].rfind(':') + 1));
    // When it was completed, on the system's clock.
    const INT64 completed = std::stoll(lines[0].substr(lines[0].rfind(':') + 1));
    EXPECT_GE(completed, before);
    EXPECT_LE(completed, after);
    EXPECT_NE(std::string::npos, lines[1].find("\"frame\":1002,\"wide\":false"));
    EXPECT_NE(std::string::npos, lines[2].find("\"again\":true"));
}

} // namespace
} // namespace fdsimtest
