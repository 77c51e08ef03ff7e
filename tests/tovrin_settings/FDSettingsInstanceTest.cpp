/*
 * Lets eight threads make the first call of FDSettings::instance() together and checks that they
 * share one object and one load. The captured log counts the loads. The file is then rewritten,
 * and a further call must return the same object with its old values and log nothing.
 */
#include "DebugOutputCapture.h"

#include "settings/FDSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// instance() loads once per process; this whole process is the test.
TEST(FDSettingsInstance, FirstCallsLoadOnceAndLaterCallsKeepTheValues)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The folder and both names determine the file's path, so they must be in place before the
    // first instance() call loads it.
    setenv("XDG_DATA_HOME", dir.path().toUtf8().constData(), 1);
    QCoreApplication::setOrganizationName("Org");
    QCoreApplication::setApplicationName("App");
    ASSERT_TRUE(QDir(dir.path()).mkpath("Org/App"));
    const QString path = dir.path() + "/Org/App/Tovrin.ini";

    DebugOutputCapture output;
    std::atomic<int> ready{0};
    std::vector<FDSettings*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            ++ready;
            // Each thread spins until all eight have started, so that the first calls overlap as
            // closely as possible.
            while (ready.load() < static_cast<int>(seen.size())) {
            }
            // Each thread writes its own element of a vector that does not grow, so no lock is
            // needed.
            seen[i] = FDSettings::instance();
        });
    for (std::thread& t : threads)
        t.join();

    FDSettings* settings = seen.front();
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [&](FDSettings* s) { return s == settings; }));
    EXPECT_TRUE(settings->loaded);
    const std::vector<std::string> lines = output.lines();
    // One load of a missing file logs two lines, the creation and the summary.
    ASSERT_EQ(lines.size(), 2u) << "one load for all first callers";
    EXPECT_EQ(lines[0], "\nCreate INI-file " + path.toStdString() + "\n");
    EXPECT_EQ(settings->DefQuality, 1.0f);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("DefQuality=50\nForceNV12=1\n");
    file.close();
    output.clear();

    EXPECT_EQ(FDSettings::instance(), settings);
    EXPECT_EQ(settings->DefQuality, 1.0f);
    EXPECT_FALSE(settings->ForceNV12);
    EXPECT_TRUE(output.lines().empty()) << "a later call does not touch the file";
}

} // namespace
