#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

constexpr int kTimeoutMs = 120000;

// The environment of a user who has only the prefix: nothing of the build's test setup.
QProcessEnvironment userEnvironment(const QString& prefix)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With QML2_IMPORT_PATH or LD_LIBRARY_PATH left in, a module or library could be found outside
    // the prefix and hide a gap in the install.
    for (const char* name : {"WINCOMPAT_COM_REGISTRY", "QML2_IMPORT_PATH", "FDSIM_MACHINE", "LD_LIBRARY_PATH"})
        env.remove(name);
    env.insert("XDG_DATA_HOME", prefix + "/data");
    // Together with the software backend below, this lets Qt Quick run without a display or a GPU.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QT_QUICK_BACKEND", "software");
    return env;
}

// Runs a program to its end; its output, or empty with a failure when it fails or hangs.
std::string runToEnd(const QString& program, const QStringList& arguments, const QProcessEnvironment& env,
                     const QString& workingDir = {})
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!workingDir.isEmpty())
        process.setWorkingDirectory(workingDir);
    process.start(program, arguments);
    // False on a timeout, and also when the program could not be started.
    const bool ended = process.waitForFinished(kTimeoutMs);
    const std::string output = process.readAll().toStdString();
    // These checks are EXPECT because a failed ASSERT returns without a value, which this
    // function's return type does not allow.
    EXPECT_TRUE(ended) << program.toStdString() << " did not end:\n" << output;
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << output;
    EXPECT_EQ(process.exitCode(), 0) << program.toStdString() << " " << arguments.join(' ').toStdString() << "\n"
                                     << output;
    return output;
}

class Install : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        prefix = dir.filePath("prefix");
        // This step installs and does not build, so BUILD_DIR must have been built before.
        const std::string log = runToEnd(QStringLiteral(CMAKE_COMMAND),
                                         {"--install", BUILD_DIR, "--prefix", prefix},
                                         QProcessEnvironment::systemEnvironment());
        // Failing here skips the test body, which would have no usable prefix to look at. The line
        // also shows that --prefix took effect for the QML modules.
        ASSERT_THAT(log, HasSubstr("QML modules go to " + prefix.toStdString() + "/lib/qml"));
    }

    QTemporaryDir dir;
    QString prefix;
};

TEST_F(Install, PutsModulesLibrariesHeadersAndPackageFilesInThePrefix)
{
    for (const char* file :
         {"lib/qml/Tovrin/libtovrinplugin.so", "lib/qml/Tovrin/qmldir", "lib/qml/Tovrin/plugins.qmltypes",
          "lib/qml/Multimedia/libmultimediaplugin.so", "lib/qml/Multimedia/qmldir",
          "lib/qml/Multimedia/plugins.qmltypes", "lib/qml/Multimedia/LevelMeter.qml", "lib/qml/FDSim/libfdsimplugin.so",
          "lib/qml/FDSim/qmldir", "lib/qml/FDSim/plugins.qmltypes", "lib/libwincompat.so", "lib/libmultimedia.so",
          "lib/libfdsim.so",
          "lib/wincompat/com-registry/fdsim.reg", "bin/mediahost", "include/multimedia/MediaGraph.h",
          "include/multimedia/FrameGrabber.h", "include/wincompat/Com.h", "include/fdsdk/FDSdk.h",
          "lib/cmake/Multimedia/MultimediaConfig.cmake", "lib/cmake/Multimedia/MultimediaConfigVersion.cmake",
          "lib/cmake/Multimedia/MultimediaTargets.cmake", "lib/cmake/Multimedia/MultimediaQmlDir.cmake"})
        EXPECT_TRUE(QFileInfo(prefix + "/" + file).isFile()) << file;
    // Every qmldir names its type information, and the file it names is there.
    for (const char* module : {"Tovrin", "Multimedia", "FDSim"}) {
        QFile qmldir(prefix + "/lib/qml/" + module + "/qmldir");
        ASSERT_TRUE(qmldir.open(QIODevice::ReadOnly)) << module;
        EXPECT_THAT(qmldir.readAll().toStdString(), HasSubstr("typeinfo plugins.qmltypes")) << module;
    }
    // No installed file points back into the build.
    for (const char* file : {"lib/qml/Tovrin/libtovrinplugin.so", "lib/qml/Multimedia/libmultimediaplugin.so",
                             "lib/qml/FDSim/libfdsimplugin.so",
                             "lib/libwincompat.so", "lib/libmultimedia.so", "lib/libfdsim.so", "bin/mediahost"}) {
        const std::string dynamic = runToEnd("readelf", {"-d", prefix + "/" + file}, QProcessEnvironment::systemEnvironment());
        EXPECT_THAT(dynamic, Not(HasSubstr(BUILD_DIR))) << file;
    }
    QFile reg(prefix + "/lib/wincompat/com-registry/fdsim.reg");
    ASSERT_TRUE(reg.open(QIODevice::ReadOnly));
    EXPECT_THAT(reg.readAll().toStdString(), Not(HasSubstr(BUILD_DIR)));
}

// The stock viewer with nothing but the import path: capture.qml lists the simulated board and
// captures it, and every library of ours in the process comes from the prefix.
TEST_F(Install, StockQmlsceneRunsTheCaptureExampleFromThePrefix)
{
    QProcessEnvironment env = userEnvironment(prefix);
    // userEnvironment took this variable out; it comes back pointing into the prefix.
    env.insert("QML2_IMPORT_PATH", prefix + "/lib/qml");
    // Looks at the first character, so an empty string means no preload. The stock qmlscene is not
    // built with the sanitizer, so the runtime has to be loaded ahead of the instrumented plugins.
    if (*ASAN_RUNTIME) {
        env.insert("LD_PRELOAD", ASAN_RUNTIME);
        env.insert("ASAN_OPTIONS", "detect_leaks=0:halt_on_error=1");
    }
    // Not runToEnd: the viewer must still be running when its memory map is read.
    QProcess viewer;
    viewer.setProcessEnvironment(env);
    viewer.setProcessChannelMode(QProcess::MergedChannels);
    viewer.setWorkingDirectory(dir.path());
    viewer.start("qmlscene", {SOURCE_DIR "/examples/capture.qml"});
    ASSERT_TRUE(viewer.waitForStarted());
    // The example prints a line a second; the second one shows frames that kept coming.
    std::string output;
    // waitForReadyRead returns false after 30 seconds without output or when the viewer exits;
    // either ends the loop, and the checks below report what is missing. The limit starts anew
    // with each wait.
    while (output.find("2 s ") == std::string::npos && viewer.waitForReadyRead(30000))
        output += viewer.readAll().toStdString();
    // The kernel lists the mapped files here with their full paths, and just while the process
    // lives, so this comes before kill.
    QFile maps(QStringLiteral("/proc/%1/maps").arg(viewer.processId()));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly)) << output;
    const std::string loaded = maps.readAll().toStdString();
    viewer.kill();
    viewer.waitForFinished();
    EXPECT_THAT(output, HasSubstr("2 s   Camera 1: signal yes, data yes | video "));
    EXPECT_THAT(output, Not(HasSubstr("video 0 frames")));
    EXPECT_THAT(output, Not(HasSubstr("No FD input found")));
    for (const char* library : {"/lib/qml/Tovrin/libtovrinplugin.so", "/lib/qml/Multimedia/libmultimediaplugin.so",
                                "/lib/libwincompat.so", "/lib/libmultimedia.so", "/lib/libfdsim.so"})
        EXPECT_THAT(loaded, HasSubstr(prefix.toStdString() + library)) << output;
    // The loop above would still pass with a second copy loaded from the build; this rules that
    // out.
    EXPECT_THAT(loaded, Not(HasSubstr(BUILD_DIR)));
}

TEST_F(Install, InstalledMediahostFindsItsModulesAndBoard)
{
    // No import path is set, unlike in the viewer test, so mediahost has to find the modules
    // itself. The --seconds argument lets it end, as runToEnd needs.
    const std::string output = runToEnd(prefix + "/bin/mediahost", {"--seconds", "1", SOURCE_DIR "/examples/boards.qml"},
                                        userEnvironment(prefix), dir.path());
    EXPECT_THAT(output, HasSubstr("Board "));
    EXPECT_THAT(output, Not(HasSubstr("is not installed")));
}

// examples/app as its user builds it: find_package(Multimedia) gives the library and the folder
// of the QML modules, and the application runs headless from the prefix with nothing set: it
// finds the modules and the board, makes its data folder, where the plugin writes its settings,
// and shows and plays out the first input from one capture.
TEST_F(Install, TheExampleApplicationBuildsWithFindPackageAndRuns)
{
    const QString build = dir.filePath("app");
    const QProcessEnvironment env = userEnvironment(prefix);
    const std::string configured =
        runToEnd(QStringLiteral(CMAKE_COMMAND),
                 {"-S", APP_DIR, "-B", build, "-G", "Ninja", "-DCMAKE_PREFIX_PATH=" + prefix,
                  "-DCMAKE_CXX_COMPILER=" CXX_COMPILER, "-DCMAKE_CXX_FLAGS=" APP_CXX_FLAGS},
                 env);
    EXPECT_THAT(configured, HasSubstr("QML modules in " + prefix.toStdString() + "/lib/qml\n"));
    runToEnd(QStringLiteral(CMAKE_COMMAND), {"--build", build}, env);
    QProcessEnvironment appEnv = env;
    if (*ASAN_RUNTIME)
        appEnv.insert("ASAN_OPTIONS", "detect_leaks=0:halt_on_error=1");
    const std::string output = runToEnd(build + "/tovrin-app", {"--seconds", "2.5"}, appEnv, dir.path());
    EXPECT_THAT(output, HasSubstr("2 s   Camera 1: 1920x1080 YUY2 at 25/1, 16:9 | frames "));
    EXPECT_THAT(output, Not(HasSubstr("frames 0,")));
    EXPECT_THAT(output, HasSubstr(" |  Program at 25/1\n"));
    EXPECT_THAT(output, HasSubstr("capture -> grabber: frames "));
    EXPECT_THAT(output, HasSubstr("capture -> playout: frames "));
    EXPECT_TRUE(QFileInfo(prefix + "/data/Tovrin Examples/tovrin-app/Tovrin.ini").isFile()) << output;
}

} // namespace
