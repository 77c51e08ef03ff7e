/*
 * Builds the boards of a configuration and a flat list of records describing them, and gates the
 * calls made on them. The constructor fills boards, entries and faults once; start then runs the
 * clocks, and detach stops them and makes enter refuse from then on. Entries hold raw pointers
 * into objects the boards own.
 */
#include "Machine.h"

#include "SimInput.h"
#include "SimOutput.h"

#include <fdsim/FDSimControl.h>

#include <wincompat/Kernel.h>

#include <algorithm>
#include <cstring>

namespace fdsim {

namespace {

template <std::size_t N>
void copyText(WCHAR (&dest)[N], const std::u16string& text)
{
    // Keeps one unit for the terminator: a field of 128 units takes at most 127 of text, and
    // longer text is cut.
    const std::size_t n = std::min(text.size(), N - 1);
    std::copy_n(text.data(), n, dest);
    dest[n] = 0;
}

FDObjectInfo makeInfo(std::uint32_t type, std::uint32_t boardId, std::uint32_t channel, const std::u16string& name,
                      const std::u16string& label, std::uint32_t kind = FD_KIND_OBJECT)
{
    FDObjectInfo info;
    std::memset(&info, 0, sizeof info);
    info.kind = kind;
    info.type = type;
    info.boardId = boardId;
    info.channel = channel;
    copyText(info.name, name);
    copyText(info.label, label);
    return info;
}

std::u16string eventName(std::uint64_t generation, std::uint32_t boardId)
{
    // The name is pure ASCII, so widening it char by char in the return below gives valid UTF-16.
    const std::string s = "fdsim." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(generation) + ".board" +
                          std::to_string(boardId) + ".frame";
    return std::u16string(s.begin(), s.end());
}

} // namespace

Machine::Machine(const MachineConfig& config, std::uint64_t generation) : config_(config)
{
    // Walks the member copy, not the parameter: config_ is declared before boards_ and so outlives
    // the boards built from it. Each board's record comes first, then its inputs, then its
    // outputs; the extra records follow after the last board.
    for (const BoardConfig& b : config_.boards) {
        boards_.push_back(std::make_unique<SimBoard>(b, config_, eventName(generation, b.boardId)));
        SimBoard* board = boards_.back().get();
        Entry e;
        e.info = makeInfo(FD_TYPE_BOARD, b.boardId, 0, b.recordName, b.label);
        e.board = board;
        entries_.push_back(e);
        for (const auto& in : board->inputs()) {
            Entry ie;
            ie.info = makeInfo(in->config().type, b.boardId, in->config().channel, in->config().name, in->config().label);
            ie.board = board;
            ie.input = in.get();
            entries_.push_back(ie);
        }
        for (const auto& out : board->outputs()) {
            Entry oe;
            oe.info = makeInfo(FD_TYPE_OUTPUT, b.boardId, out->config().channel, out->config().name,
                               out->config().label);
            oe.board = board;
            oe.output = out.get();
            entries_.push_back(oe);
        }
    }
    for (const ExtraRecordConfig& x : config_.extraRecords) {
        Entry e;
        e.info = makeInfo(x.type, x.boardId, x.channel, x.name, x.label, x.kind);
        e.openable = x.openable;
        entries_.push_back(e);
    }
    for (const FaultConfig& f : config_.faults)
        faults_.add(f);
}

Machine::~Machine() { detach(); }

void Machine::start()
{
    for (const auto& b : boards_)
        b->start();
}

void Machine::detach()
{
    // Set before the clocks stop, so that new calls already fail while they wind down. The
    // destructor calls detach again, so SimBoard::stop has to accept a second call.
    detached_ = true;
    for (const auto& b : boards_)
        b->stop();
}

HRESULT Machine::enter(Operation op, int boardId, int channel)
{
    // Tested first: a call on a detached machine is neither counted nor does it advance a fault.
    if (detached_)
        return FDSIM_E_DISCONNECTED;
    return faults_.enter(op, boardId, channel);
}

SimBoard* Machine::board(int boardId) const
{
    for (const auto& b : boards_)
        if (static_cast<int>(b->config().boardId) == boardId)
            return b.get();
    return nullptr;
}

} // namespace fdsim
