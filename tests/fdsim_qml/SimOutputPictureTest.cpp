// SimOutputMonitor::takePicture: each new picture of its own output once, turned into RGB from every
// pixel code the output takes, found by the output's name even where channels and places differ.
#include "SimFixture.h"
#include "SimOutputMonitor.h"

#include <fdsim/FrameStamp.h>

#include <optional>

namespace fdsimtest {
namespace {

constexpr UINT32 kW = 720, kH = 576;

// Two outputs whose channels are the other way round from their places.
constexpr char kMachine[] = R"({"clock": "manual", "startFrame": 1000, "boards": [{"boardId": 1, "name": "Wall",
    "inputs": [{"channel": 0, "format": "576i50"}],
    "outputs": [{"channel": 1, "name": "Air A", "format": "576i50"}, {"channel": 0, "name": "Air B", "format": "576i50"}]}]})";

class SimOutputPicture : public SimFixture {
protected:
    void SetUp() override
    {
        SimFixture::SetUp();
        load(kMachine);
        air.setBoardName("Wall");
        air.setOutputName(" Air A"); // as FDOutput.name shows it: an empty label, a blank, the name
    }

    // Plays input frame `n`, read in `pixelCode`, out to `channel` as output frame n + 1.
    void playOut(UINT32 channel, UINT64 n, UINT32 pixelCode, UINT32 bytesPerPixel)
    {
        const UINT32 pitch = kW * bytesPerPixel;
        std::vector<BYTE> picture(std::size_t{pitch} * kH);
        UINT64 frame = n;
        ASSERT_EQ(S_OK, openInput<IFDVideoRead>(1)->ReadFrame(picture.data(), static_cast<UINT32>(picture.size()),
                                                              pitch, &frame, nullptr, pixelCode, 0));
        ComPtr<IFDVideoOut> out = open<IFDVideoOut>(FD_TYPE_OUTPUT, 1, channel);
        ASSERT_EQ(S_OK, out->AllocateFrame(n + 1, TRUE));
        ASSERT_EQ(S_OK, out->WriteVideo(picture.data(), static_cast<UINT32>(picture.size()), pitch, pixelCode));
        ASSERT_EQ(S_OK, out->CompleteFrame());
    }

    static std::optional<fdsim::FrameStamp> stampOf(const QImage& image)
    {
        return fdsim::readFrameStamp(fdsim::StampLayout::RGB32, image.constBits(),
                                     static_cast<std::size_t>(image.bytesPerLine()), static_cast<UINT32>(image.width()),
                                     static_cast<UINT32>(image.height()));
    }

    SimOutputMonitor air;
    QImage image;
    qint64 frame = -1;
};

TEST_F(SimOutputPicture, TakesEachNewPictureOfItsOutputOnceInEveryPixelCode)
{
    EXPECT_FALSE(air.takePicture(image, frame)) << "nothing completed yet";
    struct Code {
        const char* name;
        UINT32 code, bytesPerPixel;
    };
    const Code codes[] = {
        {"YUY2", FD_PIXEL_YUY2, 2}, {"UYVY", FD_PIXEL_UYVY, 2}, {"RGB32", FD_PIXEL_RGB32, 4}, {"RGB24", FD_PIXEL_RGB24, 3}};
    UINT64 n = 1000;
    for (const Code& c : codes) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(S_OK, control->Advance(1, 1));
        ++n;
        playOut(1, n, c.code, c.bytesPerPixel);
        ASSERT_TRUE(air.takePicture(image, frame));
        EXPECT_EQ(static_cast<qint64>(n + 1), frame) << "the output's frame number";
        EXPECT_EQ(QSize(kW, kH), image.size());
        const auto stamp = stampOf(image);
        ASSERT_TRUE(stamp) << "the picture's stamp survives the turn into RGB";
        EXPECT_EQ(n, stamp->frame);
        EXPECT_FALSE(air.takePicture(image, frame)) << "the same picture is not taken twice";
    }

    // The other output's frames are not this one's.
    playOut(0, n, FD_PIXEL_YUY2, 2);
    EXPECT_FALSE(air.takePicture(image, frame));

    // A frame completed without a picture leaves the last one shown.
    ComPtr<IFDVideoOut> out = open<IFDVideoOut>(FD_TYPE_OUTPUT, 1, 1);
    ASSERT_EQ(S_OK, out->AllocateFrame(n + 2, TRUE));
    ASSERT_EQ(S_OK, out->CompleteFrame());
    EXPECT_FALSE(air.takePicture(image, frame));
    EXPECT_EQ(static_cast<qint64>(n + 1), frame);
    EXPECT_EQ(n, stampOf(image)->frame);
}

TEST_F(SimOutputPicture, AnOutputThatIsNotThereGivesNoPictureAndIsNotValid)
{
    playOut(1, 1000, FD_PIXEL_YUY2, 2);
    for (const char* name : {"Air A", " Air C"}) { // without the label's blank, or another name
        SimOutputMonitor missing;
        missing.setBoardName("Wall");
        missing.setOutputName(name);
        EXPECT_FALSE(missing.takePicture(image, frame)) << name;
        missing.update();
        EXPECT_FALSE(missing.valid()) << name;
    }
    air.update();
    EXPECT_TRUE(air.valid());
    EXPECT_EQ(1, air.frames());
}

} // namespace
} // namespace fdsimtest
