// Keeps the platform started for the whole test program, as an application keeps it from its
// start to its end: work queues, sessions and the objects that make them need it started. A test
// program that wants it lists this file among its sources.
#include <wincompat/MFAsync.h>

#include <gtest/gtest.h>

namespace {

class PlatformStarted final : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(MFStartup(MF_VERSION), S_OK); }
    void TearDown() override { EXPECT_EQ(MFShutdown(), S_OK); }
};

[[maybe_unused]] ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new PlatformStarted);

} // namespace
