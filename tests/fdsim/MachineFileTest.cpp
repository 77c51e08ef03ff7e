// Machine files: the examples load, bad files are refused with a reason naming the key, and the
// old machine stays.
#include "SimFixture.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace fdsimtest {
namespace {

// Feeds machine descriptions to LoadMachine, both as JSON text and as file paths, and checks the
// result, the error text and the object count after each. The refusal tests first load a good
// machine with three objects (board, input, output), so a count that is still three shows that the
// failed load changed nothing. File loads that could block go through loadWithinSeconds(), which
// turns a hang into a test failure. The remaining tests cover the example files and the accepted
// spellings of a fault result.
class MachineFileTest : public SimFixture {};

TEST_F(MachineFileTest, ExampleMachinesLoad)
{
    // Counted so that an empty or wrong directory fails the test and does not pass without loading
    // anything.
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
    // The reason is searched for as a part of the error text, so most cases pin the path to the
    // offending key, such as boards[1].inputs[1].measuredRate. Many fault results sit just outside
    // 32 bits: 4294967296 is one above the unsigned range and -2147483649 one below the signed
    // range. Cut down to 32 bits, the first would turn into 0, a success code. The last case is a
    // path, not JSON text.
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
        {R"({"boards": [{"clockOffsetPpm": 20001}]})", "boards[0].clockOffsetPpm: out of range"},
        {R"({"boards": [{"clockOffsetPpm": -20001}]})", "boards[0].clockOffsetPpm: out of range"},
        {R"({"boards": [{"clockOffsetPpm": 2.5}]})", "boards[0].clockOffsetPpm: must be an integer"},
        {R"({"boards": [{"inputs": [{"audioChannels": 1}]}]})", "audioChannels"},
        {R"({"boards": [{"inputs": [{"fieldOrder": "sideways"}]}]})", "fieldOrder"},
        {R"({"boards": [{"name": "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789"}]})", "longer than 127"},
        {R"({"faults": [{"operation": "IFDBoard.fly"}]})", "unknown operation"},
        {R"({"faults": [{"operation": "IFDBoard.name", "result": 0}]})", "failure code"},
        {R"({"faults": [{"operation": "IFDBoard.name", "result": "0xZZ"}]})", "not a 32-bit number"},
        {R"({"startFrame": -1})", "startFrame"},
        {R"({"startFrame": 1e309})", "startFrame: number out of range"},
        {R"({"boards": [{}, {"inputs": [{}, {"measuredRate": -1e999}]}]})",
         "boards[1].inputs[1].measuredRate: number out of range"},
        {R"({"clock": "manual", "clock": "realtime"})", "clock: given twice"},
        {R"({"boards": [{"inputs": [{"name": "a", "name": "a"}]}]})", "boards[0].inputs[0].name: given twice"},
        {R"({"boards": [{"name": "FD\u0000Sim"}]})", "boards[0].name: holds a NUL character"},
        {R"({"recordDir": "/tmp\u0000/x"})", "recordDir: holds a NUL character"},
        {R"({"boards": [{"na\u0000me": "x"}]})", "boards[0]: a key holds a NUL character"},
        {R"({"faults": [{"operation": "IFDBoard.name", "result": 18446744073709551615}]})", "faults[0].result: out of range"},
        {R"({"faults": [{"operation": "IFDBoard.name", "result": 4294967296}]})", "faults[0].result: out of range"},
        {R"({"faults": [{"operation": "IFDBoard.name", "result": -2147483649}]})", "faults[0].result: out of range"},
        {R"({"faults": [{"operation": "IFDBoard.name", "result": " 0x80004005"}]})", "faults[0].result: \" 0x80004005\""},
        {R"({"faults": [{"operation": "IFDBoard.name", "result": "0x80004005 "}]})", "faults[0].result"},
        {R"({"faults": [{"operation": "IFDBoard.name", "result": "-1"}]})", "faults[0].result"},
        {R"({"faults": [{"operation": "IFDBoard.name", "result": "0x"}]})", "faults[0].result"},
        {R"({"faults": [{"operation": "IFDBoard.name", "result": "0x100000000"}]})", "faults[0].result"},
        {R"({"faults": [{"operation": "IFDBoard.name", "result": "4294967296"}]})", "faults[0].result"},
        {"{\"boards\": [", "not valid JSON at byte"},
        {"/no/such/machine.json", "cannot read machine file"},
    };
    load(oneBoard("720p50"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.machine);
        EXPECT_TRUE(FAILED(control->LoadMachine(c.machine)));
        EXPECT_NE(std::string::npos, lastError().find(c.reason)) << lastError();
        // Checked after each case, so the case that damaged the old machine is the one named in
        // the trace.
        EXPECT_EQ(3, objectCount());
    }
    // A good load clears the reason.
    load(oneBoard("720p50"));
    EXPECT_EQ("", lastError());
}

TEST_F(MachineFileTest, FaultResultsAreTheir32BitValues)
{
    // All five spell E_FAIL, 0x80004005: 2147500037 is its unsigned value and -2147467259 the
    // signed one (2147500037 - 4294967296). The inner quotes make the last three JSON strings,
    // where the hexadecimal prefix may be in either case.
    for (const char* result : {"2147500037", "-2147467259", "\"0x80004005\"", "\"0X80004005\"", "\"2147500037\""}) {
        SCOPED_TRACE(result);
        // No boards are needed, because the faulty operation belongs to the manager. The fault
        // names no starting call and strikes the very first one.
        load(std::string(R"({"clock": "manual", "faults": [{"operation": "IFDManager.objectCount", "result": )") +
             result + "}]}");
        int count = 0;
        EXPECT_EQ(E_FAIL, manager->GetObjectCount(&count));
    }
}

// Loads `path` on a thread of its own and gives up after a few seconds, so that a load that blocks
// fails the test instead of hanging it; a blocked open of a pipe is released by its other end.
HRESULT loadWithinSeconds(IFDSimControl* control, const std::string& path)
{
    // The async policy forces a real thread; a deferred call would run inside get() and could
    // block the test. The lambda refers to this function's parameters, so the function must not
    // return before the load has ended.
    auto done = std::async(std::launch::async, [&] { return control->LoadMachine(path.c_str()); });
    if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready)
        return done.get();
    // Opening a pipe for writing with O_NONBLOCK fails at once when nobody is reading, so this
    // cannot hang. When the load is stuck opening the pipe, this releases it, and the close then
    // gives it end of file.
    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0)
        ::close(writer);
    done.wait();
    ADD_FAILURE() << "loading " << path << " blocked";
    // The recorded failure is what fails the test; the returned value only lets the caller go on.
    return S_OK;
}

TEST_F(MachineFileTest, OnlyASmallRegularFileIsRead)
{
    // A writable array, since mkdtemp puts the generated name in place of the X characters.
    char pattern[] = "/tmp/fdsim-machine-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(pattern));
    const std::filesystem::path dir = pattern;
    const std::string fifo = dir / "fifo.json";
    // No process opens the other end, so a plain open for reading would wait here without end.
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    const std::string oversized = dir / "oversized.json";
    {
        std::ofstream out(oversized);
        // Valid JSON followed by 1048576 spaces: 19 bytes too many, with nothing but the size to
        // object to.
        out << R"({"clock": "manual"})" << std::string(1 << 20, ' ');
    }
    const std::string exact = dir / "exact.json";
    {
        const std::string machine = R"({"clock": "manual", "boards": [{}]})";
        std::ofstream out(exact);
        // Padded to exactly 1048576 bytes, which shows that the limit itself is still allowed. The
        // block closes the stream, so the whole file is on disk before it is loaded.
        out << machine << std::string((1 << 20) - machine.size(), ' ');
    }

    load(oneBoard("720p50"));
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {fifo, "is not a regular file"},
        {"/dev/zero", "is not a regular file"},
        {"/dev/urandom", "is not a regular file"},
        {dir.string(), "is not a regular file"},
        {oversized, "is larger than 1048576 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(E_INVALIDARG, loadWithinSeconds(control.Get(), c.path));
        // The whole message is compared here, including the quoted path, and not just a part of
        // it.
        EXPECT_EQ("machine file \"" + c.path + "\" " + c.reason, lastError());
        EXPECT_EQ(3, objectCount());
    }
    EXPECT_EQ(S_OK, loadWithinSeconds(control.Get(), exact)) << lastError();
    // The accepted file describes one board without inputs or outputs, so the count drops from
    // three to one.
    EXPECT_EQ(1, objectCount());
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace fdsimtest
