// The registry files are read again only when the folder has changed, and every change is seen.
#include "com/RegistryFiles.h"

#include <wincompat/Kernel.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr GUID kFirst = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
constexpr GUID kSecond = {0x66666666, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

class RegistryFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable string,
        // and it holds the real folder name afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "wincompat-reg-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        wincompat::setDebugOutputToStderr(false);
        // The sink captures this fixture, so the previous one is kept here and must be put back
        // before the fixture is destroyed.
        previous_ = wincompat::setDebugOutputSink([this](const std::string& text) { output_.push_back(text); });
    }
    void TearDown() override
    {
        wincompat::setDebugOutputSink(previous_);
        wincompat::setDebugOutputToStderr(true);
        std::filesystem::remove_all(dir_);
    }

    // Writes a registry file whose modification time lies `age` seconds back (its change time is
    // now).
    void write(const std::string& name, const std::string& text, int age = 3600)
    {
        const std::string path = dir_ + "/" + name;
        // The temporary stream is closed at the end of this statement. The text is therefore on
        // file before the times are set; a later flush would move the modification time back to
        // now.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        const timespec old[2] = {{time(nullptr) - age, 0}, {time(nullptr) - age, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
    }
    static std::string line(const GUID& clsid, const std::string& path)
    {
        return wincompat::guidToString(clsid) + " " + path + "\n";
    }

    std::string dir_;
    std::vector<std::string> output_;
    wincompat::DebugOutputSink previous_;
    // GoogleTest builds a new fixture for each test, so what was read and readCount() do not carry
    // over from one test to the next.
    wincompat::com::RegistryFiles files_;
};

TEST_F(RegistryFilesTest, AnUnchangedFolderIsReadOnceAndAChangedFileAlone)
{
    // Written just now: a fresh folder is kept as well as an old one.
    for (int i = 0; i < 5; ++i)
        std::ofstream(dir_ + "/" + std::to_string(i) + ".reg") << "# nothing\n";
    write("a.reg", line(kFirst, "/lib/first.so"));
    EXPECT_EQ(files_.libraryFor(dir_, kFirst), "/lib/first.so");
    // No file names kSecond, so no early match can cut these lookups short. All 101 lookups
    // together cost six reads: the five files with only a remark, and a.reg.
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(files_.libraryFor(dir_, kSecond), "");
    EXPECT_EQ(files_.readCount(), 6u);

    write("a.reg", line(kSecond, "/lib/second.so"));
    EXPECT_EQ(files_.libraryFor(dir_, kSecond), "/lib/second.so");
    EXPECT_EQ(files_.readCount(), 7u) << "only the file that changed is read again";
}

TEST_F(RegistryFilesTest, AFileReachedThroughALinkIsReadAgainWhenItsTargetChanges)
{
    const std::string target = dir_ + "/elsewhere";
    std::filesystem::create_directory(target);
    // The target lies in a subfolder, so rewriting it changes neither dir_ nor the link itself.
    // The two paths are equally long too, so the size of the target gives no hint either.
    std::ofstream(target + "/classes") << line(kFirst, "/lib/one.so");
    std::filesystem::create_symlink(target + "/classes", dir_ + "/a.reg");
    EXPECT_EQ(files_.libraryFor(dir_, kFirst), "/lib/one.so");
    std::ofstream(target + "/classes", std::ios::trunc) << line(kFirst, "/lib/two.so");
    EXPECT_EQ(files_.libraryFor(dir_, kFirst), "/lib/two.so");
}

TEST_F(RegistryFilesTest, EveryChangeIsSeen)
{
    write("a.reg", line(kFirst, "/lib/first.so"));
    EXPECT_EQ(files_.libraryFor(dir_, kFirst), "/lib/first.so");

    // Same size, content changed in place: the change time differs.
    write("a.reg", line(kFirst, "/lib/other.so"), 3000);
    EXPECT_EQ(files_.libraryFor(dir_, kFirst), "/lib/other.so");

    write("b.reg", line(kSecond, "/lib/second.so"));
    EXPECT_EQ(files_.libraryFor(dir_, kSecond), "/lib/second.so");
    // 0.reg sorts before b.reg, so its entry for kSecond hides the one in b.reg although it was
    // added later.
    write("0.reg", line(kSecond, "/lib/earlier.so"));
    EXPECT_EQ(files_.libraryFor(dir_, kSecond), "/lib/earlier.so") << "the first file in name order wins";

    std::filesystem::remove(dir_ + "/a.reg");
    EXPECT_EQ(files_.libraryFor(dir_, kFirst), "");

    // One RegistryFiles object now serves two folders. The last lookup goes back to dir_ to show
    // that the answer for the other folder does not leak into it, and that a subfolder's files do
    // not count for its parent.
    const std::string other = dir_ + "/other";
    std::filesystem::create_directory(other);
    std::ofstream(other + "/c.reg") << line(kFirst, "/lib/elsewhere.so");
    EXPECT_EQ(files_.libraryFor(other, kFirst), "/lib/elsewhere.so") << "another folder";
    EXPECT_EQ(files_.libraryFor(dir_, kFirst), "");
}

TEST_F(RegistryFilesTest, AFolderMadeOrReplacedAfterALookupIsSeen)
{
    const std::string later = dir_ + "/later";
    // A folder that does not exist gives an empty answer, not an error, and that miss must not be
    // remembered once the folder appears.
    EXPECT_EQ(files_.libraryFor(later, kFirst), "");
    std::filesystem::create_directory(later);
    std::ofstream(later + "/a.reg") << line(kFirst, "/lib/one.so");
    EXPECT_EQ(files_.libraryFor(later, kFirst), "/lib/one.so");

    std::filesystem::remove_all(later);
    EXPECT_EQ(files_.libraryFor(later, kFirst), "");
    // The path is the same as before but the folder is a new one, so what was known about the
    // removed folder must not answer for it.
    std::filesystem::create_directory(later);
    std::ofstream(later + "/b.reg") << line(kFirst, "/lib/two.so");
    EXPECT_EQ(files_.libraryFor(later, kFirst), "/lib/two.so");
}

TEST_F(RegistryFilesTest, TwoWritesWithinOneTimeStampAreBothSeen)
{
    // Written just now, twice, with the same size and the same times: only the content differs.
    const std::string path = dir_ + "/a.reg";
    const timespec fixed[2] = {{time(nullptr), 0}, {time(nullptr), 0}};
    std::ofstream(path, std::ios::trunc) << line(kFirst, "/lib/one.so");
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), fixed, 0), 0);
    EXPECT_EQ(files_.libraryFor(dir_, kFirst), "/lib/one.so");
    // Truncating rewrites the same file, so its inode number and the folder's list of names stay
    // as they were.
    std::ofstream(path, std::ios::trunc) << line(kFirst, "/lib/two.so");
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), fixed, 0), 0);
    EXPECT_EQ(files_.libraryFor(dir_, kFirst), "/lib/two.so");
}

TEST_F(RegistryFilesTest, OnlySmallRegularFilesAreRead)
{
    // Opening a pipe for reading normally blocks until a writer comes, and none does here, so a
    // reader that opened it without checking would hang the test.
    ASSERT_EQ(mkfifo((dir_ + "/a-pipe.reg").c_str(), 0600), 0);
    // The device never reaches an end of file, so the kind of the link's target has to be judged,
    // not the link alone.
    std::filesystem::create_symlink("/dev/zero", dir_ + "/b-zero.reg");
    // The valid first line comes on top of kMaxFileBytes filler characters, so the file is over
    // the limit by the length of that line. Were it read, its entry would win over the one in
    // d-good.reg.
    write("c-large.reg", line(kFirst, "/lib/large.so") +
                             std::string(wincompat::com::RegistryFiles::kMaxFileBytes, '#'));
    // Last in name order, so an answer from here shows that the three entries before it were
    // passed over and did not end the search.
    write("d-good.reg", line(kFirst, "/lib/good.so") + line(kSecond, "/lib/second.so"));
    EXPECT_EQ(files_.libraryFor(dir_, kFirst), "/lib/good.so");
    EXPECT_EQ(files_.libraryFor(dir_, kSecond), "/lib/second.so");
    // The pipe and the device are skipped without a message; only the file that is too large is
    // reported.
    EXPECT_EQ(output_, std::vector<std::string>{"wincompat: registry file " + dir_ +
                                                "/c-large.reg is larger than " +
                                                std::to_string(wincompat::com::RegistryFiles::kMaxFileBytes) +
                                                " bytes; skipped\n"})
        << "said once, at the read";
    for (int i = 0; i < 3; ++i)
        files_.libraryFor(dir_, kFirst);
    EXPECT_EQ(output_.size(), 1u) << "not again while the file stays as it is";
}

} // namespace
