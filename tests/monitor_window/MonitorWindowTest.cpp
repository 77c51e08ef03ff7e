#include <fdsim/FrameStamp.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>

namespace {

constexpr int kScreenWidth = 1280, kScreenHeight = 720; // the monitor's window fills it
constexpr int kFrameWidth = 720, kFrameHeight = 576;    // 576i50

// One board, two inputs: channels 0 and 1, so each tile's stamp names its input.
constexpr char kMachine[] = R"({"clock": "realtime", "boards": [{"boardId": 1, "name": "Wall", "inputs": [
    {"channel": 0, "name": "Left", "format": "576i50"}, {"channel": 1, "name": "Right", "format": "576i50"}]}]})";

// Where tile i of two shows its picture: the tiles split the window in two columns, and the view
// (2 pixels inside its tile) fits the frame with its aspect kept.
QRect pictureOfTile(int i)
{
    const double tileWidth = kScreenWidth / 2.0;
    const double viewWidth = tileWidth - 4, viewHeight = kScreenHeight - 4;
    const double scale = std::min(viewWidth / kFrameWidth, viewHeight / kFrameHeight);
    const double w = kFrameWidth * scale, h = kFrameHeight * scale;
    return QRect(static_cast<int>(std::lround(i * tileWidth + 2 + (viewWidth - w) / 2)),
                 static_cast<int>(std::lround(2 + (viewHeight - h) / 2)), static_cast<int>(std::lround(w)),
                 static_cast<int>(std::lround(h)));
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
        QFile machine(dir.filePath("machine.json"));
        ASSERT_TRUE(machine.open(QIODevice::WriteOnly));
        machine.write(kMachine);
        machine.close();
        env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display);
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("XDG_DATA_HOME", dir.filePath("data"));
        env.insert("FDSIM_MACHINE", machine.fileName());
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
};

TEST_F(MonitorWindow, EachTileShowsItsOwnLiveInputOnScreen)
{
    host.setProcessEnvironment(env);
    host.start(MEDIAHOST, {"--window", MONITOR_SCENE});
    ASSERT_TRUE(host.waitForStarted());
    // Both tiles have shown frames by the first once-a-second line.
    std::string out;
    ASSERT_TRUE(waitUntil([&] {
        host.waitForReadyRead(100);
        out += host.readAllStandardOutput().toStdString();
        return out.find("s  tile 1 ") != std::string::npos;
    })) << out << host.readAllStandardError().toStdString();

    std::optional<fdsim::FrameStamp> first[2];
    QImage screen;
    ASSERT_TRUE(waitUntil([&] {
        screen = screenshot();
        first[0] = stampOfTile(screen, 0);
        first[1] = stampOfTile(screen, 1);
        return !screen.isNull() && first[0] && first[1];
    })) << "no stamp read back from the screen";
    EXPECT_EQ(screen.size(), QSize(kScreenWidth, kScreenHeight));
    EXPECT_EQ(first[0]->channel, 0) << "the left tile shows the first input";
    EXPECT_EQ(first[1]->channel, 1) << "the right tile shows the second input";

    // Live: later screenshots show later frames in both tiles.
    std::optional<fdsim::FrameStamp> later[2];
    EXPECT_TRUE(waitUntil([&] {
        const QImage again = screenshot();
        later[0] = stampOfTile(again, 0);
        later[1] = stampOfTile(again, 1);
        return later[0] && later[1] && later[0]->frame > first[0]->frame && later[1]->frame > first[1]->frame;
    })) << "the pictures did not move on";
}

} // namespace
