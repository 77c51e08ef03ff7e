// Media Foundation's media sources and their streams, and IMFShutdown. On Windows this header
// hands over to <mfidl.h>; here it declares the stand-in.
#pragma once

#include "MFDescriptors.h"

#ifdef _WIN32
#include <mfidl.h>
#else

enum MFSHUTDOWN_STATUS {
    MFSHUTDOWN_INITIATED = 0,
    MFSHUTDOWN_COMPLETED = 1,
};

WINCOMPAT_DEFINE_IID(IMFShutdown, 0x97ec2ea4, 0x0e42, 0x4937, 0x97, 0xac, 0x9d, 0x6d, 0x32, 0x88, 0x24, 0xe1);
struct IMFShutdown : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetShutdownStatus(MFSHUTDOWN_STATUS* pStatus) = 0;

protected:
    ~IMFShutdown() = default;
};

enum MFMEDIASOURCE_CHARACTERISTICS {
    MFMEDIASOURCE_IS_LIVE = 0x1,
    MFMEDIASOURCE_CAN_SEEK = 0x2,
    MFMEDIASOURCE_CAN_PAUSE = 0x4,
    MFMEDIASOURCE_HAS_SLOW_SEEK = 0x8,
    MFMEDIASOURCE_HAS_MULTIPLE_PRESENTATIONS = 0x10,
    MFMEDIASOURCE_CAN_SKIPFORWARD = 0x20,
    MFMEDIASOURCE_CAN_SKIPBACKWARD = 0x40,
    MFMEDIASOURCE_DOES_NOT_USE_NETWORK = 0x80,
};

// A source reports its progress as events: MENewStream (or MEUpdatedStream on a restart) with
// the IMFMediaStream of each selected stream, then MESourceStarted; MESourceStopped,
// MESourcePaused. Its streams send MEStreamStarted/Stopped/Paused, MEMediaSample with each
// IMFSample requested, and MEEndOfStream.
WINCOMPAT_DEFINE_IID(IMFMediaSource, 0x279a808d, 0xaec7, 0x40c8, 0x9c, 0x6b, 0xa6, 0xb4, 0x92, 0xc7, 0x8a, 0x66);
struct IMFMediaSource : IMFMediaEventGenerator {
    virtual HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* pdwCharacteristics) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreatePresentationDescriptor(
        IMFPresentationDescriptor** ppPresentationDescriptor) = 0;
    virtual HRESULT STDMETHODCALLTYPE Start(IMFPresentationDescriptor* pPresentationDescriptor,
                                            const GUID* pguidTimeFormat, const PROPVARIANT* pvarStartPosition) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
    virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;

protected:
    ~IMFMediaSource() = default;
};

WINCOMPAT_DEFINE_IID(IMFMediaSourceEx, 0x3c9b2eb9, 0x86d5, 0x4514, 0xa3, 0x94, 0xf5, 0x66, 0x64, 0xf9, 0xf0, 0xd8);
struct IMFMediaSourceEx : IMFMediaSource {
    virtual HRESULT STDMETHODCALLTYPE GetSourceAttributes(IMFAttributes** ppAttributes) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStreamAttributes(DWORD dwStreamIdentifier, IMFAttributes** ppAttributes) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetD3DManager(IUnknown* pManager) = 0;

protected:
    ~IMFMediaSourceEx() = default;
};

WINCOMPAT_DEFINE_IID(IMFMediaStream, 0xd182108f, 0x4ec6, 0x443f, 0xaa, 0x42, 0xa7, 0x11, 0x06, 0xec, 0x82, 0x5f);
struct IMFMediaStream : IMFMediaEventGenerator {
    virtual HRESULT STDMETHODCALLTYPE GetMediaSource(IMFMediaSource** ppMediaSource) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStreamDescriptor(IMFStreamDescriptor** ppStreamDescriptor) = 0;
    virtual HRESULT STDMETHODCALLTYPE RequestSample(IUnknown* pToken) = 0;

protected:
    ~IMFMediaStream() = default;
};

#endif // _WIN32
