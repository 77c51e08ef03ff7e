// The per-frame calls on buffers, samples and attributes allocate nothing once warmed up.
// This binary replaces the global operator new to count the allocations of the calling thread.
#include "CountedAllocations.h"
#include "MfTestHelpers.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Runs one frame's worth of calls `frames` times after a warm-up and returns the allocations made
// and whether every call succeeded; the checks come after counting.
template <class Frame>
std::pair<long, bool> allocationsOf(Frame frame, int frames = 50)
{
    // The warm-up comes before the counter is read, so storage that is made once and kept is not
    // counted. Its success still goes into the result.
    bool ok = frame();
    const long before = allocations;
    // The frame is called before ok is tested, so a failed frame does not stop the later ones and
    // the count covers all of them.
    for (int i = 0; i < frames; ++i)
        ok = frame() && ok;
    return {allocations - before, ok};
}

TEST(PerFramePaths, BufferLocksAllocateNothing)
{
    ComPtr<IMFMediaBuffer> linear;
    ASSERT_EQ(MFCreateMemoryBuffer(4096, &linear), S_OK);
    ComPtr<IMFMediaBuffer> padded;
    // 650 YUY2 pixels take 1300 bytes, which is no multiple of 64, so the rows are padded. The
    // linear Lock in the frame then has to go through the contiguous form, the path most likely to
    // need extra memory.
    ASSERT_EQ(MFCreate2DMediaBuffer(650, 16, MAKEFOURCC('Y', 'U', 'Y', '2'), FALSE, &padded), S_OK);
    ComPtr<IMF2DBuffer2> buffer2D;
    ASSERT_EQ(padded.As(&buffer2D), S_OK);

    auto [count, ok] = allocationsOf([&] {
        BYTE* p = nullptr;
        DWORD max = 0, current = 0;
        LONG pitch = 0;
        BYTE* start = nullptr;
        bool good = SUCCEEDED(linear->Lock(&p, &max, &current)) && SUCCEEDED(linear->Unlock()) &&
                    SUCCEEDED(linear->SetCurrentLength(100)) && SUCCEEDED(linear->GetCurrentLength(&current));
        // The scanline query needs the 2-D lock to be held, and that lock must be gone before the
        // linear Lock that follows, because the two kinds exclude each other.
        good = good && SUCCEEDED(buffer2D->Lock2DSize(MF2DBuffer_LockFlags_Write, &p, &pitch, &start, &max)) &&
               SUCCEEDED(buffer2D->GetScanline0AndPitch(&p, &pitch)) && SUCCEEDED(buffer2D->Unlock2D());
        good = good && SUCCEEDED(padded->Lock(&p, &max, &current)) && SUCCEEDED(padded->Unlock());
        return good;
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(count, 0);
}

TEST(PerFramePaths, SampleTimingBuffersAndAttributesAllocateNothing)
{
    ComPtr<IMFSample> sample;
    ASSERT_EQ(MFCreateSample(&sample), S_OK);
    ComPtr<IMFMediaBuffer> buffer, target;
    ASSERT_EQ(MFCreateMemoryBuffer(1024, &buffer), S_OK);
    ASSERT_EQ(MFCreateMemoryBuffer(1024, &target), S_OK);
    // Gives the length query and the copy 1000 bytes to work on, which fit the 1024 of the target.
    buffer->SetCurrentLength(1000);
    ASSERT_EQ(sample->AddBuffer(buffer.Get()), S_OK);

    // Lives outside the lambda so that it advances by 400000 a frame; GetSampleTime writes back
    // the value just set.
    LONGLONG time = 0;
    auto [count, ok] = allocationsOf([&] {
        time += 400000;
        ComPtr<IMFMediaBuffer> got;
        DWORD n = 0;
        UINT32 flag = 0;
        UINT64 stamp = 0;
        bool good = SUCCEEDED(sample->SetSampleTime(time)) && SUCCEEDED(sample->SetSampleDuration(400000)) &&
                    SUCCEEDED(sample->GetSampleTime(&time)) && SUCCEEDED(sample->GetBufferCount(&n)) &&
                    SUCCEEDED(sample->GetBufferByIndex(0, &got)) && SUCCEEDED(sample->ConvertToContiguousBuffer(&got)) &&
                    SUCCEEDED(sample->GetTotalLength(&n)) && SUCCEEDED(sample->CopyToBuffer(target.Get()));
        // A pool clears a returning sample's attributes; the next frame sets them again.
        good = good && SUCCEEDED(sample->DeleteAllItems()) &&
               SUCCEEDED(sample->SetUINT32(MFSampleExtension_Interlaced, 1)) &&
               SUCCEEDED(sample->SetUINT32(MFSampleExtension_BottomFieldFirst, 0)) &&
               SUCCEEDED(sample->SetUINT32(MFSampleExtension_CleanPoint, 1)) &&
               SUCCEEDED(sample->SetUINT64(MFSampleExtension_DeviceTimestamp, UINT64(time))) &&
               SUCCEEDED(sample->GetUINT32(MFSampleExtension_CleanPoint, &flag)) &&
               SUCCEEDED(sample->GetUINT64(MFSampleExtension_DeviceTimestamp, &stamp));
        return good;
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(count, 0);
}

TEST(PerFramePaths, TrackedSampleRoundTripAllocatesNothing)
{
    std::vector<ComPtr<IMFSample>> free;
    // Capacity is taken up front, so the push_back in the callback does not allocate while the
    // frames are counted.
    free.reserve(4);
    // Stands in for a sample pool: when a tracked sample loses its last outside reference, the
    // callback takes it out of the result and puts it back on the free list.
    TestCallback allocator([&](IMFAsyncResult* result) {
        ComPtr<IUnknown> object;
        if (SUCCEEDED(result->GetObject(&object))) {
            ComPtr<IMFSample> sample;
            object.As(&sample);
            free.push_back(std::move(sample));
        }
    });
    ComPtr<IMFSample> first;
    ASSERT_EQ(MFCreateVideoSampleFromSurface(nullptr, &first), S_OK);
    free.push_back(std::move(first));

    auto [count, ok] = allocationsOf([&] {
        // Moved out, not copied: a reference left in the list would keep the sample from coming
        // back.
        ComPtr<IMFSample> out = std::move(free.back());
        free.pop_back();
        ComPtr<IMFTrackedSample> tracked;
        bool good = SUCCEEDED(out.As(&tracked)) && SUCCEEDED(tracked->SetAllocator(&allocator, nullptr));
        // This reference has to go as well, so that the next line drops the last one and starts
        // the return. The size check right after relies on the callback having run by then.
        tracked = nullptr;
        out = nullptr;  // back to the allocator
        return good && free.size() == 1;
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(count, 0);
    // One return for the warm-up and one for each of the 50 counted frames.
    EXPECT_EQ(allocator.calls(), 51);
    // No allocator is set for the sample at this point, so it is destroyed instead of returned.
    // The count of 1 below shows that nothing still holds the callback.
    free.clear();
    EXPECT_EQ(allocator.refs(), 1u);
}

} // namespace
