// vorn::MFMessageQueue: a work queue for one component's messages (wake-ups, kicks, timers).
//
// type says which queue the items run on (MFMessageQueue::Type):
//   Standard              the platform's standard queue, shared with the rest of the process;
//   PrivateSerial         a private queue of this object: its items run one at a time, so a
//                         component whose every message goes through it needs no lock between them;
//   PrivateMultithreaded  a private multithreaded queue.
// count says how many items may be outstanding at once (pushed, scheduled or waiting, not yet
// run or cancelled) before the queue has to allocate: it prepares that many slots up front, so a
// component that keeps within count posts without allocating; more are made on demand.
//
// push, schedule and wait hand back a work-item key. The keys of scheduled and waiting items are
// the platform's: MFCancelWorkItem cancels them. A pushed item cannot be cancelled; its key is 0.
// Each item runs on this queue's id whatever queue the callback's GetParameters names.
//
// Destruction: outstanding scheduled and waiting items are cancelled, no item's callback runs
// any more, and an item running on another thread is waited for (not one running on the calling
// thread, so a callback may destroy its own queue's owner).
//
// Threads: every method may be called from any thread. The slot table's lock guards the slots;
// it is taken with no other lock of this class held and never held while calling out.
#pragma once

#include <wincompat/MFAsync.h>

namespace vorn {

class MFMessageQueue {
public:
    enum Type : DWORD { Standard = 0, PrivateSerial = 1, PrivateMultithreaded = 2 };

    // Throws ComException when the queue cannot be allocated or type is unknown.
    MFMessageQueue(Type type, DWORD count);
    MFMessageQueue(const MFMessageQueue&) = delete;
    MFMessageQueue& operator=(const MFMessageQueue&) = delete;
    ~MFMessageQueue();

    DWORD getQueueId() const { return queueId_; }

    // Runs callback as soon as the queue gets to it.
    HRESULT push(IMFAsyncCallback* callback, MFWORKITEM_KEY* key = nullptr, IUnknown* state = nullptr);
    // Runs callback once, milliseconds from now.
    HRESULT schedule(IMFAsyncCallback* callback, INT64 milliseconds, MFWORKITEM_KEY* key,
                     IUnknown* state = nullptr);
    // Runs callback once, when event is signalled.
    HRESULT wait(HANDLE event, IMFAsyncCallback* callback, MFWORKITEM_KEY* key, IUnknown* state = nullptr);

    class Slots;

private:
    HRESULT post(int kind, HANDLE event, IMFAsyncCallback* callback, INT64 milliseconds,
                 MFWORKITEM_KEY* key, IUnknown* state);

    DWORD queueId_ = MFASYNC_CALLBACK_QUEUE_STANDARD;
    bool privateQueue_ = false;
    Slots* slots_; // deleted by whichever of this object and its last busy slot goes last
};

} // namespace vorn
