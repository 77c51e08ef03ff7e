/*
 * Keeps one entry per reader under a mutex and, when a reader stamps a frame, borrows the timing
 * of a matching entry before storing its own.
 */
#include "FDStampTable.h"

FDStampTable& FDStampTable::shared()
{
    static auto* table = new FDStampTable; // never destroyed: a reader may go after static destruction
    return *table;
}

std::int64_t FDStampTable::stamp(const void* reader, Stamp own, std::int64_t framePeriod)
{
    std::lock_guard lock(mutex_);
    for (const auto& [other, stamp] : stamps_) {
        if (other == reader || stamp.boardId != own.boardId || stamp.latest != own.latest)
            continue;
        own.deviceTime = stamp.deviceTime;
        // With latest 100, frame 98, device time 5000000 and period 400000, the second branch
        // gives 5000000 - 2 * 400000 = 4200000.
        own.time = stamp.frameNo == own.frameNo
                       ? stamp.time
                       : own.deviceTime - static_cast<std::int64_t>(own.latest - own.frameNo) * framePeriod;
        break;
    }
    stamps_[reader] = own;
    return own.time;
}

void FDStampTable::forget(const void* reader)
{
    std::lock_guard lock(mutex_);
    stamps_.erase(reader);
}
