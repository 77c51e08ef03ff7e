/*
 * Pins down how Win32 events behave: what a wait consumes, what a pulse does, how names and handle
 * lifetimes work, and which arguments are refused. A wait with a zero timeout polls the state, but
 * on an auto-reset event a successful poll also clears it, so the order of the waits matters
 * within each test. Other threads come in where a wait may have to block. The check on which Wine
 * differs is guarded by assertedHere, whose text has to match an entry of kWineDepartures.
 */
#include "wincompat/Kernel.h"

#include <Conformance.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Where Wine departs from Windows: asserted on the stand-ins (and Windows), not under Wine.
constexpr WineDeparture kWineDepartures[] = {
    {"the same handle twice in a wait for all",
     "no line of kernel32/tests/sync.c; the platform refuses a wait for all that names one object twice "
     "(WAIT_FAILED), Wine 8 waits on it"},
};

// Closes the handle when the test leaves.
struct Handle {
    // Owned by this object, so a copy of it would close the same handle a second time.
    HANDLE h;
    ~Handle()
    {
        // Creating or opening an event gives null on failure, and then there is nothing to close.
        if (h)
            CloseHandle(h);
    }
    operator HANDLE() const { return h; }
};

TEST(Event, AutoResetReleasesOneWaitManualResetStays)
{
    Handle autoReset{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    Handle manual{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    ASSERT_NE(autoReset.h, nullptr);
    EXPECT_EQ(WaitForSingleObject(autoReset, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(autoReset));
    EXPECT_EQ(WaitForSingleObject(autoReset, 0), WAIT_OBJECT_0);
    // The successful wait above has reset the event, so one SetEvent serves one wait.
    EXPECT_EQ(WaitForSingleObject(autoReset, 0), WAIT_TIMEOUT);

    ASSERT_TRUE(SetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);

    Handle initiallySet{CreateEventW(nullptr, FALSE, TRUE, nullptr)};
    EXPECT_EQ(WaitForSingleObject(initiallySet, 0), WAIT_OBJECT_0);
}

TEST(Event, WaitTimesOutAndWakesOnSetFromAnotherThread)
{
    Handle e{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    EXPECT_EQ(WaitForSingleObject(e, 5), WAIT_TIMEOUT);
    std::thread setter([&] { SetEvent(e); });
    // This holds whichever thread comes first: an auto-reset event that is set before the wait
    // begins stays signalled until a wait takes it.
    EXPECT_EQ(WaitForSingleObject(e, INFINITE), WAIT_OBJECT_0);
    setter.join();
}

TEST(Event, PulseWithoutWaitersLeavesEventNonSignalled)
{
    // A pulse releases those waiting at that moment and resets the event. With nobody waiting
    // nothing is stored, for either kind of event.
    for (BOOL manual : {FALSE, TRUE}) {
        Handle e{CreateEventW(nullptr, manual, FALSE, nullptr)};
        ASSERT_TRUE(PulseEvent(e));
        EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT) << "manual " << manual;
    }
}

TEST(Event, PulseReleasesAWaitingThread)
{
    Handle e{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::atomic<bool> woken{false};
    std::thread waiter([&] {
        EXPECT_EQ(WaitForSingleObject(e, INFINITE), WAIT_OBJECT_0);
        woken = true;
    });
    // The waiter may not be waiting yet when a pulse comes: pulse until it is released.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!woken && std::chrono::steady_clock::now() < deadline) {
        // One more pulse may come after the waiter is released but before it sets woken. That does
        // no harm, since each pulse leaves the event non-signalled, as the last check expects.
        PulseEvent(e);
        std::this_thread::yield();
    }
    waiter.join();
    EXPECT_TRUE(woken);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
}

TEST(Event, NamedEventsAreSharedByExactName)
{
    const WCHAR* name = WINCOMPAT_U16("Tovrin.Test.Frame0");
    Handle created{CreateEventW(nullptr, FALSE, FALSE, name)};
    ASSERT_NE(created.h, nullptr);
    // A handle comes back for a new and for an existing event alike; the last error tells the two
    // apart.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // Setting the event needs the right to modify it; waiting needs SYNCHRONIZE alone.
    Handle opened{OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, name)};
    Handle openedAgain{OpenEventW(SYNCHRONIZE, FALSE, name)};
    ASSERT_NE(opened.h, nullptr);
    ASSERT_NE(openedAgain.h, nullptr);
    // Each open gives its own handle, so unequal handle values can still mean the same event.
    EXPECT_NE(opened.h, created.h);

    SetEvent(opened);
    EXPECT_EQ(WaitForSingleObject(created, 0), WAIT_OBJECT_0);
    // The wait on created has used up the first set, so the event is set anew before it is waited
    // on through the other handle.
    SetEvent(created);
    EXPECT_EQ(WaitForSingleObject(openedAgain, 0), WAIT_OBJECT_0);

    // Creating an existing name returns that event and keeps its kind and state.
    Handle again{CreateEventW(nullptr, TRUE, TRUE, name)};
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // The call asked for a manual-reset, signalled event. The existing one had just been cleared
    // by the wait on openedAgain, and it stays that way.
    EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_TIMEOUT);

    // The name differs from the existing one in case alone.
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, WINCOMPAT_U16("tovrin.test.frame0")), nullptr);
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, WINCOMPAT_U16("Tovrin.Test.NoSuchEvent")), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(Event, NameGoesWithTheLastHandle)
{
    const WCHAR* name = WINCOMPAT_U16("Tovrin.Test.Transient");
    HANDLE a = CreateEventW(nullptr, TRUE, TRUE, name);
    HANDLE b = OpenEventW(SYNCHRONIZE, FALSE, name);
    ASSERT_TRUE(CloseHandle(a));
    // b keeps the event alive after a is closed, still signalled as it was created.
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(CloseHandle(b));
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, name), nullptr);
    // Had the old event survived, the last error would be ERROR_ALREADY_EXISTS and the event would
    // still be signalled.
    Handle fresh{CreateEventW(nullptr, TRUE, FALSE, name)};
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_TIMEOUT);
}

TEST(Event, WaitForMultipleAnyReturnsLowestSignalledIndex)
{
    Handle e0{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    Handle e1{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    Handle e2{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    const HANDLE all[] = {e0, e1, e2};
    EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_TIMEOUT);
    // Set in reverse order, so the result shows that the index decides and not which event was set
    // first. The first wait takes e1 alone, and e2 is left for the second.
    SetEvent(e2);
    SetEvent(e1);
    EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_TIMEOUT);
}

TEST(Event, WaitForMultipleAllTakesNothingUntilAllAreSignalled)
{
    Handle e0{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    Handle e1{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    const HANDLE both[] = {e0, e1};
    SetEvent(e0);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(e0, 0), WAIT_OBJECT_0) << "a failed wait for all consumed an event";
    // The check above has consumed e0, so it has to be set again.
    SetEvent(e0);
    std::thread setter([&] { SetEvent(e1); });
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, INFINITE), WAIT_OBJECT_0);
    setter.join();
    // A successful wait for all resets the auto-reset event and leaves the manual-reset one
    // signalled.
    EXPECT_EQ(WaitForSingleObject(e0, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(e1, 0), WAIT_OBJECT_0);
}

TEST(Event, BadHandlesAndArgumentsFail)
{
    Handle e{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    HANDLE closed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // Only the stale value is used from here on. No handle may be opened before its last use,
    // since the platform can give out the same value again.
    ASSERT_TRUE(CloseHandle(closed));
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForSingleObject(closed, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetEvent(nullptr));
    // INVALID_HANDLE_VALUE is the process itself on the platform, which is no event.
    EXPECT_FALSE(PulseEvent(INVALID_HANDLE_VALUE));
    const HANDLE twice[] = {e, e};
    if (assertedHere(kWineDepartures, "the same handle twice in a wait for all")) {
        EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
    }
    EXPECT_EQ(WaitForMultipleObjects(0, twice, FALSE, 0), WAIT_FAILED);
    // The count alone has to cause the refusal, since twice holds only two handles.
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, twice, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, nullptr), nullptr);
    EXPECT_FALSE(CloseHandle(closed));
    EXPECT_FALSE(SetEvent(closed));
}

} // namespace
