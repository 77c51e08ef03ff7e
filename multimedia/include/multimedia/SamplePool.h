// vorn sample pools: samples that come back to their pool when downstream lets them go.
//
// Each sample handed out is a tracked sample (IMFTrackedSample): when its last outside
// reference goes, it returns to its pool, which then posts the owner's on-return callback to
// the pool's work queue (one post per returned sample). A pool never hands out a sample that is
// still downstream; a sample that returns after the pool was destroyed is simply freed.
//
// Owner: the object the callbacks belong to; it is not counted. Destroying the pool stops its
// callbacks: none starts afterwards, and one running on another thread is waited for.
//
// Threads: any. The pool's lock guards its free list; the allocator and the on-return callback
// are called with no lock of the pool held.
#pragma once

#include <wincompat/MFObjects.h>

#include <functional>
#include <memory>

namespace vorn {

using SampleAllocator = std::function<HRESULT(IMFSample** sample)>;
using SampleReturnCallback = std::function<void()>;

// A pool of at most `size` samples, each made by the allocator on first need.
class ISamplePoolFixed {
public:
    virtual ~ISamplePoolFixed() = default;
    // MF_E_SAMPLEALLOCATOR_EMPTY while every sample is downstream; E_NOINTERFACE when the
    // allocator made a sample that cannot be tracked.
    virtual HRESULT getSample(IMFSample** sample) = 0;
    // Sets the most samples the pool keeps. The samples it holds now are dropped, so the next
    // ones come from the allocator again (after a change of format, say); samples downstream
    // beyond the new size are freed when they come back.
    virtual HRESULT setSize(DWORD size) = 0;
    virtual DWORD size() const = 0;
    // Samples downstream now.
    virtual DWORD outstanding() const = 0;
};

// A pool of memory samples of any capacity: a returned sample is reused for any later request
// it is large enough for.
class ISamplePoolFlexible {
public:
    virtual ~ISamplePoolFlexible() = default;
    // A sample with one buffer of at least capacity bytes, its current length 0.
    virtual HRESULT getSample(DWORD capacity, IMFSample** sample) = 0;
    virtual DWORD outstanding() const = 0;
};

// queue: the work queue the on-return callback runs on. Null when out of memory or without an
// allocator.
std::shared_ptr<ISamplePoolFixed> createFixedSizeSamplePool(IUnknown* owner, SampleReturnCallback onReturn,
                                                           SampleAllocator allocator, DWORD queue);
std::shared_ptr<ISamplePoolFlexible> createFlexibleSamplePool(IUnknown* owner, SampleReturnCallback onReturn,
                                                             DWORD queue);

} // namespace vorn
