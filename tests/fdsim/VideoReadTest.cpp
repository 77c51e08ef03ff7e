// Packed and NV12 reads: sizes of every format and pixel code, the ring window, buffer checks,
// the frame stamp across conversions, quarter reads and concurrent readers.
#include "SimFixture.h"

#include <fdsim/FrameStamp.h>

#include <libyuv.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace fdsimtest {
namespace {

using fdsim::StampLayout;

// The `board` and `top` texts are pasted in front of further keys, so each must be empty or a list
// of JSON members ending in a comma, such as `"ringDepth": 4, `.
std::string inputOnly(const std::string& format, const std::string& board = "", const std::string& top = "")
{
    return R"({"clock": "manual", )" + top + R"("boards": [{"boardId": 1, )" + board + R"("inputs": [{"format": ")" +
           format + R"("}]}]})";
}

// Ties the code a read asks for to the layout its stamp is decoded with. The three fields must
// describe the same pixels, since pitch and buffer size are worked out from `bpp`.
struct PackedCode {
    UINT32 code;
    StampLayout layout;
    std::uint32_t bpp;
};
constexpr PackedCode kPackedCodes[] = {
    {FD_PIXEL_YUY2, StampLayout::YUY2, 2},
    {FD_PIXEL_UYVY, StampLayout::UYVY, 2},
    {FD_PIXEL_RGB32, StampLayout::RGB32, 4},
    {FD_PIXEL_RGB24, StampLayout::RGB24, 3},
};

class VideoReadTest : public SimFixture {
protected:
    // `frame` goes in as the wanted number or FD_LATEST_FRAME and comes back as the number read. A
    // `capacity` below the vector's size tells the reader of less room than there is, so a write
    // beyond it still lands in memory the test owns and can check.
    HRESULT readPacked(IFDVideoRead* read, std::vector<BYTE>& buffer, UINT32 pitch, UINT64* frame, UINT32 code,
                       std::size_t capacity = SIZE_MAX)
    {
        const auto cap = static_cast<UINT32>(std::min(capacity, buffer.size()));
        return read->ReadFrame(buffer.data(), cap, pitch, frame, nullptr, code, 0);
    }
};

// The machines set no start frame, and the test relies on their latest frame being 1000.
TEST_F(VideoReadTest, EveryFormatReadsAtItsSizeInEveryPixelCode)
{
    struct Format {
        const char* name;
        UINT32 width, height;
        double rate;
        bool interlaced;
    };
    // Rates count whole frames, so 576i50 is 25.0. The 16-line formats are the tightest case for
    // the stamp, which must still decode from a picture only 16 rows high.
    const Format formats[] = {
        {"576i50", 720, 576, 25.0, true},         {"486i59.94", 720, 486, 30000.0 / 1001, true},
        {"720p50", 1280, 720, 50.0, false},       {"720p59.94", 1280, 720, 60000.0 / 1001, false},
        {"720p60", 1280, 720, 60.0, false},       {"1080i50", 1920, 1080, 25.0, true},
        {"1080i59.94", 1920, 1080, 30000.0 / 1001, true}, {"1080p25", 1920, 1080, 25.0, false},
        {"1080p50", 1920, 1080, 50.0, false},     {"1080p59.94", 1920, 1080, 60000.0 / 1001, false},
        {"1080p60", 1920, 1080, 60.0, false},     {"2160p25", 3840, 2160, 25.0, false},
        {"2160p50", 3840, 2160, 50.0, false},     {"2160p60", 3840, 2160, 60.0, false},
        {"16p50", 720, 16, 50.0, false},          {"16p59.94", 720, 16, 60000.0 / 1001, false},
    };
    std::vector<BYTE> buffer;
    for (const Format& f : formats) {
        SCOPED_TRACE(f.name);
        // Each pass loads another machine, so the interfaces are opened again after this call and
        // not kept from the pass before.
        load(inputOnly(f.name));
        FDVideoInputFormat vf{};
        ASSERT_EQ(S_OK, openInput<IFDCaptureVideo>(1)->GetVideoFormat(&vf));
        EXPECT_EQ(f.width, vf.width);
        EXPECT_EQ(f.height, vf.height);
        EXPECT_DOUBLE_EQ(f.rate, vf.frameRate);
        // Interlace is told from the two field offsets: their sum must exceed 0.001 for an
        // interlaced format and stay at or below it for a progressive one.
        EXPECT_EQ(f.interlaced, vf.fieldOffset1 + vf.fieldOffset2 > 0.001);

        ComPtr<IFDVideoRead> read = openInput<IFDVideoRead>(1);
        for (const PackedCode& c : kPackedCodes) {
            const UINT32 pitch = f.width * c.bpp;
            // Clearing the buffer for each code keeps a stamp left by the previous read from
            // passing for this one.
            buffer.assign(std::size_t{pitch} * f.height, 0);
            UINT64 frame = 1000;
            ASSERT_EQ(S_OK, readPacked(read.Get(), buffer, pitch, &frame, c.code)) << c.code;
            const auto s = fdsim::readFrameStamp(c.layout, buffer.data(), pitch, f.width, f.height);
            ASSERT_TRUE(s.has_value()) << c.code;
            EXPECT_EQ(1000u, s->frame);
        }
        ComPtr<IFDCaptureNV12> nv12 = openInput<IFDCaptureNV12>(1);
        // NV12 is a full luma plane followed by a chroma plane of the same pitch and half the
        // rows: 720x576 takes 414720 + 207360 = 622080 bytes.
        buffer.assign(std::size_t{f.width} * f.height * 3 / 2, 0);
        // The packed reads asked for 1000 by number; this one asks for the latest and must get
        // 1000 back in `frame`.
        UINT64 frame = FD_LATEST_FRAME;
        ASSERT_EQ(S_OK, nv12->ReadNV12(buffer.data(), buffer.data() + std::size_t{f.width} * f.height, f.width,
                                       f.width, f.width, f.height, &frame, nullptr, nullptr, 1));
        EXPECT_EQ(1000u, frame);
        const auto s = fdsim::readFrameStamp(StampLayout::NV12, buffer.data(), f.width, f.width, f.height);
        ASSERT_TRUE(s.has_value());
        EXPECT_EQ(1000u, s->frame);
    }
}

// Each case starts the counter, advances it and asks for one frame. With start 10 and advance 5
// the latest is 15 and the window 12 to 15, so 12 reads and 11 fails. With start 0 and advance 4
// the window is 1 to 4, so frame 0 has just dropped out.
TEST_F(VideoReadTest, FramesInsideTheRingReadAndOthersFailWithoutWriting)
{
    struct Case {
        std::uint64_t start;
        std::uint32_t advance;
        std::uint64_t frame;
        bool readable;
    };
    // Ring depth 4: the four frames latest - 3 .. latest.
    const Case cases[] = {
        {10, 0, 10, true}, {10, 0, 7, true},   {10, 0, 6, false}, {10, 0, 11, false},
        {10, 5, 12, true}, {10, 5, 11, false}, {10, 5, 15, true}, {10, 5, 16, false},
        {0, 0, 0, true},   {0, 0, 1, false},   {0, 3, 0, true},   {0, 4, 0, false},
    };
    std::vector<BYTE> buffer;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + "+" + std::to_string(c.advance) + " frame " + std::to_string(c.frame));
        load(inputOnly("576i50", R"("ringDepth": 4, )", R"("startFrame": )" + std::to_string(c.start) + ", "));
        ASSERT_EQ(S_OK, control->Advance(1, c.advance));
        ComPtr<IFDVideoRead> read = openInput<IFDVideoRead>(1);
        UINT64 oldest = 0, latestFrame = 0;
        UINT32 ring = 0;
        ASSERT_EQ(S_OK, read->GetFrameCounters(&oldest, &ring, &latestFrame, nullptr));
        EXPECT_EQ(4u, ring);
        EXPECT_EQ(c.start + c.advance, latestFrame);
        // The numbers are unsigned, so the subtraction is kept from wrapping while the ring is not
        // yet full: latest 15 gives 12, latest 0 gives 0.
        EXPECT_EQ(latestFrame >= 4 ? latestFrame - 3 : 0, oldest);

        // A fill value other than zero makes a write by a refused read show up, even one of zero
        // bytes.
        buffer.assign(720 * 2 * 576, 0xAB);
        UINT64 frame = c.frame;
        const HRESULT hr = readPacked(read.Get(), buffer, 1440, &frame, FD_PIXEL_YUY2);
        if (c.readable) {
            ASSERT_EQ(S_OK, hr);
            EXPECT_EQ(c.frame, fdsim::readFrameStamp(StampLayout::YUY2, buffer.data(), 1440, 720, 576)->frame);
        } else {
            EXPECT_EQ(FDSIM_E_FRAME_NOT_IN_RING, hr);
            // A refused read must also leave the caller's frame number as it was passed.
            EXPECT_EQ(c.frame, frame);
            EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](BYTE b) { return b == 0xAB; }));
        }

        // The NV12 read keeps the same window.
        std::vector<BYTE> nv12(720 * 576 * 3 / 2, 0xAB);
        // The packed read took `frame` by pointer, so the wanted number is set again before the
        // second read.
        frame = c.frame;
        const HRESULT nvHr = openInput<IFDCaptureNV12>(1)->ReadNV12(nv12.data(), nv12.data() + 720 * 576, 720, 720,
                                                                    720, 576, &frame, nullptr, nullptr, 1);
        EXPECT_EQ(c.readable ? S_OK : FDSIM_E_FRAME_NOT_IN_RING, nvHr);
    }
}

// The capacity passed is smaller than the real vector, and the bytes beyond it hold a known
// pattern that shows any overrun.
TEST_F(VideoReadTest, TooSmallBufferFailsWithoutWritingPastItsEnd)
{
    load(inputOnly("576i50"));
    ComPtr<IFDVideoRead> read = openInput<IFDVideoRead>(1);
    constexpr std::size_t kGuard = 256;
    for (const PackedCode& c : kPackedCodes) {
        SCOPED_TRACE(c.code);
        const UINT32 rowBytes = 720 * c.bpp;
        // The 64 spare bytes make pitch and row length differ. For YUY2 the row is 1440 and the
        // pitch 1504, so 575 * 1504 + 1440 = 866240 bytes are needed, 64 fewer than 576 whole
        // pitches.
        const UINT32 pitch = rowBytes + 64;
        // The last row needs only its pixels, not a whole pitch.
        const std::size_t need = std::size_t{575} * pitch + rowBytes;
        std::vector<BYTE> buffer(need + kGuard, 0xCD);
        UINT64 frame = FD_LATEST_FRAME;
        // One byte short must be refused before anything is written, so the whole vector is
        // checked here and not only the guard.
        EXPECT_EQ(FDSIM_E_BUFFER_TOO_SMALL, readPacked(read.Get(), buffer, pitch, &frame, c.code, need - 1));
        EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](BYTE b) { return b == 0xCD; }));

        ASSERT_EQ(S_OK, readPacked(read.Get(), buffer, pitch, &frame, c.code, need));
        EXPECT_TRUE(std::all_of(buffer.begin() + need, buffer.end(), [](BYTE b) { return b == 0xCD; }));
        // Padding between rows is left alone too.
        EXPECT_TRUE(std::all_of(buffer.begin() + rowBytes, buffer.begin() + pitch, [](BYTE b) { return b == 0xCD; }));

        // A pitch shorter than a row would make rows overlap; it is an invalid argument even
        // though the buffer is large enough.
        EXPECT_EQ(E_INVALIDARG, readPacked(read.Get(), buffer, rowBytes - 1, &frame, c.code));
    }
    std::vector<BYTE> buffer(720 * 576 * 4);
    UINT64 frame = FD_LATEST_FRAME;
    // 7 is none of the codes in the table; the pitch and buffer would do for four bytes a pixel,
    // so the code alone is at fault.
    EXPECT_EQ(E_INVALIDARG, readPacked(read.Get(), buffer, 720 * 4, &frame, 7));
    // The capacity of 100 is too small as well, so this also fixes the order of the checks: the
    // null frame pointer is reported first.
    EXPECT_EQ(E_POINTER, read->ReadFrame(buffer.data(), 100, 2880, nullptr, nullptr, FD_PIXEL_RGB32, 0));

    ComPtr<IFDCaptureNV12> nv12 = openInput<IFDCaptureNV12>(1);
    // Twice the size is asked of a board with a single input, with pitches of 720 that are also
    // too short for a width of 1440.
    EXPECT_EQ(E_INVALIDARG,
              nv12->ReadNV12(buffer.data(), buffer.data() + 720 * 576, 720, 720, 1440, 1152, &frame, nullptr, nullptr, 1));
    // The size is right here, but the first pitch is one byte short of a 720-pixel row.
    EXPECT_EQ(E_INVALIDARG,
              nv12->ReadNV12(buffer.data(), buffer.data() + 720 * 576, 719, 720, 720, 576, &frame, nullptr, nullptr, 1));
}

TEST_F(VideoReadTest, StampSurvivesConversionsBetweenLayouts)
{
    load(inputOnly("1080i50"));
    // The numbers rise because the counter is only moved forward below. The last two do not fit in
    // 32 bits (the third is 4294967372), so a stamp that lost its upper half would be noticed.
    const UINT64 frames[] = {1000, 1001, 0xFFFFFFFFull + 77, (1ull << 40) + 3};
    constexpr int w = 1920, h = 1080;
    std::vector<BYTE> yuy2(w * h * 2), back(w * h * 2), nv12(w * h * 3 / 2), argb(w * h * 4);
    std::vector<BYTE> i420(w * h * 3 / 2);
    BYTE* y = nv12.data();
    BYTE* uv = nv12.data() + w * h;
    for (UINT64 n : frames) {
        SCOPED_TRACE(n);
        const std::uint64_t now = latest(1);
        // Frame 1000 is already the latest and needs no jump; for 1001 the jump is 1. After it,
        // `n` is the newest frame and therefore inside the ring.
        if (n > now) {
            ASSERT_EQ(S_OK, control->JumpCounter(1, static_cast<INT64>(n - now)));
        }
        UINT64 frame = n;
        ASSERT_EQ(S_OK, openInput<IFDVideoRead>(1)->ReadFrame(yuy2.data(), static_cast<UINT32>(yuy2.size()), w * 2,
                                                              &frame, nullptr, FD_PIXEL_YUY2, 0));
        // Going to NV12 halves the chroma rows, so the picture that comes back to YUY2 is not byte
        // for byte the one read; only the stamp has to survive.
        ASSERT_EQ(0, libyuv::YUY2ToNV12(yuy2.data(), w * 2, y, w, uv, w, w, h));
        // The I420 planes lie one after another: luma, U at w * h = 2073600, and V a quarter of
        // the luma size later, at 2592000.
        ASSERT_EQ(0, libyuv::NV12ToI420(y, w, uv, w, i420.data(), w, i420.data() + w * h, w / 2,
                                        i420.data() + w * h * 5 / 4, w / 2, w, h));
        ASSERT_EQ(0, libyuv::I420ToYUY2(i420.data(), w, i420.data() + w * h, w / 2, i420.data() + w * h * 5 / 4,
                                        w / 2, back.data(), w * 2, w, h));
        EXPECT_EQ(n, fdsim::readFrameStamp(StampLayout::NV12, y, w, w, h).value().frame);
        EXPECT_EQ(n, fdsim::readFrameStamp(StampLayout::YUY2, back.data(), w * 2, w, h).value().frame);
        // The RGB picture is made from `back`, not from the original, so its stamp has been
        // through every conversion of the chain.
        ASSERT_EQ(0, libyuv::YUY2ToARGB(back.data(), w * 2, argb.data(), w * 4, w, h));
        EXPECT_EQ(n, fdsim::readFrameStamp(StampLayout::RGB32, argb.data(), w * 4, w, h).value().frame);
    }
    // A picture without a stamp decodes as none rather than as a wrong number.
    std::fill(yuy2.begin(), yuy2.end(), BYTE{128});
    EXPECT_FALSE(fdsim::readFrameStamp(StampLayout::YUY2, yuy2.data(), w * 2, w, h).has_value());
}

TEST_F(VideoReadTest, NoDataGivesBlackPictureWithTheStamp)
{
    load(inputOnly("720p50"));
    ComPtr<IFDVideoRead> read = openInput<IFDVideoRead>(1);
    std::vector<BYTE> buffer(1280 * 720 * 2);
    // Reads the latest frame, checks that the stamp agrees with the number returned, and gives the
    // luma of one pixel. YUY2 keeps luma in the even bytes, hence column 40 at byte 80 of row 700.
    auto lumaMid = [&]() {
        UINT64 frame = FD_LATEST_FRAME;
        EXPECT_EQ(S_OK, readPacked(read.Get(), buffer, 2560, &frame, FD_PIXEL_YUY2));
        EXPECT_EQ(frame, fdsim::readFrameStamp(StampLayout::YUY2, buffer.data(), 2560, 1280, 720)->frame);
        return buffer[700 * 2560 + 40 * 2]; // inside the first (white) bar, below the box
    };
    // Proves that the sampled pixel is bright while data is present, so the 16 expected later,
    // which is video black, comes from the signal change.
    EXPECT_GT(lumaMid(), 150);
    ASSERT_EQ(S_OK, control->SetSignal(1, 0, TRUE, FALSE));
    EXPECT_EQ(16, lumaMid());
    // No signal forces data off, whatever data was set to.
    ASSERT_EQ(S_OK, control->SetSignal(1, 0, FALSE, TRUE));
    EXPECT_EQ(16, lumaMid());
    // Both start at 1 so that the zeros expected below must have been written by the call.
    int signal = 1, data = 1;
    ASSERT_EQ(S_OK, openInput<IFDSignalStatus>(1)->GetSignalStatus(&signal, &data, nullptr, nullptr));
    EXPECT_EQ(0, signal);
    EXPECT_EQ(0, data);
}

TEST_F(VideoReadTest, FourInputsReadIntoTheQuartersOfOnePicture)
{
    load(R"({"clock": "manual", "boards": [{"boardId": 1, "inputs": [
        {"format": "576i50"}, {"format": "576i50"}, {"format": "576i50"}, {"format": "576i50"}]}]})");
    // The pitch spans both quarters of a row, 2 * 720 * 2 = 2880 bytes, so each read skips over
    // its neighbour's half.
    constexpr UINT32 w = 720, h = 576, bpp = 2, pitch = 2 * w * bpp;
    std::vector<BYTE> picture(std::size_t{pitch} * 2 * h);
    const std::size_t offsets[4] = {0, w * bpp, std::size_t{h} * pitch, std::size_t{h} * pitch + w * bpp};
    for (std::uint32_t i = 0; i < 4; ++i) {
        UINT64 frame = FD_LATEST_FRAME;
        // Counted from the quarter's first byte to the end of the picture. For the last quarter
        // that is 3317760 - 1660320 = 1657440, exactly 575 pitches plus one 1440-byte row; a
        // reader that wanted a whole last pitch would refuse it.
        const auto capacity = static_cast<UINT32>(picture.size() - offsets[i]);
        ASSERT_EQ(S_OK, openInput<IFDVideoRead>(1, i)->ReadFrame(picture.data() + offsets[i], capacity, pitch, &frame,
                                                                 nullptr, FD_PIXEL_UYVY, 0));
    }
    // Decoding waits until all four reads are done, so a read that spilled into another quarter's
    // stamp is found.
    for (std::uint32_t i = 0; i < 4; ++i) {
        const auto s = fdsim::readFrameStamp(StampLayout::UYVY, picture.data() + offsets[i], pitch, w, h);
        ASSERT_TRUE(s.has_value()) << i;
        EXPECT_EQ(i, s->channel);
        EXPECT_EQ(1000u, s->frame);
    }

    // The NV12 read of twice the size gives the same layout from the first input.
    std::vector<BYTE> nv12(std::size_t{2 * w} * 2 * h * 3 / 2);
    BYTE* y = nv12.data();
    UINT64 frame = FD_LATEST_FRAME;
    ASSERT_EQ(S_OK, openInput<IFDCaptureNV12>(1, 0)->ReadNV12(y, y + 4 * w * h, 2 * w, 2 * w, 2 * w, 2 * h, &frame,
                                                               nullptr, nullptr, 1));
    // Luma takes one byte a pixel, so the quarters start at 0, 720, 829440 and 830160 in rows of
    // 1440 bytes.
    const std::size_t lumaOffsets[4] = {0, w, std::size_t{h} * 2 * w, std::size_t{h} * 2 * w + w};
    for (std::uint32_t i = 0; i < 4; ++i) {
        const auto s = fdsim::readFrameStamp(StampLayout::NV12, y + lumaOffsets[i], 2 * w, w, h);
        ASSERT_TRUE(s.has_value()) << i;
        EXPECT_EQ(i, s->channel);
    }
    // Chroma of the lower right quarter: its stamp rows are neutral.
    EXPECT_EQ(128, y[4 * w * h + (h / 2) * 2 * w + w + 10]);
}

TEST_F(VideoReadTest, FourThreadsReadingOneBoardGetWholeFrames)
{
    // The counter advances 40 times in all while the threads read. With 64 frames in the ring, a
    // frame that was the latest at the first read is still there for the second, however the
    // threads are scheduled.
    load(R"({"clock": "manual", "boards": [{"boardId": 1, "ringDepth": 64, "inputs": [
        {"format": "1080i50"}, {"format": "1080i50"}, {"format": "1080i50"}, {"format": "1080i50"}]}]})");
    constexpr UINT32 w = 1920, h = 1080, pitch = w * 2;
    constexpr int kReads = 12;
    // The readers only count failures; the check itself is made on the test's own thread after
    // they have ended.
    std::atomic<int> mismatches{0};
    std::vector<std::thread> readers;
    for (std::uint32_t t = 0; t < 4; ++t) {
        // Two threads share input 0; the others read inputs 1 and 2, through their own objects.
        ComPtr<IFDVideoRead> read = openInput<IFDVideoRead>(1, t == 0 ? 0 : t - 1);
        // `read` is captured by value, so each thread holds its own reference after the loop's
        // variable is gone. `mismatches` is captured by reference and must outlive the threads,
        // which the joins below ensure.
        readers.emplace_back([read, t, &mismatches]() {
            std::vector<BYTE> a(std::size_t{pitch} * h), b(std::size_t{pitch} * h);
            for (int i = 0; i < kReads; ++i) {
                UINT64 frame = FD_LATEST_FRAME;
                if (FAILED(read->ReadFrame(a.data(), static_cast<UINT32>(a.size()), pitch, &frame, nullptr,
                                           FD_PIXEL_YUY2, 0)))
                    ++mismatches;
                const auto s = fdsim::readFrameStamp(StampLayout::YUY2, a.data(), pitch, w, h);
                // The stamp must carry the number the read returned and the thread's own input:
                // threads 0 to 3 expect channels 0, 0, 1 and 2.
                if (!s || s->frame != frame || s->channel != (t == 0 ? 0 : t - 1))
                    ++mismatches;
                // Reads the same frame again by number, though newer ones may have arrived since.
                // Comparing all bytes catches a picture mixed from two frames, which the stamp
                // alone could miss.
                UINT64 again = frame;
                if (FAILED(read->ReadFrame(b.data(), static_cast<UINT32>(b.size()), pitch, &again, nullptr,
                                           FD_PIXEL_YUY2, 0)) ||
                    a != b)
                    ++mismatches;
            }
        });
    }
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(S_OK, control->Advance(1, 1));
    // The count is final only once every reader has ended.
    for (auto& r : readers)
        r.join();
    EXPECT_EQ(0, mismatches.load());
}

} // namespace
} // namespace fdsimtest
