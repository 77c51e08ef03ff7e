/*
 * Checks how the board model (enumerator, boards, inputs, outputs) mirrors a simulated machine
 * written as JSON. The fixture loads a two-board machine before each test, and tests that need
 * another one load it over the first; the enumerators are not handed the SimMachine but reach the
 * same simulator by themselves. Failures are provoked through faults in the JSON or added later,
 * and a missing SDK through an empty COM registry folder. Guards come back as raw pointers that
 * carry a reference, which the tests attach to a ComPtr to have it released.
 */
#include "SimMachine.h"
#include "ScopedEnv.h"
#include "WaitFor.h"
#include "LogLines.h"

#include "board/FDBoard.h"
#include "board/FDBoardEnumerator.h"
#include "board/FDInput.h"
#include "board/FDOutput.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Two boards; extra records that are never boards, inputs or outputs of a listed board: other
// kinds, records that do not open, objects without an FD interface, unknown types, other boards.
const std::string kMachine = R"({
  "clock": "manual",
  "boards": [
    {"boardId": 1, "name": "Alpha",
     "inputs": [{"channel": 0, "name": "In A1", "label": "SDI", "format": "1080p29.97"},
                {"channel": 1, "type": 9, "name": "In A2", "label": "SDI", "format": "1080p29.97"}],
     "outputs": [{"channel": 0, "name": "Out A1", "label": "SDI", "format": "1080p29.97"},
                 {"channel": 1, "name": "Out A2", "label": "SDI", "format": "1080p29.97"}]},
    {"boardId": 2, "name": "Beta",
     "inputs": [{"channel": 0, "name": "In B1", "label": "HDMI", "format": "720p50"}],
     "outputs": [{"channel": 0, "name": "Out B1", "label": "HDMI", "format": "720p50"}]}
  ],
  "extraRecords": [
    {"kind": 0, "type": 2, "boardId": 1, "channel": 5, "openable": true},
    {"kind": 0, "type": 1, "boardId": 7, "openable": true},
    {"kind": 1, "type": 1, "boardId": 8, "openable": false},
    {"kind": 1, "type": 1, "boardId": 10, "openable": true},
    {"kind": 1, "type": 2, "boardId": 1, "channel": 6, "openable": false},
    {"kind": 1, "type": 2, "boardId": 1, "channel": 7, "openable": true},
    {"kind": 1, "type": 3, "boardId": 1, "channel": 8, "openable": true},
    {"kind": 1, "type": 2, "boardId": 9, "channel": 0, "openable": true},
    {"kind": 1, "type": 4, "boardId": 1, "channel": 3, "openable": true}
  ]
})";

// The last '}' of kMachine closes the whole machine, so inserting before it makes "faults" one
// more top-level key beside "boards" and "extraRecords". The argument must be the complete JSON
// array, brackets included.
std::string withFaults(const std::string& faults)
{
    std::string m = kMachine;
    m.insert(m.rfind('}'), ", \"faults\": " + faults);
    return m;
}

// Reads the list through the property's own count and at functions, as QML does, so the tests see
// the order and content that QML would see.
template <class T>
std::vector<QString> names(QQmlListProperty<T> list)
{
    std::vector<QString> out;
    for (int i = 0; i < list.count(&list); ++i)
        out.push_back(list.at(&list, i)->name());
    return out;
}

// An index past the end gives null, which the tests catch with ASSERT_TRUE before they use the
// object.
template <class T>
T* itemAt(QQmlListProperty<T> list, int i)
{
    return i < list.count(&list) ? list.at(&list, i) : nullptr;
}

class BoardModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on to use a
        // null control interface.
        ASSERT_TRUE(sim) << "the simulated board is not registered";
        ASSERT_EQ(sim.load(kMachine), "");
    }

    SimMachine sim;
};

TEST_F(BoardModel, ListsBoardsThenTheirInputsAndOutputsInOrder)
{
    FDBoardEnumerator fd;
    EXPECT_THAT(names(fd.boards()), ElementsAre("Alpha", "Beta"));
    // A channel's displayed name is its label, a space and its name: "SDI" and "In A1" give "SDI
    // In A1". In A2 is listed although its record has type 9, and none of the extra records shows
    // up.
    EXPECT_THAT(names(fd.inputs()), ElementsAre("SDI In A1", "SDI In A2", "HDMI In B1"));
    EXPECT_THAT(names(fd.outputs()), ElementsAre("SDI Out A1", "SDI Out A2", "HDMI Out B1"));

    FDBoard* alpha = itemAt(fd.boards(), 0);
    FDBoard* beta = itemAt(fd.boards(), 1);
    ASSERT_TRUE(alpha && beta);
    EXPECT_THAT(names(alpha->inputs()), ElementsAre("SDI In A1", "SDI In A2"));
    EXPECT_THAT(names(beta->outputs()), ElementsAre("HDMI Out B1"));
    // The enumerator's lists run on across the boards: input 2 is the first one of Beta, after the
    // two of Alpha. The pointers are compared, so a channel has to refer to the very board object
    // its enumerator lists.
    EXPECT_EQ(itemAt(fd.inputs(), 2)->board(), beta);
    EXPECT_EQ(itemAt(fd.outputs(), 0)->board(), alpha);
}

TEST_F(BoardModel, OutputReportsItsFormatWithTheRateTruncated)
{
    FDBoardEnumerator fd;
    FDOutput* ntsc = itemAt(fd.outputs(), 0);
    FDOutput* hd = itemAt(fd.outputs(), 2);
    ASSERT_TRUE(ntsc && hd);
    EXPECT_EQ(ntsc->frameSize(), QSize(1920, 1080));
    // 1080p29.97 runs at 30000/1001, about 29.97 frames a second, which frameRate() cuts to 29
    // over 1.
    EXPECT_EQ(ntsc->frameRate(), QSize(29, 1));
    EXPECT_EQ(hd->frameSize(), QSize(1280, 720));
    EXPECT_EQ(hd->frameRate(), QSize(50, 1));
    // Beside the truncated rate, the exact one.
    EXPECT_EQ(ntsc->frameRateNumerator(), 30000u);
    EXPECT_EQ(ntsc->frameRateDenominator(), 1001u);
    EXPECT_EQ(hd->frameRateNumerator(), 50u);
    EXPECT_EQ(hd->frameRateDenominator(), 1u);
}

// An opening that finds the channel's object replaced by one of another format takes the new
// format and says so; an opening of the same format says nothing.
TEST_F(BoardModel, OutputWhoseObjectWasReplacedEmitsObjectChanged)
{
    FDBoardEnumerator fd;
    FDOutput* output = itemAt(fd.outputs(), 2);
    ASSERT_TRUE(output);
    QSignalSpy changed(output, &FDOutput::objectChanged);
    // Opens the output and lets go of the guard when the lambda returns, so nothing opened here is
    // still held while the machine is being replaced.
    const auto open = [&] {
        PtrGuard<IFDVideoOut>* guard = nullptr;
        EXPECT_EQ(output->openVideoOut(&guard, nullptr), S_OK);
        ComPtr<PtrGuard<IFDVideoOut>> keep;
        keep.Attach(guard);
    };
    open();
    EXPECT_EQ(changed.count(), 0);

    std::string replaced = kMachine;
    // Changes the format of Beta's input and output alike. Each round searches from the start
    // again, and the loop ends because the new text does not contain "720p50"; 6 is the length of
    // the text taken out.
    for (std::size_t at; (at = replaced.find("720p50")) != std::string::npos;)
        replaced.replace(at, 6, "1080p25");
    // The enumerator is not built again: the same FDOutput has to find the new object on its
    // channel at the next opening.
    ASSERT_EQ(sim.load(replaced), "");
    open();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(output->frameSize(), QSize(1920, 1080));
    EXPECT_EQ(output->frameRateNumerator(), 25u);
    EXPECT_EQ(output->frameRateDenominator(), 1u);
    // The format is now the one taken at the opening before, so the count has to stay at 1.
    open();
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(BoardModel, FailuresLeaveOutOnlyTheFailingObject)
{
    struct Case {
        const char* name;
        const char* faults;
        std::vector<QString> boards, inputs, outputs;
    };
    // The fault hits the first opening, which is that of Alpha. Its channels go with it, although
    // their own openings would not have failed, while Beta is listed in full.
    const Case cases[] = {
        {"a board that does not open",
         R"([{"operation": "IFDManager.objectOpen", "from": 1, "count": 1}])",
         {"Beta"}, {"HDMI In B1"}, {"HDMI Out B1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(sim.load(withFaults(c.faults)), "");
        FDBoardEnumerator fd;
        EXPECT_EQ(names(fd.boards()), c.boards);
        EXPECT_EQ(names(fd.inputs()), c.inputs);
        EXPECT_EQ(names(fd.outputs()), c.outputs);
    }
}

// An output whose queries fail while the board is listed is listed all the same and says what
// failed; its format is asked for again (the playout node's create asks), and arrives.
TEST_F(BoardModel, AnOutputWhoseQueriesFailIsListedAndSaysSoUntilItsFormatArrives)
{
    struct Case {
        const char* name;
        const char* faults;
        // Expected twice, from errorString() and as the one warning logged. The text starts with
        // the board and the output and ends with the result code: 0x80004005 is E_FAIL, 0x80004003
        // is E_POINTER.
        const char* error;
    };
    // The second open is the output's (the first the board's).
    const Case cases[] = {
        {"its format query fails", R"([{"operation": "IFDVideoOut.videoFormat"}])",
         "Alpha / SDI Out A1: Reading the output's video format failed: 0x80004005"},
        {"it does not open", R"([{"operation": "IFDManager.objectOpen", "from": 2, "count": 1}])",
         "Alpha / SDI Out A1: Opening the output failed: 0x80004003"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(sim.load(std::string(R"({"clock": "manual", "boards": [{"boardId": 1, "name": "Alpha", )") +
                           R"("outputs": [{"name": "Out A1", "label": "SDI"}]}], "faults": )" + c.faults + "}"),
                  "");
        // Has to be in place before the enumerator is built, because the failing queries run, and
        // are logged, during the listing.
        LogLines log("Multimedia.Tovrin");
        FDBoardEnumerator fd;
        EXPECT_THAT(names(fd.outputs()), ElementsAre("SDI Out A1"));
        FDOutput* out = itemAt(fd.outputs(), 0);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->errorString().toStdString(), c.error);
        // An unread format gives a size of 0 by 0, which is not the same as a default QSize (-1 by
        // -1), so the comparison tells the two apart.
        EXPECT_EQ(out->frameSize(), QSize(0, 0));
        EXPECT_THAT(log.lines(QtWarningMsg), ElementsAre(c.error));

        QSignalSpy changed(out, &FDOutput::objectChanged);
        // The format fault has no count to end it, so the faults are cleared before the format is
        // asked for again.
        sim->ClearFaults();
        EXPECT_EQ(out->readFormat(), S_OK);
        EXPECT_EQ(out->errorString(), "");
        // The JSON gives this output no format, so the size is the one the simulator uses by
        // default.
        EXPECT_EQ(out->frameSize(), QSize(1920, 1080));
        EXPECT_EQ(changed.count(), 1);
        // Asking again for a format already known succeeds without another objectChanged.
        EXPECT_EQ(out->readFormat(), S_OK);
        EXPECT_EQ(changed.count(), 1) << "read once";
    }
}

// FD says whether it found a board, and why not.
TEST_F(BoardModel, WithoutABoardFDIsNotAvailableAndSaysWhy)
{
    struct Case {
        const char* name;
        const char* machine; // null: no SDK
        const char* faults;
        bool available;
        const char* error;
    };
    const Case cases[] = {
        {"boards", R"({"clock": "manual", "boards": [{"inputs": [{}]}]})", nullptr, true, ""},
        {"no SDK", nullptr, nullptr, false, "FD SDK not found: the FD manager cannot be created (0x80040154)"},
        {"no boards (a machine that did not load)", R"({"clock": "manual", "boards": []})", nullptr, false,
         "The FD SDK lists no boards"},
        {"the object count fails", R"({"clock": "manual", "boards": [{"inputs": [{}]}]})",
         R"([{"operation": "IFDManager.objectCount", "result": "0x80004005"}])", false,
         "The FD SDK cannot list its objects: reading the object count failed: 0x80004005"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir emptyRegistry;
        // Declared after the folder it points to and therefore destroyed before it, at the end of
        // each case, so one case's missing SDK does not reach the next.
        std::optional<ScopedEnv> noSdk;
        if (c.machine) {
            std::string machine = c.machine;
            if (c.faults)
                machine.insert(machine.rfind('}'), std::string(", \"faults\": ") + c.faults);
            ASSERT_EQ(sim.load(machine), "");
        } else {
            // With no class registered in the empty folder, creating the manager fails with
            // 0x80040154 (REGDB_E_CLASSNOTREG), the code the expected text carries.
            noSdk.emplace("WINCOMPAT_COM_REGISTRY", emptyRegistry.path().toUtf8().constData());
        }
        FDBoardEnumerator fd;
        EXPECT_EQ(fd.available(), c.available);
        EXPECT_EQ(fd.errorString().toStdString(), c.error);
    }
}

TEST_F(BoardModel, FailingNameQueryGivesTheRecordName)
{
    // The two boards differ only in their id and in nameQueryFails, so the differing results come
    // from the query alone: board 3 falls back to its record's name, board 4 shows the queried
    // one.
    ASSERT_EQ(sim.load(R"({"clock": "manual", "boards": [
        {"boardId": 3, "name": "Queried", "recordName": "Recorded", "nameQueryFails": true},
        {"boardId": 4, "name": "Queried", "recordName": "Recorded"}]})"),
              "");
    FDBoardEnumerator fd;
    EXPECT_THAT(names(fd.boards()), ElementsAre("Recorded", "Queried"));
}

TEST_F(BoardModel, NoSdkGivesEmptyListsAndABoardRetriesLater)
{
    // A board object made while the SDK could not be reached lists its channels once it can.
    FDBoard* alpha = nullptr;
    // Built while the SDK can still be reached, to get a working board interface and its record
    // for the board made further down.
    FDBoardEnumerator withSdk;
    ASSERT_TRUE(alpha = itemAt(withSdk.boards(), 0));
    PtrGuard<IFDBoard>* guard = nullptr;
    FDObjectInfo info = {};
    ASSERT_EQ(alpha->getBoard(&guard, &info), S_OK);
    ComPtr<PtrGuard<IFDBoard>> keep;
    keep.Attach(guard);

    QTemporaryDir emptyRegistry;
    std::optional<ScopedEnv> noSdk;
    // From here until the reset, a newly made model object cannot create a manager; the guard
    // obtained above stays usable.
    noSdk.emplace("WINCOMPAT_COM_REGISTRY", emptyRegistry.path().toUtf8().constData());
    {
        LogLines log("Multimedia.Tovrin");
        FDBoardEnumerator fd;
        EXPECT_THAT(names(fd.boards()), IsEmpty());
        EXPECT_THAT(names(fd.inputs()), IsEmpty());
        EXPECT_THAT(names(fd.outputs()), IsEmpty());
        EXPECT_THAT(log.lines(QtWarningMsg), ElementsAre("FD SDK not found: the FD manager cannot be created (0x80040154)"));
    }
    // Has a live board interface but no manager to list channels with, so it knows its name and
    // has no inputs yet.
    FDBoard late(keep.Get(), info, nullptr);
    EXPECT_EQ(late.name(), "Alpha") << "the name comes from the board, not the manager";
    EXPECT_THAT(late.inputList(), IsEmpty());
    noSdk.reset();
    // The empty list from before must not be kept as the final answer: asking again once the SDK
    // is back has to fill it.
    EXPECT_THAT(names(late.inputs()), ElementsAre("SDI In A1", "SDI In A2"));
    EXPECT_THAT(names(late.outputs()), ElementsAre("SDI Out A1", "SDI Out A2"));
}

TEST_F(BoardModel, EveryEnumeratorAndEveryBoardListsItsOwnChannels)
{
    FDBoardEnumerator first;
    FDBoardEnumerator second;
    EXPECT_EQ(names(second.inputs()), names(first.inputs()));
    EXPECT_EQ(names(second.outputs()), names(first.outputs()));
    // Equal names could also come from shared objects, so the pointers are compared as well.
    EXPECT_NE(itemAt(second.inputs(), 0), itemAt(first.inputs(), 0));

    // Both boards have the same name, so channels can be told apart by boardId alone; a match by
    // name would mix One, Two and Three.
    ASSERT_EQ(sim.load(R"({"clock": "manual", "boards": [
        {"boardId": 1, "name": "Twin", "inputs": [{"name": "One"}, {"name": "Two"}]},
        {"boardId": 2, "name": "Twin", "inputs": [{"name": "Three"}], "outputs": [{"name": "Out"}]}]})"),
              "");
    FDBoardEnumerator twins;
    ASSERT_THAT(names(twins.boards()), ElementsAre("Twin", "Twin"));
    // Without a label the separating space remains, hence " One" rather than "One".
    EXPECT_THAT(names(itemAt(twins.boards(), 0)->inputs()), ElementsAre(" One", " Two"));
    EXPECT_THAT(names(itemAt(twins.boards(), 0)->outputs()), IsEmpty());
    EXPECT_THAT(names(itemAt(twins.boards(), 1)->inputs()), ElementsAre(" Three"));
    EXPECT_THAT(names(itemAt(twins.boards(), 1)->outputs()), ElementsAre(" Out"));
}

TEST_F(BoardModel, HandedOutGuardsFollowTheirContract)
{
    // Held by pointer so that the whole model can be destroyed in the middle of the test while the
    // guards live on.
    auto fd = std::make_unique<FDBoardEnumerator>();
    FDInput* input = itemAt(fd->inputs(), 0);
    FDBoard* board = itemAt(fd->boards(), 0);
    ASSERT_TRUE(input && board);

    FDObjectInfo info = {};
    EXPECT_EQ(input->getCapture(nullptr, &info), E_INVALIDARG);
    EXPECT_EQ(board->getBoard(nullptr, &info), E_INVALIDARG);
    EXPECT_EQ(info.kind, 0u) << "nothing copied on a null guard argument";

    PtrGuard<IFDCaptureVideo>* capture = nullptr;
    ASSERT_EQ(input->getCapture(&capture, nullptr), S_OK);
    ComPtr<PtrGuard<IFDCaptureVideo>> keepCapture;
    keepCapture.Attach(capture);
    // Overwriting the raw pointer loses nothing, since keepCapture already owns the first
    // reference. This call adds a second one to the same guard, which is why it gets a ComPtr of
    // its own.
    ASSERT_EQ(input->getCapture(&capture, &info), S_OK);
    ComPtr<PtrGuard<IFDCaptureVideo>> again;
    again.Attach(capture);
    EXPECT_EQ(again.Get(), keepCapture.Get()) << "the input's own guard";
    EXPECT_EQ(info.boardId, 1u);
    EXPECT_EQ(info.channel, 0u);
    EXPECT_EQ(fieldText(info.name), "In A1");

    PtrGuard<IFDBoard>* boardGuard = nullptr;
    ASSERT_EQ(board->getBoard(&boardGuard, &info), S_OK);
    ComPtr<PtrGuard<IFDBoard>> keepBoard;
    keepBoard.Attach(boardGuard);
    EXPECT_EQ(info.type, FD_TYPE_BOARD);

    // The record is that of a real board, yet without an interface the name stays empty.
    FDBoard noInterface(nullptr, info, nullptr);
    EXPECT_EQ(noInterface.name(), "");
    // Starts as a non-null value that is not a guard, so that the null afterwards proves
    // getBoard() clears the argument when it fails. It must not be dereferenced or attached.
    boardGuard = reinterpret_cast<PtrGuard<IFDBoard>*>(&info);
    EXPECT_EQ(noInterface.getBoard(&boardGuard, nullptr), E_FAIL);
    EXPECT_EQ(boardGuard, nullptr);

    // A guard keeps its interface open after the model objects are gone.
    fd.reset();
    UINT32 aspect = 0;
    EXPECT_EQ(GuardedCall<IFDCaptureVideo>(keepCapture.Get())->GetAspect(&aspect), S_OK);
    // The caller owns the BSTR that GetName() returns and has to free it.
    BSTR name = nullptr;
    EXPECT_EQ(GuardedCall<IFDBoard>(keepBoard.Get())->GetName(&name), S_OK);
    SysFreeString(name);
}

TEST_F(BoardModel, OpenVideoOutOpensAFreshGuardEachCall)
{
    FDBoardEnumerator fd;
    FDOutput* output = itemAt(fd.outputs(), 2);
    ASSERT_TRUE(output);
    EXPECT_EQ(output->openVideoOut(nullptr, nullptr), E_INVALIDARG);

    PtrGuard<IFDVideoOut>* a = nullptr;
    PtrGuard<IFDVideoOut>* b = nullptr;
    FDObjectInfo info = {};
    ASSERT_EQ(output->openVideoOut(&a, &info), S_OK);
    ComPtr<PtrGuard<IFDVideoOut>> keepA;
    // The first guard is kept alive during the second opening; if it were released, the new one
    // might be given the same address and the comparison of a and b would mean nothing.
    keepA.Attach(a);
    ASSERT_EQ(output->openVideoOut(&b, nullptr), S_OK);
    ComPtr<PtrGuard<IFDVideoOut>> keepB;
    keepB.Attach(b);
    EXPECT_NE(a, b);
    EXPECT_EQ(info.boardId, 2u);
    FDVideoOutputFormat format = {};
    EXPECT_EQ(GuardedCall<IFDVideoOut>(b)->GetVideoFormat(&format), S_OK);
    EXPECT_EQ(format.width, 1280u);

    ASSERT_EQ(sim->AddFault("IFDManager.objectOpen", E_FAIL, 1, 0, -1, -1), S_OK);
    PtrGuard<IFDVideoOut>* none = nullptr;
    // The injected result is E_FAIL, but the output reports a failed opening as E_POINTER, the
    // code its error text also shows when the output does not open during the listing.
    EXPECT_EQ(output->openVideoOut(&none, nullptr), E_POINTER);
    EXPECT_EQ(none, nullptr);
}

TEST_F(BoardModel, InputFollowsTheBoardOnItsInspectorTicks)
{
    FDBoardEnumerator fd;
    FDInput* input = itemAt(fd.inputs(), 0);
    ASSERT_TRUE(input);
    // No events have run since the enumerator was built, so the input still has its unset values:
    // invalid sizes, an empty pixel format and a rate denominator of 0.
    EXPECT_FALSE(input->aspect().isValid());
    QSignalSpy signal(input, &FDInput::signalExistChanged);
    QSignalSpy data(input, &FDInput::dataExistChanged);
    QSignalSpy rate(input, &FDInput::frameRateChanged);
    QSignalSpy aspect(input, &FDInput::aspectChanged);
    QSignalSpy format(input, &FDInput::formatChanged);
    EXPECT_FALSE(input->frameSize().isValid());
    EXPECT_EQ(input->pixelFormat(), QString());
    EXPECT_EQ(input->frameRateDenominator(), 0u);
    // waitFor() runs this thread's events, which lets the ticks happen; the spies above are
    // connected before that, so the first changes are counted.
    ASSERT_TRUE(waitFor([&] {
        return input->signalExist() && input->dataExist() && input->aspect().isValid() && input->frameSize().isValid();
    }));
    EXPECT_NEAR(input->frameRate(), 30000.0 / 1001.0, 1e-9);
    EXPECT_EQ(input->frameSize(), QSize(1920, 1080));
    EXPECT_EQ(input->pixelFormat(), "YUY2");
    EXPECT_EQ(input->frameRateNumerator(), 30000u);
    EXPECT_EQ(input->frameRateDenominator(), 1001u);
    EXPECT_EQ(format.count(), 1);
    EXPECT_EQ(input->aspect(), QSize(16, 9));
    // Ticks that find the same state emit nothing, so going from unset to known counts once for
    // each property.
    EXPECT_EQ(signal.count(), 1);
    EXPECT_EQ(data.count(), 1);
    EXPECT_EQ(rate.count(), 1);
    EXPECT_EQ(aspect.count(), 1);

    // Takes away signal and data on board 1, channel 0, the input under test; the next line turns
    // its aspect from 16:9 to 4:3.
    ASSERT_EQ(sim->SetSignal(1, 0, FALSE, FALSE), S_OK);
    ASSERT_EQ(sim->SetAspect(1, 0, FALSE), S_OK);
    ASSERT_TRUE(waitFor([&] { return !input->signalExist() && !input->dataExist() && input->aspect() == QSize(4, 3); }));
    // One more change each, after the first from unset to known.
    EXPECT_EQ(signal.count(), 2);
    EXPECT_EQ(data.count(), 2);
    EXPECT_EQ(aspect.count(), 2);
    EXPECT_EQ(input->aspect(), QSize(4, 3));
}

} // namespace
