// The process's settings file asks for NV12: the capture node's video then goes out as NV12,
// through the board's NV12 read or its packed read and a conversion, live.
#include "LiveCapture.h"
#include "RunTestsWithSettings.h"
#include "SimMachine.h"

#include "board/FDBoard.h"
#include "board/FDBoardEnumerator.h"
#include "board/FDInput.h"
#include "settings/FDSettings.h"

#include <multimedia/MediaNode.h>
#include <wincompat/MFAsync.h>

#include <gtest/gtest.h>

#include <ostream>

#include <cstdlib>
#include <memory>

namespace {

std::string machine(const char* format)
{
    return std::string(R"({"clock": "realtime", "boards": [{"boardId": 1, "inputs": [{"format": ")") + format +
           R"("}]}]})";
}

struct Nv12Case {
    const char* format;
    int width;
    LONGLONG frameDuration;
    long long frames; // about two and a half seconds
};

void PrintTo(const Nv12Case& c, std::ostream* os) { *os << c.format; }

class Nv12SettingsTest : public ::testing::TestWithParam<Nv12Case> {};

TEST_P(Nv12SettingsTest, VideoGoesOutAsNV12EveryFrameInTurn)
{
    ASSERT_TRUE(FDSettings::instance()->ForceNV12) << FDSettings::filePath().toStdString();
    const Nv12Case c = GetParam();
    MFStartup(MF_VERSION);
    SimMachine sim;
    ASSERT_EQ(sim.load(machine(c.format)), "");
    FDBoardEnumerator boards;
    auto inputs = boards.inputs();
    ASSERT_GT(inputs.count(&inputs), 0);
    const LiveFigures f = captureLive(inputs.at(&inputs, 0), c.frames, fdsim::StampLayout::NV12);
    ASSERT_EQ(f.failure, QString());
    EXPECT_EQ(f.nodeStatus, MediaNode::Created);
    EXPECT_EQ(f.videoFormat, QStringLiteral("NV12"));
    EXPECT_EQ(f.frameWidth, c.width);
    EXPECT_EQ(f.slowpokeJumps, 0) << "the reader fell behind the board";
    expectEveryFrameInTurn(f, c.frameDuration, realtimeTolerance(c.frameDuration));
}

// 1080i50 goes through the packed read and the conversion (full quality, interlaced), 1080p50
// through the NV12 read.
INSTANTIATE_TEST_SUITE_P(Inputs, Nv12SettingsTest,
                         ::testing::Values(Nv12Case{"1080i50", 1920, 400000, 60},
                                           Nv12Case{"1080p50", 1920, 200000, 120},
                                           Nv12Case{"2160p50", 3840, 200000, 120}));

// Four 1080i50 inputs composed as NV12: the packed reads into one YUY2 picture, then the
// conversion, every frame in turn.
TEST(Nv12QuadTest, TheComposedPictureGoesOutAsNV12EveryFrameInTurn)
{
    MFStartup(MF_VERSION);
    SimMachine sim;
    ASSERT_EQ(sim.load(R"({"clock": "realtime", "boards": [{"boardId": 1, "inputs": [{"channel": 0}, )"
                       R"({"channel": 1}, {"channel": 2}, {"channel": 3}]}]})"),
              "");
    FDBoardEnumerator boards;
    auto list = boards.boards();
    ASSERT_GT(list.count(&list), 0);
    const LiveFigures f = captureLiveQuad(list.at(&list, 0), 60, 1920, 1080, fdsim::StampLayout::NV12);
    ASSERT_EQ(f.failure, QString());
    EXPECT_EQ(f.videoFormat, QStringLiteral("NV12"));
    EXPECT_EQ(f.frameWidth, 3840);
    EXPECT_EQ(f.slowpokeJumps, 0) << "the reader fell behind the board";
    expectEveryQuadFrameInTurn(f, 400000, realtimeTolerance(400000), {0, 1, 2, 3});
}

} // namespace

int main(int argc, char** argv)
{
    return runTestsWithSettings(argc, argv, QStringLiteral("capture-nv12"),
                                QByteArray(FDSettings::defaultText()).replace("ForceNV12=0", "ForceNV12=1"));
}
