/*
 * Exercises the work queue functions end to end: putting items directly, after a delay or on an
 * event, cancelling them by key, and locking, unlocking and shutting down queues. Recording
 * callbacks note which state ran on which thread, and counted states show whether the platform
 * still holds an item. The fixture brackets each of its tests with a start and a shutdown; the
 * shutdown tests at the end make those calls themselves, as they are what is checked there. That
 * an item did not run is mostly shown by draining a serial queue, not by sleeping.
 */
#include "WorkQueueFakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

namespace {

using wqtest::CountedState;
using wqtest::RecordingCallback;

// Where Wine departs from Windows: asserted on the stand-ins (and Windows), not under Wine.
constexpr WineDeparture kWineDepartures[] = {
    {"a cancelled item lets go of its result at once",
     "no line of mfplat.c (test_scheduled_items cancels without counting); Wine 8 keeps the result"},
    {"a cancelled waiting item never runs",
     "mfplat.c test_scheduled_items: MFCancelWorkItem(key) == S_OK; Wine 8 still runs the item on its event"},
    {"a pulse wakes a waiting item", "no line of mfplat.c; Wine 8's waits miss a PulseEvent"},
    {"unlocking a queue drops its items not started",
     "no line of mfplat.c; Wine 8 runs them after the unlock and the last MFShutdown"},
    {"an unknown queue type is refused", "no line of mfplat.c; Wine 8 gives a queue"},
    {"a callback naming an unknown queue", "no line of mfplat.c; Wine 8 accepts the invocation"},
    {"a missing callback, result or output", "no line of mfplat.c; Wine 8 dereferences the missing pointer"},
};

// Pairs one MFStartup with one MFShutdown per test. TearDown runs after the body has returned, so
// callbacks and states declared in a body are destroyed, and have waited for their last
// references, before the platform shuts down.
class WorkQueueTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(MFStartup(MF_VERSION), S_OK); }
    void TearDown() override { EXPECT_EQ(MFShutdown(), S_OK); }

    // Returns a queue on which the caller holds one lock, to be given back with MFUnlockWorkQueue.
    // The checks are EXPECT because a fatal ASSERT cannot be used in a function that returns a
    // value.
    DWORD privateQueue()
    {
        DWORD id = 0;
        EXPECT_EQ(MFAllocateWorkQueue(&id), S_OK);
        // Private ids carry bits of this mask; system ids, such as the 0x20 and 0xFFFF used
        // further down, carry none.
        EXPECT_NE(id & MFASYNC_CALLBACK_QUEUE_PRIVATE_MASK, 0u);
        return id;
    }
    // Runs a marker item through a serial queue: everything queued there before it has run.
    static void drain(DWORD queue)
    {
        // Proves nothing on a multithreaded queue, where the marker can overtake an item still
        // running. A failed ASSERT leaves only this function, so the calling test carries on.
        RecordingCallback marker(queue);
        ASSERT_EQ(MFPutWorkItem(queue, &marker, nullptr), S_OK);
        ASSERT_TRUE(marker.waitFinished(1));
    }
    // Callers pass resultFor(...).Get() straight into a platform call. The temporary lives until
    // that full expression ends; from then on only the platform's reference keeps the result, and
    // through it the state, held.
    static ComPtr<IMFAsyncResult> resultFor(IMFAsyncCallback* callback, IUnknown* state)
    {
        ComPtr<IMFAsyncResult> result;
        EXPECT_EQ(MFCreateAsyncResult(nullptr, callback, state, &result), S_OK);
        return result;
    }
};

TEST_F(WorkQueueTest, PutWorkItemRunsOnAQueueThreadAndReleasesItsState)
{
    RecordingCallback callback;
    CountedState state(5);
    for (DWORD queue : {MFASYNC_CALLBACK_QUEUE_STANDARD, MFASYNC_CALLBACK_QUEUE_MULTITHREADED, MFASYNC_CALLBACK_QUEUE_RT})
        ASSERT_EQ(MFPutWorkItem(queue, &callback, &state), S_OK);
    ASSERT_TRUE(callback.waitFinished(3));
    // All three items share one tag because they go to three different queues, whose relative
    // order is not fixed.
    EXPECT_EQ(callback.order(), (std::vector<int>{5, 5, 5}));
    for (auto id : callback.threadsSeen())
        EXPECT_NE(id, std::this_thread::get_id());
    // Invoke counts itself finished before the queue releases the result, so the count may drop a
    // moment later; reading refs() directly here would be a race.
    EXPECT_TRUE(state.waitReleased());
}

// Two items put right after another one finished, while its thread is still awake, each get a
// thread of their own: neither waits for the other to finish.
TEST_F(WorkQueueTest, ItemsPutBackToBackRunAtOnceOnAMultithreadedQueue)
{
    constexpr DWORD kQueue = MFASYNC_CALLBACK_QUEUE_MULTITHREADED;
    // The window in which the warm-up's thread is still awake is short and depends on timing, so
    // one round could miss it.
    for (int round = 0; round < 50; ++round) {
        RecordingCallback warmUp(kQueue);
        ASSERT_EQ(MFPutWorkItem(kQueue, &warmUp, nullptr), S_OK);
        ASSERT_TRUE(warmUp.waitFinished(1));
        RecordingCallback callback(kQueue);
        // Must come before the puts: Invoke reads the gate without a lock, and an item that
        // started earlier would run straight through.
        callback.closeGate();
        ASSERT_EQ(MFPutWorkItem(kQueue, &callback, nullptr), S_OK);
        ASSERT_EQ(MFPutWorkItem(kQueue, &callback, nullptr), S_OK);
        // Stored and asserted only after the gate opens. Leaving the test here with the gate
        // closed would strand the blocked Invoke, and the callback's destructor would wait for it
        // in vain. If the items shared one thread, the count would stay at 1 until kTimeout and
        // this would be false.
        const bool both = callback.waitInvoked(2);
        callback.openGate();
        ASSERT_TRUE(both) << "round " << round << ": the second item waited for the first";
        ASSERT_TRUE(callback.waitFinished(2));
    }
}

TEST_F(WorkQueueTest, PrivateQueueRunsItemsInOrderOnOneThread)
{
    const DWORD queue = privateQueue();
    RecordingCallback callback(queue);
    // A deque does not move its elements when it grows at the end, so the addresses held by items
    // already queued stay valid; a vector would relocate them.
    std::deque<CountedState> states;
    for (int i = 0; i < 50; ++i) {
        states.emplace_back(i);
        // Alternate the two ways onto the queue: explicit, and the callback's own queue.
        if (i % 2)
            ASSERT_EQ(MFPutWorkItem(queue, &callback, &states.back()), S_OK);
        else
            ASSERT_EQ(MFInvokeCallback(resultFor(&callback, &states.back()).Get()), S_OK);
    }
    ASSERT_TRUE(callback.waitFinished(50));
    std::vector<int> expected(50);
    for (int i = 0; i < 50; ++i)
        expected[i] = i;
    EXPECT_EQ(callback.order(), expected);
    const auto threads = callback.threadsSeen();
    // threads[0] exists because the ASSERT above has shown that 50 calls finished.
    EXPECT_TRUE(std::all_of(threads.begin(), threads.end(), [&](auto id) { return id == threads[0]; }));
    EXPECT_EQ(MFUnlockWorkQueue(queue), S_OK);
}

TEST_F(WorkQueueTest, ScheduledItemsRunOnceInDelayOrder)
{
    const DWORD queue = privateQueue();
    RecordingCallback callback(queue);
    // Each tag equals the delay in milliseconds used below. Items are scheduled as 60, 20, 40 and
    // must run as 20, 40, 60, so running them in the order of the calls would fail.
    CountedState late(60), early(20), middle(40);
    MFWORKITEM_KEY keys[3];
    // A negative timeout is a delay from now in milliseconds. No queue is passed: the item goes to
    // the one the callback names in GetParameters.
    ASSERT_EQ(MFScheduleWorkItem(&callback, &late, -60, &keys[0]), S_OK);
    ASSERT_EQ(MFScheduleWorkItem(&callback, &early, -20, &keys[1]), S_OK);
    ASSERT_EQ(MFScheduleWorkItemEx(resultFor(&callback, &middle).Get(), -40, &keys[2]), S_OK);
    EXPECT_NE(keys[0], keys[1]);
    ASSERT_TRUE(callback.waitFinished(3));
    // waitFinished(3) is also met by more than three calls. The drain lets a repeated run already
    // on the queue be recorded before the order is compared.
    drain(queue);
    EXPECT_EQ(callback.order(), (std::vector<int>{20, 40, 60}));
    for (auto* s : {&late, &early, &middle})
        EXPECT_TRUE(s->waitReleased());
    // They ran: cancelling now fails and changes nothing.
    for (auto key : keys)
        EXPECT_EQ(MFCancelWorkItem(key), MF_E_NOT_FOUND);
    EXPECT_EQ(callback.invoked(), 3u);
    EXPECT_EQ(MFUnlockWorkQueue(queue), S_OK);
}

TEST_F(WorkQueueTest, CancelledScheduledItemNeverRunsAndIsReleasedAtOnce)
{
    // A result kept holds the platform up, which the shutdown test after this one would see.
    if (!assertedHere(kWineDepartures, "a cancelled item lets go of its result at once"))
        GTEST_SKIP() << "Wine departs from Windows here";
    const DWORD queue = privateQueue();
    RecordingCallback callback(queue);
    CountedState state;
    MFWORKITEM_KEY key = 0, soon = 0;
    // Ten seconds is far longer than the steps up to the cancel should take, so the item is still
    // pending when it is cancelled.
    ASSERT_EQ(MFScheduleWorkItem(&callback, &state, -10'000, &key), S_OK);
    // The control item: it shows that the timer still delivers after the cancel. Its null state is
    // recorded as -1, which is why the expected order is {-1}.
    ASSERT_EQ(MFScheduleWorkItem(&callback, nullptr, -1, &soon), S_OK);
    EXPECT_EQ(MFCancelWorkItem(key), S_OK);
    EXPECT_EQ(state.refs(), 1u) << "a cancelled item still holds its state";
    // A key is good for one cancel; the second attempt finds nothing, just like a key that was
    // never handed out.
    EXPECT_EQ(MFCancelWorkItem(key), MF_E_NOT_FOUND);
    EXPECT_EQ(MFCancelWorkItem(0xDEADBEEF), MF_E_NOT_FOUND);
    ASSERT_TRUE(callback.waitFinished(1));
    drain(queue);
    EXPECT_EQ(callback.order(), (std::vector<int>{-1}));
    EXPECT_EQ(MFUnlockWorkQueue(queue), S_OK);
}

TEST_F(WorkQueueTest, WaitingItemRunsOnceWhenItsEventIsSet)
{
    const DWORD queue = privateQueue();
    for (BOOL manual : {FALSE, TRUE}) {
        RecordingCallback callback(queue);
        HANDLE event = CreateEventW(nullptr, manual, FALSE, nullptr);
        MFWORKITEM_KEY key = 0;
        ASSERT_EQ(MFPutWaitingWorkItem(event, 0, resultFor(&callback, nullptr).Get(), &key), S_OK);
        // The marker has run by now, so an item wrongly queued before its event was set would have
        // run ahead of it and been counted.
        drain(queue);
        EXPECT_EQ(callback.invoked(), 0u);
        ASSERT_TRUE(SetEvent(event));
        ASSERT_TRUE(callback.waitFinished(1));
        // The wait consumed an auto-reset event; a manual-reset one stays set.
        EXPECT_EQ(WaitForSingleObject(event, 0), manual ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
        // Signals the event afresh. The reset matters for the manual-reset round, where the event
        // is still set; a wait left registered would now queue a second run.
        ResetEvent(event);
        SetEvent(event);
        drain(queue);
        EXPECT_EQ(callback.invoked(), 1u) << "manual " << manual;
        EXPECT_EQ(MFCancelWorkItem(key), MF_E_NOT_FOUND);
        // Closed only once the wait is over, as closing a handle that is still being waited on is
        // undefined.
        CloseHandle(event);
    }
    EXPECT_EQ(MFUnlockWorkQueue(queue), S_OK);
}

TEST_F(WorkQueueTest, PulseEventWakesAWaitingItemExactlyOnce)
{
    if (!assertedHere(kWineDepartures, "a pulse wakes a waiting item"))
        GTEST_SKIP() << "Wine departs from Windows here";
    const DWORD queue = privateQueue();
    for (BOOL manual : {FALSE, TRUE}) {
        RecordingCallback callback(queue);
        // Both rounds use the same name, so the handle has to be closed at the end of each:
        // CreateEventW on a name still in use opens the existing event and ignores the requested
        // reset type.
        HANDLE event = CreateEventW(nullptr, manual, FALSE, WINCOMPAT_U16("Tovrin.Test.PulsedFrame"));
        ASSERT_EQ(MFPutWaitingWorkItem(event, 0, resultFor(&callback, nullptr).Get(), nullptr), S_OK);
        // A pulse sets and resets the event in one step and wakes only waits already in place. The
        // wait must therefore be registered by the time MFPutWaitingWorkItem returns.
        ASSERT_TRUE(PulseEvent(event));
        ASSERT_TRUE(callback.waitFinished(1));
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "a pulse leaves the event non-signalled";
        // The one wait was used up by the first pulse, so neither this pulse nor the SetEvent
        // after it may queue another run.
        PulseEvent(event);
        SetEvent(event);
        drain(queue);
        EXPECT_EQ(callback.invoked(), 1u) << "manual " << manual;
        CloseHandle(event);
    }
    EXPECT_EQ(MFUnlockWorkQueue(queue), S_OK);
}

TEST_F(WorkQueueTest, WaitingItemOnASignalledEventRunsAtOnce)
{
    RecordingCallback callback;
    // Auto-reset and signalled from the start, so nobody has to call SetEvent; the timeout checked
    // below shows that the item's wait took the signal.
    HANDLE event = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    ASSERT_EQ(MFPutWaitingWorkItem(event, 0, resultFor(&callback, nullptr).Get(), nullptr), S_OK);
    ASSERT_TRUE(callback.waitFinished(1));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

TEST_F(WorkQueueTest, NullHandleWaitingItemNeverRunsAndCanBeCancelled)
{
    // A result kept holds the platform up, which the shutdown test after this one would see.
    if (!assertedHere(kWineDepartures, "a cancelled item lets go of its result at once"))
        GTEST_SKIP() << "Wine departs from Windows here";
    const DWORD queue = privateQueue();
    RecordingCallback callback(queue);
    CountedState state;
    MFWORKITEM_KEY key = 0;
    // With no handle there is nothing to signal, so the item stays pending until it is cancelled
    // by its key.
    ASSERT_EQ(MFPutWaitingWorkItem(nullptr, 0, resultFor(&callback, &state).Get(), &key), S_OK);
    drain(queue);
    EXPECT_EQ(callback.invoked(), 0u);
    // One reference is the test's own, the other is held through the pending result.
    EXPECT_EQ(state.refs(), 2u) << "the waiting item holds its result";
    EXPECT_EQ(MFCancelWorkItem(key), S_OK);
    // Read without waiting: the cancel must have released the result by the time it returns.
    EXPECT_EQ(state.refs(), 1u);
    EXPECT_EQ(MFUnlockWorkQueue(queue), S_OK);
}

TEST_F(WorkQueueTest, CancelledWaitingItemIgnoresItsEvent)
{
    if (!assertedHere(kWineDepartures, "a cancelled waiting item never runs"))
        GTEST_SKIP() << "Wine departs from Windows here";
    const DWORD queue = privateQueue();
    RecordingCallback callback(queue);
    CountedState state;
    // Auto-reset, so a signal stays until exactly one wait takes it. A wait left behind by the
    // cancel would swallow the SetEvent below, and the final zero-timeout wait would then time
    // out.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    MFWORKITEM_KEY key = 0;
    ASSERT_EQ(MFPutWaitingWorkItem(event, 0, resultFor(&callback, &state).Get(), &key), S_OK);
    EXPECT_EQ(MFCancelWorkItem(key), S_OK);
    EXPECT_EQ(state.refs(), 1u);
    SetEvent(event);
    drain(queue);
    EXPECT_EQ(callback.invoked(), 0u);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "a withdrawn wait must not consume the event";
    CloseHandle(event);
    EXPECT_EQ(MFUnlockWorkQueue(queue), S_OK);
}

// Each round has two legal outcomes: the cancel returns S_OK and the item does not run, or it
// returns MF_E_NOT_FOUND and the item runs once. Failed cancels are counted and compared with the
// runs; if 120 of the 300 cancels succeeded, exactly 180 runs would be expected.
TEST_F(WorkQueueTest, CancelRacingTheEventEitherWinsOrTheItemRunsOnce)
{
    if (!assertedHere(kWineDepartures, "a cancelled waiting item never runs"))
        GTEST_SKIP() << "Wine departs from Windows here";
    const DWORD queue = privateQueue();
    RecordingCallback callback(queue);
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::size_t expectedRuns = 0;
    for (int i = 0; i < 300; ++i) {
        MFWORKITEM_KEY key = 0;
        ASSERT_EQ(MFPutWaitingWorkItem(event, 0, resultFor(&callback, nullptr).Get(), &key), S_OK);
        std::thread setter([&] { SetEvent(event); });
        const HRESULT hr = MFCancelWorkItem(key);
        // Joining before the reset matters: a SetEvent arriving after it would leave the event
        // signalled and fire the next round's item early. The reset clears the signal that remains
        // when the cancel won.
        setter.join();
        ResetEvent(event);
        if (hr != S_OK) {
            EXPECT_EQ(hr, MF_E_NOT_FOUND);
            ++expectedRuns;
        }
    }
    // An item that beat its cancel may still be queued; on this serial queue the marker runs after
    // all of them.
    drain(queue);
    EXPECT_EQ(callback.invoked(), expectedRuns) << "a successfully cancelled item ran, or a fired one was lost";
    CloseHandle(event);
    EXPECT_EQ(MFUnlockWorkQueue(queue), S_OK);
}

TEST_F(WorkQueueTest, UnlockLetsTheRunningItemFinishAndDropsTheRest)
{
    if (!assertedHere(kWineDepartures, "unlocking a queue drops its items not started"))
        GTEST_SKIP() << "Wine departs from Windows here";
    const DWORD queue = privateQueue();
    RecordingCallback callback(queue);
    // Holds the first item inside Invoke, so the second cannot start on the serial queue and is
    // still pending at the unlock.
    callback.closeGate();
    CountedState running(1), waiting(2), keyed(3);
    ASSERT_EQ(MFPutWorkItem(queue, &callback, &running), S_OK);
    ASSERT_EQ(MFPutWorkItem(queue, &callback, &waiting), S_OK);
    MFWORKITEM_KEY key = 0;
    ASSERT_EQ(MFPutWaitingWorkItem(nullptr, 0, resultFor(&callback, &keyed).Get(), &key), S_OK);
    // Without this wait the unlock could come before the first item started and drop it along with
    // the others.
    ASSERT_TRUE(callback.waitInvoked(1));

    ASSERT_EQ(MFUnlockWorkQueue(queue), S_OK);
    // Both counts are read while the first item is still blocked, so the release cannot depend on
    // that item finishing.
    EXPECT_EQ(waiting.refs(), 1u) << "the item not started was not released";
    EXPECT_EQ(keyed.refs(), 1u) << "the waiting item bound for the queue was not released";
    EXPECT_EQ(MFCancelWorkItem(key), MF_E_NOT_FOUND);
    // The id is dead as soon as the last lock goes, even though an item of that queue is still
    // running.
    EXPECT_EQ(MFPutWorkItem(queue, &callback, nullptr), MF_E_INVALID_WORKQUEUE);

    callback.openGate();
    ASSERT_TRUE(callback.waitFinished(1));
    EXPECT_TRUE(running.waitReleased());
    EXPECT_EQ(callback.order(), (std::vector<int>{1}));
}

TEST_F(WorkQueueTest, LockCountKeepsAPrivateQueue)
{
    const DWORD queue = privateQueue();
    // Allocation gave the first lock, so the count goes 1, 2 here, 1 after the next unlock, and 0
    // after the second one, which ends the queue.
    ASSERT_EQ(MFLockWorkQueue(queue), S_OK);
    ASSERT_EQ(MFUnlockWorkQueue(queue), S_OK);
    RecordingCallback callback(queue);
    ASSERT_EQ(MFPutWorkItem(queue, &callback, nullptr), S_OK);
    ASSERT_TRUE(callback.waitFinished(1));
    ASSERT_EQ(MFUnlockWorkQueue(queue), S_OK);
    EXPECT_EQ(MFPutWorkItem(queue, &callback, nullptr), MF_E_INVALID_WORKQUEUE);
    // A lock cannot revive a queue whose count has reached zero; putting, locking and unlocking
    // all report the id as invalid.
    EXPECT_EQ(MFLockWorkQueue(queue), MF_E_INVALID_WORKQUEUE);
    EXPECT_EQ(MFUnlockWorkQueue(queue), MF_E_INVALID_WORKQUEUE);
    // The standard queues are not counted.
    EXPECT_EQ(MFLockWorkQueue(MFASYNC_CALLBACK_QUEUE_STANDARD), S_OK);
    EXPECT_EQ(MFUnlockWorkQueue(MFASYNC_CALLBACK_QUEUE_STANDARD), S_OK);
    EXPECT_EQ(MFUnlockWorkQueue(MFASYNC_CALLBACK_QUEUE_STANDARD), S_OK);
}

// Any id in the system range unlocks with S_OK, as on the platform, and a standard queue unlocked
// so still runs items.
TEST_F(WorkQueueTest, UnlockingAnIdInTheSystemRangeSucceedsAndStopsNothing)
{
    // Includes ids that need not name a queue at all; 0xFFFF is the highest one without a bit of
    // the private mask.
    const DWORD ids[] = {MFASYNC_CALLBACK_QUEUE_UNDEFINED, MFASYNC_CALLBACK_QUEUE_STANDARD, MFASYNC_CALLBACK_QUEUE_RT,
                         MFASYNC_CALLBACK_QUEUE_MULTITHREADED, 0x20, 0xFFFF};
    for (DWORD id : ids) {
        SCOPED_TRACE(id);
        EXPECT_EQ(MFUnlockWorkQueue(id), S_OK);
    }
    RecordingCallback callback(MFASYNC_CALLBACK_QUEUE_STANDARD);
    ASSERT_EQ(MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, &callback, nullptr), S_OK);
    EXPECT_TRUE(callback.waitFinished(1));
}

TEST_F(WorkQueueTest, QueueKindsOfAllocateEx)
{
    DWORD serial = 0, pool = 0;
    ASSERT_EQ(MFAllocateWorkQueueEx(MF_STANDARD_WORKQUEUE, &serial), S_OK);
    ASSERT_EQ(MFAllocateWorkQueueEx(MF_MULTITHREADED_WORKQUEUE, &pool), S_OK);
    EXPECT_NE(serial, pool);
    // Two items that each wait for the other can only both finish on a pool.
    RecordingCallback callback(pool);
    callback.closeGate();
    ASSERT_EQ(MFPutWorkItem(pool, &callback, nullptr), S_OK);
    ASSERT_EQ(MFPutWorkItem(pool, &callback, nullptr), S_OK);
    // On a serial queue the second Invoke would not be entered while the first is held at the
    // gate, so this would time out with one call recorded.
    ASSERT_TRUE(callback.waitInvoked(2)) << "a multithreaded queue ran one item at a time";
    callback.openGate();
    ASSERT_TRUE(callback.waitFinished(2));
    if (assertedHere(kWineDepartures, "an unknown queue type is refused")) {
        DWORD unknown = 0;
        // 7 is not one of the defined queue types.
        EXPECT_EQ(MFAllocateWorkQueueEx(MFASYNC_WORKQUEUE_TYPE(7), &unknown), E_INVALIDARG);
    }
    EXPECT_EQ(MFUnlockWorkQueue(serial), S_OK);
    EXPECT_EQ(MFUnlockWorkQueue(pool), S_OK);
}

TEST_F(WorkQueueTest, BadArgumentsFail)
{
    RecordingCallback callback;
    if (assertedHere(kWineDepartures, "a missing callback, result or output")) {
        EXPECT_EQ(MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, nullptr, nullptr), E_INVALIDARG);
        EXPECT_EQ(MFPutWorkItemEx(MFASYNC_CALLBACK_QUEUE_STANDARD, nullptr), E_INVALIDARG);
        EXPECT_EQ(MFScheduleWorkItem(nullptr, nullptr, -1, nullptr), E_INVALIDARG);
        EXPECT_EQ(MFPutWaitingWorkItem(nullptr, 0, nullptr, nullptr), E_INVALIDARG);
        EXPECT_EQ(MFAllocateWorkQueue(nullptr), E_POINTER);
    }
    // An id in the private range that this test did not allocate.
    EXPECT_EQ(MFPutWorkItem(0x00990000, &callback, nullptr), MF_E_INVALID_WORKQUEUE);
    // A refused start must not be counted, because TearDown makes only the one shutdown that
    // matches SetUp.
    EXPECT_EQ(MFStartup(0x00990070), MF_E_BAD_STARTUP_VERSION);
    RecordingCallback unknownQueue(0x00990000);
    if (assertedHere(kWineDepartures, "a callback naming an unknown queue")) {
        EXPECT_EQ(MFInvokeCallback(resultFor(&unknownQueue, nullptr).Get()), MF_E_INVALID_WORKQUEUE);
    }
    // Gives an item that was wrongly accepted on the standard queue a chance to run before the
    // count is read.
    drain(MFASYNC_CALLBACK_QUEUE_STANDARD);
    EXPECT_EQ(callback.invoked(), 0u);
}

// A private queue exists only while the platform is started: each start counts, the last
// shutdown ends it, a shutdown too many changes nothing, and a new start brings it back.
TEST(WorkQueueShutdown, APrivateQueueNeedsThePlatformStarted)
{
    // Each row makes one call and then tries to allocate a queue to see whether the platform is
    // up. The start count runs 1, 2, 1, 0, 0, 1, 0. The surplus shutdown must leave it at 0: at
    // -1, the next start would only reach 0 and the allocation would fail.
    const struct {
        const char* step;
        HRESULT (*call)();
        HRESULT allocate;
    } rows[] = {
        {"started", [] { return MFStartup(MF_VERSION); }, S_OK},
        {"started twice", [] { return MFStartup(MF_VERSION); }, S_OK},
        {"one of two starts shut down", [] { return MFShutdown(); }, S_OK},
        {"the last start shut down", [] { return MFShutdown(); }, MF_E_SHUTDOWN},
        {"shut down once too often", [] { return MFShutdown(); }, MF_E_SHUTDOWN},
        {"started again", [] { return MFStartup(MF_VERSION); }, S_OK},
        {"shut down again", [] { return MFShutdown(); }, MF_E_SHUTDOWN},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.step);
        ASSERT_EQ(row.call(), S_OK);
        DWORD queue = 0;
        EXPECT_EQ(MFAllocateWorkQueue(&queue), row.allocate);
        if (SUCCEEDED(row.allocate)) {
            // Given back at once, so that no queue carries over into the next row.
            EXPECT_EQ(MFUnlockWorkQueue(queue), S_OK);
        }
    }
}

// Leaves one item pending in each way, on a timer, on a wait and behind a running item, and checks
// that only the last of two shutdowns lets go of them all.
TEST(WorkQueueShutdown, ReleasesEveryPendingItemAndCancelsTheirKeys)
{
    if (!assertedHere(kWineDepartures, "unlocking a queue drops its items not started"))
        GTEST_SKIP() << "Wine departs from Windows here";
    ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
    ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
    RecordingCallback callback;
    CountedState scheduled, waiting, queued;
    MFWORKITEM_KEY timerKey = 0, waitKey = 0;
    // A minute's delay keeps the timer from firing during the test, so only the shutdown can
    // release this state.
    ASSERT_EQ(MFScheduleWorkItem(&callback, &scheduled, -60'000, &timerKey), S_OK);
    ComPtr<IMFAsyncResult> result;
    ASSERT_EQ(MFCreateAsyncResult(nullptr, &callback, &waiting, &result), S_OK);
    ASSERT_EQ(MFPutWaitingWorkItem(nullptr, 0, result.Get(), &waitKey), S_OK);
    // Gives up the test's own reference; otherwise the result would survive the shutdown and
    // waiting would stay at 2.
    result.Reset();
    DWORD queue = 0;
    ASSERT_EQ(MFAllocateWorkQueue(&queue), S_OK);
    RecordingCallback blocker(queue);
    blocker.closeGate();
    ASSERT_EQ(MFPutWorkItem(queue, &blocker, nullptr), S_OK);
    ASSERT_EQ(MFPutWorkItem(queue, &blocker, &queued), S_OK);
    // The first item must be inside Invoke before the shutdown, or it could be dropped too and
    // blocker.invoked() would be 0.
    ASSERT_TRUE(blocker.waitInvoked(1));

    ASSERT_EQ(MFShutdown(), S_OK);
    EXPECT_EQ(scheduled.refs(), 2u) << "the first of two shutdowns stopped the platform";
    // The running item may end only once the queue dropped the item behind it.
    std::thread opener([&] {
        EXPECT_TRUE(queued.waitReleased());
        blocker.openGate();
    });
    // Called while the blocker still sits at its gate. Should the shutdown wait for the running
    // item, this thread could not open the gate itself, which is why the opener thread does it.
    ASSERT_EQ(MFShutdown(), S_OK);
    opener.join();
    // Only the item that was already running counts; the one carrying queued was dropped without a
    // call.
    EXPECT_EQ(blocker.invoked(), 1u);
    EXPECT_EQ(scheduled.refs(), 1u);
    EXPECT_EQ(waiting.refs(), 1u);
    EXPECT_EQ(queued.refs(), 1u);
    // The keys end with the items they named, so a cancel after the shutdown finds nothing.
    EXPECT_EQ(MFCancelWorkItem(timerKey), MF_E_NOT_FOUND);
    EXPECT_EQ(MFCancelWorkItem(waitKey), MF_E_NOT_FOUND);
    EXPECT_EQ(callback.invoked(), 0u);
    EXPECT_EQ(MFPutWorkItem(queue, &callback, nullptr), MF_E_INVALID_WORKQUEUE);
}

} // namespace
