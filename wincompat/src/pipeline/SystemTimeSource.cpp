// The system time source. `mutex_` guards the clock state and the times it derives the clock
// time from; nothing is called out of it.
#include "Interfaces.h"
#include "wincompat/Kernel.h"
#include "wincompat/MFClock.h"

#include <mutex>

// Reads the performance counter as a time in units of 100 nanoseconds, 10,000,000 to the second.
// The clock below takes its system time from here.
MFTIME MFGetSystemTime()
{
    LARGE_INTEGER count{};
    LARGE_INTEGER frequency{};
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    if (frequency.QuadPart == static_cast<LONGLONG>(MFCLOCK_FREQUENCY_HNS))
        return count.QuadPart;
    const LONGLONG hz = frequency.QuadPart;
    // Whole seconds and the rest are scaled apart, because count * 10000000 would overflow 64 bits
    // after about three and a half days at 3 MHz. With hz 3,000,000 and count 7,500,000, 2 whole
    // seconds give 20,000,000, the remaining 1,500,000 ticks give 5,000,000, and the sum is
    // 25,000,000, or 2.5 seconds.
    return count.QuadPart / hz * 10000000 + count.QuadPart % hz * 10000000 / hz;
}

namespace wincompat::pipeline {
namespace {

// A clock moved by the OnClock calls and read through GetCorrelatedTime. No timer runs: the clock
// time is worked out on demand from the state and the system times passed in.
class SystemTimeSource : public IMFPresentationTimeSource, public IMFClockStateSink {
public:
    void* interfaceFor(REFIID riid)
    {
        // IMFClock is a base of IMFPresentationTimeSource, so one pointer serves both.
        // IMFClockStateSink is a separate base at its own address, hence the cast.
        IMFPresentationTimeSource* self = this;
        return interfaceFrom(riid, {{IID_IMFPresentationTimeSource, self},
                                    {IID_IMFClock, self},
                                    {IID_IMFClockStateSink, static_cast<IMFClockStateSink*>(this)}});
    }

    HRESULT STDMETHODCALLTYPE GetClockCharacteristics(DWORD* pdwCharacteristics) override
    {
        if (!pdwCharacteristics)
            return E_POINTER;
        *pdwCharacteristics = MFCLOCK_CHARACTERISTICS_FLAG_FREQUENCY_10MHZ | MFCLOCK_CHARACTERISTICS_FLAG_IS_SYSTEM_CLOCK;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCorrelatedTime(DWORD, LONGLONG* pllClockTime, MFTIME* phnsSystemTime) override
    {
        if (!pllClockTime || !phnsSystemTime)
            return E_POINTER;
        // One reading serves both outputs, so the clock time returned is the one that belongs to
        // the system time returned.
        const MFTIME now = MFGetSystemTime();
        std::lock_guard lock(mutex_);
        *phnsSystemTime = now;
        *pllClockTime = clockTimeAt(now);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetContinuityKey(DWORD* pdwContinuityKey) override
    {
        if (!pdwContinuityKey)
            return E_POINTER;
        *pdwContinuityKey = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetState(DWORD, MFCLOCK_STATE* peClockState) override
    {
        if (!peClockState)
            return E_POINTER;
        std::lock_guard lock(mutex_);
        *peClockState = state_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetProperties(MFCLOCK_PROPERTIES* pClockProperties) override
    {
        if (!pClockProperties)
            return E_POINTER;
        *pClockProperties = {};
        // As the platform reports its system clock: no correlation rate, a jitter of one unit.
        pClockProperties->qwCorrelationRate = 0;
        pClockProperties->qwClockFrequency = MFCLOCK_FREQUENCY_HNS;
        pClockProperties->dwClockTolerance = MFCLOCK_TOLERANCE_UNKNOWN;
        pClockProperties->dwClockJitter = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetUnderlyingClock(IMFClock** ppClock) override
    {
        if (!ppClock)
            return E_POINTER;
        *ppClock = nullptr;
        return MF_E_NO_CLOCK;
    }

    HRESULT STDMETHODCALLTYPE OnClockStart(MFTIME hnsSystemTime, LONGLONG llClockStartOffset) override
    {
        std::lock_guard lock(mutex_);
        // PRESENTATION_CURRENT_POSITION carries on from where the clock is: a running clock does
        // not jump, a paused one resumes at pausedAt_, and a stopped or never started one begins
        // at 0. Any other offset becomes the new clock time.
        const LONGLONG from =
            llClockStartOffset == PRESENTATION_CURRENT_POSITION ? clockTimeAt(hnsSystemTime) : llClockStartOffset;
        runFrom(hnsSystemTime, from);
        return S_OK;
    }
    // A clock that never ran stays invalid when stopped.
    HRESULT STDMETHODCALLTYPE OnClockStop(MFTIME) override
    {
        std::lock_guard lock(mutex_);
        if (state_ != MFCLOCK_STATE_INVALID)
            state_ = MFCLOCK_STATE_STOPPED;
        return S_OK;
    }
    // Pausing twice, or while stopped, is refused; pausing a clock that never ran is not.
    HRESULT STDMETHODCALLTYPE OnClockPause(MFTIME hnsSystemTime) override
    {
        std::lock_guard lock(mutex_);
        if (state_ == MFCLOCK_STATE_PAUSED || state_ == MFCLOCK_STATE_STOPPED)
            return MF_E_INVALIDREQUEST;
        // Must be computed before the state changes, since clockTimeAt answers with the old
        // pausedAt_ once paused. Started at system time 1000 with offset 0 and paused at 1500, the
        // clock stores 500.
        pausedAt_ = clockTimeAt(hnsSystemTime);
        state_ = MFCLOCK_STATE_PAUSED;
        return S_OK;
    }
    // Only a paused clock restarts.
    HRESULT STDMETHODCALLTYPE OnClockRestart(MFTIME hnsSystemTime) override
    {
        std::lock_guard lock(mutex_);
        if (state_ != MFCLOCK_STATE_PAUSED)
            return MF_E_INVALIDREQUEST;
        // The argument is evaluated while the state is still paused, so it yields pausedAt_, and
        // the time spent paused is not counted. Paused at 500 and restarted at system time 2000,
        // the clock reads 600 at 2100.
        runFrom(hnsSystemTime, clockTimeAt(hnsSystemTime));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnClockSetRate(MFTIME, float) override { return S_OK; }

private:
    // Called with mutex_ held.
    LONGLONG clockTimeAt(MFTIME systemTime) const
    {
        switch (state_) {
        case MFCLOCK_STATE_RUNNING:
            // A system time earlier than the start gives a value below the offset, as when
            // OnClockStart names a moment still to come.
            return startOffset_ + (systemTime - startSystemTime_);
        case MFCLOCK_STATE_PAUSED:
            return pausedAt_;
        default:
            // Stopped and never started clocks read 0, so stopping loses the position while
            // pausing keeps it.
            return 0;
        }
    }
    void runFrom(MFTIME systemTime, LONGLONG offset)
    {
        startSystemTime_ = systemTime;
        startOffset_ = offset;
        state_ = MFCLOCK_STATE_RUNNING;
    }

    std::mutex mutex_;
    MFCLOCK_STATE state_ = MFCLOCK_STATE_INVALID;
    // This and startOffset_ are set together by runFrom and count only while running; pausedAt_
    // counts only while paused.
    MFTIME startSystemTime_ = 0;
    LONGLONG startOffset_ = 0;
    LONGLONG pausedAt_ = 0;
};

} // namespace
} // namespace wincompat::pipeline

// Each call makes a separate clock in the invalid state, which reads 0 until it is started.
HRESULT MFCreateSystemTimeSource(IMFPresentationTimeSource** ppSystemTimeSource)
{
    if (!ppSystemTimeSource)
        return E_POINTER;
    *ppSystemTimeSource = wincompat::Make<wincompat::mf::ComObject<wincompat::pipeline::SystemTimeSource>>().Detach();
    return *ppSystemTimeSource ? S_OK : E_OUTOFMEMORY;
}
