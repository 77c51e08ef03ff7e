// The manager's object list and the opening of objects, as the board model walks them.
#include "SimFixture.h"

#include <wincompat/Kernel.h>

#include <cstdlib>
#include <filesystem>

namespace fdsimtest {
namespace {

// Checks which records a loaded machine lists, what opening them by index and type gives, and how
// opened objects behave afterwards. Tests that need a machine load it first, since records and
// objects belong to the machine then in place. The two listing tests write the wanted records as a
// table that expect() compares field by field and in order. The others cover refused opens, a
// board without a usable name or frame event, pointers that outlive their machine, and a COM
// registry with nothing in it.
struct Expected {
    std::uint32_t kind, type, boardId, channel;
    std::u16string name, label;
};

class EnumerationTest : public SimFixture {
protected:
    void expect(const std::vector<Expected>& want)
    {
        // A wrong count ends the comparison here, before info() is asked for records that may not
        // exist. The assertion leaves only this helper; the calling test goes on.
        ASSERT_EQ(static_cast<int>(want.size()), objectCount());
        for (std::size_t i = 0; i < want.size(); ++i) {
            const FDObjectInfo rec = info(static_cast<int>(i));
            SCOPED_TRACE("record " + std::to_string(i));
            EXPECT_EQ(want[i].kind, rec.kind);
            EXPECT_EQ(want[i].type, rec.type);
            EXPECT_EQ(want[i].boardId, rec.boardId);
            EXPECT_EQ(want[i].channel, rec.channel);
            EXPECT_EQ(want[i].name, text16(rec.name));
            EXPECT_EQ(want[i].label, text16(rec.label));
        }
    }
};

TEST_F(EnumerationTest, DefaultMachineListsEachBoardThenItsInputsThenItsOutputs)
{
    load("");
    expect({
        {1, 1, 1, 0, u"FD Quad 1", u"Studio A"},
        {1, 2, 1, 0, u"Camera 1", u""},
        {1, 2, 1, 1, u"Camera 2", u""},
        {1, 2, 1, 2, u"Camera 3", u""},
        {1, 2, 1, 3, u"Camera 4", u""},
        {1, 3, 1, 0, u"Program", u""},
        {1, 1, 2, 0, u"FD Duo 2", u"Studio B"},
        {1, 2, 2, 0, u"Feed", u""},
        {1, 2, 2, 1, u"Archive", u""},
        {1, 2, 2, 2, u"Remote", u""},
        {1, 3, 2, 0, u"Monitor", u""},
    });
    // What the demos rely on: a 4:3 input and an input without signal.
    UINT32 aspect = 1;
    // Board 2, channel 1 is the input listed as Archive. The variable starts at 1, so reading 0
    // shows that the call wrote it.
    EXPECT_EQ(S_OK, openInput<IFDCaptureVideo>(2, 1)->GetAspect(&aspect));
    EXPECT_EQ(0u, aspect);
    // Both start at 1 for the same reason: the expected zeros must come from the call.
    int signal = 1, data = 1;
    EXPECT_EQ(S_OK, openInput<IFDSignalStatus>(2, 2)->GetSignalStatus(&signal, &data, nullptr, nullptr));
    EXPECT_EQ(0, signal);
    EXPECT_EQ(0, data);
}

TEST_F(EnumerationTest, CustomMachineKeepsFileOrderAndAppendsExtraRecords)
{
    // Channel 3 stands before channel 1 to show that inputs are not sorted by channel. Keys are
    // left out on purpose to pin the defaults: no type makes an input type 2, no recordName falls
    // back to the board's name, and an unnamed output at channel 0 becomes "Output 1".
    load(R"({"clock": "manual", "boards": [
        {"boardId": 7, "name": "Seven", "recordName": "Rec7", "label": "L7",
         "inputs": [{"channel": 3, "type": 9, "name": "In3", "label": "Cam", "format": "720p50"},
                    {"channel": 1, "name": "In1", "format": "720p50"}],
         "outputs": [{"channel": 2, "name": "Out2", "format": "720p50"}]},
        {"boardId": 3, "name": "Three", "outputs": [{"format": "576i50"}]}],
      "extraRecords": [{"kind": 0, "type": 2, "boardId": 7, "channel": 5, "name": "Ghost"},
                       {"kind": 1, "type": 4, "boardId": 3, "label": "Odd"}]})");
    expect({
        {1, 1, 7, 0, u"Rec7", u"L7"},
        {1, 9, 7, 3, u"In3", u"Cam"},
        {1, 2, 7, 1, u"In1", u""},
        {1, 3, 7, 2, u"Out2", u""},
        {1, 1, 3, 0, u"Three", u""},
        {1, 3, 3, 0, u"Output 1", u""},
        {0, 2, 7, 5, u"Ghost", u""},
        {1, 4, 3, 0, u"", u"Odd"},
    });
    // The name query answers the board's name, not the record's.
    BSTR name = nullptr;
    ASSERT_EQ(S_OK, open<IFDBoard>(FD_TYPE_BOARD, 7)->GetName(&name));
    // The length is passed explicitly, so the comparison covers the whole BSTR and not just the
    // part before a first NUL.
    EXPECT_EQ(u"Seven", std::u16string(name, SysStringLen(name)));
    SysFreeString(name);
}

TEST_F(EnumerationTest, OpenFailsForWrongIndexOrTypeAndReturnsNull)
{
    // This gives four records: 0 is the board, 1 its input, 2 an extra record that cannot be
    // opened and 3 one that can.
    load(R"({"clock": "manual", "boards": [{"boardId": 1, "inputs": [{"format": "1080p25"}]}],
             "extraRecords": [{"type": 2, "boardId": 1, "channel": 4}, {"type": 2, "boardId": 1, "channel": 5, "openable": true}]})");
    struct Case {
        int index;
        UINT32 type;
        HRESULT result;
    };
    // Index 4 equals the record count and is the first one out of range. A type that differs from
    // the record's is E_INVALIDARG, as with type 2 on the board at index 0. Record 2 asked for
    // with its own type passes both checks and then fails with E_FAIL, because it is not openable.
    const Case cases[] = {
        {-1, 1, E_INVALIDARG}, {4, 1, E_INVALIDARG}, {0, 2, E_INVALIDARG}, {1, 9, E_INVALIDARG},
        {1, 1, E_INVALIDARG},  {2, 2, E_FAIL},       {0, 1, S_OK},         {1, 2, S_OK},
    };
    for (const Case& c : cases) {
        // A non-null start value proves that a failing OpenObject clears the pointer and does not
        // merely leave it alone.
        IUnknown* object = reinterpret_cast<IUnknown*>(0x1);
        EXPECT_EQ(c.result, manager->OpenObject(c.index, c.type, &object)) << c.index << "/" << c.type;
        if (SUCCEEDED(c.result)) {
            ASSERT_NE(nullptr, object);
            object->Release();
        } else {
            EXPECT_EQ(nullptr, object);
        }
    }
    FDObjectInfo rec{};
    EXPECT_EQ(E_INVALIDARG, manager->GetObjectInfo(4, &rec));

    // An openable extra record opens, but offers no FD interface.
    ComPtr<IUnknown> bare;
    ASSERT_EQ(S_OK, manager->OpenObject(3, 2, bare.GetAddressOf()));
    ComPtr<IFDCaptureVideo> capture;
    EXPECT_EQ(E_NOINTERFACE, bare.As(&capture));
}

TEST_F(EnumerationTest, BoardNameQueryCanFailAndFrameEventCanBeMissing)
{
    // Board 1 has both faults and board 2 neither, so the second serves as the control case for
    // the event check.
    load(R"({"clock": "manual", "boards": [
        {"boardId": 1, "name": "A", "nameQueryFails": true, "frameEvent": false, "outputs": [{"format": "1080i50"}]},
        {"boardId": 2, "name": "B", "outputs": [{"format": "1080i50"}]}]})");
    ComPtr<IFDBoard> a = open<IFDBoard>(FD_TYPE_BOARD, 1);
    ComPtr<IFDBoard> b = open<IFDBoard>(FD_TYPE_BOARD, 2);
    BSTR name = nullptr;
    EXPECT_TRUE(FAILED(a->GetName(&name)));
    // The failed query leaves no string behind, so there is nothing to free.
    EXPECT_EQ(nullptr, name);

    BSTR eventA = nullptr, eventB = nullptr;
    ASSERT_EQ(S_OK, a->GetFrameEventName(&eventA));
    ASSERT_EQ(S_OK, b->GetFrameEventName(&eventB));
    EXPECT_NE(std::u16string(eventA), std::u16string(eventB));
    // The name is handed out even though no event exists under it; only opening the event tells
    // the two boards apart.
    EXPECT_EQ(nullptr, OpenEventW(SYNCHRONIZE, FALSE, eventA));
    HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, eventB);
    EXPECT_NE(nullptr, event);
    CloseHandle(event);
    SysFreeString(eventA);
    SysFreeString(eventB);
}

TEST_F(EnumerationTest, ObjectsOfAReplacedMachineFailInsteadOfCrashing)
{
    load(oneBoard("1080p25"));
    // These pointers are held across the second load, so the objects stay alive while the machine
    // behind them is replaced.
    ComPtr<IFDBoard> board = open<IFDBoard>(FD_TYPE_BOARD, 1);
    ComPtr<IFDVideoRead> read = openInput<IFDVideoRead>(1);
    ComPtr<IFDVideoOut> out = open<IFDVideoOut>(FD_TYPE_OUTPUT, 1);
    load(oneBoard("720p60"));

    BSTR name = nullptr;
    EXPECT_EQ(FDSIM_E_DISCONNECTED, board->GetName(&name));
    UINT64 oldLatest = 0;
    EXPECT_EQ(FDSIM_E_DISCONNECTED, read->GetFrameCounters(nullptr, nullptr, &oldLatest, nullptr));
    // Room for a whole 1920x1080 YUY2 picture at pitch 3840 (1920 x 2), so neither size nor pitch
    // can be the reason for the failure.
    std::vector<BYTE> buffer(1920 * 1080 * 2);
    UINT64 frame = FD_LATEST_FRAME;
    EXPECT_EQ(FDSIM_E_DISCONNECTED,
              read->ReadFrame(buffer.data(), static_cast<UINT32>(buffer.size()), 3840, &frame, nullptr, FD_PIXEL_YUY2, 0));
    EXPECT_EQ(FDSIM_E_DISCONNECTED, out->AllocateFrame(5, TRUE));
    // The new machine's objects work.
    EXPECT_EQ(1000u, latest(1));
}

TEST_F(EnumerationTest, EmptyRegistryMakesTheSdkAbsent)
{
    // The process id keeps test processes running at the same time out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("fdsim-empty-registry-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(dir);
    const char* old = std::getenv("WINCOMPAT_COM_REGISTRY");
    // The text is copied because setenv may invalidate what getenv returned. Afterwards the old
    // pointer serves only to tell whether the variable was set, so an unset variable is removed
    // again and not left empty.
    const std::string saved = old ? old : "";
    setenv("WINCOMPAT_COM_REGISTRY", dir.c_str(), 1);
    IFDManager* absent = reinterpret_cast<IFDManager*>(0x1);
    const HRESULT hr = CoCreateInstance(CLSID_FDManager, nullptr, FD_MANAGER_CLSCTX, IID_IFDManager,
                                        reinterpret_cast<void**>(&absent));
    // The environment is restored before the results are checked, as later tests in this process
    // need the real registry.
    if (old)
        setenv("WINCOMPAT_COM_REGISTRY", saved.c_str(), 1);
    else
        unsetenv("WINCOMPAT_COM_REGISTRY");
    std::filesystem::remove_all(dir);
    EXPECT_EQ(REGDB_E_CLASSNOTREG, hr);
    EXPECT_EQ(nullptr, absent);
}

} // namespace
} // namespace fdsimtest
