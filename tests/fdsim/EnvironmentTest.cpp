// The machine a fresh process starts with: FDSIM_MACHINE, else the built-in one. Each case runs
// in a child process of its own, where the simulator has not been used yet.
#include <fdsdk/FDSdk.h>
#include <wincompat/Com.h>
#include <wincompat/ComPtr.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace fdsimtest {
namespace {

// The object count a new manager reports, or -1 without one.
int freshObjectCount()
{
    ComPtr<IFDManager> manager;
    if (FAILED(CoCreateInstance(CLSID_FDManager, nullptr, FD_MANAGER_CLSCTX, IID_IFDManager,
                                reinterpret_cast<void**>(manager.GetAddressOf()))))
        return -1;
    int count = -1;
    manager->GetObjectCount(&count);
    return count;
}

class EnvironmentTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(EnvironmentTest, MachineFileNamedByTheEnvironmentIsLoaded)
{
    EXPECT_EXIT(
        {
            setenv("FDSIM_MACHINE", FDSIM_EXAMPLES_DIR "/quad-manual.json", 1);
            std::exit(freshObjectCount() == 6 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(EnvironmentTest, WithoutTheVariableTheBuiltInMachineIsLoaded)
{
    EXPECT_EXIT(
        {
            unsetenv("FDSIM_MACHINE");
            std::exit(freshObjectCount() == 11 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(EnvironmentTest, UnreadableMachineFileGivesNoBoardsAndSaysWhy)
{
    EXPECT_EXIT(
        {
            setenv("FDSIM_MACHINE", "/no/such/machine.json", 1);
            std::exit(freshObjectCount() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "cannot load machine file /no/such/machine.json");
}

TEST_F(EnvironmentTest, MachineFileThatIsADeviceGivesNoBoardsAndSaysWhy)
{
    EXPECT_EXIT(
        {
            setenv("FDSIM_MACHINE", "/dev/zero", 1);
            std::exit(freshObjectCount() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "cannot load machine file /dev/zero: machine file \"/dev/zero\" is not a regular file");
}

} // namespace
} // namespace fdsimtest
