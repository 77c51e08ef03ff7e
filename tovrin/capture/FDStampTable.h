#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>

// The last frame each reader stamped, so that readers of one board stamp one board frame alike:
// a reader that reads the board's counter at a value another reader of that board saw takes
// that reader's device time, and its presentation time where both stamped the same frame.
//
// Threads: any; `mutex_` guards the table and is innermost (nothing is called while it is held).
class FDStampTable {
public:
    struct Stamp {
        std::uint32_t boardId;
        std::uint64_t latest;     // the board's counter when the frame was stamped
        std::int64_t deviceTime;  // the board's time of `latest`, 100 ns
        std::uint64_t frameNo;    // the frame stamped
        std::int64_t time;        // its presentation time, 100 ns
    };

    // The table of the process; it outlives every reader.
    static FDStampTable& shared();

    // The presentation time of own.frameNo: own.time, or another reader's of the same board and
    // counter value (the frame's time counted back from that reader's device time at framePeriod
    // per frame). Records the reader's entry as it stamped.
    std::int64_t stamp(const void* reader, Stamp own, std::int64_t framePeriod);
    // Drops the reader's entry; a reader calls it as it goes.
    void forget(const void* reader);

private:
    std::mutex mutex_;
    std::unordered_map<const void*, Stamp> stamps_;
};
