// Machine files: the examples load, bad files are refused with a reason naming the key, and the
// old machine stays.
#include "SimFixture.h"

#include <filesystem>

namespace fdsimtest {
namespace {

class MachineFileTest : public SimFixture {};

TEST_F(MachineFileTest, ExampleMachinesLoad)
{
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(FDSIM_EXAMPLES_DIR)) {
        if (entry.path().extension() != ".json")
            continue;
        SCOPED_TRACE(entry.path().string());
        EXPECT_EQ(S_OK, control->LoadMachine(entry.path().c_str())) << lastError();
        EXPECT_GT(objectCount(), 0);
        ++files;
    }
    EXPECT_GT(files, 0);
}

TEST_F(MachineFileTest, BadMachinesAreRefusedAndTheOldOneStays)
{
    struct Case {
        const char* machine;
        const char* reason; // part of the error text
    };
    const Case cases[] = {
        {"{", "not valid JSON"},
        {R"({"clock": "fast"})", "clock"},
        {R"({"bords": []})", "unknown key \"bords\""},
        {R"({"boards": [{"inputs": [{"format": "1080x50"}]}]})", "boards[0].inputs[0].format"},
        {R"({"boards": [{"inputs": [{"format": "720i50"}]}]})", "unknown format"},
        {R"({"boards": [{"inputs": [{"type": 3}]}]})", "boards[0].inputs[0].type"},
        {R"({"boards": [{"inputs": [{"channel": 1}, {"channel": 1}]}]})", "used twice"},
        {R"({"boards": [{"boardId": 2}, {"boardId": 2}]})", "board id 2 is used twice"},
        {R"({"boards": [{"inputs": [{"format": "1080i50"}, {"format": "720p60"}]}]})", "frame rate differs"},
        {R"({"boards": [{"ringDepth": 0}]})", "ringDepth"},
        {R"({"boards": [{"clockOffsetPpm": 1001}]})", "boards[0].clockOffsetPpm: out of range"},
        {R"({"boards": [{"clockOffsetPpm": -1001}]})", "boards[0].clockOffsetPpm: out of range"},
        {R"({"boards": [{"clockOffsetPpm": 2.5}]})", "boards[0].clockOffsetPpm: must be an integer"},
        {R"({"boards": [{"inputs": [{"audioChannels": 1}]}]})", "audioChannels"},
        {R"({"boards": [{"inputs": [{"fieldOrder": "sideways"}]}]})", "fieldOrder"},
        {R"({"boards": [{"name": "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789"}]})", "longer than 127"},
        {R"({"faults": [{"operation": "IFDBoard.fly"}]})", "unknown operation"},
        {R"({"faults": [{"operation": "IFDBoard.name", "result": 0}]})", "failure code"},
        {R"({"faults": [{"operation": "IFDBoard.name", "result": "0xZZ"}]})", "not a 32-bit number"},
        {R"({"startFrame": -1})", "startFrame"},
        {"/no/such/machine.json", "cannot read machine file"},
    };
    load(oneBoard("720p50"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.machine);
        EXPECT_TRUE(FAILED(control->LoadMachine(c.machine)));
        EXPECT_NE(std::string::npos, lastError().find(c.reason)) << lastError();
        EXPECT_EQ(3, objectCount());
    }
    // A good load clears the reason.
    load(oneBoard("720p50"));
    EXPECT_EQ("", lastError());
}

} // namespace
} // namespace fdsimtest
