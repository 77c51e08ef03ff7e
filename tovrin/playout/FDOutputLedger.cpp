#include "FDOutputLedger.h"

#include <map>
#include <utility>

std::shared_ptr<FDOutputLedger> FDOutputLedger::of(QObject* board, UINT32 boardId, UINT32 channel)
{
    // One entry for each output played to: a handful, so that what an output was given outlives
    // every sink and node on it; replaced when its board object is not the one it was made for.
    static std::mutex mutex;
    static std::map<std::pair<UINT32, UINT32>, std::shared_ptr<FDOutputLedger>> ledgers;
    std::lock_guard lock(mutex);
    auto& ledger = ledgers[{boardId, channel}];
    if (!ledger || ledger->board_.isNull() || ledger->board_.data() != board) {
        ledger = std::make_shared<FDOutputLedger>();
        ledger->board_ = board;
    }
    return ledger;
}

bool FDOutputLedger::claim(const void* holder)
{
    std::lock_guard lock(mutex_);
    if (holder_ && holder_ != holder)
        return false;
    holder_ = holder;
    return true;
}

void FDOutputLedger::release(const void* holder)
{
    std::lock_guard lock(mutex_);
    if (holder_ == holder)
        holder_ = nullptr;
}

UINT64 FDOutputLedger::lastFrame() const
{
    std::lock_guard lock(mutex_);
    return lastFrame_;
}

void FDOutputLedger::noteFrame(UINT64 frame)
{
    std::lock_guard lock(mutex_);
    lastFrame_ = frame;
}
