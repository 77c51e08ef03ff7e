// A live sink's stream sinks: markers, flush, the clock's start, stop and pause, shutdown, and
// the interfaces they answer.
#include "LiveSinkTestUtil.h"

namespace {

// Drives the video stream of a started sink through markers, flush, stop, pause and shutdown, and
// reads the outcome from the events it queues. Samples and markers go in at the stream, frame on
// the sink takes samples out, and the clock calls are made directly on the sink with no
// presentation clock between. takeEvents empties the event queue, so it is called before a step
// whose own events are to be counted. The last tests look at the interfaces, the fixed set of
// streams and the check of an audio type.
class LiveStreamTest : public LiveSinkFixture {
protected:
    void SetUp() override { makeSink(true, false); }
    IMFMediaEventGenerator* events() { return sink->video.get(); }
    // A VT_I8 value owns no memory, so it can be returned by copy and needs no PropVariantClear.
    PROPVARIANT context(LONGLONG value)
    {
        PROPVARIANT v;
        PropVariantInit(&v);
        v.vt = VT_I8;
        v.hVal.QuadPart = value;
        return v;
    }
};

TEST_F(LiveStreamTest, AMarkerIsReportedOnceTheSamplesBeforeItWentOut)
{
    takeEvents(events());
    PROPVARIANT first = context(1);
    ASSERT_EQ(sink->video->PlaceMarker(MFSTREAMSINK_MARKER_TICK, nullptr, &first), S_OK);
    EXPECT_EQ(takeEvents(events())[MEStreamSinkMarker], 1) << "nothing queued: at once";

    ASSERT_EQ(sink->video->ProcessSample(videoSample(1, 0).Get()), S_OK);
    PROPVARIANT second = context(2);
    // This marker stands between picture 1 and picture 2. It has to wait for the first but not for
    // the second, so frame 0 alone releases it.
    ASSERT_EQ(sink->video->PlaceMarker(MFSTREAMSINK_MARKER_ENDOFSEGMENT, nullptr, &second), S_OK);
    ASSERT_EQ(sink->video->ProcessSample(videoSample(2, kFrame).Get()), S_OK);
    EXPECT_EQ(takeEvents(events())[MEStreamSinkMarker], 0);
    ASSERT_EQ(sink->frame(0), S_OK);
    ComPtr<IMFMediaEvent> event;
    MediaEventType type = MEUnknown;
    // Other events may be queued ahead of the marker, so they are skipped. When the queue runs
    // empty, GetEvent fails without waiting and the assertion ends the loop.
    do {
        event.Reset();
        ASSERT_EQ(events()->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event), S_OK) << "the marker came";
        event->GetType(&type);
    } while (type != MEStreamSinkMarker);
    PROPVARIANT value;
    PropVariantInit(&value);
    ASSERT_EQ(event->GetValue(&value), S_OK);
    EXPECT_EQ(value.vt, VT_I8);
    // The first marker carried 1, so the value also shows which of the two markers this is.
    EXPECT_EQ(value.hVal.QuadPart, 2) << "its context value";
    PropVariantClear(&value);
}

TEST_F(LiveStreamTest, FlushDropsTheQueueUncountedAndAbortsItsMarkers)
{
    ASSERT_EQ(sink->video->ProcessSample(videoSample(1, 0).Get()), S_OK);
    ASSERT_EQ(sink->video->PlaceMarker(MFSTREAMSINK_MARKER_DEFAULT, nullptr, nullptr), S_OK);
    ASSERT_EQ(sink->video->ProcessSample(videoSample(2, kFrame).Get()), S_OK);
    takeEvents(events());
    ASSERT_EQ(sink->video->Flush(), S_OK);
    std::vector<HRESULT> status;
    std::map<MediaEventType, int> after = takeEvents(events(), &status);
    // The marker is still reported, with a failure status, so whoever placed it does not wait for
    // it in vain.
    EXPECT_EQ(status, std::vector<HRESULT>{E_ABORT});
    // Two samples answered two of the three requests sent at the start, so one is still open. The
    // emptied queue has room for three, which leaves two to ask for.
    EXPECT_EQ(after[MEStreamSinkRequestSample], 2) << "the room asked for again";
    EXPECT_EQ(sink->frame(0), E_PENDING) << "nothing left";
    // What a flush removes was discarded on demand and does not count as dropped.
    EXPECT_EQ(sink->videoStatistics().dropped, 0u);
}

TEST_F(LiveStreamTest, StopEmptiesTheStreamAndStartAsksAgain)
{
    ASSERT_EQ(sink->video->ProcessSample(videoSample(1, 0).Get()), S_OK);
    ASSERT_EQ(sink->frame(0), S_OK);
    ASSERT_EQ(sink->video->ProcessSample(videoSample(2, kFrame).Get()), S_OK);
    takeEvents(events());
    ASSERT_EQ(sink->OnClockStop(0), S_OK);
    EXPECT_EQ(sink->stops.load(), 1);
    EXPECT_EQ(takeEvents(events())[MEStreamSinkStopped], 1);
    EXPECT_EQ(sink->getClockState(), MFCLOCK_STATE_STOPPED);
    // A stopped stream refuses samples, and the sink refuses frames with the same code. Neither
    // call is a reason to wait, unlike E_PENDING.
    EXPECT_EQ(sink->video->ProcessSample(videoSample(3, kFrame).Get()), MF_E_INVALIDREQUEST);
    EXPECT_EQ(sink->frame(kFrame), MF_E_INVALIDREQUEST);

    ASSERT_EQ(sink->OnClockStart(0, 0), S_OK);
    std::map<MediaEventType, int> started = takeEvents(events());
    EXPECT_EQ(started[MEStreamSinkStarted], 1);
    // The full depth is asked for again: requests left open before the stop no longer count, or
    // fewer would be sent here.
    EXPECT_EQ(started[MEStreamSinkRequestSample], static_cast<int>(BaseLiveSinkVideoStream::kQueueDepth));
    // Makes the frame urgent, as the empty queue would otherwise give E_PENDING.
    sink->queuedFrames = 0;
    ASSERT_EQ(sink->frame(0), S_OK);
    // Record 0 is the frame from before the stop, so the first frame after the new start is record
    // 1. Had the last picture been kept, picture 1 would be repeated here.
    EXPECT_EQ(pictures(1), std::vector<UINT32>{}) << "the last picture went with the stop";
}

TEST_F(LiveStreamTest, PauseKeepsTheQueueAndNothingIsDispatched)
{
    ASSERT_EQ(sink->video->ProcessSample(videoSample(1, 0).Get()), S_OK);
    takeEvents(events());
    ASSERT_EQ(sink->OnClockPause(0), S_OK);
    EXPECT_EQ(takeEvents(events())[MEStreamSinkPaused], 1);
    // Refused although a due sample is queued. The sample is neither taken nor dropped, and it
    // goes out with the first frame after the restart.
    EXPECT_EQ(sink->frame(0), MF_E_INVALIDREQUEST);
    ASSERT_EQ(sink->OnClockRestart(0), S_OK);
    // A restart reaches the sink as a start with this constant for an offset, just as when a
    // presentation clock resumes.
    EXPECT_EQ(sink->startOffset.load(), PRESENTATION_CURRENT_POSITION);
    ASSERT_EQ(sink->frame(0), S_OK);
    // Record 0, since the frame refused during the pause left no record.
    EXPECT_EQ(pictures(0), std::vector<UINT32>{1});
}

TEST_F(LiveStreamTest, ShutdownWhileRunningEndsEverything)
{
    ASSERT_EQ(sink->video->ProcessSample(videoSample(1, 0).Get()), S_OK);
    // A sample and a marker are left pending on purpose, so that the shutdown meets a stream with
    // work in it.
    ASSERT_EQ(sink->video->PlaceMarker(MFSTREAMSINK_MARKER_DEFAULT, nullptr, nullptr), S_OK);
    ASSERT_EQ(sink->Shutdown(), S_OK);
    EXPECT_EQ(sink->Shutdown(), MF_E_SHUTDOWN);
    EXPECT_EQ(sink->frame(0), MF_E_SHUTDOWN);
    // The refused frame did not get as far as allocating an output frame.
    EXPECT_EQ(sink->allocated.load(), 0);
    EXPECT_EQ(sink->video->ProcessSample(videoSample(2, 0).Get()), MF_E_SHUTDOWN);
    EXPECT_EQ(sink->video->PlaceMarker(MFSTREAMSINK_MARKER_DEFAULT, nullptr, nullptr), MF_E_SHUTDOWN);
    EXPECT_EQ(sink->video->Flush(), MF_E_SHUTDOWN);
    ComPtr<IMFMediaEvent> event;
    // The event queue ends with the stream, so nothing can be read from it any more, not even the
    // outcome of the pending marker.
    EXPECT_EQ(events()->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event), MF_E_SHUTDOWN);
    DWORD count = 0;
    EXPECT_EQ(sink->GetStreamSinkCount(&count), MF_E_SHUTDOWN);
    EXPECT_EQ(sink->OnClockStart(0, 0), MF_E_SHUTDOWN);
    ComPtr<IMFMediaSink> owner;
    EXPECT_EQ(sink->video->GetMediaSink(&owner), MF_E_SHUTDOWN);
}

TEST_F(LiveStreamTest, StatisticsAreReadAndResetThroughTheStreamSink)
{
    ASSERT_EQ(sink->video->ProcessSample(videoSample(1, 0).Get()), S_OK);
    ASSERT_EQ(sink->frame(0), S_OK);
    ComPtr<IMFStreamSink> stream;
    ASSERT_EQ(sink->GetStreamSinkById(0, &stream), S_OK);
    ComPtr<vorn::IOutputFrameStatisticsProvider> provider;
    // The statistics interface is queried from the stream sink, so a caller holding just an
    // IMFStreamSink can get at the counts.
    ASSERT_EQ(stream.As(&provider), S_OK);
    OutputFrameStatistics stats;
    ASSERT_EQ(provider->GetOutputFrameStatistics(&stats), S_OK);
    EXPECT_EQ(stats.presented, 1u);
    EXPECT_EQ(stats.frames, 1u);
    EXPECT_EQ(provider->GetOutputFrameStatistics(nullptr), E_POINTER);
    ASSERT_EQ(provider->ResetOutputFrameStatistics(), S_OK);
    ASSERT_EQ(provider->GetOutputFrameStatistics(&stats), S_OK);
    // The same structure held 1 before, so the 0 shows that the call wrote it anew.
    EXPECT_EQ(stats.presented, 0u);
}

TEST_F(LiveStreamTest, TheStreamsAnswerTheirFacesAndCountOnTheSink)
{
    ComPtr<IMFStreamSink> stream;
    ASSERT_EQ(sink->GetStreamSinkByIndex(0, &stream), S_OK);
    for (const IID& iid : {IID_IMFStreamSink, IID_IMFMediaEventGenerator, vorn::IID_IOutputFrameStatisticsProvider,
                           IID_IMFQualityAdvise, IID_IMFGetService, IID_IMFAttributes, vorn::IID_IVideoProcessorConfig}) {
        // Declared inside the loop so that each interface is released before the next one is asked
        // for.
        ComPtr<IUnknown> face;
        EXPECT_EQ(stream->QueryInterface(iid, reinterpret_cast<void**>(face.GetAddressOf())), S_OK);
    }
    ComPtr<IMFMediaSink> owner;
    ASSERT_EQ(stream->GetMediaSink(&owner), S_OK);
    EXPECT_EQ(owner.Get(), static_cast<IMFMediaSink*>(sink.Get()));
    // Starts at a value other than the expected 0, so a call that left it untouched would fail the
    // check.
    DWORD id = 9;
    ASSERT_EQ(stream->GetIdentifier(&id), S_OK);
    EXPECT_EQ(id, 0u);
    ComPtr<IMFAttributes> attributes;
    ASSERT_EQ(stream.As(&attributes), S_OK);
    ASSERT_EQ(attributes->SetUINT32(MF_MT_INTERLACE_MODE, 5), S_OK);
    EXPECT_EQ(MFGetAttributeUINT32(attributes.Get(), MF_MT_INTERLACE_MODE, 0), 5u);
    ComPtr<vorn::IVideoProcessorConfig> config;
    ASSERT_EQ(stream.As(&config), S_OK);
    MFVideoInterlaceMode mode = MFVideoInterlace_Unknown;
    ASSERT_EQ(config->GetInterlaceMode(&mode), S_OK);
    // The attribute written above is kept in the stream's attribute store and does not change this
    // answer.
    EXPECT_EQ(mode, MFVideoInterlace_FieldInterleavedUpperFirst) << "from the resolved type";
    EXPECT_EQ(config->SetInterlaceMode(MFVideoInterlace_Unknown), E_INVALIDARG);
    // An explicit mode takes the place of the one from the media type, while
    // MFVideoInterlace_Unknown is refused as a setting.
    ASSERT_EQ(config->SetInterlaceMode(MFVideoInterlace_Progressive), S_OK);
    ASSERT_EQ(config->GetInterlaceMode(&mode), S_OK);
    EXPECT_EQ(mode, MFVideoInterlace_Progressive);
    ComPtr<IMFStreamSink> missing;
    // Identifiers and indexes are looked up separately and fail with different codes. With video
    // alone, 0 is the one valid value for either.
    EXPECT_EQ(sink->GetStreamSinkById(7, &missing), MF_E_INVALIDSTREAMNUMBER);
    EXPECT_EQ(sink->GetStreamSinkByIndex(1, &missing), MF_E_INVALIDINDEX);
    // Refused even for stream 0, which exists: the interface cannot change the set of streams.
    // They are added through addStream, which in turn insists on an unused identifier.
    EXPECT_EQ(sink->RemoveStreamSink(0), MF_E_STREAMSINKS_FIXED);
    EXPECT_EQ(sink->AddStreamSink(3, nullptr, &missing), MF_E_STREAMSINKS_FIXED);
    EXPECT_EQ(sink->addStream(std::make_shared<TestVideoSinkStream>(0, sink.Get())), E_INVALIDARG) << "id taken";
}

TEST_F(LiveStreamTest, AnAudioTypeWithoutRateOrAlignmentIsRefused)
{
    // Replaces the video sink from SetUp with an audio-only one that is not started, as the type
    // is checked without any samples.
    makeSink(false, true, false);
    ComPtr<IMFMediaType> type = TestLiveSink::audioType();
    // The other attributes stay as audioType set them, so the refusal is tied to the missing block
    // alignment.
    type->DeleteItem(MF_MT_AUDIO_BLOCK_ALIGNMENT);
    EXPECT_EQ(sink->audio->MediaTypeResolved(type.Get()), MF_E_INVALIDTYPE);
    EXPECT_EQ(sink->audio->MediaTypeResolved(nullptr), E_POINTER);
}

} // namespace
