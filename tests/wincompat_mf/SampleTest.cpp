/*
 * Checks media samples: their times, their list of buffers, merging and copying those buffers, and
 * tracked samples that report back to an allocator when their last outside reference goes. Small
 * helpers fill and read memory buffers, GuardedBuffer exposes writes past a destination's end, and
 * MiniPool plays the allocator that takes samples back. Many checks read reference counts, so the
 * order in which the tests drop their pointers is part of what they test.
 */
#include "MfTestHelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A max of 0 makes the capacity equal to the number of bytes. Any other max must be at least that
// number, as the copy does not check it.
ComPtr<IMFMediaBuffer> bufferWith(std::initializer_list<BYTE> bytes, DWORD max = 0)
{
    ComPtr<IMFMediaBuffer> buffer;
    EXPECT_EQ(MFCreateMemoryBuffer(max ? max : DWORD(bytes.size()), &buffer), S_OK);
    BYTE* data = nullptr;
    buffer->Lock(&data, nullptr, nullptr);
    std::copy(bytes.begin(), bytes.end(), data);
    buffer->Unlock();
    // A new memory buffer has a current length of 0, and writing through the locked pointer does
    // not change it. Without this call the bytes would not count as content.
    buffer->SetCurrentLength(DWORD(bytes.size()));
    return buffer;
}

// Returns the bytes up to the current length, not the capacity. They are copied out before Unlock,
// since the pointer is valid only while the buffer is locked.
std::vector<BYTE> contents(IMFMediaBuffer* buffer)
{
    BYTE* data = nullptr;
    DWORD current = 0;
    buffer->Lock(&data, nullptr, &current);
    std::vector<BYTE> out(data, data + current);
    buffer->Unlock();
    return out;
}

// A destination over memory the test owns, with a guard zone past its maximum length.
class GuardedBuffer final : public FakeUnknown<IMFMediaBuffer> {
public:
    static constexpr DWORD kGuard = 64;
    // Allocates kGuard bytes more than it reports through Lock and GetMaxLength, and fills
    // everything with 0xCD so that a write anywhere shows.
    explicit GuardedBuffer(DWORD max) : FakeUnknown(FakeLifetime::TestOwned), max_(max), memory_(max + kGuard, 0xCD) {}
    HRESULT STDMETHODCALLTYPE Lock(BYTE** p, DWORD* max, DWORD* current) override
    {
        *p = memory_.data();
        if (max)
            *max = max_;
        if (current)
            *current = current_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unlock() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* c) override
    {
        *c = current_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD c) override
    {
        current_ = c;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* m) override
    {
        *m = max_;
        return S_OK;
    }

    // Offset 0 checks the whole memory, and an offset equal to the maximum length checks only the
    // guard zone. A written byte of 0xCD would go unseen, so test data must avoid that value.
    bool untouchedFrom(DWORD offset) const
    {
        return std::all_of(memory_.begin() + offset, memory_.end(), [](BYTE b) { return b == 0xCD; });
    }
    const BYTE* data() const { return memory_.data(); }

private:
    DWORD max_;
    DWORD current_ = 0;
    std::vector<BYTE> memory_;
};

TEST(Sample, NewSampleHasNoTimeNoDurationNoBuffers)
{
    ComPtr<IMFSample> sample;
    ASSERT_EQ(MFCreateSample(&sample), S_OK);
    // The 5 must survive both failing calls below: a missing time or duration leaves the output as
    // it was.
    LONGLONG t = 5;
    EXPECT_EQ(sample->GetSampleTime(&t), MF_E_NO_SAMPLE_TIMESTAMP);
    EXPECT_EQ(sample->GetSampleDuration(&t), MF_E_NO_SAMPLE_DURATION);
    EXPECT_EQ(t, 5);
    ASSERT_EQ(sample->SetSampleTime(-400000), S_OK);
    ASSERT_EQ(sample->SetSampleDuration(400000), S_OK);
    EXPECT_EQ(sample->GetSampleTime(&t), S_OK);
    EXPECT_EQ(t, -400000) << "times before zero are times too";
    EXPECT_EQ(sample->GetSampleDuration(&t), S_OK);
    EXPECT_EQ(t, 400000);

    DWORD count = 9;
    EXPECT_EQ(sample->GetBufferCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    ComPtr<IMFMediaBuffer> buffer;
    EXPECT_EQ(sample->GetBufferByIndex(0, &buffer), E_INVALIDARG);
    EXPECT_EQ(sample->AddBuffer(nullptr), E_INVALIDARG);
    EXPECT_EQ(sample->RemoveBufferByIndex(0), E_INVALIDARG);

    ComPtr<IMFTrackedSample> tracked;
    EXPECT_EQ(sample.As(&tracked), E_NOINTERFACE) << "only video samples are tracked";
    ASSERT_EQ(sample->SetUINT32(MFSampleExtension_CleanPoint, 1), S_OK);
    EXPECT_EQ(MFGetAttributeUINT32(sample.Get(), MFSampleExtension_CleanPoint, 0), 1u);
}

TEST(Sample, ConvertToContiguousBuffer)
{
    ComPtr<IMFSample> sample;
    ASSERT_EQ(MFCreateSample(&sample), S_OK);
    ComPtr<IMFMediaBuffer> out;
    EXPECT_EQ(sample->ConvertToContiguousBuffer(&out), E_UNEXPECTED) << "no buffer";

    auto first = bufferWith({1, 2, 3});
    sample->AddBuffer(first.Get());
    ASSERT_EQ(sample->ConvertToContiguousBuffer(&out), S_OK);
    EXPECT_EQ(out, first) << "one buffer is handed out as it is";

    sample->AddBuffer(bufferWith({4, 5}).Get());
    // One byte of content in a buffer of 16. The total counts content only, 3 + 2 + 1 = 6, and the
    // merge must not bring in the 15 unused bytes.
    sample->AddBuffer(bufferWith({6}, 16).Get());
    DWORD total = 0;
    EXPECT_EQ(sample->GetTotalLength(&total), S_OK);
    EXPECT_EQ(total, 6u);
    ASSERT_EQ(sample->ConvertToContiguousBuffer(&out), S_OK);
    EXPECT_EQ(contents(out.Get()), (std::vector<BYTE>{1, 2, 3, 4, 5, 6}));
    DWORD count = 0;
    sample->GetBufferCount(&count);
    EXPECT_EQ(count, 1u) << "the merged buffer replaces the others";
    ComPtr<IMFMediaBuffer> held;
    sample->GetBufferByIndex(0, &held);
    EXPECT_EQ(held, out);
}

TEST(Sample, CopyToBufferRefusesTooSmallAndNeverWritesPastTheEnd)
{
    ComPtr<IMFSample> sample;
    ASSERT_EQ(MFCreateSample(&sample), S_OK);
    sample->AddBuffer(bufferWith({1, 2, 3, 4}).Get());
    sample->AddBuffer(bufferWith({5, 6}).Get());

    // One byte short of the 6 needed. The first buffer's 4 bytes would fit, so a copy that checked
    // the room buffer by buffer would already have written them before failing.
    GuardedBuffer small(5);
    EXPECT_EQ(sample->CopyToBuffer(&small), MF_E_BUFFERTOOSMALL);
    EXPECT_TRUE(small.untouchedFrom(0)) << "a refused copy writes nothing";
    EXPECT_EQ(small.refs(), 1u) << "a refused copy keeps no reference on the destination";

    GuardedBuffer exact(6);
    ASSERT_EQ(sample->CopyToBuffer(&exact), S_OK);
    EXPECT_EQ(std::vector<BYTE>(exact.data(), exact.data() + 6), (std::vector<BYTE>{1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(exact.untouchedFrom(6));
    DWORD current = 0;
    // The destination started with a length of 0, so the 6 was set by the copy itself.
    exact.GetCurrentLength(&current);
    EXPECT_EQ(current, 6u);
    EXPECT_EQ(exact.refs(), 1u) << "the copy keeps no reference on the destination";
}

// A pool in miniature: keeps returned samples and tracks them again when handing them out.
class MiniPool {
public:
    // The result's object is the returning sample. An open pool stores it, which keeps it alive
    // for the next take; a closed pool does not, so the sample goes away once the result releases
    // it. The function captures this, so a pool must stay where it was built.
    MiniPool()
        : callback_([this](IMFAsyncResult* result) {
              ComPtr<IUnknown> object;
              ASSERT_EQ(result->GetObject(&object), S_OK);
              ComPtr<IMFSample> sample;
              ASSERT_EQ(object.As(&sample), S_OK);
              if (open_)
                  free_.push_back(sample);
          })
    {
    }
    // The free list must not be empty. SetAllocator is called on each take because one call covers
    // only one return, and the sample then holds a reference to the callback until it comes back.
    ComPtr<IMFSample> take()
    {
        ComPtr<IMFSample> sample = free_.back();
        free_.pop_back();
        ComPtr<IMFTrackedSample> tracked;
        EXPECT_EQ(sample.As(&tracked), S_OK);
        EXPECT_EQ(tracked->SetAllocator(&callback_, nullptr), S_OK);
        return sample;
    }
    void add(ComPtr<IMFSample> sample) { free_.push_back(std::move(sample)); }
    // Marks the pool closed so that samples still out are not stored when they return, and frees
    // those already here.
    void close()
    {
        open_ = false;
        free_.clear();
    }
    std::size_t freeCount() const { return free_.size(); }
    TestCallback& callback() { return callback_; }

private:
    // Declared before the free list so that it is destroyed after it: the callback's destructor
    // waits for its references to go, and stored samples may hold some.
    TestCallback callback_;
    std::vector<ComPtr<IMFSample>> free_;
    bool open_ = true;
};

TEST(TrackedSample, ComesBackToItsAllocatorOnceAndIsReused)
{
    MiniPool pool;
    ComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ(MFCreate2DMediaBuffer(16, 16, MAKEFOURCC('Y', 'U', 'Y', '2'), FALSE, &buffer), S_OK);
    ComPtr<IMFSample> created;
    ASSERT_EQ(MFCreateVideoSampleFromSurface(buffer.Get(), &created), S_OK);
    DWORD count = 0;
    created->GetBufferCount(&count);
    EXPECT_EQ(count, 1u) << "the surface given is the sample's buffer";
    // A plain pointer for comparing identity. A counted one would be an outside reference and the
    // sample would never come back.
    IMFSample* const identity = created.Get();
    pool.add(std::move(created));

    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        ComPtr<IMFSample> out = pool.take();
        EXPECT_EQ(out.Get(), identity);
        EXPECT_EQ(pool.freeCount(), 0u);
        ComPtr<IMFSample> second = out;  // two outside references: only the last one counts
        out = nullptr;
        EXPECT_EQ(pool.callback().calls(), round - 1);
        ASSERT_EQ(second->SetSampleTime(round), S_OK);
        second = nullptr;
        EXPECT_EQ(pool.callback().calls(), round) << "the callback ran on the releasing thread";
        EXPECT_EQ(pool.freeCount(), 1u);
    }
    ComPtr<IMFSample> out = pool.take();
    ComPtr<IMFTrackedSample> tracked;
    ASSERT_EQ(out.As(&tracked), S_OK);
    TestCallback another;
    EXPECT_EQ(tracked->SetAllocator(&another, nullptr), MF_E_NOTACCEPTING) << "one allocator per round";
    // The tracked interface is a reference to the same sample, so it has to go as well before the
    // sample can return to the pool.
    tracked = nullptr;
    out = nullptr;
    pool.close();
    EXPECT_EQ(pool.callback().refs(), 1u) << "no sample holds the allocator any more";
}

TEST(TrackedSample, ComingBackToAClosedPoolFreesIt)
{
    MiniPool pool;
    ComPtr<IMFSample> sample;
    ASSERT_EQ(MFCreateVideoSampleFromSurface(nullptr, &sample), S_OK);
    pool.add(sample);
    // Leaves the pool as the only holder, so that in this test out becomes the single outside
    // reference.
    sample = nullptr;
    ComPtr<IMFSample> out = pool.take();
    CountedUnknown payload;
    // The payload is a witness: its count falls back to 1 only when the sample's attributes are
    // really destroyed.
    out->SetUnknown(MFSampleExtension_Token, &payload);
    pool.close();
    EXPECT_EQ(pool.callback().refs(), 2u) << "the sample out holds the allocator alive";
    out = nullptr;
    // The callback runs even though the pool is closed; the pool merely declines to keep the
    // sample.
    EXPECT_EQ(pool.callback().calls(), 1);
    EXPECT_EQ(pool.callback().refs(), 1u);
    EXPECT_EQ(payload.refs(), 1u) << "the sample was destroyed with its attributes";
}

TEST(TrackedSample, CreatedDirectlyAndRefusingNonBuffers)
{
    ComPtr<IMFTrackedSample> tracked;
    ASSERT_EQ(MFCreateTrackedSample(&tracked), S_OK);
    ComPtr<IMFSample> sample;
    EXPECT_EQ(tracked.As(&sample), S_OK);
    CountedUnknown notABuffer;
    EXPECT_EQ(MFCreateVideoSampleFromSurface(&notABuffer, &sample), E_NOINTERFACE);
    // The pointer held a sample from the query above, so a failed creation must leave it null and
    // not with the old value.
    EXPECT_EQ(sample, nullptr);
    EXPECT_EQ(tracked->SetAllocator(nullptr, nullptr), E_POINTER);
}

} // namespace
