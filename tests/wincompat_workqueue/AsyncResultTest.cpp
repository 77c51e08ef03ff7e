#include "WorkQueueFakes.h"

#include <gtest/gtest.h>

namespace {

using wqtest::CountedState;
using wqtest::RecordingCallback;

TEST(AsyncResult, HoldsObjectCallbackAndStateUntilItGoes)
{
    CountedState object, state;
    RecordingCallback callback;
    ComPtr<IMFAsyncResult> result;
    ASSERT_EQ(MFCreateAsyncResult(&object, &callback, &state, &result), S_OK);
    EXPECT_EQ(object.count(), 2u);
    EXPECT_EQ(state.count(), 2u);
    EXPECT_EQ(callback.refs, 2u);

    ComPtr<IUnknown> got;
    ASSERT_EQ(result->GetState(&got), S_OK);
    EXPECT_EQ(got.Get(), &state);
    EXPECT_EQ(result->GetStateNoAddRef(), &state);
    ASSERT_EQ(result->GetObject(&got), S_OK);
    EXPECT_EQ(got.Get(), &object);
    got.Reset();

    EXPECT_EQ(result->GetStatus(), S_OK);
    EXPECT_EQ(result->SetStatus(MF_E_SHUTDOWN), S_OK);
    EXPECT_EQ(result->GetStatus(), MF_E_SHUTDOWN);
    EXPECT_EQ(static_cast<MFASYNCRESULT*>(result.Get())->pCallback, &callback);

    result.Reset();
    EXPECT_EQ(object.count(), 1u);
    EXPECT_EQ(state.count(), 1u);
    EXPECT_EQ(callback.refs, 1u);
}

TEST(AsyncResult, MissingStateOrObjectIsEPointer)
{
    ComPtr<IMFAsyncResult> result;
    ASSERT_EQ(MFCreateAsyncResult(nullptr, nullptr, nullptr, &result), S_OK);
    CountedState garbage;
    IUnknown* out = &garbage;
    EXPECT_EQ(result->GetState(&out), E_POINTER);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(result->GetObject(&out), E_POINTER);
    EXPECT_EQ(result->GetStateNoAddRef(), nullptr);
    EXPECT_EQ(result->GetState(nullptr), E_POINTER);
    EXPECT_EQ(MFCreateAsyncResult(nullptr, nullptr, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(MFInvokeCallback(result.Get()), E_INVALIDARG) << "a result without a callback cannot be invoked";
}

} // namespace
