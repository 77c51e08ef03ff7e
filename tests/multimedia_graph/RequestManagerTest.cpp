/*
 * Checks how the sample request manager pairs requests with samples: requestSample() brings a
 * token, deliverSample() a sample, and the oldest of each leave together through the stream's
 * sendSample(). FakeStream plays both the stream and its service: the manager asks it for samples
 * through OnSampleRequest(), and it hands back one it was given, if there is one. Given null
 * queues the manager does all this within the calls, so the tests look at the results straight
 * away; given queues they must wait for the signal.
 */
#include "TestUtil.h"
#include "multimedia/ISampleRequestManager.h"
#include "multimedia/ISourceStream.h"
#include "multimedia/MFMessageQueue.h"

#include <wincompat/ComPtr.h>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace {

// A stream that records what leaves it; its service delivers the samples it was given.
class FakeStream : public vorn::ISourceStream {
public:
    // Delivers at most one sample a call, from inside the manager's own request call when there is
    // no service queue, so the manager must bear being entered again from here.
    HRESULT OnSampleRequest() override
    {
        ++serviceCalls;
        if (ready.empty())
            return S_OK;
        ComPtr<IMFSample> sample = ready.front();
        ready.erase(ready.begin());
        return manager->deliverSample(sample.Get());
    }
    HRESULT sendSample(IMFSample* sample, IUnknown* token) override
    {
        // Samples can leave on the requesting as well as the delivering thread, hence the lock.
        // The signal comes after the entry is stored, so a waiter that wakes finds it.
        std::lock_guard lock(mutex);
        sent.push_back({sample, token});
        signal.bump();
        return S_OK;
    }
    std::shared_ptr<vorn::ISampleRequestManager> requestManager() const override { return manager; }
    DWORD streamIdentifier() const override { return 0; }
    IMFMediaStream* mediaStream() override { return nullptr; }
    HRESULT createStreamDescriptor(IMFStreamDescriptor**) override { return E_NOTIMPL; }
    HRESULT activate(bool) override { return S_OK; }
    bool isActive() const override { return true; }
    HRESULT start(const PROPVARIANT&) override { return S_OK; }
    HRESULT pause() override { return S_OK; }
    HRESULT stop() override { return S_OK; }
    HRESULT shutdownStream() override { return S_OK; }

    struct Sent {
        ComPtr<IMFSample> sample;
        ComPtr<IUnknown> token;
    };
    std::shared_ptr<vorn::ISampleRequestManager> manager;
    std::vector<ComPtr<IMFSample>> ready;
    std::mutex mutex;
    std::vector<Sent> sent;
    Signal signal;
    int serviceCalls = 0;
};

// Has no buffer: the time alone marks which sample it is.
ComPtr<IMFSample> makeSample(LONGLONG time)
{
    ComPtr<IMFSample> sample;
    MFCreateSample(&sample);
    sample->SetSampleTime(time);
    return sample;
}

ComPtr<IUnknown> makeToken()
{
    ComPtr<IMFAttributes> token;
    MFCreateAttributes(&token, 0);
    return ComPtr<IUnknown>(token.Get());
}

} // namespace

TEST(RequestManager, SamplesGoToTheOldestRequestWithItsToken)
{
    FakeStream stream;
    stream.manager = vorn::createSampleRequestManager(&stream, nullptr, nullptr);
    std::vector<ComPtr<IUnknown>> tokens{makeToken(), makeToken(), makeToken()};
    for (auto& token : tokens)
        ASSERT_EQ(stream.manager->requestSample(token.Get()), S_OK);
    // ready is empty, so each request calls the service once, gets nothing and stays outstanding
    // until the deliveries below.
    EXPECT_EQ(stream.serviceCalls, 3);
    EXPECT_EQ(stream.manager->outstandingRequests(), 3u);
    for (LONGLONG t = 0; t < 3; ++t)
        ASSERT_EQ(stream.manager->deliverSample(makeSample(t).Get()), S_OK);
    ASSERT_EQ(stream.sent.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        LONGLONG time = -1;
        stream.sent[i].sample->GetSampleTime(&time);
        EXPECT_EQ(time, static_cast<LONGLONG>(i));
        EXPECT_EQ(stream.sent[i].token.Get(), tokens[i].Get());
    }
    EXPECT_EQ(stream.manager->outstandingRequests(), 0u);
}

TEST(RequestManager, EarlySamplesWaitUpToTheDepthOldestDroppedFirst)
{
    FakeStream stream;
    stream.manager = vorn::createSampleRequestManager(nullptr, nullptr, nullptr);
    // The refused request must not be kept either: it would take sample 0 below, and sample 1
    // would not be the first one sent.
    ASSERT_EQ(stream.manager->requestSample(nullptr), E_UNEXPECTED) << "no stream bound yet";
    stream.manager->bindStream(&stream);
    // With room for two, samples 0, 1 and 2 arrive without a request: 0 is dropped to make room
    // for 2, and the request further down gets 1.
    stream.manager->setQueueDepth(2);
    for (LONGLONG t = 0; t < 3; ++t)
        stream.manager->deliverSample(makeSample(t).Get());
    EXPECT_EQ(stream.manager->waitingSamples(), 2u);
    ASSERT_EQ(stream.manager->requestSample(nullptr), S_OK);
    EXPECT_EQ(stream.serviceCalls, 0) << "a waiting sample answers without the service";
    ASSERT_EQ(stream.sent.size(), 1u);
    LONGLONG time = -1;
    stream.sent[0].sample->GetSampleTime(&time);
    EXPECT_EQ(time, 1);
}

TEST(RequestManager, ProcessPendingRequestsAsksTheServiceAgain)
{
    FakeStream stream;
    stream.manager = vorn::createSampleRequestManager(&stream, nullptr, nullptr);
    stream.manager->requestSample(nullptr);
    stream.manager->requestSample(nullptr);
    EXPECT_EQ(stream.serviceCalls, 2);
    // Two requests wait, yet one call is made: it brings no sample, so the round stops before
    // asking for the second. That makes 3 calls, not 4.
    EXPECT_EQ(stream.manager->processPendingRequests(), S_OK);
    EXPECT_EQ(stream.serviceCalls, 3) << "a service that delivers nothing ends the round";

    // One sample a call, so this round goes on until both requests are answered.
    stream.ready = {makeSample(5), makeSample(6)};
    EXPECT_EQ(stream.manager->processPendingRequests(), S_OK);
    EXPECT_EQ(stream.sent.size(), 2u);
    const int calls = stream.serviceCalls;
    EXPECT_EQ(stream.manager->processPendingRequests(), S_OK);
    EXPECT_EQ(stream.serviceCalls, calls) << "nothing outstanding, no call";
}

TEST(RequestManager, ResetAndShutdown)
{
    FakeStream stream;
    stream.manager = vorn::createSampleRequestManager(&stream, nullptr, nullptr);
    stream.manager->requestSample(nullptr);
    stream.manager->reset();
    EXPECT_EQ(stream.manager->outstandingRequests(), 0u);
    stream.manager->deliverSample(makeSample(1).Get());
    EXPECT_TRUE(stream.sent.empty()) << "the dropped request gets nothing";
    stream.manager->shutdown();
    EXPECT_EQ(stream.manager->requestSample(nullptr), MF_E_SHUTDOWN);
    EXPECT_EQ(stream.manager->deliverSample(makeSample(2).Get()), MF_E_SHUTDOWN);
    EXPECT_EQ(stream.manager->waitingSamples(), 0u);
}

TEST(RequestManager, QueuedServiceAndDelivery)
{
    FakeStream stream; // outlives the queues, whose destruction waits for their running items
    vorn::MFMessageQueue service(vorn::MFMessageQueue::PrivateSerial, 2), delivery(vorn::MFMessageQueue::PrivateSerial, 2);
    stream.manager = vorn::createSampleRequestManager(&stream, &delivery, &service);
    stream.ready = {makeSample(1)};
    // The service queue runs OnSampleRequest(), whose deliverSample() passes the sample to the
    // delivery queue, which runs sendSample(). ready is filled beforehand because the service
    // reads it away from this thread.
    ASSERT_EQ(stream.manager->requestSample(nullptr), S_OK);
    ASSERT_TRUE(stream.signal.waitFor(1)) << "served on the service queue, sent from the delivery queue";
}

// Deliveries from one thread while requests come from others: every sample leaves once, in
// delivery order, and nothing deadlocks.
TEST(RequestManager, ConcurrentRequestsAndDeliveries)
{
    for (int round = 0; round < 20; ++round) {
        FakeStream stream;
        stream.manager = vorn::createSampleRequestManager(&stream, nullptr, nullptr);
        constexpr int kCount = 200;
        // Room for the whole run: should the deliverer finish before a single request is made, all
        // 200 samples wait and none is dropped.
        stream.manager->setQueueDepth(kCount);
        std::thread requester([&] {
            for (int i = 0; i < kCount; ++i)
                stream.manager->requestSample(nullptr);
        });
        std::thread deliverer([&] {
            for (int i = 0; i < kCount; ++i)
                stream.manager->deliverSample(makeSample(i).Get());
        });
        requester.join();
        deliverer.join();
        ASSERT_TRUE(stream.signal.waitFor(kCount)) << "round " << round;
        EXPECT_EQ(stream.sent.size(), static_cast<std::size_t>(kCount));
        LONGLONG previous = -1;
        for (auto& sent : stream.sent) {
            LONGLONG time = -1;
            sent.sample->GetSampleTime(&time);
            // Strictly rising times show order and uniqueness together: 200 entries rising within
            // 0 to 199 must be each sample exactly once.
            EXPECT_GT(time, previous);
            previous = time;
        }
    }
}
