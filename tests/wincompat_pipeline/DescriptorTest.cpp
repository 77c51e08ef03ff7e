/*
 * Pins down how stream descriptors, their type handlers and presentation descriptors behave,
 * including which error code each bad argument gets. Small helpers build a stream from a list of
 * subtypes and fetch its handler; the tests then combine such streams into presentations. A
 * recurring point is what is shared and what is separate: stream descriptors and their current
 * type are shared between a presentation and its clone, while the selection is held per
 * presentation.
 */
#include "SessionFakes.h"

#include <gtest/gtest.h>

using fakes::subtypeOf;
using fakes::videoType;

namespace {

// Builds one type per subtype, in the given order, which is the order the handler later offers
// them in.
ComPtr<IMFStreamDescriptor> streamOf(DWORD id, std::vector<GUID> subtypes)
{
    std::vector<ComPtr<IMFMediaType>> types;
    // Borrowed pointers for the creation call. They stay valid while types grows, because growth
    // moves the smart pointers and not the media types they hold.
    std::vector<IMFMediaType*> raw;
    for (const GUID& subtype : subtypes) {
        types.push_back(videoType(subtype));
        raw.push_back(types.back().Get());
    }
    ComPtr<IMFStreamDescriptor> sd;
    EXPECT_EQ(MFCreateStreamDescriptor(id, static_cast<DWORD>(raw.size()), raw.data(), &sd), S_OK);
    return sd;
}

ComPtr<IMFMediaTypeHandler> handlerOf(IMFStreamDescriptor* sd)
{
    ComPtr<IMFMediaTypeHandler> handler;
    EXPECT_EQ(sd->GetMediaTypeHandler(&handler), S_OK);
    return handler;
}

TEST(StreamDescriptor, HandlerOffersItsTypesInOrderAndChecksOnlyWhenAsked)
{
    ComPtr<IMFStreamDescriptor> sd = streamOf(7, {MFVideoFormat_NV12, MFVideoFormat_YUY2});
    DWORD id = 0;
    EXPECT_EQ(sd->GetStreamIdentifier(&id), S_OK);
    EXPECT_EQ(id, 7u);

    ComPtr<IMFMediaTypeHandler> handler = handlerOf(sd.Get());
    DWORD count = 0;
    EXPECT_EQ(handler->GetMediaTypeCount(&count), S_OK);
    ASSERT_EQ(count, 2u);
    ComPtr<IMFMediaType> type;
    EXPECT_EQ(handler->GetMediaTypeByIndex(1, &type), S_OK);
    EXPECT_EQ(subtypeOf(type.Get()), MFVideoFormat_YUY2);
    // Indexes 0 and 1 exist, so 2 is the first one past the end.
    EXPECT_EQ(handler->GetMediaTypeByIndex(2, &type), MF_E_NO_MORE_TYPES);

    GUID major = GUID_NULL;
    EXPECT_EQ(handler->GetMajorType(&major), S_OK);
    EXPECT_EQ(major, MFMediaType_Video);

    // Offering types does not choose one: nothing is current until it is set.
    EXPECT_EQ(handler->GetCurrentMediaType(&type), MF_E_NOT_INITIALIZED);
    // An equal type made elsewhere is supported; a type it does not offer is not.
    EXPECT_EQ(handler->IsMediaTypeSupported(videoType(MFVideoFormat_YUY2).Get(), nullptr), S_OK);
    EXPECT_EQ(handler->IsMediaTypeSupported(videoType(MFVideoFormat_RGB32).Get(), nullptr), MF_E_INVALIDMEDIATYPE);
    EXPECT_EQ(handler->SetCurrentMediaType(nullptr), E_POINTER);

    // SetCurrentMediaType does not check, as on the platform: whatever it is given becomes current.
    ComPtr<IMFMediaType> empty;
    ASSERT_EQ(MFCreateMediaType(&empty), S_OK);
    // Has the offered subtype, but 1920x1080 replaces the 64x48 that videoType sets, so only the
    // frame size keeps it from matching the listed entry.
    ComPtr<IMFMediaType> otherSize = videoType(MFVideoFormat_YUY2);
    MFSetAttributeSize(otherSize.Get(), MF_MT_FRAME_SIZE, 1920, 1080);
    struct Row {
        const char* name;
        ComPtr<IMFMediaType> type;
    };
    const Row rows[] = {
        {"listed", videoType(MFVideoFormat_YUY2)},
        {"empty", empty},
        {"matching no listed entry", otherSize},
        {"a subtype not offered", videoType(MFVideoFormat_RGB32)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(handler->SetCurrentMediaType(row.type.Get()), S_OK);
        ASSERT_EQ(handler->GetCurrentMediaType(&type), S_OK);
        // Compares addresses, not contents: the handler must return the very object it was given,
        // not a listed type that happens to be equal.
        EXPECT_EQ(type.Get(), row.type.Get());
    }
}

// An empty list and a null entry are told apart: no types gives E_INVALIDARG, one null type gives
// E_POINTER. Neither may leave a descriptor behind.
TEST(StreamDescriptor, RefusesBadArguments)
{
    ComPtr<IMFStreamDescriptor> sd;
    EXPECT_EQ(MFCreateStreamDescriptor(0, 0, nullptr, &sd), E_INVALIDARG);
    IMFMediaType* none[1] = {nullptr};
    EXPECT_EQ(MFCreateStreamDescriptor(0, 1, none, &sd), E_POINTER);
    EXPECT_FALSE(sd);
}

TEST(PresentationDescriptor, RefusesANullEntryInTheStreamArray)
{
    ComPtr<IMFStreamDescriptor> a = streamOf(0, {MFVideoFormat_NV12});
    // The null comes first and a valid stream follows, so one good entry does not rescue the
    // array. Unlike a null media type, a null stream gives E_INVALIDARG.
    IMFStreamDescriptor* partial[2] = {nullptr, a.Get()};
    ComPtr<IMFPresentationDescriptor> pd;
    EXPECT_EQ(MFCreatePresentationDescriptor(2, partial, &pd), E_INVALIDARG);
    EXPECT_FALSE(pd);
}

TEST(PresentationDescriptor, StartsDeselectedAndSelectsByIndex)
{
    ComPtr<IMFStreamDescriptor> a = streamOf(0, {MFVideoFormat_NV12});
    ComPtr<IMFStreamDescriptor> b = streamOf(1, {MFVideoFormat_YUY2});
    IMFStreamDescriptor* both[] = {a.Get(), b.Get()};
    ComPtr<IMFPresentationDescriptor> pd;
    ASSERT_EQ(MFCreatePresentationDescriptor(2, both, &pd), S_OK);

    // on begins as TRUE, so a call that failed to write it would be reported as selected and fail
    // the checks for a deselected stream.
    auto selected = [&](DWORD index) {
        BOOL on = TRUE;
        ComPtr<IMFStreamDescriptor> sd;
        EXPECT_EQ(pd->GetStreamDescriptorByIndex(index, &on, &sd), S_OK);
        return on == TRUE;
    };
    EXPECT_FALSE(selected(0));
    EXPECT_FALSE(selected(1));
    EXPECT_EQ(pd->SelectStream(1), S_OK);
    EXPECT_TRUE(selected(1));
    EXPECT_EQ(pd->DeselectStream(1), S_OK);
    EXPECT_FALSE(selected(1));
    // With two streams, 2 is the first index past the end. Both selecting and reading it give
    // E_INVALIDARG, not the MF_E_NO_MORE_TYPES a type handler gives for its own end.
    EXPECT_EQ(pd->SelectStream(2), E_INVALIDARG);
    BOOL on = FALSE;
    ComPtr<IMFStreamDescriptor> sd;
    EXPECT_EQ(pd->GetStreamDescriptorByIndex(2, &on, &sd), E_INVALIDARG);
}

TEST(PresentationDescriptor, CloneCopiesSelectionAndAttributesButSharesStreams)
{
    ComPtr<IMFStreamDescriptor> a = streamOf(0, {MFVideoFormat_NV12});
    IMFStreamDescriptor* one[] = {a.Get()};
    ComPtr<IMFPresentationDescriptor> pd;
    ASSERT_EQ(MFCreatePresentationDescriptor(1, one, &pd), S_OK);
    pd->SelectStream(0);
    pd->SetUINT32(MF_SA_D3D11_AWARE, 1);

    ComPtr<IMFPresentationDescriptor> clone;
    ASSERT_EQ(pd->Clone(&clone), S_OK);
    // The default of 0 would come back if the attribute were missing, so 1 shows that it was
    // copied.
    EXPECT_EQ(MFGetAttributeUINT32(clone.Get(), MF_SA_D3D11_AWARE, 0), 1u);
    BOOL on = FALSE;
    ComPtr<IMFStreamDescriptor> sd;
    ASSERT_EQ(clone->GetStreamDescriptorByIndex(0, &on, &sd), S_OK);
    EXPECT_TRUE(on);
    // The same address means that the clone refers to the original stream descriptor and did not
    // make its own.
    EXPECT_EQ(sd.Get(), a.Get());

    // The selection is the clone's own; a type set through it is the source's.
    clone->DeselectStream(0);
    ComPtr<IMFStreamDescriptor> original;
    pd->GetStreamDescriptorByIndex(0, &on, &original);
    EXPECT_TRUE(on);
    // Set through the clone's stream and read back through a: both lead to one descriptor, so the
    // type becomes current for both presentations.
    handlerOf(sd.Get())->SetCurrentMediaType(videoType(MFVideoFormat_NV12).Get());
    ComPtr<IMFMediaType> current;
    EXPECT_EQ(handlerOf(a.Get())->GetCurrentMediaType(&current), S_OK);
}

} // namespace
