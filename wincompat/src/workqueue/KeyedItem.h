// A work item with a key: a scheduled item or a waiting item.
//
// Its state decides, without a lock, between the paths that race for it: the timer or the event
// (Pending -> Queued), the queue thread (Queued -> Running) and MFCancelWorkItem or a shutdown
// (Pending or Queued -> Dropped). Whoever moves it to Running or Dropped owns `result` from then on.
#pragma once

#include "../kernel/EventTable.h"

#include "wincompat/ComPtr.h"
#include "wincompat/MFAsync.h"

#include <atomic>
#include <chrono>
#include <memory>

namespace wincompat::workqueue {

struct KeyedItem {
    enum State { Pending, Queued, Running, Dropped };

    KeyedItem(MFWORKITEM_KEY k, DWORD q, IMFAsyncResult* r) : key(k), queue(q), result(r) {}

    bool advance(State from, State to)
    {
        int expected = from;
        return state.compare_exchange_strong(expected, to);
    }
    // Pending or Queued -> Dropped; false when it has started or is gone already.
    bool drop() { return advance(Pending, Dropped) || advance(Queued, Dropped); }

    const MFWORKITEM_KEY key;
    const DWORD queue;
    std::atomic<int> state{Pending};
    ComPtr<IMFAsyncResult> result;
    // When a scheduled item is due; set before it is handed to the timer.
    std::chrono::steady_clock::time_point due{};
    // The event wait of a waiting item; guarded by the key table's mutex.
    std::shared_ptr<kernel::WaitRegistration> wait;
};

} // namespace wincompat::workqueue
