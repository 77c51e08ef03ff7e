/*
 * Exercises the fixed-size and the flexible sample pool: when a pool refuses a sample, when it
 * hands an old one out again, and which error it passes on. The reuse tests take samples, drop
 * their references and wait on a Signal that the pool's on-return callback bumps, since a released
 * sample comes back asynchronously and the counts are settled only after that wait. Raw addresses
 * tell a reused sample from a newly allocated one.
 */
#include "TestUtil.h"
#include "multimedia/MFMessageQueue.h"
#include "multimedia/SamplePool.h"

#include <wincompat/ComPtr.h>

#include <gtest/gtest.h>

#include <set>

namespace {

// A sample made from a surface can be tracked, which the pool needs to learn of its release; a
// plain MFCreateSample one cannot, as BadAllocatorsAndSizes shows.
HRESULT makeTrackedSample(IMFSample** sample)
{
    ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = MFCreateMemoryBuffer(64, &buffer);
    if (SUCCEEDED(hr))
        hr = MFCreateVideoSampleFromSurface(buffer.Get(), sample);
    return hr;
}

} // namespace

// The pool runs dry, and recovers through its on-return callback when downstream lets go.
TEST(FixedPool, ExhaustionRecoversThroughOnReturn)
{
    vorn::MFMessageQueue queue(vorn::MFMessageQueue::PrivateSerial, 4);
    Signal returned;
    int made = 0;
    auto pool = vorn::createFixedSizeSamplePool(
        nullptr, [&] { returned.bump(); },
        [&](IMFSample** sample) {
            ++made;
            return makeTrackedSample(sample);
        },
        queue.getQueueId());
    ASSERT_TRUE(pool);
    ASSERT_EQ(pool->setSize(3), S_OK);

    std::vector<ComPtr<IMFSample>> out(3);
    std::set<IMFSample*> distinct;
    for (auto& sample : out) {
        ASSERT_EQ(pool->getSample(&sample), S_OK);
        distinct.insert(sample.Get());
    }
    EXPECT_EQ(distinct.size(), 3u);
    ComPtr<IMFSample> extra;
    EXPECT_EQ(pool->getSample(&extra), MF_E_SAMPLEALLOCATOR_EMPTY);
    EXPECT_EQ(pool->outstanding(), 3u);

    // Only the address is kept: another reference here would stop the Reset below from giving the
    // sample back.
    IMFSample* released = out[1].Get();
    out[1].Reset();
    ASSERT_TRUE(returned.waitFor(1));
    EXPECT_EQ(pool->outstanding(), 2u);
    ASSERT_EQ(pool->getSample(&extra), S_OK);
    EXPECT_EQ(extra.Get(), released) << "the returned sample is reused";
    EXPECT_EQ(made, 3) << "reuse allocates nothing";
    // out[0], out[2] and extra hold all three samples again, so the limit of 3 is reached.
    EXPECT_EQ(pool->getSample(&out[1]), MF_E_SAMPLEALLOCATOR_EMPTY) << "a sample downstream is never handed out";
}

TEST(FixedPool, BadAllocatorsAndSizes)
{
    EXPECT_FALSE(vorn::createFixedSizeSamplePool(nullptr, nullptr, nullptr, MFASYNC_CALLBACK_QUEUE_STANDARD));

    auto untracked = vorn::createFixedSizeSamplePool(nullptr, nullptr, [](IMFSample** s) { return MFCreateSample(s); },
                                                     MFASYNC_CALLBACK_QUEUE_STANDARD);
    untracked->setSize(1);
    ComPtr<IMFSample> sample;
    EXPECT_EQ(untracked->getSample(&sample), E_NOINTERFACE);
    // The rejected sample must not stay counted as outstanding.
    EXPECT_EQ(untracked->outstanding(), 0u);

    auto failing = vorn::createFixedSizeSamplePool(nullptr, nullptr, [](IMFSample**) { return E_OUTOFMEMORY; },
                                                   MFASYNC_CALLBACK_QUEUE_STANDARD);
    failing->setSize(1);
    EXPECT_EQ(failing->getSample(&sample), E_OUTOFMEMORY);
    // E_POINTER rather than E_OUTOFMEMORY shows that the argument is checked before the allocator
    // runs.
    EXPECT_EQ(failing->getSample(nullptr), E_POINTER);

    auto empty = vorn::createFixedSizeSamplePool(nullptr, nullptr, makeTrackedSample, MFASYNC_CALLBACK_QUEUE_STANDARD);
    EXPECT_EQ(empty->getSample(&sample), MF_E_SAMPLEALLOCATOR_EMPTY) << "size 0 until set";
}

// Shrinking frees the samples that come back beyond the new size; a sample outliving its pool
// is simply freed (the sanitizer build would find a leak or a use after free).
TEST(FixedPool, ShrinkAndOutliveThePool)
{
    Signal returned;
    ComPtr<IMFSample> a, b;
    {
        auto pool = vorn::createFixedSizeSamplePool(nullptr, [&] { returned.bump(); }, makeTrackedSample,
                                                    MFASYNC_CALLBACK_QUEUE_STANDARD);
        pool->setSize(2);
        ASSERT_EQ(pool->getSample(&a), S_OK);
        ASSERT_EQ(pool->getSample(&b), S_OK);
        // Both samples are out when the size drops to 1; once a is back, b alone fills it and the
        // next request is refused.
        pool->setSize(1);
        a.Reset();
        ASSERT_TRUE(returned.waitFor(1));
        ComPtr<IMFSample> c;
        EXPECT_EQ(pool->getSample(&c), MF_E_SAMPLEALLOCATOR_EMPTY) << "b still counts against the new size";
    }
    // The pool went with its scope, so this last release has no pool to return to.
    b.Reset();
}

TEST(FlexiblePool, ReusesASampleLargeEnough)
{
    Signal returned;
    auto pool = vorn::createFlexibleSamplePool(nullptr, [&] { returned.bump(); }, MFASYNC_CALLBACK_QUEUE_STANDARD);
    ComPtr<IMFSample> big;
    ASSERT_EQ(pool->getSample(4000, &big), S_OK);
    IMFSample* raw = big.Get();
    big.Reset();
    ASSERT_TRUE(returned.waitFor(1));

    ComPtr<IMFSample> small;
    ASSERT_EQ(pool->getSample(1000, &small), S_OK);
    EXPECT_EQ(small.Get(), raw);
    ComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ(small->GetBufferByIndex(0, &buffer), S_OK);
    // Start values that would fail the checks below, so a getter that writes nothing is noticed.
    DWORD length = 1, max = 0;
    buffer->GetCurrentLength(&length);
    buffer->GetMaxLength(&max);
    EXPECT_EQ(length, 0u);
    EXPECT_GE(max, 4000u);

    ComPtr<IMFSample> other;
    // small still holds the 4000-byte sample, so this takes a second one and both count as
    // outstanding.
    ASSERT_EQ(pool->getSample(8000, &other), S_OK);
    EXPECT_NE(other.Get(), raw);
    EXPECT_EQ(pool->outstanding(), 2u);
}
