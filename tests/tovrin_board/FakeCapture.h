#pragma once

#include <FakeUnknown.h>
#include <fdsdk/FDSdk.h>

#include <atomic>

// A capture interface whose answers a test sets directly, for values the simulated board never
// gives (aspect codes other than 0 and 1, data reported without a signal). Every operation the
// inspector does not use answers E_NOTIMPL.
class FakeCapture final : public FakeUnknown<IFDCaptureVideo, IFDSignalStatus> {
public:
    FakeCapture() : FakeUnknown(FakeLifetime::TestOwned) {}
    UINT32 aspectValue = 0;
    int signal = 1;
    int data = 1;
    double measuredRate = 25.0;
    double formatRate = 25.0;
    UINT32 width = 1920, height = 1080;
    HRESULT formatResult = S_OK; // of every format query
    HRESULT signalResult = S_OK; // of every signal-status query
    std::atomic<int> signalQueries{0};

    // The references others hold (the test's own is not one).
    ULONG references() const { return refs() - 1; }

    HRESULT STDMETHODCALLTYPE GetAspect(UINT32* aspect) override
    {
        *aspect = aspectValue;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetVideoFormat(FDVideoInputFormat* format) override
    {
        if (FAILED(formatResult))
            return formatResult;
        *format = {width, height, formatRate, 0, 0};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAudioFormat(FDAudioInputFormat*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSignalStatus(int* s, int* d, double* rate, UINT64* stable) override
    {
        ++signalQueries;
        if (FAILED(signalResult))
            return signalResult;
        *s = signal;
        *d = data;
        *rate = measuredRate;
        *stable = 0;
        return S_OK;
    }
};
