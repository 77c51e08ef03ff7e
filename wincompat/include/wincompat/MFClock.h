// Media Foundation's clocks: the clock, presentation time sources, clock state sinks and the
// presentation clock. On Windows this header hands over to <mfidl.h>; here it declares the
// stand-in.
//
// Times are in 100 ns units. The system time these interfaces report is the performance
// counter's (QueryPerformanceCounter), as the platform's is.
#pragma once

#include "MFObjects.h"

#if !defined(_WIN32) || defined(__MINGW32__)
// On Windows the platform's SDK declares these in <mfidl.h>; mingw-w64's headers do not.
// Start offset meaning "from where the clock stands now".
constexpr LONGLONG PRESENTATION_CURRENT_POSITION = 0x7FFFFFFFFFFFFFFF;
constexpr UINT64 MFCLOCK_FREQUENCY_HNS = 10000000;
constexpr DWORD MFCLOCK_TOLERANCE_UNKNOWN = 50000;
constexpr DWORD MFCLOCK_JITTER_ISR = 1000;
constexpr DWORD MFCLOCK_JITTER_DPC = 4000;
constexpr DWORD MFCLOCK_JITTER_PASSIVE = 10000;
#endif

#ifdef _WIN32
#include <mfidl.h>
#else

using MFTIME = LONGLONG;

enum MFCLOCK_STATE {
    MFCLOCK_STATE_INVALID = 0,
    MFCLOCK_STATE_RUNNING = 1,
    MFCLOCK_STATE_STOPPED = 2,
    MFCLOCK_STATE_PAUSED = 3,
};

enum MFCLOCK_CHARACTERISTICS_FLAGS {
    MFCLOCK_CHARACTERISTICS_FLAG_FREQUENCY_10MHZ = 0x2,
    MFCLOCK_CHARACTERISTICS_FLAG_ALWAYS_RUNNING = 0x4,
    MFCLOCK_CHARACTERISTICS_FLAG_IS_SYSTEM_CLOCK = 0x8,
};

enum MFCLOCK_RELATIONAL_FLAGS {
    MFCLOCK_RELATIONAL_FLAG_JITTER_NEVER_AHEAD = 0x1,
};

struct MFCLOCK_PROPERTIES {
    UINT64 qwCorrelationRate;
    GUID guidClockId;
    DWORD dwClockFlags;
    UINT64 qwClockFrequency;
    DWORD dwClockTolerance;
    DWORD dwClockJitter;
};

WINCOMPAT_DEFINE_IID(IMFClock, 0x2eb1e945, 0x18b8, 0x4139, 0x9b, 0x1a, 0xd5, 0xd5, 0x84, 0x81, 0x85, 0x30);
struct IMFClock : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetClockCharacteristics(DWORD* pdwCharacteristics) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCorrelatedTime(DWORD dwReserved, LONGLONG* pllClockTime,
                                                        MFTIME* phnsSystemTime) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetContinuityKey(DWORD* pdwContinuityKey) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetState(DWORD dwReserved, MFCLOCK_STATE* peClockState) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetProperties(MFCLOCK_PROPERTIES* pClockProperties) = 0;

protected:
    ~IMFClock() = default;
};

WINCOMPAT_DEFINE_IID(IMFPresentationTimeSource, 0x7ff12cce, 0xf76f, 0x41c2, 0x86, 0x3b, 0x16, 0x66, 0xc8, 0xe5, 0xe1,
                     0x39);
struct IMFPresentationTimeSource : IMFClock {
    virtual HRESULT STDMETHODCALLTYPE GetUnderlyingClock(IMFClock** ppClock) = 0;

protected:
    ~IMFPresentationTimeSource() = default;
};

WINCOMPAT_DEFINE_IID(IMFClockStateSink, 0xf6696e82, 0x74f7, 0x4f3d, 0xa1, 0x78, 0x8a, 0x5e, 0x09, 0xc3, 0x65, 0x9f);
struct IMFClockStateSink : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE OnClockStart(MFTIME hnsSystemTime, LONGLONG llClockStartOffset) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnClockStop(MFTIME hnsSystemTime) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnClockPause(MFTIME hnsSystemTime) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnClockRestart(MFTIME hnsSystemTime) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnClockSetRate(MFTIME hnsSystemTime, float flRate) = 0;

protected:
    ~IMFClockStateSink() = default;
};

// The presentation clock takes its time from its time source. Without one, GetTime,
// GetCorrelatedTime, Start, Stop and Pause fail with MF_E_CLOCK_NO_TIME_SOURCE. Stop while stopped
// and Pause while paused fail with MF_E_CLOCK_STATE_ALREADY_SET; Pause while stopped fails with
// MF_E_INVALIDREQUEST. Each state change is told first to the time source (when it is a clock
// state sink) and then to every added sink, once each, with the time source's system time and
// outside the clock's lock; Start from paused with PRESENTATION_CURRENT_POSITION is a restart
// (OnClockRestart).
WINCOMPAT_DEFINE_IID(IMFPresentationClock, 0x868ce85c, 0x8ea9, 0x4f55, 0xab, 0x82, 0xb0, 0x09, 0xa9, 0x10, 0xa8, 0x05);
struct IMFPresentationClock : IMFClock {
    virtual HRESULT STDMETHODCALLTYPE SetTimeSource(IMFPresentationTimeSource* pTimeSource) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTimeSource(IMFPresentationTimeSource** ppTimeSource) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTime(MFTIME* phnsClockTime) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddClockStateSink(IMFClockStateSink* pStateSink) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveClockStateSink(IMFClockStateSink* pStateSink) = 0;
    virtual HRESULT STDMETHODCALLTYPE Start(LONGLONG llClockStartOffset) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE Pause() = 0;

protected:
    ~IMFPresentationClock() = default;
};

// The system time source: its clock time runs from the start offset while it runs, stands still
// while paused and is 0 while stopped; its system time is the performance counter's.
HRESULT MFCreateSystemTimeSource(IMFPresentationTimeSource** ppSystemTimeSource);
HRESULT MFCreatePresentationClock(IMFPresentationClock** ppPresentationClock);
// The performance counter in 100 ns units.
MFTIME MFGetSystemTime();

#endif // _WIN32
