#include "TestUtil.h"
#include "multimedia/AsyncCallbackFn.h"
#include "multimedia/MFMessageQueue.h"

#include <FakeUnknown.h>
#include <wincompat/ComPtr.h>
#include <wincompat/Kernel.h>

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using vorn::AsyncCallbackFn;
using vorn::MFMessageQueue;

namespace {

// A heap callback (no owner) that bumps a signal each time it runs.
ComPtr<IMFAsyncCallback> counting(Signal& signal, DWORD queue)
{
    ComPtr<IMFAsyncCallback> callback;
    callback = wincompat::Make<AsyncCallbackFn>(
        nullptr,
        [&signal](IMFAsyncResult*) {
            signal.bump();
            return S_OK;
        },
        queue);
    return callback;
}

} // namespace

TEST(MessageQueue, EachTypeRunsPushedAndScheduledItems)
{
    for (MFMessageQueue::Type type :
         {MFMessageQueue::Standard, MFMessageQueue::PrivateSerial, MFMessageQueue::PrivateMultithreaded}) {
        MFMessageQueue queue(type, 2);
        Signal ran;
        auto callback = counting(ran, queue.getQueueId());
        MFWORKITEM_KEY key = 1;
        ASSERT_EQ(queue.push(callback.Get(), &key), S_OK);
        EXPECT_EQ(key, 0u) << "a pushed item has no key";
        ASSERT_EQ(queue.schedule(callback.Get(), 1, &key), S_OK);
        EXPECT_NE(key, 0u);
        EXPECT_TRUE(ran.waitFor(2)) << "type " << type;
    }
}

TEST(MessageQueue, UnknownTypeThrows)
{
    EXPECT_ANY_THROW(MFMessageQueue(MFMessageQueue::Type(7), 1));
}

TEST(MessageQueue, MoreItemsThanSlotsStillRun)
{
    MFMessageQueue queue(MFMessageQueue::PrivateSerial, 1);
    Signal ran;
    auto callback = counting(ran, queue.getQueueId());
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(queue.push(callback.Get()), S_OK);
    EXPECT_TRUE(ran.waitFor(20));
}

// A slot's result is posted again for each of its items: an item sees its own state and a fresh
// status, never what the item before it had or set.
TEST(MessageQueue, EachItemsResultCarriesItsOwnStateAndAFreshStatus)
{
    MFMessageQueue queue(MFMessageQueue::PrivateSerial, 1);
    struct Seen {
        HRESULT state;
        IUnknown* stateObject;
        HRESULT status;
        HRESULT object;
    };
    std::vector<Seen> seen;
    Signal ran;
    ComPtr<IMFAsyncCallback> callback = wincompat::Make<AsyncCallbackFn>(
        nullptr,
        [&](IMFAsyncResult* result) {
            ComPtr<IUnknown> state, object;
            seen.push_back({result->GetState(&state), result->GetStateNoAddRef(), result->GetStatus(),
                            result->GetObject(&object)});
            result->SetStatus(E_ABORT);
            ran.bump();
            return S_OK;
        },
        queue.getQueueId());
    ComPtr<IMFAsyncCallback> state = counting(ran, queue.getQueueId()); // any object serves
    ASSERT_EQ(queue.push(callback.Get(), nullptr, state.Get()), S_OK);
    ASSERT_TRUE(ran.waitFor(1));
    MFWORKITEM_KEY key = 0;
    ASSERT_EQ(queue.schedule(callback.Get(), 1, &key), S_OK);
    ASSERT_TRUE(ran.waitFor(2));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].state, S_OK);
    EXPECT_EQ(seen[0].stateObject, state.Get());
    EXPECT_EQ(seen[1].state, E_POINTER) << "the state of the item before";
    EXPECT_EQ(seen[1].stateObject, nullptr);
    for (const Seen& s : seen) {
        EXPECT_EQ(s.status, S_OK) << "the status the item before set";
        EXPECT_EQ(s.object, E_POINTER);
    }
}

TEST(MessageQueue, WaitingItemRunsOnceWhenItsEventIsSignalled)
{
    MFMessageQueue queue(MFMessageQueue::PrivateSerial, 2);
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    Signal ran;
    auto callback = counting(ran, queue.getQueueId());
    MFWORKITEM_KEY key = 0;
    ASSERT_EQ(queue.wait(event, callback.Get(), &key), S_OK);
    EXPECT_FALSE(ran.waitFor(1, 50)) << "ran before the event";
    SetEvent(event);
    EXPECT_TRUE(ran.waitFor(1));
    SetEvent(event);
    EXPECT_FALSE(ran.waitFor(2, 50)) << "a waiting item runs once";
    EXPECT_EQ(queue.wait(nullptr, callback.Get(), &key), E_HANDLE);
    EXPECT_EQ(queue.wait(INVALID_HANDLE_VALUE, callback.Get(), &key), E_HANDLE);
    CloseHandle(event);
}

TEST(MessageQueue, CancelledWaitNeverRuns)
{
    MFMessageQueue queue(MFMessageQueue::PrivateSerial, 2);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Signal ran;
    auto callback = counting(ran, queue.getQueueId());
    MFWORKITEM_KEY key = 0;
    ASSERT_EQ(queue.wait(event, callback.Get(), &key), S_OK);
    ASSERT_EQ(MFCancelWorkItem(key), S_OK);
    SetEvent(event);
    // A marker pushed after the event ran; the cancelled item, on the same serial queue, did not.
    Signal marker;
    auto markerCallback = counting(marker, queue.getQueueId());
    queue.push(markerCallback.Get());
    ASSERT_TRUE(marker.waitFor(1));
    EXPECT_EQ(ran.count(), 0);
    CloseHandle(event);
}

// Destroying a queue with items still pending: none of them runs afterwards, and every
// callback reference is given back (the sanitizer build finds a leak).
TEST(MessageQueue, DestructionWithItemsPendingRunsNoneOfThem)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Signal ran;
    {
        MFMessageQueue queue(MFMessageQueue::PrivateSerial, 4);
        auto callback = counting(ran, queue.getQueueId());
        MFWORKITEM_KEY key = 0;
        ASSERT_EQ(queue.wait(event, callback.Get(), &key), S_OK);
        ASSERT_EQ(queue.schedule(callback.Get(), 60000, &key), S_OK);
    }
    SetEvent(event);
    EXPECT_FALSE(ran.waitFor(1, 100));
    CloseHandle(event);
}

// A callback may run while its queue is destroyed on another thread: the destructor waits for it.
TEST(MessageQueue, DestructionWaitsForARunningItem)
{
    std::atomic<bool> inside{false};
    std::atomic<bool> finished{false};
    Signal started;
    auto queue = std::make_unique<MFMessageQueue>(MFMessageQueue::PrivateSerial, 1);
    ComPtr<IMFAsyncCallback> callback;
    callback = wincompat::Make<AsyncCallbackFn>(
        nullptr,
        [&](IMFAsyncResult*) {
            inside = true;
            started.bump();
            Sleep(30); // lets the destructor reach its wait
            finished = true;
            return S_OK;
        },
        queue->getQueueId());
    queue->push(callback.Get());
    ASSERT_TRUE(started.waitFor(1));
    queue.reset();
    EXPECT_TRUE(finished.load());
}

// With an owner, the callback's count is the owner's: a queued item keeps the owner alive.
TEST(AsyncCallback, OwnerCountsTheReferences)
{
    struct Owner : FakeUnknown<IUnknown> {
        Owner() : FakeUnknown(FakeLifetime::TestOwned) {}
    } owner;
    AsyncCallbackFn callback(&owner, [](IMFAsyncResult*) { return S_OK; }, MFASYNC_CALLBACK_QUEUE_STANDARD, 0);
    callback.AddRef();
    EXPECT_EQ(owner.refs(), 2u);
    callback.Release();
    EXPECT_EQ(owner.refs(), 1u);
    DWORD flags = 9, queue = 9;
    EXPECT_EQ(callback.GetParameters(&flags, &queue), S_OK);
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(queue, MFASYNC_CALLBACK_QUEUE_STANDARD);
    EXPECT_EQ(callback.GetParameters(nullptr, &queue), E_POINTER);
}
