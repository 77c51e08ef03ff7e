// A warm message queue posts, schedules, waits and cancels without allocating, on any thread: the
// slots carry their results, the platform's queues, timer, keys and event waits reuse theirs.
// This binary replaces the global operator new to count the allocations of every thread.
#include "CountedAllocations.h"
#include "TestUtil.h"

#include "multimedia/AsyncCallbackFn.h"
#include "multimedia/MFMessageQueue.h"

#include <wincompat/ComPtr.h>
#include <wincompat/Kernel.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>

namespace {

TEST(MessageQueueAllocation, AWarmQueueAllocatesNothingOnAnyThread)
{
    MFStartup(MF_VERSION);
    vorn::MFMessageQueue queue(vorn::MFMessageQueue::PrivateSerial, 16);
    Signal ran;
    vorn::AsyncCallbackFn callback(
        nullptr,
        [&ran](IMFAsyncResult*) {
            ran.bump();
            return S_OK;
        },
        queue.getQueueId());
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr); // pulsed: every wait on it runs
    HANDLE never = CreateEventW(nullptr, FALSE, FALSE, nullptr);

    // Each busy slot holds a reference to the callback: when only the test's own is left, every
    // item has returned from its run (or its cancel) and its slot is free.
    const auto allFree = [&callback] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            callback.AddRef();
            const ULONG refs = callback.Release();
            if (refs <= 1 || std::chrono::steady_clock::now() >= deadline)
                return refs == 1;
            std::this_thread::yield();
        }
    };

    // Sets of each kind of message a component sends: a kick, a timer, a wait that fires, and a
    // timer and a wait that are cancelled (a watchdog's, a stopped reader's). A slot and an item
    // are free again only after their run has returned: each round waits for that, so a counted
    // round holds one set at most; the warm-up posts three sets at once.
    int runs = 0;
    std::array<HRESULT, 7> results{};
    const auto round = [&](int sets) {
        for (int i = 0; i < sets; ++i) {
            MFWORKITEM_KEY key = 0, cancelledTimer = 0, cancelledWait = 0;
            results[0] = queue.push(&callback);
            results[1] = queue.schedule(&callback, 1, &key);
            results[2] = queue.wait(event, &callback, &key);
            results[3] = queue.schedule(&callback, 60000, &cancelledTimer);
            results[4] = queue.wait(never, &callback, &cancelledWait);
            results[5] = MFCancelWorkItem(cancelledTimer);
            results[6] = MFCancelWorkItem(cancelledWait);
            runs += 2;
        }
        PulseEvent(event);
        runs += sets;
        return ran.waitFor(runs) && allFree();
    };
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(round(3));
    const long before = allAllocations.load();
    bool allRan = true;
    for (int i = 0; i < 8; ++i)
        allRan = round(1) && allRan;
    const long counted = allAllocations.load() - before;
    EXPECT_TRUE(allRan);
    for (HRESULT hr : results)
        EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(counted, 0);
    CloseHandle(event);
    CloseHandle(never);
}

} // namespace
