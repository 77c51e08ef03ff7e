// The presentation clock. `mutex_` guards the time source, the state and the sink list; it is
// never held while the time source or a sink is called (they may call the clock back). Start,
// Stop and Pause are meant to come from one thread at a time (the media session's work queue).
#include "Interfaces.h"
#include "wincompat/ComPtr.h"
#include "wincompat/MFClock.h"

#include <mutex>
#include <vector>

namespace wincompat::pipeline {
namespace {

// Time queries are forwarded to the time source, while Start, Stop and Pause all go through
// change(), which records the new state and tells the sinks. A new clock has no time source, and
// until one is set both groups fail with MF_E_CLOCK_NO_TIME_SOURCE.
class PresentationClock : public IMFPresentationClock {
public:
    void* interfaceFor(REFIID riid)
    {
        return interfaceFrom(riid, {{IID_IMFPresentationClock, this}, {IID_IMFClock, this}});
    }

    HRESULT STDMETHODCALLTYPE GetClockCharacteristics(DWORD* pdwCharacteristics) override
    {
        if (!pdwCharacteristics)
            return E_POINTER;
        // The local holds its own reference, so the source stays alive through the unlocked call
        // even if SetTimeSource replaces it meanwhile.
        ComPtr<IMFPresentationTimeSource> source = timeSource();
        if (!source)
            return MF_E_CLOCK_NO_TIME_SOURCE;
        return source->GetClockCharacteristics(pdwCharacteristics);
    }
    HRESULT STDMETHODCALLTYPE GetCorrelatedTime(DWORD dwReserved, LONGLONG* pllClockTime,
                                                MFTIME* phnsSystemTime) override
    {
        if (!pllClockTime || !phnsSystemTime)
            return E_POINTER;
        ComPtr<IMFPresentationTimeSource> source = timeSource();
        if (!source)
            return MF_E_CLOCK_NO_TIME_SOURCE;
        return source->GetCorrelatedTime(dwReserved, pllClockTime, phnsSystemTime);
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
        // Reports what change() last recorded without asking the time source, so it works before a
        // source is set.
        std::lock_guard lock(mutex_);
        *peClockState = state_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetProperties(MFCLOCK_PROPERTIES* pClockProperties) override
    {
        if (!pClockProperties)
            return E_POINTER;
        ComPtr<IMFPresentationTimeSource> source = timeSource();
        if (!source)
            return MF_E_CLOCK_NO_TIME_SOURCE;
        return source->GetProperties(pClockProperties);
    }

    HRESULT STDMETHODCALLTYPE SetTimeSource(IMFPresentationTimeSource* pTimeSource) override
    {
        // Holds the new source before the swap and the old one after it. Being declared before the
        // lock, it is destroyed after the unlock, so the old source is released without `mutex_`.
        // A null argument leaves the clock without a source.
        ComPtr<IMFPresentationTimeSource> previous(pTimeSource);
        std::lock_guard lock(mutex_);
        timeSource_.Swap(previous);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTimeSource(IMFPresentationTimeSource** ppTimeSource) override
    {
        if (!ppTimeSource)
            return E_INVALIDARG;
        *ppTimeSource = nullptr;
        ComPtr<IMFPresentationTimeSource> source = timeSource();
        if (!source)
            return MF_E_CLOCK_NO_TIME_SOURCE;
        *ppTimeSource = source.Detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTime(MFTIME* phnsClockTime) override
    {
        if (!phnsClockTime)
            return E_POINTER;
        ComPtr<IMFPresentationTimeSource> source = timeSource();
        if (!source)
            return MF_E_CLOCK_NO_TIME_SOURCE;
        // GetCorrelatedTime needs a place for the system time, which this method does not report.
        MFTIME systemTime = 0;
        return source->GetCorrelatedTime(0, phnsClockTime, &systemTime);
    }
    HRESULT STDMETHODCALLTYPE AddClockStateSink(IMFClockStateSink* pStateSink) override
    {
        if (!pStateSink)
            return E_INVALIDARG;
        // Found before locking, because it calls QueryInterface on the sink. One object may show
        // different pointers for different interfaces, so duplicates are detected by identity.
        ComPtr<IUnknown> identity = identityOf(pStateSink);
        std::lock_guard lock(mutex_);
        for (const Sink& sink : sinks_) {
            if (sink.identity == identity)
                return E_INVALIDARG;
        }
        sinks_.push_back({ComPtr<IMFClockStateSink>(pStateSink), std::move(identity)});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveClockStateSink(IMFClockStateSink* pStateSink) override
    {
        if (!pStateSink)
            return E_INVALIDARG;
        ComPtr<IUnknown> identity = identityOf(pStateSink);
        // Declared before the lock so that the sink's references are released after the unlock.
        Sink removed;
        std::lock_guard lock(mutex_);
        for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
            if (it->identity == identity) {
                removed = std::move(*it);
                sinks_.erase(it);
                // Erasing invalidates the iterator, so the loop must end here. AddClockStateSink
                // keeps identities unique, so there is no second match to look for.
                break;
            }
        }
        // A sink that was not registered also gives S_OK.
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Start(LONGLONG llClockStartOffset) override
    {
        return change(Change::Start, llClockStartOffset);
    }
    HRESULT STDMETHODCALLTYPE Stop() override { return change(Change::Stop, 0); }
    HRESULT STDMETHODCALLTYPE Pause() override { return change(Change::Pause, 0); }

private:
    // A registered sink with its IUnknown kept beside it, so that comparing sinks under the lock
    // calls no foreign code.
    struct Sink {
        ComPtr<IMFClockStateSink> sink;
        ComPtr<IUnknown> identity;
    };
    // Restart is chosen only inside change(); no public method passes it.
    enum class Change { Start, Restart, Stop, Pause };

    ComPtr<IMFPresentationTimeSource> timeSource()
    {
        std::lock_guard lock(mutex_);
        return timeSource_;
    }

    // Works in four steps: check the request and copy the source and sinks under the lock, read
    // the time unlocked, store the state under the lock, then notify unlocked. The lock is dropped
    // between check and store, which is why state changes must come one at a time.
    HRESULT change(Change what, LONGLONG offset)
    {
        ComPtr<IMFPresentationTimeSource> source;
        std::vector<Sink> sinks;
        {
            std::lock_guard lock(mutex_);
            if (!timeSource_)
                return MF_E_CLOCK_NO_TIME_SOURCE;
            // Only a repeated Stop or Pause is refused here. Start on a running clock goes through
            // and the sinks are told again; Stop on a new clock also passes, since its state is
            // INVALID and not STOPPED.
            if ((what == Change::Stop && state_ == MFCLOCK_STATE_STOPPED) ||
                (what == Change::Pause && state_ == MFCLOCK_STATE_PAUSED))
                return MF_E_CLOCK_STATE_ALREADY_SET;
            if (what == Change::Pause && state_ != MFCLOCK_STATE_RUNNING)
                return MF_E_INVALIDREQUEST;
            // Resuming is told apart from seeking: on a paused clock,
            // Start(PRESENTATION_CURRENT_POSITION) becomes OnClockRestart, while Start(0) stays
            // OnClockStart with offset 0.
            if (what == Change::Start && state_ == MFCLOCK_STATE_PAUSED && offset == PRESENTATION_CURRENT_POSITION)
                what = Change::Restart;
            source = timeSource_;
            // The copy keeps each sink alive and the loop below valid if a callback adds or
            // removes sinks. A sink removed meanwhile may still hear of this change, and one added
            // meanwhile does not.
            sinks = sinks_;
        }
        LONGLONG clockTime = 0;
        MFTIME systemTime = 0;
        // Read once, so that all sinks get the same system time. A failure returns before the
        // state has changed or any sink was told.
        HRESULT hr = source->GetCorrelatedTime(0, &clockTime, &systemTime);
        if (FAILED(hr))
            return hr;
        {
            std::lock_guard lock(mutex_);
            // Stored before the notifications, so a sink that calls GetState from its callback
            // sees the new state. Start and Restart both end in RUNNING.
            state_ = what == Change::Stop    ? MFCLOCK_STATE_STOPPED
                     : what == Change::Pause ? MFCLOCK_STATE_PAUSED
                                             : MFCLOCK_STATE_RUNNING;
        }
        // The time source hears of the change first, so that the sinks read the new time.
        ComPtr<IMFClockStateSink> sourceSink;
        // A time source need not be a clock state sink; one that lacks the interface is simply not
        // told.
        if (SUCCEEDED(source.As(&sourceSink)))
            tell(sourceSink.Get(), what, systemTime, offset);
        ComPtr<IUnknown> sourceIdentity = sourceSink ? identityOf(sourceSink.Get()) : nullptr;
        for (const Sink& sink : sinks) {
            // A time source that is also registered as a sink was told above, and this keeps it
            // from hearing the change twice. With no source identity, every sink is told.
            if (!sourceIdentity || sink.identity != sourceIdentity)
                tell(sink.sink.Get(), what, systemTime, offset);
        }
        return S_OK;
    }

    // Only OnClockStart receives the offset; the other notifications carry the system time alone.
    static void tell(IMFClockStateSink* sink, Change what, MFTIME systemTime, LONGLONG offset)
    {
        // A sink's failure is its own: the clock's state has changed for every other sink.
        switch (what) {
        case Change::Start:
            sink->OnClockStart(systemTime, offset);
            break;
        case Change::Restart:
            sink->OnClockRestart(systemTime);
            break;
        case Change::Stop:
            sink->OnClockStop(systemTime);
            break;
        case Change::Pause:
            sink->OnClockPause(systemTime);
            break;
        }
    }

    std::mutex mutex_;
    ComPtr<IMFPresentationTimeSource> timeSource_;
    // Leaves INVALID on the first successful Start or Stop and never returns to it.
    MFCLOCK_STATE state_ = MFCLOCK_STATE_INVALID;
    std::vector<Sink> sinks_;
};

} // namespace
} // namespace wincompat::pipeline

HRESULT MFCreatePresentationClock(IMFPresentationClock** ppPresentationClock)
{
    if (!ppPresentationClock)
        return E_POINTER;
    *ppPresentationClock = wincompat::Make<wincompat::mf::ComObject<wincompat::pipeline::PresentationClock>>().Detach();
    // The clock is returned without a time source, so the caller must set one before the first
    // Start.
    return *ppPresentationClock ? S_OK : E_OUTOFMEMORY;
}
