/*
 * Frames leave here on demand: a request reaches serve(), which calls deliverOne() on the caller's
 * thread or wakes the producer thread to do so. deliverOne() takes a sample from the fixed pool,
 * writes the frame number and times into it and gives it to the stream's request manager. When the
 * pool is empty nothing is delivered, and a sample coming back to the pool has the manager go over
 * its pending requests again. The node below creates this source, connects it to its output and
 * disables it on destroy.
 */
#include "TestSource.h"

#include "multimedia/ComException.h"
#include "multimedia/ISampleRequestManager.h"

#include <cstring>

TestSourceMF::TestSourceMF(HRESULT& hr, std::vector<GUID> subtypes, bool producerThread)
    : CBaseSource(hr, MFMEDIASOURCE_IS_LIVE), threaded_(producerThread)
{
    if (FAILED(hr))
        return;
    pool_ = vorn::createFixedSizeSamplePool(
        this,
        [this] {
            if (auto manager = stream_->requestManager())
                manager->processPendingRequests();
        },
        [](IMFSample** sample) {
            ComPtr<IMFMediaBuffer> buffer;
            // Four bytes a pixel, 64 × 36 × 4 = 9216 bytes, so either of the node's default
            // subtypes fits.
            HRESULT result = MFCreateMemoryBuffer(kTestWidth * kTestHeight * 4, &buffer);
            if (SUCCEEDED(result))
                result = MFCreateVideoSampleFromSurface(buffer.Get(), sample);
            return result;
        },
        queue_.getQueueId());
    pool_->setSize(kTestPoolSize);
    stream_ = std::make_shared<VideoSourceStream>(this, [this] { return serve(); }, kTestWidth, kTestHeight,
                                                  1e7 / kTestFrameDuration, std::move(subtypes));
    hr = Initialize({stream_});
    // The thread starts last because produce() uses stream_ and pool_.
    if (threaded_)
        producer_ = std::thread([this] { produce(); });
}

TestSourceMF::~TestSourceMF()
{
    if (producer_.joinable()) {
        {
            // Set under the mutex, so the producer cannot miss it between testing its condition
            // and going to sleep. The join must come before the members the thread uses are
            // destroyed.
            std::lock_guard lock(wakeMutex_);
            quit_ = true;
        }
        wake_.notify_all();
        producer_.join();
    }
}

HRESULT TestSourceMF::serve()
{
    if (!threaded_)
        return deliverOne();
    {
        std::lock_guard lock(wakeMutex_);
        wakeUp_ = true;
    }
    wake_.notify_all();
    return S_OK;
}

void TestSourceMF::produce()
{
    std::unique_lock lock(wakeMutex_);
    while (!quit_) {
        wake_.wait(lock, [this] { return wakeUp_ || quit_; });
        wakeUp_ = false;
        // Unlocked while delivering, so serve() can set wakeUp_ meanwhile; the next wait then
        // returns at once and no request is forgotten.
        lock.unlock();
        // Deliver while requests are outstanding and the pool has samples.
        auto manager = stream_->requestManager();
        while (manager->outstandingRequests() > 0 && deliverOne() == S_OK) {
        }
        lock.lock();
    }
}

HRESULT TestSourceMF::deliverOne()
{
    // Held from reading next_ to advancing it, so two callers cannot send the same number.
    std::lock_guard lock(produceMutex_);
    ComPtr<IMFSample> sample;
    HRESULT hr = pool_->getSample(&sample);
    if (hr == MF_E_SAMPLEALLOCATOR_EMPTY)
        return S_FALSE; // the pool's on-return asks again
    if (FAILED(hr))
        return hr;
    ComPtr<IMFMediaBuffer> buffer;
    hr = sample->GetBufferByIndex(0, &buffer);
    BYTE* data = nullptr;
    DWORD max = 0;
    if (SUCCEEDED(hr))
        hr = buffer->Lock(&data, &max, nullptr);
    if (FAILED(hr))
        return hr;
    const UINT32 number = next_.load();
    std::memset(data, 0x80, max);
    std::memcpy(data, &number, sizeof number);
    buffer->Unlock();
    buffer->SetCurrentLength(kTestWidth * kTestHeight * 2);
    sample->SetSampleTime(static_cast<LONGLONG>(number) * kTestFrameDuration);
    sample->SetSampleDuration(kTestFrameDuration);
    hr = stream_->requestManager()->deliverSample(sample.Get());
    // A failed delivery keeps its number for the next attempt, so delivered frames are numbered
    // without gaps.
    if (SUCCEEDED(hr))
        ++next_;
    return hr;
}

TestSourceNode::TestSourceNode(QObject* parent) : MediaNode(parent)
{
    setOutputCount(1);
}

void TestSourceNode::destroy()
{
    if (source_) {
        source_->Disable();
        source_.Reset();
    }
    setStatus(NotCreated);
}

void TestSourceNode::create()
{
    ++createCount_;
    // Tested before refuseWith_, so the throw wins when both are set; createCount_ includes failed
    // attempts.
    if (failCreate_)
        throw ComException(E_FAIL, "Broken on purpose");
    if (refuseWith_ != NoError) {
        reportFailure(refuseWith_, QStringLiteral("Refused on purpose"));
        return;
    }
    HRESULT hr = S_OK;
    auto source = wincompat::Make<TestSourceMF>(hr, subtypes_, producerThread_);
    if (FAILED(hr))
        throw ComException(hr, "Error");
    source_ = source;
    ComPtr<IMFPresentationDescriptor> descriptor; // taken only for a connected output
    connectSourceOutput(0, source.Get(), descriptor, MFMediaType_Video, "Video stream descriptor creation failed.");
    setStatus(Created);
}
