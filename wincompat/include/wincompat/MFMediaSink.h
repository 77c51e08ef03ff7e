// Media Foundation's media sinks, stream sinks and the services a sink offers (rate support,
// quality advice, IMFGetService). On Windows this header hands over to <mfidl.h>; here it
// declares the stand-in.
#pragma once

#include "MFClock.h"
#include "MFDescriptors.h"

#ifdef _WIN32
#include <mfidl.h>
#else

// Media sink characteristics.
constexpr DWORD MEDIASINK_FIXED_STREAMS = 0x00000001;
// Each characteristic is a bit of its own, so GetCharacteristics reports several in one DWORD:
// fixed streams with a required clock is 0x1 | 0x8 = 0x9. Test them with &, not ==.
constexpr DWORD MEDIASINK_CANNOT_MATCH_CLOCK = 0x00000002;
constexpr DWORD MEDIASINK_RATELESS = 0x00000004;
constexpr DWORD MEDIASINK_CLOCK_REQUIRED = 0x00000008;
constexpr DWORD MEDIASINK_CAN_PREROLL = 0x00000010;
constexpr DWORD MEDIASINK_REQUIRE_REFERENCE_MEDIATYPE = 0x00000020;

// The two interfaces name each other in their signatures, so this declaration has to come before
// IMFMediaSink; the one inside the IID macro for IMFStreamSink comes too late.
struct IMFStreamSink;

WINCOMPAT_DEFINE_IID(IMFMediaSink, 0x6ef2a660, 0x47c0, 0x4666, 0xb1, 0x3d, 0xcb, 0xb7, 0x17, 0xf2, 0xfa, 0x2c);
// The order of the virtual methods fixes the vtable layout, so callers and implementations must be
// rebuilt together after a change to it.
struct IMFMediaSink : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* pdwCharacteristics) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddStreamSink(DWORD dwStreamSinkIdentifier, IMFMediaType* pMediaType,
                                                    IMFStreamSink** ppStreamSink) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveStreamSink(DWORD dwStreamSinkIdentifier) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStreamSinkCount(DWORD* pcStreamSinkCount) = 0;
    // An index is a position from 0 to the count less one, whereas an identifier is the number
    // given to AddStreamSink; the two need not match.
    virtual HRESULT STDMETHODCALLTYPE GetStreamSinkByIndex(DWORD dwIndex, IMFStreamSink** ppStreamSink) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStreamSinkById(DWORD dwStreamSinkIdentifier,
                                                        IMFStreamSink** ppStreamSink) = 0;
    // By the platform's contract, NULL detaches the sink from its clock. A sink that follows the
    // clock registers through AddClockStateSink, so it has to remove itself from the old clock
    // before taking a new one.
    virtual HRESULT STDMETHODCALLTYPE SetPresentationClock(IMFPresentationClock* pPresentationClock) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPresentationClock(IMFPresentationClock** ppPresentationClock) = 0;
    virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;

protected:
    // Protected and non-virtual: deleting through an interface pointer does not compile, so
    // lifetime goes through Release, and the concrete class must destroy itself as its own type.
    ~IMFMediaSink() = default;
};

enum MFSTREAMSINK_MARKER_TYPE {
    MFSTREAMSINK_MARKER_DEFAULT = 0,
    MFSTREAMSINK_MARKER_ENDOFSEGMENT = 1,
    MFSTREAMSINK_MARKER_TICK = 2,
    MFSTREAMSINK_MARKER_EVENT = 3,
};

// A stream sink asks for each sample with an MEStreamSinkRequestSample event.
WINCOMPAT_DEFINE_IID(IMFStreamSink, 0x0a97b3cf, 0x8e7c, 0x4a3d, 0x8f, 0x8c, 0x0c, 0x84, 0x3d, 0xc2, 0x47, 0xfb);
struct IMFStreamSink : IMFMediaEventGenerator {
    virtual HRESULT STDMETHODCALLTYPE GetMediaSink(IMFMediaSink** ppMediaSink) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIdentifier(DWORD* pdwIdentifier) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMediaTypeHandler(IMFMediaTypeHandler** ppHandler) = 0;
    virtual HRESULT STDMETHODCALLTYPE ProcessSample(IMFSample* pSample) = 0;
    // On the platform a marker keeps its place among the samples; once those before it are dealt
    // with, an MEStreamSinkMarker event returns the context value to the caller.
    virtual HRESULT STDMETHODCALLTYPE PlaceMarker(MFSTREAMSINK_MARKER_TYPE eMarkerType,
                                                  const PROPVARIANT* pvarMarkerValue,
                                                  const PROPVARIANT* pvarContextValue) = 0;
    // On the platform this drops samples not yet rendered, and pending markers are still answered,
    // with status E_ABORT.
    virtual HRESULT STDMETHODCALLTYPE Flush() = 0;

protected:
    ~IMFStreamSink() = default;
};

WINCOMPAT_DEFINE_IID(IMFGetService, 0xfa993888, 0x4383, 0x415a, 0xa9, 0x30, 0xdd, 0x47, 0x2a, 0x8c, 0xf6, 0xf7);
struct IMFGetService : IUnknown {
    // guidService picks the service and riid the interface wanted on it. Unlike QueryInterface,
    // the answer may be a different object. With an IMFRateSupport* p, IID_PPV_ARGS(&p) fills the
    // last two arguments with that interface's IID and the address of p as void**.
    virtual HRESULT STDMETHODCALLTYPE GetService(REFGUID guidService, REFIID riid, LPVOID* ppvObject) = 0;

protected:
    ~IMFGetService() = default;
};

// Services asked for through IMFGetService.
WINCOMPAT_DEFINE_GUID(MF_RATE_CONTROL_SERVICE, 0x866fa297, 0xb802, 0x4bf8, 0x9d, 0xc9, 0x5e, 0x3b, 0x6a, 0x9f, 0x53,
                      0xc9);
WINCOMPAT_DEFINE_GUID(MR_VIDEO_ACCELERATION_SERVICE, 0xefef5175, 0x5c7d, 0x4ce2, 0xbb, 0xbd, 0x34, 0xff, 0x8b, 0xca,
                      0x65, 0x54);
WINCOMPAT_DEFINE_GUID(MR_VIDEO_RENDER_SERVICE, 0x1092a86c, 0xab1a, 0x459a, 0xa3, 0x36, 0x83, 0x1f, 0xbc, 0x4d, 0x11,
                      0xff);
WINCOMPAT_DEFINE_GUID(MR_BUFFER_SERVICE, 0xa562248c, 0x9ac6, 0x4ffc, 0x9f, 0xba, 0x3a, 0xf8, 0xf8, 0xad, 0x1a, 0x4d);

enum MFRATE_DIRECTION {
    MFRATE_FORWARD = 0,
    MFRATE_REVERSE = 1,
};

WINCOMPAT_DEFINE_IID(IMFRateSupport, 0x0a9ccdbc, 0xd797, 0x4563, 0x96, 0x67, 0x94, 0xec, 0x5d, 0x79, 0x29, 0x2d);
struct IMFRateSupport : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetSlowestRate(MFRATE_DIRECTION eDirection, BOOL fThin, float* pflRate) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFastestRate(MFRATE_DIRECTION eDirection, BOOL fThin, float* pflRate) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsRateSupported(BOOL fThin, float flRate, float* pflNearestSupportedRate) = 0;

protected:
    ~IMFRateSupport() = default;
};

WINCOMPAT_DEFINE_IID(IMFRateControl, 0x88ddcd21, 0x03c3, 0x4275, 0x91, 0xed, 0x55, 0xee, 0x39, 0x29, 0x32, 0x8f);
struct IMFRateControl : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetRate(BOOL fThin, float flRate) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRate(BOOL* pfThin, float* pflRate) = 0;

protected:
    ~IMFRateControl() = default;
};

enum MF_QUALITY_DROP_MODE {
    MF_DROP_MODE_NONE = 0,
    MF_DROP_MODE_1 = 0x1,
    MF_DROP_MODE_2 = 0x2,
    MF_DROP_MODE_3 = 0x3,
    MF_DROP_MODE_4 = 0x4,
    MF_DROP_MODE_5 = 0x5,
    // One past the last mode: modes run from 0 to 5, so this is a bound for range checks and not a
    // mode to set.
    MF_NUM_DROP_MODES = 0x6,
};

enum MF_QUALITY_LEVEL {
    MF_QUALITY_NORMAL = 0,
    MF_QUALITY_NORMAL_MINUS_1 = 0x1,
    MF_QUALITY_NORMAL_MINUS_2 = 0x2,
    MF_QUALITY_NORMAL_MINUS_3 = 0x3,
    MF_QUALITY_NORMAL_MINUS_4 = 0x4,
    MF_QUALITY_NORMAL_MINUS_5 = 0x5,
    MF_NUM_QUALITY_LEVELS = 0x6,
};

#endif // _WIN32

#if !defined(_WIN32) || defined(__MINGW32__)
// Quality advice; on Windows the platform's SDK declares it in <mfidl.h>, mingw-w64's headers do not.
WINCOMPAT_DEFINE_IID(IMFQualityAdvise, 0xec15e2e9, 0xe36b, 0x4f7c, 0x87, 0x58, 0x77, 0xd4, 0x52, 0xef, 0x4c, 0xe7);
// This stands outside the #else branch because mingw-w64 needs it too; there the two enums it uses
// must come from <mfidl.h>, and the IID macro is the Windows one.
struct IMFQualityAdvise : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetDropMode(MF_QUALITY_DROP_MODE eDropMode) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetQualityLevel(MF_QUALITY_LEVEL eQualityLevel) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDropMode(MF_QUALITY_DROP_MODE* peDropMode) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetQualityLevel(MF_QUALITY_LEVEL* peQualityLevel) = 0;
    // The amount is in 100 ns units, so 40 ms is 400,000.
    virtual HRESULT STDMETHODCALLTYPE DropTime(LONGLONG hnsAmountToDrop) = 0;

protected:
    ~IMFQualityAdvise() = default;
};
#endif
