#pragma once

#include <fdsdk/FDSdk.h>

#include <atomic>

// A capture interface whose answers a test sets directly, for values the simulated board never
// gives (aspect codes other than 0 and 1, data reported without a signal). Every operation the
// inspector does not use answers E_NOTIMPL.
class FakeCapture final : public IFDCaptureVideo, public IFDSignalStatus {
public:
    UINT32 aspectValue = 0;
    int signal = 1;
    int data = 1;
    double measuredRate = 25.0;
    double formatRate = 25.0;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IFDCaptureVideo)
            *object = static_cast<IFDCaptureVideo*>(this);
        else if (riid == IID_IFDSignalStatus)
            *object = static_cast<IFDSignalStatus*>(this);
        else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
    ULONG STDMETHODCALLTYPE Release() override { return --count_; } // lives on the test's stack
    ULONG references() const { return count_; }

    HRESULT STDMETHODCALLTYPE GetAspect(UINT32* aspect) override
    {
        *aspect = aspectValue;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetVideoFormat(FDVideoInputFormat* format) override
    {
        *format = {1920, 1080, formatRate, 0, 0};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAudioFormat(FDAudioInputFormat*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSignalStatus(int* s, int* d, double* rate, UINT64* stable) override
    {
        *s = signal;
        *d = data;
        *rate = measuredRate;
        *stable = 0;
        return S_OK;
    }

private:
    std::atomic<ULONG> count_{0};
};
