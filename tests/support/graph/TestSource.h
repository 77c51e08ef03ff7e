// A small source for the framework's tests: one video stream (VideoSourceStream) on CBaseSource,
// a request manager and a fixed pool of four samples. Each request is served at once with the
// next frame (its number in the first four bytes, time = number × duration) while the pool has a
// sample; with producerThread set, a thread of the source delivers instead, racing the requests.
#pragma once

#include "multimedia/CBaseSource.h"
#include "multimedia/MFMessageQueue.h"
#include "multimedia/MediaNode.h"
#include "multimedia/SamplePool.h"
#include "multimedia/VideoSourceStream.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

constexpr UINT32 kTestWidth = 64;
constexpr UINT32 kTestHeight = 36;
constexpr LONGLONG kTestFrameDuration = 400000; // 25 frames a second
constexpr DWORD kTestPoolSize = 4;

class TestSourceMF final : public CBaseSource {
public:
    TestSourceMF(HRESULT& hr, std::vector<GUID> subtypes, bool producerThread);
    ~TestSourceMF() override;

    // Serves the outstanding requests of the stream (or wakes the producer thread).
    HRESULT serve();
    UINT32 framesDelivered() const { return next_.load(); }
    std::shared_ptr<VideoSourceStream> stream() const { return stream_; }
    vorn::ISamplePoolFixed* pool() const { return pool_.get(); }

private:
    HRESULT deliverOne();
    void produce();

    vorn::MFMessageQueue queue_{vorn::MFMessageQueue::PrivateSerial, 4};
    std::shared_ptr<VideoSourceStream> stream_;
    std::shared_ptr<vorn::ISamplePoolFixed> pool_;
    std::atomic<UINT32> next_{0};
    std::mutex produceMutex_; // one frame is made at a time
    bool threaded_;
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    bool wakeUp_ = false;
    bool quit_ = false;
    std::thread producer_;
};

// A MediaNode around TestSourceMF with one video output. failCreate makes create throw;
// refuseWith (an Error) makes create report that failure, "Refused on purpose", and return.
class TestSourceNode : public MediaNode {
    Q_OBJECT
    Q_PROPERTY(NodeOutput* videoOutput READ videoOutput CONSTANT)
    Q_PROPERTY(bool failCreate MEMBER failCreate_)
    Q_PROPERTY(bool producerThread MEMBER producerThread_)
    Q_PROPERTY(MediaNode::Error refuseWith MEMBER refuseWith_)
public:
    explicit TestSourceNode(QObject* parent = nullptr);
    NodeOutput* videoOutput() const { return getOutput(0); }
    void setSubtypes(std::vector<GUID> subtypes) { subtypes_ = std::move(subtypes); }
    void setFailCreate(bool fail) { failCreate_ = fail; }
    void setProducerThread(bool on) { producerThread_ = on; }
    TestSourceMF* source() const { return source_.Get(); }
    int createCount() const { return createCount_; }
    using MediaNode::requestCreate;
    // As the node's media objects tell of a failure while running, and of its end.
    using MediaNode::reportFailure;
    using MediaNode::reportRecovery;
    void setRefuseWith(MediaNode::Error error) { refuseWith_ = error; }

public slots:
    void destroy() override;
    void create() override;

private:
    ComPtr<TestSourceMF> source_;
    std::vector<GUID> subtypes_{MFVideoFormat_YUY2, MFVideoFormat_RGB32};
    bool failCreate_ = false;
    MediaNode::Error refuseWith_ = MediaNode::NoError;
    bool producerThread_ = false;
    int createCount_ = 0;
};
