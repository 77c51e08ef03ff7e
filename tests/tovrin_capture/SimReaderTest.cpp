/*
 * Drives an FDSourceReader against a simulated board whose frames the tests step by hand. A test
 * loads a machine described in JSON, makes a reader for one input, starts it, moves the board on
 * with Advance and calls readNext, then checks the samples and failures that reached the
 * FakeOwner. Frame numbers stamped into the pictures and sound show which frame was really
 * delivered. The fixture holds the input record, settings and owner handed to the reader, so load
 * comes before makeReader. Reads can also run on the reader's own queue, so tests wait for process
 * calls or drain that queue before they look at results.
 */
#include "FakeOwner.h"
#include "SimMachine.h"

#include "capture/FDSourceReader.h"
#include "settings/FDSettings.h"

#include <fdsim/FrameStamp.h>
#include <multimedia/AsyncCallbackFn.h>
#include <multimedia/ComException.h>
#include <multimedia/MediaBufferMapping2D.h>
#include <wincompat/MFAsync.h>
#include <wincompat/MFGuids.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>

namespace {

// Board 1 and channel 0 are the ids that load() and calls() look up, and the tests' expected
// frames rest on the ring depth of 8, so change them together. The format goes into the JSON as it
// is, without escaping.
std::string machine(const std::string& format, bool frameEvent = true, int startFrame = 0)
{
    return R"({"clock": "manual", "startFrame": )" + std::to_string(startFrame) +
           R"(, "boards": [{"boardId": 1, "ringDepth": 8, "frameEvent": )" + (frameEvent ? "true" : "false") +
           R"(, "inputs": [{"channel": 0, "format": ")" + format + R"("}]}]})";
}

// The frame number stamped into a delivered picture.
std::optional<UINT64> stampOf(IMFSample* sample, fdsim::StampLayout layout, UINT32 width, UINT32 height)
{
    // A missing buffer, a failed mapping and an unreadable stamp all give nullopt. That never
    // compares equal to a number, so a check such as EXPECT_EQ(stampOf(...), 97u) fails on them
    // without a separate test. The layout has to match the subtype the owner asked for.
    ComPtr<IMFMediaBuffer> buffer;
    if (FAILED(sample->GetBufferByIndex(0, &buffer)))
        return std::nullopt;
    MediaBufferMapping2D map(buffer.Get(), MF2DBuffer_LockFlags_Read);
    if (!map)
        return std::nullopt;
    auto stamp = fdsim::readFrameStamp(layout, map.buffer(), static_cast<std::size_t>(map.pitch()), width, height);
    if (!stamp)
        return std::nullopt;
    return stamp->frame;
}

// Waits (bounded) until every item queued on the reader's serial queue before this call has run.
bool drainQueue(FDSourceReader& reader)
{
    std::promise<void> ran;
    ComPtr<vorn::AsyncCallbackFn> marker;
    // The marker is bound to the reader's queue, which runs one item at a time, so by the time it
    // runs the items pushed before it have finished. Work that those items push in their turn
    // lands behind the marker and is not waited for.
    marker = wincompat::Make<vorn::AsyncCallbackFn>(
        nullptr,
        [&ran](IMFAsyncResult*) {
            ran.set_value();
            return S_OK;
        },
        reader.messageQueue().getQueueId());
    if (FAILED(reader.messageQueue().push(marker.Get())))
        return false;
    // False means that the marker did not run within five seconds. Calling this from an item on
    // the same queue would block the marker it waits for until the time is up.
    return ran.get_future().wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

class SimReaderTest : public ::testing::Test {
protected:
    // Media Foundation has to be started before its objects are used; once for the whole suite is
    // enough.
    static void SetUpTestSuite() { MFStartup(MF_VERSION); }

    // Fills record from input (1, 0) of the machine just loaded, so a test that wants another
    // record changes it after this call. Tests with several cases call it again for each case.
    void load(const std::string& json)
    {
        ASSERT_EQ(sim.load(json), "");
        ASSERT_TRUE(sim.inputRecord(1, 0, &record));
        settings.loaded = true;
    }

    FDSourceReader::Ptr makeReader() { return FDSourceReader::create(nullptr, &owner, record, &settings); }

    // Counts calls for board 1, channel 0 only. The count starts at 0, so a query that writes
    // nothing reads as no calls.
    UINT64 calls(const char* operation) const
    {
        UINT64 count = 0;
        sim->GetCallCount(operation, 1, 0, &count);
        return count;
    }

    // The reader gets the addresses of settings and owner. Tests keep their reader in a local
    // variable, which is gone before these members are destroyed.
    SimMachine sim;
    FDObjectInfo record{};
    FDSettings settings;
    FakeOwner owner;
};

// With the counter at 0 there is no earlier frame to begin from, so the reader starts with last
// frame 0 and has nothing to read. Advancing by 2 makes frames 1 and 2, and both must arrive, the
// very first one included.
TEST_F(SimReaderTest, ABoardStartingAtFrameZeroIsReadFromItsFirstFrames)
{
    load(machine("1080i50"));
    auto reader = makeReader();
    ASSERT_EQ(reader->start(), S_OK);
    EXPECT_EQ(reader->lastFrame(), 0u);
    EXPECT_EQ(reader->readNext(), E_FAIL);
    ASSERT_EQ(sim->Advance(1, 2), S_OK);
    ASSERT_EQ(reader->readNext(), S_OK);
    ASSERT_EQ(reader->readNext(), S_OK);
    auto samples = owner.video->takeSamples();
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(stampOf(samples[0].Get(), fdsim::StampLayout::YUY2, 1920, 1080), 1u);
    EXPECT_EQ(stampOf(samples[1].Get(), fdsim::StampLayout::YUY2, 1920, 1080), 2u);
    auto audio = owner.audio->takeSamples();
    ASSERT_EQ(audio.size(), 2u);
    ComPtr<IMFMediaBuffer> buffer;
    audio[1]->GetBufferByIndex(0, &buffer);
    BYTE* data = nullptr;
    DWORD max = 0, length = 0;
    ASSERT_EQ(buffer->Lock(&data, &max, &length), S_OK);
    // 1080i50 is 25 whole frames a second, so at 48000 Hz one frame carries 48000 / 25 = 1920
    // samples for each of 2 channels, at 4 bytes a float: 15360 bytes.
    EXPECT_EQ(length, 1920u * 2u * 4u);
    // One sample for both channels takes 8 bytes, so length / 8 gives the 1920 samples per channel
    // that the stamp reader is told of. The stamp is read before Unlock, while data is still
    // valid.
    auto stamp = fdsim::readAudioStamp(reinterpret_cast<const float*>(data), 2, length / 8);
    buffer->Unlock();
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->frame, 2u);
    finish(reader);
}

// Whatever the source format and quality, the picture must arrive as 1920x1080 NV12 with its stamp
// still readable. Starting at 100 leaves 97 as the first frame to read, so each case expects 97.
TEST_F(SimReaderTest, NV12ThroughConversionAndDirectlyKeepTheStamp)
{
    struct Case {
        const char* format;
        float quality;
    };
    owner.setVideoSubtype(MFVideoFormat_NV12);
    for (const Case c : {Case{"1080i50", 1.0f}, Case{"1080i50", 0.5f}, Case{"1080p50", 1.0f}}) {
        load(machine(c.format, true, 100));
        auto reader = makeReader();
        reader->setQuality(c.quality);
        ASSERT_EQ(reader->start(), S_OK);
        ASSERT_EQ(reader->readNext(), S_OK);
        auto samples = owner.video->takeSamples();
        ASSERT_EQ(samples.size(), 1u);
        EXPECT_EQ(stampOf(samples[0].Get(), fdsim::StampLayout::NV12, 1920, 1080), 97u) << c.format << " " << c.quality;
        // The owner is shared by all the cases, so the sound is taken as well and none is left
        // over for the next one.
        owner.audio->takeSamples();
        finish(reader);
    }
}

// Covers both sides of the ring's edge. At 104 the 8 frames kept are 97 to 104, so 97 can still be
// read. At 106 they are 99 to 106, so the wanted 98 is lost, and the reader goes on at 102, not at
// 99, which would be overwritten next.
TEST_F(SimReaderTest, TheOldestFrameTheBoardKeepsIsReadAndOneOlderIsCaughtUp)
{
    load(machine("1080i50", true, 100)); // ring depth 8
    auto reader = makeReader();
    ASSERT_EQ(reader->start(), S_OK); // last 96, next 97
    ASSERT_EQ(sim->Advance(1, 4), S_OK); // latest 104: 97 is the oldest of the 8 frames kept
    ASSERT_EQ(reader->readNext(), S_OK);
    ASSERT_EQ(sim->Advance(1, 2), S_OK); // latest 106: 98 is gone
    ASSERT_EQ(reader->readNext(), S_OK);
    auto samples = owner.video->takeSamples();
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(stampOf(samples[0].Get(), fdsim::StampLayout::YUY2, 1920, 1080), 97u);
    EXPECT_EQ(stampOf(samples[1].Get(), fdsim::StampLayout::YUY2, 1920, 1080), 102u);
    owner.audio->takeSamples();
    finish(reader);
}

TEST_F(SimReaderTest, AFailedPackedReadIsReadAgainOnTheNextFrameEvent)
{
    load(machine("1080i50", true, 100));
    auto reader = makeReader();
    ASSERT_EQ(reader->start(), S_OK);
    // The two numbers after the error say which call fails first and how many fail from there on:
    // 1, 1 fails just the next read. A second number of 0 sets no limit, as other tests use it.
    ASSERT_EQ(sim->AddFault("IFDVideoRead.read", E_UNEXPECTED, 1, 1, -1, -1), S_OK);
    EXPECT_EQ(reader->readNext(), E_UNEXPECTED);
    // A failed read must not move the position on: it stays at 96, so the retry below delivers 97
    // and no frame is lost.
    EXPECT_EQ(reader->lastFrame(), 96u);
    ASSERT_EQ(sim->Advance(1, 1), S_OK);
    // The frame event is handled on another thread. Without this wait readNext could come before
    // the wake-up and be turned away with E_FAIL.
    ASSERT_TRUE(owner.audio->waitForProcessCalls(1));
    ASSERT_EQ(reader->readNext(), S_OK);
    auto samples = owner.video->takeSamples();
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(stampOf(samples[0].Get(), fdsim::StampLayout::YUY2, 1920, 1080), 97u);
    finish(reader);
}

// Guards against a busy loop: a failed read gives its sample back, the returned sample kicks the
// owner, and the hook reads again. The reader has to turn such requests away until the board
// signals, which leaves one device read for each frame event.
TEST_F(SimReaderTest, AReadThatKeepsFailingReadsOncePerFrameEvent)
{
    struct Case {
        const char* operation;
        GUID subtype;
        const char* format;
    };
    const Case cases[] = {
        {"IFDVideoRead.read", MFVideoFormat_YUY2, "1080i50"},
        {"IFDCaptureNV12.read", MFVideoFormat_NV12, "1080p50"},
        {"IFDCaptureAudio.read", MFVideoFormat_YUY2, "1080i50"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        load(machine(c.format, true, 100));
        owner.setVideoSubtype(c.subtype);
        ASSERT_EQ(sim->AddFault(c.operation, E_UNEXPECTED, 1, 0, -1, -1), S_OK);
        auto reader = makeReader();
        // As a request manager with requests outstanding: every kick reads again.
        owner.video->setOnProcess([&reader] { reader->readNext(); });
        ASSERT_EQ(reader->start(), S_OK);
        EXPECT_EQ(reader->readNext(), E_UNEXPECTED);
        // The kick from the returned sample runs on the reader's queue. Only after it has run does
        // a count of 1 prove that it caused no second read.
        ASSERT_TRUE(drainQueue(*reader.get()));
        EXPECT_EQ(calls(c.operation), 1u) << "the failed read's sample went back and was read again at once";
        EXPECT_EQ(reader->readNext(), E_FAIL) << "a new request waits for the frame event too";
        EXPECT_TRUE(reader->wakeUpPending());
        // Taken before the board moves, so that a wake-up arriving straight after Advance is still
        // counted.
        const int wakeUps = owner.audio->processCount();
        for (int event = 1; event <= 3; ++event) {
            ASSERT_EQ(sim->Advance(1, 1), S_OK);
            ASSERT_TRUE(owner.audio->waitForProcessCalls(wakeUps + event));
            ASSERT_TRUE(drainQueue(*reader.get()));
            // One read from the first request and one for each event: 2, 3 and then 4 calls.
            EXPECT_EQ(calls(c.operation), 1u + event) << "after frame event " << event;
        }
        EXPECT_EQ(owner.takeFailures().size(), 1u) << "the owner hears of one failure going on once";
        // The hook holds a reference to this round's reader, so it is removed before that reader
        // goes out of scope.
        owner.video->setOnProcess(nullptr);
        finish(reader);
        owner.video->takeSamples();
        owner.audio->takeSamples();
    }
}

// Delivered times must run on evenly whatever the board's counter does. After a restart the frame
// numbers may drop once, where the new counter begins; after a small step back the frames already
// sent must not be sent again.
TEST_F(SimReaderTest, ACounterThatGoesBackNeverSendsAFrameTwiceNorATimeBackwards)
{
    struct Delivered {
        UINT64 frame;
        LONGLONG time;
    };
    struct Case {
        const char* name;
        std::function<void(IFDSimControl*)> step; // sets the counter back
        int steps;
        bool restarts;
    };
    const Case cases[] = {
        {"a restart", [](IFDSimControl* control) { control->JumpCounter(1, -990); }, 1, true},
        {"steps back by one", [](IFDSimControl* control) { control->JumpCounter(1, -1); }, 12, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(machine("1080p50", true, 1000));
        auto reader = makeReader();
        ASSERT_EQ(reader->start(), S_OK);
        std::vector<Delivered> video, audio;
        const auto readAll = [&] {
            while (reader->readNext() == S_OK) {
                for (auto& sample : owner.video->takeSamples()) {
                    LONGLONG time = 0;
                    sample->GetSampleTime(&time);
                    video.push_back({stampOf(sample.Get(), fdsim::StampLayout::YUY2, 1920, 1080).value_or(0), time});
                }
                for (auto& sample : owner.audio->takeSamples()) {
                    LONGLONG time = 0;
                    sample->GetSampleTime(&time);
                    // Only the time of the sound is compared below, so its frame number is left at
                    // 0.
                    audio.push_back({0, time});
                }
            }
        };
        readAll();
        // Index of the first picture read after the counter was set back, the one place where a
        // restart may show a lower frame number.
        const std::size_t before = video.size();
        for (int i = 0; i < c.steps; ++i) {
            c.step(sim.operator->());
            readAll();
            ASSERT_EQ(sim->Advance(1, 4), S_OK);
            readAll();
        }
        ASSERT_GT(video.size(), before);
        // Sample times are in units of 100 ns, so one frame is 10,000,000 / 50 = 200000.
        const LONGLONG period = 200000; // 50 frames a second
        for (std::size_t i = 1; i < video.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(video[i].time - video[i - 1].time, period) << "each frame one period after the last";
            if (c.restarts && i == before)
                EXPECT_LT(video[i].frame, video[i - 1].frame) << "read from the new counter";
            else
                EXPECT_EQ(video[i].frame, video[i - 1].frame + 1) << "every frame once, in order";
        }
        for (std::size_t i = 1; i < audio.size(); ++i)
            EXPECT_EQ(audio[i].time - audio[i - 1].time, period) << i;
        finish(reader);
    }
}

// Checks the result code and also the exact text the owner is given, which names the input, the
// step that failed and the code. A missing video-read interface already stops the start; a missing
// NV12 or audio interface shows only when a frame needs it.
TEST_F(SimReaderTest, AReadThatCannotDeliverTellsItsOwnerWhatFailed)
{
    struct Case {
        const char* name;
        GUID subtype;
        int failingQuery;  // the reader's queries: 1 video read, 2 NV12, 3 audio; 0 none; every one from it fails
        bool replaceBoard; // the machine is replaced after the first frame
        HRESULT result;    // of the start when startFails, else of the read
        bool startFails;
        const char* text;
    };
    const Case cases[] = {
        {"no video-read interface", MFVideoFormat_YUY2, 1, false, E_NOINTERFACE, true,
         "FD Sim 1 / Input 1: Starting the capture: asking the input for IFDVideoRead failed: 0x80004002"},
        {"no NV12 interface", MFVideoFormat_NV12, 2, false, E_POINTER, false,
         "FD Sim 1 / Input 1: Reading video frame 97 (the input gave no IFDCaptureNV12) failed: 0x80004003"},
        {"no audio interface", MFVideoFormat_YUY2, 3, false, E_POINTER, false,
         "FD Sim 1 / Input 1: Reading the audio of frame 97 (the input gave no IFDCaptureAudio) failed: 0x80004003"},
        {"the board replaced", MFVideoFormat_YUY2, 0, true, FDSIM_E_DISCONNECTED, false,
         "FD Sim 1 / Input 1: Reading the frame counters failed: 0x80010108"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(machine("1080p50", true, 100));
        owner.setVideoSubtype(c.subtype);
        if (c.failingQuery) {
            // Set before the reader is made, because its queries are counted from there. With no
            // limit on the failures, asking again at the start fails too.
            ASSERT_EQ(sim->AddFault("IFDCaptureVideo.queryInterface", E_NOINTERFACE, c.failingQuery, 0, -1, -1), S_OK);
        }
        auto reader = makeReader();
        if (c.startFails) {
            EXPECT_EQ(reader->start(), c.result);
        } else {
            ASSERT_EQ(reader->start(), S_OK);
            if (c.replaceBoard) {
                ASSERT_EQ(reader->readNext(), S_OK);
                // The new machine has no boards, so the running reader loses its input between two
                // reads.
                ASSERT_EQ(sim.load(R"({"clock": "manual", "boards": []})"), "");
            }
            EXPECT_EQ(reader->readNext(), c.result);
        }
        const auto failures = owner.takeFailures();
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].first, c.result);
        EXPECT_EQ(failures[0].second.toStdString(), c.text);
        finish(reader);
        owner.video->takeSamples();
        owner.audio->takeSamples();
    }
}

// An interface the input did not give when the reader was made, once, is asked for again at the
// start: the capture runs with nothing to report.
TEST_F(SimReaderTest, AnInterfaceMissingOnceWhenTheReaderWasMadeIsAskedForAgainAtStart)
{
    for (const int failingQuery : {1, 2, 3}) {
        SCOPED_TRACE(failingQuery);
        load(machine("1080p50", true, 100));
        // The NV12 interface matters only when the owner wants NV12, so the case that withholds it
        // asks for that subtype; with YUY2 its absence could go unnoticed.
        owner.setVideoSubtype(failingQuery == 2 ? MFVideoFormat_NV12 : MFVideoFormat_YUY2);
        // Only one query fails, so the second asking, at the start, succeeds. This is the
        // counterpart of the test above, where the failures go on.
        ASSERT_EQ(sim->AddFault("IFDCaptureVideo.queryInterface", E_NOINTERFACE, failingQuery, 1, -1, -1), S_OK);
        auto reader = makeReader();
        ASSERT_EQ(reader->start(), S_OK);
        EXPECT_EQ(reader->readNext(), S_OK);
        EXPECT_TRUE(owner.takeFailures().empty());
        finish(reader);
        owner.video->takeSamples();
        owner.audio->takeSamples();
    }
}

// A read that fails once, then whole frames: the owner hears that the fault cleared, and of a
// failure after that again.
TEST_F(SimReaderTest, AFaultThatClearsIsToldClearedAndAFailureAfterItIsToldAgain)
{
    load(machine("1080i50", true, 100));
    auto reader = makeReader();
    owner.video->setOnProcess([&reader] { reader->readNext(); });
    ASSERT_EQ(reader->start(), S_OK);
    // Each sample given back kicks a read on the reader's queue: drained before going on.
    const auto giveBack = [&] {
        owner.video->takeSamples();
        owner.audio->takeSamples();
        ASSERT_TRUE(drainQueue(*reader.get()));
    };
    // The frames already waiting are read first, so that the fault set below meets the read for a
    // new frame and not one of these.
    while (reader->readNext() == S_OK) // the backlog
        ASSERT_NO_FATAL_FAILURE(giveBack());
    // Moves the board by one frame and returns only when the read it wakes has run and its samples
    // have gone back, so the checks that follow see a settled state.
    const auto nextFrame = [&] {
        const int wakeUps = owner.audio->processCount();
        ASSERT_EQ(sim->Advance(1, 1), S_OK);
        ASSERT_TRUE(owner.audio->waitForProcessCalls(wakeUps + 1));
        ASSERT_TRUE(drainQueue(*reader.get()));
        ASSERT_NO_FATAL_FAILURE(giveBack());
    };
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(sim->AddFault("IFDCaptureAudio.read", E_UNEXPECTED, 1, 1, -1, -1), S_OK);
        // An ASSERT inside a lambda leaves only the lambda; this wrapper makes its failure end the
        // test as well.
        ASSERT_NO_FATAL_FAILURE(nextFrame());
        EXPECT_EQ(owner.takeFailures().size(), 1u);
        // In round 1 this expects 0 and in round 2 it expects 1: the recovery counted in the first
        // round must not be counted again by the new failure.
        EXPECT_EQ(owner.recoveries, round - 1) << "nothing cleared before a whole frame";
        ASSERT_NO_FATAL_FAILURE(nextFrame());
        EXPECT_EQ(owner.recoveries, round) << "the next frame came whole";
        EXPECT_TRUE(owner.takeFailures().empty());
    }
    owner.video->setOnProcess(nullptr);
    finish(reader);
}

// A timer stands behind the frame event. As long as frames come it must cost just one arming; when
// the board falls silent it has to wake the reader, whose read then finds the board gone and tells
// the owner.
TEST_F(SimReaderTest, ABoardThatStopsSignallingIsReadAgainByTheTimerAndSaysSo)
{
    load(machine("1080i50", true, 0));
    auto reader = makeReader();
    owner.video->setOnProcess([&reader] {
        while (reader->readNext() == S_OK) {
        }
    });
    ASSERT_EQ(reader->start(), S_OK);
    EXPECT_EQ(reader->readNext(), E_FAIL); // waiting for the board's next frame event
    // While frames come, each wait moves the timer that backs it on rather than scheduling one.
    // (Each sample taken goes back to its pool, whose return asks again: drained before the next.)
    for (int frame = 1; frame <= 20; ++frame) {
        const int before = owner.video->processCount();
        ASSERT_EQ(sim->Advance(1, 1), S_OK);
        ASSERT_TRUE(owner.video->waitForProcessCalls(before + 1));
        owner.video->takeSamples();
        ASSERT_TRUE(drainQueue(*reader.get()));
    }
    // The 20 frames, each followed by a new wait, used the same arming as the first wait.
    EXPECT_EQ(reader->watchdogArmings(), 1u);
    const int wakeUps = owner.video->processCount();
    ASSERT_EQ(sim.load(R"({"clock": "manual", "boards": []})"), ""); // which never comes
    // No board is left to signal, so this call can come only from the timer.
    ASSERT_TRUE(owner.video->waitForProcessCalls(wakeUps + 1));
    ASSERT_TRUE(drainQueue(*reader.get()));
    const auto failures = owner.takeFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].second.toStdString(), "FD Sim 1 / Input 1: Reading the frame counters failed: 0x80010108");
    owner.video->setOnProcess(nullptr);
    finish(reader);
}

// The board is never advanced here. Four frames, 97 to 100, are ready at the start, and the fifth
// request finds nothing. The process calls for video and audio must then come without any frame
// event.
TEST_F(SimReaderTest, ABoardWithoutAFrameEventIsPacedByTheTimer)
{
    load(machine("720p60", false, 100));
    auto reader = makeReader();
    EXPECT_FALSE(reader->hasFrameEvent());
    ASSERT_EQ(reader->start(), S_OK);
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(reader->readNext(), S_OK);
    EXPECT_EQ(reader->readNext(), E_FAIL);
    ASSERT_TRUE(owner.video->waitForProcessCalls(1));
    ASSERT_TRUE(owner.audio->waitForProcessCalls(1));
    finish(reader);
}

// The machine has only channel 0, so channel 5 matches no input. The failure comes as an exception
// while the reader is being made, not as a result of start.
TEST_F(SimReaderTest, AnInputTheManagerCannotFindThrowsNullPointer)
{
    load(machine("1080i50"));
    record.channel = 5;
    try {
        makeReader();
        FAIL() << "no exception";
    } catch (const ComException& e) {
        EXPECT_EQ(e.hr(), E_POINTER);
        EXPECT_EQ(e.text(), QStringLiteral("Null pointer"));
    }
}

TEST_F(SimReaderTest, ASignalThatGoesAwayAndComesBackIsReadOnAfterwards)
{
    load(machine("1080i50", true, 100));
    auto reader = makeReader();
    ASSERT_EQ(reader->start(), S_OK);
    ASSERT_EQ(sim->SetSignal(1, 0, FALSE, FALSE), S_OK);
    ASSERT_EQ(sim->Advance(1, 2), S_OK);
    // Without a signal the read may deliver a frame or fail; both are accepted. A failure must
    // leave a wake-up pending, or the reader would never read again.
    EXPECT_TRUE(SUCCEEDED(reader->readNext()) || reader->wakeUpPending());
    ASSERT_EQ(sim->SetSignal(1, 0, TRUE, TRUE), S_OK);
    // Both values are taken before Advance, because the frame event it raises can clear the
    // pending state and add a process call.
    const bool waiting = reader->wakeUpPending();
    const int wakeUps = owner.audio->processCount();
    ASSERT_EQ(sim->Advance(1, 2), S_OK);
    if (waiting) { // a failed read is read again only after the wake-up
        ASSERT_TRUE(owner.audio->waitForProcessCalls(wakeUps + 1));
    }
    HRESULT hr = E_FAIL;
    // Reading must succeed again within 8 tries; the loop stops at the first success.
    for (int i = 0; i < 8 && hr != S_OK; ++i)
        hr = reader->readNext();
    EXPECT_EQ(hr, S_OK);
    finish(reader);
}

TEST_F(SimReaderTest, APoolSampleTooSmallForNV12IsRefusedNotOverrun)
{
    load(machine("1080p50", true, 100));
    auto reader = makeReader();
    ASSERT_EQ(reader->start(), S_OK);
    ASSERT_EQ(reader->readNext(), S_OK); // the pool's first sample is made for YUY2
    owner.video->takeSamples();
    owner.audio->takeSamples();
    // The subtype changes while the reader runs, so later reads want NV12 although the pool still
    // holds a sample made for YUY2.
    owner.setVideoSubtype(MFVideoFormat_NV12);
    HRESULT hr = S_OK;
    // The samples delivered here are left with the owner, so each read needs another one from the
    // pool until the old sample's turn comes. The limit of 4 ends the loop if it is never refused.
    for (int i = 0; i < 4 && hr == S_OK; ++i) // until the YUY2-sized sample comes round again
        hr = reader->readNext();
    EXPECT_EQ(hr, MF_E_BUFFERTOOSMALL);
    finish(reader);
}

// The reader outlives its input: the next read returns the disconnected error, and the position
// stays at 97, the last frame delivered.
TEST_F(SimReaderTest, AnInputRemovedWhileItsReaderRunsFailsWithoutHarm)
{
    load(machine("1080i50", true, 100));
    auto reader = makeReader();
    ASSERT_EQ(reader->start(), S_OK);
    ASSERT_EQ(reader->readNext(), S_OK);
    ASSERT_EQ(sim.load(R"({"clock": "manual", "boards": []})"), "");
    EXPECT_EQ(reader->readNext(), FDSIM_E_DISCONNECTED);
    EXPECT_EQ(reader->lastFrame(), 97u);
    finish(reader);
}

} // namespace
