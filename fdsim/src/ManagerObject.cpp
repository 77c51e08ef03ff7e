/*
 * Answers the manager's two interfaces by working on the current Machine, held by shared pointer
 * for the length of a call so that a load in between cannot destroy it. The IFDManager queries go
 * through Machine::enter first, so they are counted and can be made to fail; the IFDSimControl
 * methods do not, so injected faults never block the controls themselves. Settings for boards and
 * inputs fan out through forBoards and forInputs, where a negative number matches everything,
 * while output queries resolve one SimOutput through findOutput. The bodies run inside comEntry,
 * because an exception must not cross a COM boundary.
 */
#include "ManagerObject.h"

#include "BoardObject.h"
#include "CaptureObject.h"
#include "ComEntry.h"
#include "OutputObject.h"
#include "SimInput.h"
#include "SimOutput.h"
#include "Simulator.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace fdsim {

namespace {

// What an extra record marked openable opens as: an object with no FD interface.
class BareObject final : public wincompat::RefCounted<IUnknown> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        // Any other interface gets nullptr, which answerQuery turns into E_NOINTERFACE.
        return wincompat::answerQuery(object, riid == IID_IUnknown ? static_cast<IUnknown*>(this) : nullptr, this);
    }
};

} // namespace

HRESULT ManagerObject::QueryInterface(REFIID riid, void** object)
{
    void* found = nullptr;
    // Both bases derive from IUnknown, so the cast has to pick one. IUnknown must always give the
    // same pointer, since COM compares it to decide whether two interfaces belong to one object.
    if (riid == IID_IUnknown || riid == IID_IFDManager)
        found = static_cast<IFDManager*>(this);
    else if (riid == IID_IFDSimControl)
        found = static_cast<IFDSimControl*>(this);
    return wincompat::answerQuery(object, found, this);
}

HRESULT ManagerObject::GetObjectCount(int* count)
{
    return comEntry([&]() -> HRESULT {
        auto machine = Simulator::instance().machine();
        // Entering comes before the pointer check, so a call with a null `count` is still counted
        // and an injected failure wins over E_POINTER. The manager belongs to no board or channel,
        // hence -1 for both.
        HRESULT hr = machine->enter(Operation::ManagerObjectCount, -1, -1);
        if (FAILED(hr))
            return hr;
        if (!count)
            return E_POINTER;
        *count = static_cast<int>(machine->entries().size());
        return S_OK;
    });
}

HRESULT ManagerObject::OpenObject(int index, UINT32 type, IUnknown** object)
{
    return comEntry([&]() -> HRESULT {
        auto machine = Simulator::instance().machine();
        // Cleared before anything can fail, so a caller never sees a stale pointer after an error.
        if (object)
            *object = nullptr;
        HRESULT hr = machine->enter(Operation::ManagerObjectOpen, -1, -1);
        if (FAILED(hr))
            return hr;
        if (!object)
            return E_POINTER;
        const auto& entries = machine->entries();
        // The index is tested before it is used, and `type` must equal the record's own type: a
        // valid index with another type is refused too.
        if (index < 0 || static_cast<std::size_t>(index) >= entries.size() || entries[index].info.type != type)
            return E_INVALIDARG;
        const Machine::Entry& e = entries[index];
        // The first pointer set decides, so an entry with both `input` and `board` opens as a
        // capture object. Detach hands the new reference to the caller; without it the temporary
        // ComPtr would release the object at the end of the statement.
        if (e.input)
            *object = static_cast<IFDCaptureVideo*>(wincompat::Make<CaptureObject>(machine, *e.input).Detach());
        else if (e.output)
            *object = static_cast<IFDVideoOut*>(wincompat::Make<OutputObject>(machine, *e.output).Detach());
        else if (e.board)
            *object = static_cast<IFDBoard*>(wincompat::Make<BoardObject>(machine, *e.board).Detach());
        else if (e.openable)
            *object = wincompat::Make<BareObject>().Detach();
        else
            return E_FAIL;
        // Make can come back empty, and the casts keep a null pointer null.
        return *object ? S_OK : E_OUTOFMEMORY;
    });
}

HRESULT ManagerObject::GetObjectInfo(int index, FDObjectInfo* info)
{
    return comEntry([&]() -> HRESULT {
        auto machine = Simulator::instance().machine();
        HRESULT hr = machine->enter(Operation::ManagerObjectInfo, -1, -1);
        if (FAILED(hr))
            return hr;
        if (!info)
            return E_POINTER;
        const auto& entries = machine->entries();
        if (index < 0 || static_cast<std::size_t>(index) >= entries.size())
            return E_INVALIDARG;
        *info = entries[index].info;
        return S_OK;
    });
}

HRESULT ManagerObject::LoadMachine(const char* machine)
{
    return comEntry([&]() -> HRESULT {
        if (!machine)
            return E_POINTER;
        return Simulator::instance().load(machine);
    });
}

HRESULT ManagerObject::GetLastErrorText(char* buffer, UINT32 capacity)
{
    return comEntry([&]() -> HRESULT {
        if (!buffer || capacity == 0)
            return E_POINTER;
        const std::string text = Simulator::instance().lastError();
        // One byte is kept for the terminator, and capacity is at least 1 here, so the subtraction
        // cannot wrap. With capacity 8 a text of 20 bytes is cut to 7 plus the zero; a cut text
        // still answers S_OK.
        const std::size_t n = std::min<std::size_t>(text.size(), capacity - 1);
        std::memcpy(buffer, text.data(), n);
        buffer[n] = 0;
        return S_OK;
    });
}

// Stops at the first action that fails and returns its result; boards handled before it keep their
// change.
HRESULT ManagerObject::forBoards(Machine& machine, int boardId, const std::function<HRESULT(SimBoard&)>& action)
{
    bool any = false;
    for (const auto& b : machine.boards()) {
        if (boardId >= 0 && static_cast<int>(b->config().boardId) != boardId)
            continue;
        any = true;
        HRESULT hr = action(*b);
        if (FAILED(hr))
            return hr;
    }
    return any ? S_OK : E_INVALIDARG;
}

HRESULT ManagerObject::forInputs(Machine& machine, int boardId, int channel,
                                 const std::function<void(SimInput&)>& action)
{
    // Tracked apart from forBoards, which succeeds as soon as a board matches. On the built-in
    // machine, board 2 with channel 3 finds the board but no input, so the answer is E_INVALIDARG;
    // board -1 with channel 3 reaches board 1's fourth input and succeeds.
    bool any = false;
    HRESULT hr = forBoards(machine, boardId, [&](SimBoard& b) {
        for (const auto& in : b.inputs()) {
            if (channel >= 0 && static_cast<int>(in->config().channel) != channel)
                continue;
            any = true;
            action(*in);
        }
        return S_OK;
    });
    return FAILED(hr) ? hr : any ? S_OK : E_INVALIDARG;
}

// Takes exact numbers only: a negative channel is no wildcard here and would become a huge
// unsigned one in the cast. The board owns the result, so the caller must hold the machine while
// using it.
SimOutput* ManagerObject::findOutput(Machine& machine, int boardId, int channel)
{
    SimBoard* board = machine.board(boardId);
    return board && channel >= 0 ? board->output(static_cast<std::uint32_t>(channel)) : nullptr;
}

HRESULT ManagerObject::Advance(int boardId, UINT32 frames)
{
    return comEntry([&]() -> HRESULT {
        auto machine = Simulator::instance().machine();
        // In real-time mode each board's own thread moves its counter, so stepping by hand is
        // refused.
        if (machine->config().clock != ClockMode::Manual)
            return MF_E_INVALIDREQUEST;
        // A single board moves by exactly `frames`, with a pulse after each one, and its clock
        // offset plays no part.
        if (boardId >= 0)
            return forBoards(*machine, boardId, [frames](SimBoard& b) {
                b.advance(frames);
                return S_OK;
            });
        // One step of simulated time at a time: every board's counter first, then the events of
        // those that moved, so that whoever a pulse wakes finds every board where it belongs.
        const auto& boards = machine->boards();
        std::vector<bool> moved(boards.size());
        for (UINT32 i = 0; i < frames; ++i) {
            // step applies the board's clock offset. At 100 ppm, step 10000 makes 10001 frames due
            // where 9999 were before, so the board moves two frames and gets one pulse. A stalled
            // board returns false and is not pulsed.
            for (std::size_t b = 0; b < boards.size(); ++b)
                moved[b] = boards[b]->step();
            for (std::size_t b = 0; b < boards.size(); ++b)
                if (moved[b])
                    boards[b]->pulse();
        }
        return S_OK;
    });
}

HRESULT ManagerObject::SetSignal(int boardId, int channel, BOOL signal, BOOL data)
{
    return comEntry([&]() -> HRESULT {
        auto machine = Simulator::instance().machine();
        // BOOL is an integer, so any nonzero value counts as true.
        return forInputs(*machine, boardId, channel, [&](SimInput& in) { in.setSignal(signal != FALSE, data != FALSE); });
    });
}

HRESULT ManagerObject::SetAspect(int boardId, int channel, BOOL wide)
{
    return comEntry([&]() -> HRESULT {
        auto machine = Simulator::instance().machine();
        return forInputs(*machine, boardId, channel, [&](SimInput& in) { in.setWide(wide != FALSE); });
    });
}

HRESULT ManagerObject::SetMeasuredRate(int boardId, int channel, double rate)
{
    return comEntry([&]() -> HRESULT {
        // Written as a negated range so that NaN, which fails every comparison, is refused as
        // well.
        if (!(rate >= 0.0 && rate <= 1000.0))
            return E_INVALIDARG;
        auto machine = Simulator::instance().machine();
        return forInputs(*machine, boardId, channel, [&](SimInput& in) { in.setMeasuredRate(rate); });
    });
}

HRESULT ManagerObject::JumpCounter(int boardId, INT64 frames)
{
    return comEntry([&]() -> HRESULT {
        auto machine = Simulator::instance().machine();
        // A jump below frame 0 or past the board's highest frame is refused and leaves that board
        // unchanged.
        return forBoards(*machine, boardId, [frames](SimBoard& b) { return b.jump(frames) ? S_OK : E_INVALIDARG; });
    });
}

HRESULT ManagerObject::SetStalled(int boardId, BOOL stalled)
{
    return comEntry([&]() -> HRESULT {
        auto machine = Simulator::instance().machine();
        return forBoards(*machine, boardId, [stalled](SimBoard& b) {
            b.setStalled(stalled != FALSE);
            return S_OK;
        });
    });
}

HRESULT ManagerObject::AddFault(const char* operation, HRESULT result, UINT32 fromCall, UINT32 count, int boardId,
                                int channel)
{
    return comEntry([&]() -> HRESULT {
        if (!operation)
            return E_POINTER;
        // A success code is refused because enter uses S_OK to say that no fault applies. Calls
        // are numbered from 1, so a fromCall of 0 names no call.
        if (!findOperation(operation) || SUCCEEDED(result) || fromCall == 0)
            return E_INVALIDARG;
        FaultConfig f;
        f.operation = operation;
        f.result = result;
        f.fromCall = fromCall;
        f.count = count;
        f.boardId = boardId;
        f.channel = channel;
        // The fault belongs to the current machine's table; a later load replaces the machine and
        // this table with it.
        Simulator::instance().machine()->faults().add(f);
        return S_OK;
    });
}

HRESULT ManagerObject::ClearFaults()
{
    return comEntry([&]() -> HRESULT {
        Simulator::instance().machine()->faults().clear();
        return S_OK;
    });
}

// Reads the current machine's counts, where -1 for board or channel sums over it. Asking is not
// itself counted.
HRESULT ManagerObject::GetCallCount(const char* operation, int boardId, int channel, UINT64* count)
{
    return comEntry([&]() -> HRESULT {
        if (!operation || !count)
            return E_POINTER;
        const auto op = findOperation(operation);
        if (!op)
            return E_INVALIDARG;
        *count = Simulator::instance().machine()->faults().calls(*op, boardId, channel);
        return S_OK;
    });
}

HRESULT ManagerObject::GetOutputRecordCount(int boardId, int channel, UINT64* count)
{
    return comEntry([&]() -> HRESULT {
        if (!count)
            return E_POINTER;
        auto machine = Simulator::instance().machine();
        SimOutput* out = findOutput(*machine, boardId, channel);
        if (!out)
            return E_INVALIDARG;
        *count = out->recordCount();
        return S_OK;
    });
}

HRESULT ManagerObject::GetOutputRecord(int boardId, int channel, UINT64 index, FDSimOutputRecord* record)
{
    return comEntry([&]() -> HRESULT {
        auto machine = Simulator::instance().machine();
        SimOutput* out = findOutput(*machine, boardId, channel);
        // Only a missing output is decided here; `index` and `record` go on to the SimOutput as
        // given.
        return out ? out->record(index, record) : E_INVALIDARG;
    });
}

HRESULT ManagerObject::SaveOutputFrame(int boardId, int channel, const char* path)
{
    return comEntry([&]() -> HRESULT {
        auto machine = Simulator::instance().machine();
        SimOutput* out = findOutput(*machine, boardId, channel);
        return out ? out->savePicture(path) : E_INVALIDARG;
    });
}

HRESULT ManagerObject::GetOutputPicture(int boardId, int channel, BYTE* buffer, UINT64 capacity,
                                        FDSimOutputPicture* info)
{
    return comEntry([&]() -> HRESULT {
        auto machine = Simulator::instance().machine();
        SimOutput* out = findOutput(*machine, boardId, channel);
        return out ? out->picture(buffer, capacity, info) : E_INVALIDARG;
    });
}

} // namespace fdsim
