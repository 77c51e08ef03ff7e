#include <fdsim/FrameStamp.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace {

constexpr int kScreenWidth = 1280, kScreenHeight = 720; // the monitor's window fills it
constexpr int kFrameWidth = 720, kFrameHeight = 576;    // 576i50

// One board, two inputs (channels 0 and 1, so each tile's stamp names its input) and two outputs,
// each playing the input at its place. The outputs' channels are the other way round from their
// places, so a tile that found its output by channel instead of by name would show the other one.
// The outputs' records go to a folder the test reads.
constexpr char kMachine[] = R"({"clock": "realtime", "recordDir": "%1", "boards": [{"boardId": 1, "name": "Wall",
    "inputs": [{"channel": 0, "name": "Left", "format": "576i50"}, {"channel": 1, "name": "Right", "format": "576i50"}],
    "outputs": [{"channel": 1, "name": "Air A", "format": "576i50"}, {"channel": 0, "name": "Air B", "format": "576i50"}]}]})";

// The monitor's grid: the two input tiles, then the two output tiles, two by two.
constexpr int kColumns = 2, kRows = 2;
constexpr int kInputTiles = 2, kOutputTiles = 2;

// Where tile i shows its picture: the tiles split the window in a grid, and the view (2 pixels
// inside its tile) fits the frame in its display shape: 16:9 for the inputs (the simulated inputs
// are wide), the output's own pixels for the outputs.
QRect pictureOfTile(int i)
{
    const double tileWidth = double{kScreenWidth} / kColumns, tileHeight = double{kScreenHeight} / kRows;
    const double viewWidth = tileWidth - 4, viewHeight = tileHeight - 4;
    const double displayWidth = i < kInputTiles ? kFrameHeight * 16.0 / 9.0 : kFrameWidth;
    const double scale = std::min(viewWidth / displayWidth, viewHeight / kFrameHeight);
    const double w = displayWidth * scale, h = kFrameHeight * scale;
    return QRect(static_cast<int>(std::lround((i % kColumns) * tileWidth + 2 + (viewWidth - w) / 2)),
                 static_cast<int>(std::lround((i / kColumns) * tileHeight + 2 + (viewHeight - h) / 2)),
                 static_cast<int>(std::lround(w)), static_cast<int>(std::lround(h)));
}

// The stamp of the picture in a tile of the screenshot, scaled back to the frame's size.
std::optional<fdsim::FrameStamp> stampOfTile(const QImage& screen, int i)
{
    const QImage picture = screen.copy(pictureOfTile(i))
                               .scaled(kFrameWidth, kFrameHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                               .convertToFormat(QImage::Format_RGB32);
    return fdsim::readFrameStamp(fdsim::StampLayout::RGB32, picture.constBits(),
                                 static_cast<std::size_t>(picture.bytesPerLine()), kFrameWidth, kFrameHeight);
}

class MonitorWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // A display number no other X server holds.
        for (int n = 90; n < 100 && display.isEmpty(); ++n) {
            if (!QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) &&
                !QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
                display = QStringLiteral(":%1").arg(n);
        }
        ASSERT_FALSE(display.isEmpty());
        xvfb.start(XVFB, {display, "-screen", "0", QStringLiteral("%1x%2x24").arg(kScreenWidth).arg(kScreenHeight),
                          "-nolisten", "tcp"});
        ASSERT_TRUE(xvfb.waitForStarted());
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists("/tmp/.X11-unix/X" + display.mid(1)); }))
            << "the X server did not come up";
        writeMachine(QString::fromLatin1(kMachine).arg(dir.filePath("records")));
        env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display);
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("XDG_DATA_HOME", dir.filePath("data"));
        env.insert("FDSIM_MACHINE", dir.filePath("machine.json"));
    }
    // The machine the host's simulated board loads (the monitor's unless a test writes another).
    void writeMachine(const QString& json)
    {
        QFile machine(dir.filePath("machine.json"));
        ASSERT_TRUE(machine.open(QIODevice::WriteOnly));
        machine.write(json.toUtf8());
    }
    // Starts mediahost with a scene in a window and waits for a line of its output that holds
    // `line`; everything it printed up to then is in `out`.
    void runUntil(const QString& scene, const std::string& line)
    {
        host.setProcessEnvironment(env);
        host.start(MEDIAHOST, {"--window", scene});
        ASSERT_TRUE(host.waitForStarted());
        ASSERT_TRUE(waitUntil([&] {
            host.waitForReadyRead(100);
            out += host.readAllStandardOutput().toStdString();
            return out.find(line) != std::string::npos;
        })) << out << host.readAllStandardError().toStdString();
    }
    void TearDown() override
    {
        if (host.state() != QProcess::NotRunning) {
            host.terminate();
            host.waitForFinished(10000);
        }
        xvfb.terminate();
        xvfb.waitForFinished(10000);
    }

    static bool waitUntil(const std::function<bool()>& done, int ms = 10000)
    {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.hasExpired(ms))
                return false;
            QThread::msleep(20);
        }
        return true;
    }

    QImage screenshot()
    {
        QProcess grab;
        QProcessEnvironment grabEnv = env;
        grabEnv.insert("ASAN_OPTIONS", "detect_leaks=0"); // the X libraries' own, at exit
        grab.setProcessEnvironment(grabEnv);
        const QString file = dir.filePath("screen.png");
        grab.start(SCREEN_GRAB, {file});
        if (!grab.waitForFinished(20000) || grab.exitCode() != 0) {
            ADD_FAILURE() << "screen_grab failed: " << grab.readAllStandardError().toStdString();
            return QImage();
        }
        return QImage(file);
    }

    QTemporaryDir dir;
    QString display;
    QProcess xvfb, host;
    QProcessEnvironment env;
    std::string out;
};

// The pictures output `channel` of board 1 received, by their stamps' frame numbers, from its
// record file.
std::set<std::uint64_t> picturesSentTo(const QString& recordDir, int channel)
{
    std::set<std::uint64_t> stamps;
    QFile file(QStringLiteral("%1/board1-output%2.jsonl").arg(recordDir).arg(channel));
    if (!file.open(QIODevice::ReadOnly))
        return stamps;
    const QRegularExpression stamp(QStringLiteral(R"("videoStamp":(\d+))"));
    while (!file.atEnd()) {
        const QRegularExpressionMatch m = stamp.match(QString::fromUtf8(file.readLine()));
        if (m.hasMatch())
            stamps.insert(m.captured(1).toULongLong());
    }
    return stamps;
}

TEST_F(MonitorWindow, EachTileShowsItsOwnLivePictureOnScreen)
{
    // Every tile has shown frames by the first once-a-second line of the last one.
    ASSERT_NO_FATAL_FAILURE(runUntil(MONITOR_SCENE, "s  output tile 1 "));
    // In its window every tile's text fits its box, clear of the level meter and the feed's inset,
    // and each output tile's inset shows the pictures of the capture that feeds the output.
    EXPECT_NE(("\n" + out).find("\nlayout: 4 text boxes fit\n"), std::string::npos) << out;
    for (int k = 0; k < kOutputTiles; ++k) {
        const QRegularExpression feed(QStringLiteral("s  output tile %1 .*, feed shown [1-9]").arg(k));
        EXPECT_TRUE(feed.match(QString::fromStdString(out)).hasMatch()) << out;
    }

    constexpr int kTiles = kInputTiles + kOutputTiles;
    std::optional<fdsim::FrameStamp> first[kTiles];
    QImage screen;
    ASSERT_TRUE(waitUntil([&] {
        screen = screenshot();
        bool all = !screen.isNull();
        for (int i = 0; i < kTiles; ++i)
            all = (first[i] = stampOfTile(screen, i)) && all;
        return all;
    })) << "no stamp read back from the screen";
    EXPECT_EQ(screen.size(), QSize(kScreenWidth, kScreenHeight));
    EXPECT_EQ(first[0]->channel, 0) << "the first tile shows the first input";
    EXPECT_EQ(first[1]->channel, 1) << "the second tile shows the second input";
    // Output "Air A" (channel 1) plays the first input, "Air B" (channel 0) the second.
    const int outputChannel[kOutputTiles] = {1, 0};
    for (int k = 0; k < kOutputTiles; ++k) {
        SCOPED_TRACE("output tile " + std::to_string(k));
        const fdsim::FrameStamp& shown = *first[kInputTiles + k];
        EXPECT_EQ(shown.channel, k) << "the output's tile shows the input its output plays";
        // What the tile shows is a picture that output received, not one taken elsewhere.
        const std::set<std::uint64_t> sent = picturesSentTo(dir.filePath("records"), outputChannel[k]);
        EXPECT_EQ(sent.count(shown.frame), 1u) << "frame " << shown.frame << " never went to that output";
    }

    // Live: later screenshots show later frames in every tile.
    std::optional<fdsim::FrameStamp> later[kTiles];
    EXPECT_TRUE(waitUntil([&] {
        const QImage again = screenshot();
        bool all = true;
        for (int i = 0; i < kTiles; ++i) {
            later[i] = stampOfTile(again, i);
            all = all && later[i] && later[i]->channel == first[i]->channel && later[i]->frame > first[i]->frame;
        }
        return all;
    })) << "the pictures did not move on";
}

// A 720x486 picture of a 4:3 input, in three views on a magenta ground: fitted into 1000x720 it
// is 960x720 on screen (square pixels would make it 1000x675), and its stamp reads back from
// there; cropped and stretched it covers its whole box. Each view says where it put the picture.
constexpr char kArchiveMachine[] = R"({"clock": "realtime", "boards": [{"boardId": 1, "name": "Vault",
    "inputs": [{"channel": 0, "name": "Archive", "format": "486i59.94", "wide": false}]}]})";

constexpr char kAspectScene[] = R"(import QtQuick 2.15
import QtQuick.Window 2.15
import Multimedia 1.0
import Tovrin 1.0
Window {
    visible: true; width: 1280; height: 720; color: "#ff00ff"
    function rect(r) { return r.x.toFixed(1) + "," + r.y.toFixed(1) + " " + r.width.toFixed(1) + "x" + r.height.toFixed(1) }
    function say(name, v) { console.log(name + " content " + rect(v.contentRect) + " source " + rect(v.sourceRect)) }
    MediaGraph {
        running: true
        FDSource { id: capture; source: FD.inputs[0] }
        FDSource { id: second; source: FD.inputs[0] }
        FrameGrabber { id: grabber; videoInput.source: second.videoOutput }
    }
    VideoView { id: fit; x: 0; y: 0; width: 1000; height: 720; source: capture }
    VideoView { id: crop; x: 1000; y: 0; width: 280; height: 360; source: grabber; fillMode: VideoView.PreserveAspectCrop }
    VideoView { id: stretch; x: 1000; y: 360; width: 280; height: 360; source: grabber; fillMode: VideoView.Stretch }
    Timer {
        interval: 100; repeat: true; running: true
        onTriggered: {
            if (fit.framesShown < 10 || crop.framesShown < 10 || stretch.framesShown < 10)
                return
            say("fit", fit); say("crop", crop); say("stretch", stretch)
            console.log("placed")
            running = false
        }
    }
}
)";

bool isGround(QRgb p) { return qRed(p) > 240 && qGreen(p) < 16 && qBlue(p) > 240; }

// The picture's extent along one line of the screenshot: the first and last pixel off the ground.
std::pair<int, int> extent(const QImage& screen, QPoint from, QPoint step, int steps)
{
    int first = -1, last = -1;
    for (int i = 0; i < steps; ++i) {
        const QPoint at = from + step * i;
        if (!isGround(screen.pixel(at))) {
            first = first < 0 ? i : first;
            last = i;
        }
    }
    return {first, last};
}

TEST_F(MonitorWindow, VideoViewDrawsAFourByThreePictureInItsShape)
{
    writeMachine(QString::fromLatin1(kArchiveMachine));
    const QString scene = dir.filePath("aspect.qml");
    {
        QFile file(scene);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kAspectScene);
    }
    ASSERT_NO_FATAL_FAILURE(runUntil(scene, "placed\n"));
    EXPECT_NE(out.find("fit content 20.0,0.0 960.0x720.0 source 0.0,0.0 648.0x486.0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("crop content -100.0,0.0 480.0x360.0 source 0.0,0.0 648.0x486.0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("stretch content 0.0,0.0 280.0x360.0 source 0.0,0.0 648.0x486.0\n"), std::string::npos) << out;

    std::optional<fdsim::FrameStamp> stamp;
    QImage screen;
    ASSERT_TRUE(waitUntil([&] {
        screen = screenshot();
        if (screen.isNull())
            return false;
        const QImage picture = screen.copy(20, 0, 960, 720)
                                   .scaled(720, 486, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                   .convertToFormat(QImage::Format_RGB32);
        stamp = fdsim::readFrameStamp(fdsim::StampLayout::RGB32, picture.constBits(),
                                      static_cast<std::size_t>(picture.bytesPerLine()), 720, 486);
        return stamp.has_value();
    })) << "no stamp read back from the fitted picture";
    EXPECT_EQ(stamp->channel, 0);

    // Across the middle and down the middle of the fitted view: 960 by 720, centred.
    const auto [left, right] = extent(screen, QPoint(0, 360), QPoint(1, 0), 1000);
    const auto [top, bottom] = extent(screen, QPoint(500, 0), QPoint(0, 1), 720);
    EXPECT_NEAR(left, 20, 1);
    EXPECT_NEAR(right - left + 1, 960, 2);
    EXPECT_EQ(top, 0);
    EXPECT_EQ(bottom, 719);
    // The cropped and the stretched views leave none of their box uncovered.
    for (int y : {1, 180, 358, 361, 540, 718}) {
        const auto [from, to] = extent(screen, QPoint(1000, y), QPoint(1, 0), 280);
        EXPECT_EQ(from, 0) << "row " << y;
        EXPECT_EQ(to, 279) << "row " << y;
    }
}

} // namespace
