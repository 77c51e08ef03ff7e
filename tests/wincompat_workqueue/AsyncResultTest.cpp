/*
 * Checks the result objects that carry a callback and its state through the work queues: first
 * those the platform makes, for what they hold, hand back and answer when a part is missing, then
 * hand-written ones given to a queue directly. The counted fakes stand at one reference of their
 * own, so 2 means the result holds one and 1 means it let go. Checks on which Wine differs are
 * gated by assertedHere with a key from the table. Only the queue test starts the platform.
 */
#include "WorkQueueFakes.h"

#include <gtest/gtest.h>

namespace {

// Where Wine departs from Windows: asserted on the stand-ins (and Windows), not under Wine.
constexpr WineDeparture kWineDepartures[] = {
    {"a result without a callback", "no line of mfplat.c; Wine 8 dereferences the missing callback"},
    {"a result not made on the platform's base",
     "no line of mfplat.c; the stand-in refuses it, Wine 8 reads it as the base and crashes"},
};

using wqtest::CountedState;
using wqtest::RecordingCallback;

TEST(AsyncResult, HoldsObjectCallbackAndStateUntilItGoes)
{
    CountedState object, state;
    RecordingCallback callback;
    ComPtr<IMFAsyncResult> result;
    ASSERT_EQ(MFCreateAsyncResult(&object, &callback, &state, &result), S_OK);
    EXPECT_EQ(object.refs(), 2u);
    EXPECT_EQ(state.refs(), 2u);
    EXPECT_EQ(callback.refs(), 2u);

    ComPtr<IUnknown> got;
    ASSERT_EQ(result->GetState(&got), S_OK);
    EXPECT_EQ(got.Get(), &state);
    EXPECT_EQ(result->GetStateNoAddRef(), &state);
    ASSERT_EQ(result->GetObject(&got), S_OK);
    EXPECT_EQ(got.Get(), &object);
    // Drops the reference GetObject handed out; kept, it would make object read 2 instead of 1
    // after the result is gone.
    got.Reset();

    EXPECT_EQ(result->GetStatus(), S_OK);
    EXPECT_EQ(result->SetStatus(MF_E_SHUTDOWN), S_OK);
    EXPECT_EQ(result->GetStatus(), MF_E_SHUTDOWN);
    EXPECT_EQ(static_cast<MFASYNCRESULT*>(result.Get())->pCallback, &callback);

    result.Reset();
    EXPECT_EQ(object.refs(), 1u);
    EXPECT_EQ(state.refs(), 1u);
    EXPECT_EQ(callback.refs(), 1u);
}

TEST(AsyncResult, MissingStateOrObjectIsEPointer)
{
    ComPtr<IMFAsyncResult> result;
    ASSERT_EQ(MFCreateAsyncResult(nullptr, nullptr, nullptr, &result), S_OK);
    CountedState garbage;
    // Starts at a recognisable non-null address, so a failing getter that wrote null would show as
    // well as one that wrote a pointer.
    IUnknown* out = &garbage;
    // The platform leaves the output as it was.
    EXPECT_EQ(result->GetState(&out), E_POINTER);
    EXPECT_EQ(out, &garbage);
    EXPECT_EQ(result->GetObject(&out), E_POINTER);
    EXPECT_EQ(out, &garbage);
    EXPECT_EQ(result->GetStateNoAddRef(), nullptr);
    EXPECT_EQ(result->GetState(nullptr), E_POINTER);
    EXPECT_TRUE(FAILED(MFCreateAsyncResult(nullptr, nullptr, nullptr, nullptr))) << "no result to write";
    if (assertedHere(kWineDepartures, "a result without a callback")) {
        EXPECT_EQ(MFInvokeCallback(result.Get()), E_INVALIDARG) << "a result without a callback cannot be invoked";
    }
}

// A result of the caller's own making; with `base` it derives from MFASYNCRESULT as the platform asks.
// It counts by hand: FakeUnknown derives from interfaces it names by identifier, and MFASYNCRESULT has none.
template <class Base>
class OwnResult final : public Base {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override
    {
        return wincompat::answerQuery(ppv, nullptr, this);
    }
    // Counts only and deletes nothing, since the object lives on the test's stack. The count is
    // atomic because a queue thread changes it while the test reads it.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE GetState(IUnknown**) override { return E_POINTER; }
    HRESULT STDMETHODCALLTYPE GetStatus() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetStatus(HRESULT) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetObject(IUnknown**) override { return E_POINTER; }
    IUnknown* STDMETHODCALLTYPE GetStateNoAddRef() override { return nullptr; }
    std::atomic<ULONG> refs{1};
};

TEST(AsyncResult, QueuesTakeResultsDerivedFromTheBaseAndRefuseOthers)
{
    ASSERT_EQ(MFStartup(MF_VERSION), S_OK);  // the platform's queues take items only once it is started
    RecordingCallback callback;
    OwnResult<MFASYNCRESULT> derived;
    // The queue finds the callback through this base field; no method of the interface returns it.
    derived.pCallback = &callback;
    ASSERT_EQ(MFPutWorkItemEx(MFASYNC_CALLBACK_QUEUE_STANDARD, &derived), S_OK);
    ASSERT_TRUE(callback.waitFinished(1));

    // Implements the interface but lacks the MFASYNCRESULT fields, so there is no pCallback for a
    // queue to read.
    OwnResult<IMFAsyncResult> foreign;
    if (assertedHere(kWineDepartures, "a result not made on the platform's base")) {
        EXPECT_EQ(MFPutWorkItemEx(MFASYNC_CALLBACK_QUEUE_STANDARD, &foreign), E_INVALIDARG);
        EXPECT_EQ(MFInvokeCallback(&foreign), E_INVALIDARG);
        EXPECT_EQ(MFPutWaitingWorkItem(nullptr, 0, &foreign, nullptr), E_INVALIDARG);
        // Still the initial count: a refused call must not leave a reference behind.
        EXPECT_EQ(foreign.refs, 1u);
    }
    // The queue lets go of the result just after Invoke returns.
    const auto deadline = std::chrono::steady_clock::now() + wqtest::kTimeout;
    // waitFinished(1) returns from a count made inside Invoke, before the queue's own Release.
    // Leaving now could destroy derived while the queue still uses it, so this polls, for at most
    // kTimeout.
    while (derived.refs > 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(derived.refs, 1u);
    EXPECT_EQ(MFShutdown(), S_OK);
}

} // namespace
