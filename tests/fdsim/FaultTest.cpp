// Injected faults: every named operation fails as configured and then recovers, calls are
// counted, and a fault aimed at one object leaves the others alone.
#include "SimFixture.h"

#include <functional>

namespace fdsimtest {
namespace {

// Runs one table of simulator operations through every stage of an injected fault. Each entry
// pairs the name that the fault and call-count functions know with a small function that makes
// that call on a set of opened objects. A test loads a machine, opens the objects with objects(),
// sets or inherits a fault, and then repeats the entry's call while checking each result. The
// order matters: objects opened before a load belong to the replaced machine and would answer with
// a disconnected error. A further test checks that malformed fault requests are turned down.
struct Objects {
    ComPtr<IFDManager> manager;
    ComPtr<IFDBoard> board;
    ComPtr<IFDCaptureVideo> capture;
    ComPtr<IFDVideoRead> read;
    ComPtr<IFDSignalStatus> status;
    ComPtr<IFDCaptureNV12> nv12;
    ComPtr<IFDCaptureAudio> audio;
    ComPtr<IFDVideoOut> out;
    // Holds 1658880 bytes, enough for the largest transfer in the table: a 720x576 YUY2 picture
    // takes 829440, the NV12 one 622080 and a sound block 15360.
    std::vector<BYTE> buffer = std::vector<BYTE>(720 * 576 * 4);
};

struct Operation {
    const char* name;
    // Must return the result of the named operation itself. Results of preparing calls are
    // dropped, and the named operation may run only once per call, or the counts in the tests
    // would be off.
    std::function<HRESULT(Objects&)> call;
};

HRESULT readPicture(Objects& o)
{
    // Set anew on each call, because the frame number is passed by pointer and the read may change
    // it.
    UINT64 frame = FD_LATEST_FRAME;
    return o.read->ReadFrame(o.buffer.data(), static_cast<UINT32>(o.buffer.size()), 1440, &frame, nullptr,
                             FD_PIXEL_YUY2, 0);
}

const std::vector<Operation>& operations()
{
    // Built once and handed out by reference, so the loops in both tests walk the same table.
    static const std::vector<Operation> ops = {
        {"IFDManager.objectCount", [](Objects& o) { int n = 0; return o.manager->GetObjectCount(&n); }},
        {"IFDManager.objectOpen",
         [](Objects& o) {
             // Releases the opened board on return, so repeated calls do not pile up references.
             ComPtr<IUnknown> u;
             return o.manager->OpenObject(0, FD_TYPE_BOARD, u.GetAddressOf());
         }},
        {"IFDManager.objectInfo", [](Objects& o) { FDObjectInfo i{}; return o.manager->GetObjectInfo(0, &i); }},
        {"IFDBoard.name",
         [](Objects& o) {
             // Starts as null, which SysFreeString accepts, so the clean-up also holds when the
             // injected fault stops the call from producing a string.
             BSTR s = nullptr;
             const HRESULT hr = o.board->GetName(&s);
             SysFreeString(s);
             return hr;
         }},
        {"IFDBoard.frameEventName",
         [](Objects& o) {
             BSTR s = nullptr;
             const HRESULT hr = o.board->GetFrameEventName(&s);
             SysFreeString(s);
             return hr;
         }},
        {"IFDCaptureVideo.queryInterface",
         [](Objects& o) {
             ComPtr<IFDSignalStatus> s;
             return o.capture.As(&s);
         }},
        {"IFDCaptureVideo.aspect", [](Objects& o) { UINT32 a = 0; return o.capture->GetAspect(&a); }},
        {"IFDCaptureVideo.videoFormat", [](Objects& o) { FDVideoInputFormat f{}; return o.capture->GetVideoFormat(&f); }},
        {"IFDCaptureVideo.audioFormat", [](Objects& o) { FDAudioInputFormat f{}; return o.capture->GetAudioFormat(&f); }},
        {"IFDSignalStatus.status", [](Objects& o) { int s = 0; return o.status->GetSignalStatus(&s, nullptr, nullptr, nullptr); }},
        {"IFDVideoRead.read", readPicture},
        {"IFDVideoRead.counters", [](Objects& o) { UINT64 n = 0; return o.read->GetFrameCounters(nullptr, nullptr, &n, nullptr); }},
        {"IFDCaptureNV12.read",
         [](Objects& o) {
             UINT64 frame = FD_LATEST_FRAME;
             // The chroma plane starts right behind the luma plane, at byte 414720 (720 x 576).
             return o.nv12->ReadNV12(o.buffer.data(), o.buffer.data() + 720 * 576, 720, 720, 720, 576, &frame, nullptr,
                                     nullptr, 1);
         }},
        {"IFDCaptureAudio.read",
         [](Objects& o) {
             UINT64 frame = FD_LATEST_FRAME;
             UINT32 length = 0;
             return o.audio->ReadAudio(o.buffer.data(), static_cast<UINT32>(o.buffer.size()), &frame, &length,
                                       FD_AUDIO_FLOAT, 0x3);
         }},
        {"IFDCaptureAudio.timing", [](Objects& o) { UINT64 n = 0; return o.audio->GetAudioTiming(nullptr, nullptr, &n, nullptr); }},
        {"IFDVideoOut.frameAllocate", [](Objects& o) { return o.out->AllocateFrame(2000, TRUE); }},
        {"IFDVideoOut.videoWrite",
         [](Objects& o) {
             // A write needs an allocated frame, so one is allocated each time. Its own result is
             // ignored, as only the write is under test here.
             o.out->AllocateFrame(2000, TRUE);
             return o.out->WriteVideo(o.buffer.data(), 1440 * 576, 1440, FD_PIXEL_YUY2);
         }},
        {"IFDVideoOut.soundWrite",
         [](Objects& o) {
             // Allocating again also starts with an empty frame. This write fills a whole block,
             // and the next successful one would not fit behind it.
             o.out->AllocateFrame(2000, TRUE);
             return o.out->WriteSound(o.buffer.data(), 1920 * 8, FD_AUDIO_FLOAT, 3);
         }},
        {"IFDVideoOut.frameComplete",
         [](Objects& o) {
             // Completing uses up the allocated frame, so each call has to bring its own.
             o.out->AllocateFrame(2000, TRUE);
             return o.out->CompleteFrame();
         }},
        {"IFDVideoOut.videoFormat", [](Objects& o) { FDVideoOutputFormat f{}; return o.out->GetVideoFormat(&f); }},
        {"IFDVideoOut.audioFormat", [](Objects& o) { FDAudioOutputFormat f{}; return o.out->GetAudioFormat(&f); }},
        {"IFDVideoOut.counters", [](Objects& o) { UINT64 n = 0; return o.out->GetFrameCounters(nullptr, nullptr, &n, nullptr); }},
    };
    return ops;
}

class FaultTest : public SimFixture {
protected:
    Objects objects(std::uint32_t channel = 0)
    {
        Objects o;
        o.manager = manager;
        o.board = open<IFDBoard>(FD_TYPE_BOARD, 1);
        o.capture = open<IFDCaptureVideo>(FD_TYPE_CAPTURE, 1, channel);
        // The remaining input interfaces are queried from the one capture object. These queries
        // count as calls of IFDCaptureVideo.queryInterface, which is why the tests read the
        // counter after opening.
        o.capture.As(&o.read);
        o.capture.As(&o.status);
        o.capture.As(&o.nv12);
        o.capture.As(&o.audio);
        o.out = open<IFDVideoOut>(FD_TYPE_OUTPUT, 1, channel);
        return o;
    }

    // Passing -1 for board or channel counts calls on all of them; the fault-on-one-object test
    // below relies on this.
    std::uint64_t calls(const char* op, int boardId = -1, int channel = -1)
    {
        UINT64 n = 0;
        EXPECT_EQ(S_OK, control->GetCallCount(op, boardId, channel, &n));
        return n;
    }
};

// The same value as the "0x8007001F" text in the machine file below. The cast is needed because
// the literal does not fit a signed 32-bit HRESULT.
constexpr HRESULT kInjected = static_cast<HRESULT>(0x8007001F);

TEST_F(FaultTest, EachOperationFailsForItsCountOfCallsThenRecovers)
{
    for (const Operation& op : operations()) {
        SCOPED_TRACE(op.name);
        load(oneBoard("576i50"));
        Objects o = objects();
        // Opening the objects may already have used the operation, so the total is checked as a
        // difference.
        const std::uint64_t before = calls(op.name);
        // The fault counts from the moment it is added, whatever was called before: the first call
        // passes, the second and third fail, the fourth passes. The failed calls are counted too,
        // hence the total of four.
        ASSERT_EQ(S_OK, control->AddFault(op.name, kInjected, 2, 2, -1, -1));
        EXPECT_EQ(S_OK, op.call(o));
        EXPECT_EQ(kInjected, op.call(o));
        EXPECT_EQ(kInjected, op.call(o));
        EXPECT_EQ(S_OK, op.call(o));
        EXPECT_EQ(before + 4, calls(op.name));
    }
}

TEST_F(FaultTest, FaultFromTheMachineFileFailsFromItsCallOnUntilCleared)
{
    for (const Operation& op : operations()) {
        // The manager's operations and the interface query are used to open the objects.
        const std::string name = op.name;
        // A fault from the third call on would already strike inside objects(), which makes four
        // interface queries of its own.
        if (name.starts_with("IFDManager.") || name == "IFDCaptureVideo.queryInterface")
            continue;
        SCOPED_TRACE(op.name);
        load(R"({"clock": "manual", "faults": [{"operation": ")" + std::string(op.name) +
             R"(", "result": "0x8007001F", "from": 3}],
                 "boards": [{"boardId": 1, "inputs": [{"format": "576i50"}], "outputs": [{"format": "576i50"}]}]})");
        Objects o = objects();
        // Opening the objects may have used the operation already.
        const std::uint64_t used = calls(op.name);
        // Here the fault counts from the load, so earlier uses matter. With one use during
        // opening, the loop makes calls 2, 3 and 4 and expects success, failure, failure. The call
        // after the loop shows that a fault without a count does not wear off.
        for (std::uint64_t i = used + 1; i <= 4; ++i)
            EXPECT_EQ(i >= 3 ? kInjected : S_OK, op.call(o)) << "call " << i;
        EXPECT_EQ(kInjected, op.call(o));
        ASSERT_EQ(S_OK, control->ClearFaults());
        EXPECT_EQ(S_OK, op.call(o));
    }
}

TEST_F(FaultTest, FaultOnOneObjectLeavesTheOthersAlone)
{
    load(R"({"clock": "manual", "boards": [
        {"boardId": 1, "inputs": [{"format": "576i50"}, {"format": "576i50"}], "outputs": [{"format": "576i50"}]},
        {"boardId": 2, "inputs": [{"format": "576i50"}]}]})");
    // Aimed at board 1, channel 1. One neighbour shares the board and the other is on another
    // board, so a match on only half of the address would show.
    ASSERT_EQ(S_OK, control->AddFault("IFDCaptureVideo.aspect", E_ACCESSDENIED, 1, 0, 1, 1));
    UINT32 aspect = 0;
    ComPtr<IFDCaptureVideo> target = openInput<IFDCaptureVideo>(1, 1);
    EXPECT_EQ(E_ACCESSDENIED, target->GetAspect(&aspect));
    EXPECT_EQ(S_OK, openInput<IFDCaptureVideo>(1, 0)->GetAspect(&aspect));
    EXPECT_EQ(S_OK, openInput<IFDCaptureVideo>(2, 0)->GetAspect(&aspect));
    // One call reached the target, two reached board 1 and three were made in all, so the refused
    // call is counted as well.
    EXPECT_EQ(1u, calls("IFDCaptureVideo.aspect", 1, 1));
    EXPECT_EQ(2u, calls("IFDCaptureVideo.aspect", 1, -1));
    EXPECT_EQ(3u, calls("IFDCaptureVideo.aspect"));
}

TEST_F(FaultTest, BadFaultRequestsAreRefused)
{
    load(oneBoard("576i50"));
    EXPECT_EQ(E_INVALIDARG, control->AddFault("IFDCaptureVideo.nothing", E_FAIL, 1, 1, -1, -1));
    // A success code is no fault and is refused, as is a zero in the next argument. A null name
    // gives E_POINTER instead of E_INVALIDARG.
    EXPECT_EQ(E_INVALIDARG, control->AddFault("IFDCaptureVideo.aspect", S_OK, 1, 1, -1, -1));
    EXPECT_EQ(E_INVALIDARG, control->AddFault("IFDCaptureVideo.aspect", E_FAIL, 0, 1, -1, -1));
    EXPECT_EQ(E_POINTER, control->AddFault(nullptr, E_FAIL, 1, 1, -1, -1));
    UINT64 n = 0;
    EXPECT_EQ(E_INVALIDARG, control->GetCallCount("nothing", -1, -1, &n));
}

} // namespace
} // namespace fdsimtest
