/*
 * Tests the behaviour of the Media Foundation event queue: delivery in order, one reader at a
 * time, EndGetEvent matched to its own result, and shutdown. The fixture starts the platform and
 * gives each test a fresh queue; the tests put events in and read them back directly with GetEvent
 * or through BeginGetEvent and a TestCallback. Callbacks may run on a queue thread, so the tests
 * wait with waitForCalls before they read what a callback stored. Callbacks and states live on the
 * test's stack, so declaration order and dropped references matter.
 */
#include "MfTestHelpers.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Locals of a test body are destroyed before TearDown runs, so a test that leaves a callback
// pending must shut the queue down itself.
class EventQueue : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
        ASSERT_EQ(MFCreateEventQueue(&queue), S_OK);
    }
    void TearDown() override
    {
        // TearDown also runs after a failed SetUp, when queue may be null. For tests that have
        // shut the queue down already this is a second call.
        if (queue)
            queue->Shutdown();
        // The queue is released while the platform is still started; the fixture member would
        // otherwise outlive MFShutdown.
        queue = nullptr;
        MFShutdown();
    }

    static MediaEventType typeOf(IMFMediaEvent* event)
    {
        // Stays MEUnknown if GetType fails, so the comparison in the test fails instead of reading
        // an unset value.
        MediaEventType type = MEUnknown;
        event->GetType(&type);
        return type;
    }

    ComPtr<IMFMediaEventQueue> queue;
};

TEST_F(EventQueue, GetEventReturnsEventsInOrderAndNoWaitOnEmpty)
{
    ComPtr<IMFMediaEvent> event;
    EXPECT_EQ(queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event), MF_E_NO_EVENTS_AVAILABLE);
    EXPECT_EQ(event, nullptr);

    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_UI8;
    value.uhVal.QuadPart = 400000;
    ASSERT_EQ(queue->QueueEventParamVar(MEStreamStarted, GUID_NULL, S_OK, &value), S_OK);
    CountedUnknown payload;
    ASSERT_EQ(queue->QueueEventParamUnk(MENewStream, GUID_NULL, S_OK, &payload), S_OK);
    ASSERT_EQ(queue->QueueEventParamVar(MEError, MF_EVENT_TOPOLOGY_STATUS, E_FAIL, nullptr), S_OK);

    ASSERT_EQ(queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event), S_OK);
    EXPECT_EQ(typeOf(event.Get()), MEStreamStarted);
    PROPVARIANT out;
    ASSERT_EQ(event->GetValue(&out), S_OK);
    EXPECT_EQ(out.vt, VT_UI8);
    EXPECT_EQ(out.uhVal.QuadPart, 400000u);
    PropVariantClear(&out);

    ASSERT_EQ(queue->GetEvent(0, &event), S_OK);
    EXPECT_EQ(typeOf(event.Get()), MENewStream);
    ASSERT_EQ(event->GetValue(&out), S_OK);
    EXPECT_EQ(out.punkVal, &payload);
    // GetValue handed out a reference in punkVal; clearing gives it back, or the count at the end
    // would stay above 1.
    PropVariantClear(&out);

    ASSERT_EQ(queue->GetEvent(0, &event), S_OK);
    EXPECT_EQ(typeOf(event.Get()), MEError);
    HRESULT status = S_OK;
    GUID extended = GUID_NULL;
    event->GetStatus(&status);
    event->GetExtendedType(&extended);
    EXPECT_EQ(status, E_FAIL);
    EXPECT_EQ(extended, MF_EVENT_TOPOLOGY_STATUS);
    ASSERT_EQ(event->GetValue(&out), S_OK);
    EXPECT_EQ(out.vt, VT_EMPTY);
    event = nullptr;
    EXPECT_EQ(payload.refs(), 1u) << "events gone, the payload is released";
}

TEST_F(EventQueue, BeginGetEventDeliversToTheCallbackOnce)
{
    // Declared before the callback because the lambda writes to it. Invoke counts a call only
    // after the lambda has returned, so once waitForCalls succeeds the value is complete.
    ComPtr<IMFMediaEvent> received;
    CountedUnknown state;  // outlives the callback, which waits for the queue thread's last release
    TestCallback callback([&](IMFAsyncResult* result) {
        ComPtr<IMFMediaEvent> event;
        // Taking the event ends the request; until then the queue counts this callback as its
        // reader and would refuse the next BeginGetEvent.
        EXPECT_EQ(queue->EndGetEvent(result, &event), S_OK);
        received = event;
    });
    ASSERT_EQ(queue->BeginGetEvent(&callback, &state), S_OK);
    EXPECT_EQ(queue->BeginGetEvent(&callback, nullptr), MF_E_MULTIPLE_BEGIN);
    ComPtr<IMFMediaEvent> direct;
    EXPECT_EQ(queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, &direct), MF_E_MULTIPLE_SUBSCRIBERS);

    ASSERT_EQ(queue->QueueEventParamVar(MEMediaSample, GUID_NULL, S_OK, nullptr), S_OK);
    ASSERT_TRUE(callback.waitForCalls(1));
    ASSERT_TRUE(received);
    EXPECT_EQ(typeOf(received.Get()), MEMediaSample);

    // The next event waits in the queue: nobody asked for it.
    ASSERT_EQ(queue->QueueEventParamVar(MEStreamTick, GUID_NULL, S_OK, nullptr), S_OK);
    ASSERT_EQ(queue->BeginGetEvent(&callback, nullptr), S_OK) << "an event already queued is delivered at once";
    ASSERT_TRUE(callback.waitForCalls(2));
    EXPECT_EQ(typeOf(received.Get()), MEStreamTick);
    EXPECT_EQ(callback.calls(), 2);
    received = nullptr;
}

// A second request while one waits: the platform tells a repeat of the same request from a rival.
TEST_F(EventQueue, ASecondBeginGetEventIsToldApartByCallbackAndState)
{
    // The states are declared first: the queue thread lets go of a result's state before its
    // callback, and each callback waits in its destructor for that last release.
    CountedUnknown state;
    CountedUnknown otherState;
    // The callback takes its event: until it does, the queue holds it as its reader.
    TestCallback first([&](IMFAsyncResult* result) {
        ComPtr<IMFMediaEvent> event;
        EXPECT_EQ(queue->EndGetEvent(result, &event), S_OK);
    });
    TestCallback second;
    ASSERT_EQ(queue->BeginGetEvent(&first, &state), S_OK);
    struct Row {
        const char* name;
        IMFAsyncCallback* callback;
        IUnknown* state;
        HRESULT hr;
    };
    const Row rows[] = {
        {"same callback, same state", &first, &state, MF_S_MULTIPLE_BEGIN},
        {"same callback, other state", &first, &otherState, MF_E_MULTIPLE_BEGIN},
        {"same callback, no state", &first, nullptr, MF_E_MULTIPLE_BEGIN},
        {"other callback, same state", &second, &state, MF_E_MULTIPLE_SUBSCRIBERS},
        {"other callback, other state", &second, &otherState, MF_E_MULTIPLE_SUBSCRIBERS},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The code is compared exactly because MF_S_MULTIPLE_BEGIN is a success code: a repeat of
        // the same request is reported without being an error.
        EXPECT_EQ(queue->BeginGetEvent(row.callback, row.state), row.hr);
    }
    // The request stands as first made: one event, one call of the first callback.
    ASSERT_EQ(queue->QueueEventParamVar(MEMediaSample, GUID_NULL, S_OK, nullptr), S_OK);
    ASSERT_TRUE(first.waitForCalls(1));
    EXPECT_EQ(second.calls(), 0);
}

TEST_F(EventQueue, EndGetEventTakesTheEventOfItsOwnResultOnce)
{
    ComPtr<IMFAsyncResult> delivered;
    // Keeps the result without calling EndGetEvent, so the event is still there to be taken by the
    // table below.
    TestCallback callback([&](IMFAsyncResult* result) { delivered = result; });
    ASSERT_EQ(queue->BeginGetEvent(&callback, nullptr), S_OK);
    ASSERT_EQ(queue->QueueEventParamVar(MEMediaSample, GUID_NULL, S_OK, nullptr), S_OK);
    ASSERT_TRUE(callback.waitForCalls(1));
    ASSERT_TRUE(delivered);

    ComPtr<IMFMediaEvent> event;
    ASSERT_EQ(MFCreateMediaEvent(MEMediaSample, GUID_NULL, S_OK, nullptr, &event), S_OK);
    ComPtr<IMFAsyncResult> empty;
    ComPtr<IMFAsyncResult> lookalike;  // holds an event, but the queue did not make it
    ASSERT_EQ(MFCreateAsyncResult(nullptr, &callback, nullptr, &empty), S_OK);
    ASSERT_EQ(MFCreateAsyncResult(event.Get(), &callback, nullptr, &lookalike), S_OK);
    struct Row {
        const char* name;
        IMFAsyncResult* result;
        HRESULT hr;
    };
    // The order matters: the two foreign results come first, while the real event is still there
    // to be taken, and the fourth row expects E_FAIL only because the third has taken it.
    const Row rows[] = {
        {"a result of nobody's", empty.Get(), E_FAIL},
        {"a result the queue did not make", lookalike.Get(), E_FAIL},
        {"its own result", delivered.Get(), S_OK},
        {"its own result again", delivered.Get(), E_FAIL},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ComPtr<IMFMediaEvent> taken;
        EXPECT_EQ(queue->EndGetEvent(row.result, &taken), row.hr);
        EXPECT_EQ(!!taken, SUCCEEDED(row.hr));
        if (taken) {
            EXPECT_EQ(typeOf(taken.Get()), MEMediaSample);
        }
    }
    // delivered is declared before callback and so destroyed after it. If kept, its result would
    // still hold the callback while the callback's destructor waits for its references to go.
    delivered = nullptr;
    empty = nullptr;
    lookalike = nullptr;
}

// Until its EndGetEvent the callback is still the queue's reader: a second one is refused at once,
// waiting or not, and after it the queue reads again (nothing waits for ever in between).
TEST_F(EventQueue, ASecondReaderInsideTheCallbackIsRefusedUntilEndGetEvent)
{
    struct Seen {
        HRESULT noWait, waiting, end, endAgain, afterEnd;
    } seen{};
    TestCallback callback([&](IMFAsyncResult* result) {
        ComPtr<IMFMediaEvent> event;
        seen.noWait = queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event);
        // If the queue let this one wait, the callback would never finish and waitForCalls would
        // time out.
        seen.waiting = queue->GetEvent(0, &event);
        seen.end = queue->EndGetEvent(result, &event);
        seen.endAgain = queue->EndGetEvent(result, &event);
        // The only event is gone by now, so MF_E_NO_EVENTS_AVAILABLE shows that the read was
        // admitted and found nothing.
        seen.afterEnd = queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event);
    });
    ASSERT_EQ(queue->QueueEventParamVar(MEMediaSample, GUID_NULL, S_OK, nullptr), S_OK);
    ASSERT_EQ(queue->BeginGetEvent(&callback, nullptr), S_OK);
    ASSERT_TRUE(callback.waitForCalls(1));
    const struct {
        const char* name;
        HRESULT got, expected;
    } rows[] = {
        {"GetEvent without waiting", seen.noWait, MF_E_MULTIPLE_SUBSCRIBERS},
        {"GetEvent waiting", seen.waiting, MF_E_MULTIPLE_SUBSCRIBERS},
        {"EndGetEvent", seen.end, S_OK},
        {"EndGetEvent again", seen.endAgain, E_FAIL},
        {"GetEvent after EndGetEvent", seen.afterEnd, MF_E_NO_EVENTS_AVAILABLE},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.got, row.expected) << row.name;
}

TEST_F(EventQueue, ShutdownWakesWaitersAndRefusesEverythingAfter)
{
    std::thread waiter([&] {
        ComPtr<IMFMediaEvent> event;
        EXPECT_EQ(queue->GetEvent(0, &event), MF_E_SHUTDOWN);
    });
    // The waiter may or may not be blocked yet: both end in MF_E_SHUTDOWN.
    TestCallback pending;
    ASSERT_EQ(queue->Shutdown(), S_OK);
    waiter.join();

    // An event still queued at the shutdown is dropped with it.
    ComPtr<IMFMediaEventQueue> other;
    ASSERT_EQ(MFCreateEventQueue(&other), S_OK);
    ASSERT_EQ(other->QueueEventParamVar(MEStreamTick, GUID_NULL, S_OK, nullptr), S_OK);
    ASSERT_EQ(other->Shutdown(), S_OK);
    ComPtr<IMFMediaEvent> dropped;
    EXPECT_EQ(other->GetEvent(MF_EVENT_FLAG_NO_WAIT, &dropped), MF_E_SHUTDOWN);

    ComPtr<IMFMediaEvent> event;
    EXPECT_EQ(queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event), MF_E_SHUTDOWN);
    EXPECT_EQ(queue->BeginGetEvent(&pending, nullptr), MF_E_SHUTDOWN);
    ComPtr<IMFAsyncResult> result;
    ASSERT_EQ(MFCreateAsyncResult(nullptr, &pending, nullptr, &result), S_OK);
    EXPECT_EQ(queue->EndGetEvent(result.Get(), &event), MF_E_SHUTDOWN);
    EXPECT_EQ(queue->QueueEventParamVar(MEStreamTick, GUID_NULL, S_OK, nullptr), MF_E_SHUTDOWN);
    EXPECT_EQ(queue->QueueEventParamUnk(MEStreamTick, GUID_NULL, S_OK, nullptr), MF_E_SHUTDOWN);
    ComPtr<IMFMediaEvent> made;
    ASSERT_EQ(MFCreateMediaEvent(MEStreamTick, GUID_NULL, S_OK, nullptr, &made), S_OK);
    EXPECT_EQ(queue->QueueEvent(made.Get()), MF_E_SHUTDOWN);
    EXPECT_EQ(queue->Shutdown(), S_OK) << "Shutdown alone still answers";
    // The result holds a reference on pending, which has to go before the count is checked. A
    // count of 1 then shows that the refused BeginGetEvent kept nothing.
    result = nullptr;
    EXPECT_EQ(pending.refs(), 1u);
    EXPECT_EQ(pending.calls(), 0);
}

TEST_F(EventQueue, ShutdownReleasesAPendingCallbackWithoutCallingIt)
{
    TestCallback callback;
    CountedUnknown state;
    ASSERT_EQ(queue->BeginGetEvent(&callback, &state), S_OK);
    // One reference is the test's own, the other belongs to the waiting request.
    EXPECT_EQ(callback.refs(), 2u);
    ASSERT_EQ(queue->Shutdown(), S_OK);
    EXPECT_EQ(callback.refs(), 1u);
    EXPECT_EQ(state.refs(), 1u);
    EXPECT_EQ(callback.calls(), 0);
}

// Producers queue from several threads while a consumer keeps one BeginGetEvent outstanding,
// asking again from its callback: every event arrives once, each producer's in order.
TEST_F(EventQueue, EveryEventReachesAChainedConsumerOnceAndInOrder)
{
    constexpr int kProducers = 3, kEach = 300;
    std::vector<std::vector<UINT32>> seen(kProducers);
    std::mutex seenMutex;
    TestCallback* self = nullptr;
    TestCallback consumer([&](IMFAsyncResult* result) {
        ComPtr<IMFMediaEvent> event;
        ASSERT_EQ(queue->EndGetEvent(result, &event), S_OK);
        PROPVARIANT value;
        ASSERT_EQ(event->GetValue(&value), S_OK);
        {
            std::lock_guard lock(seenMutex);
            // Undoes the packing done by the producers: the high half is the producer, the low
            // half its running number. For 131077, the shift gives 2 and the mask gives 5.
            seen[value.ulVal >> 16].push_back(value.ulVal & 0xFFFF);
        }
        // Asked for only after the value is stored, so the next call cannot record its event ahead
        // of this one. EndGetEvent has to come earlier still, or this request would be refused.
        queue->BeginGetEvent(self, nullptr);
    });
    // Set before the first BeginGetEvent, so no call of the lambda can see it null.
    self = &consumer;
    ASSERT_EQ(queue->BeginGetEvent(&consumer, nullptr), S_OK);

    std::vector<std::thread> producers;
    for (UINT32 p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            for (UINT32 i = 0; i < kEach; ++i) {
                PROPVARIANT value;
                PropVariantInit(&value);
                value.vt = VT_UI4;
                // Producer 2 sends its sixth event as 2 << 16 | 5 = 131077. The running numbers
                // stay below 300 and so never reach the producer's half.
                value.ulVal = p << 16 | i;
                EXPECT_EQ(queue->QueueEventParamVar(MEMediaSample, GUID_NULL, S_OK, &value), S_OK);
            }
        });
    for (auto& t : producers)
        t.join();
    ASSERT_TRUE(consumer.waitForCalls(kProducers * kEach));
    // The last callback left a new request outstanding. Shutdown drops it and its reference on
    // consumer, whose destructor runs before TearDown and would otherwise wait for it.
    queue->Shutdown();
    std::lock_guard lock(seenMutex);
    for (int p = 0; p < kProducers; ++p) {
        // The size is checked first so that the indexing below stays in range; together with
        // matching numbers it rules out lost, doubled and reordered events.
        ASSERT_EQ(seen[p].size(), std::size_t(kEach)) << "producer " << p;
        for (int i = 0; i < kEach; ++i)
            ASSERT_EQ(seen[p][i], UINT32(i)) << "producer " << p;
    }
}

} // namespace
