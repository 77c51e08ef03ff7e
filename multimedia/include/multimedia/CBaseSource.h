// CBaseSource: the framework's media source. It owns the streams given to Initialize, builds the
// presentation descriptor from them, and runs the start/pause/stop/shutdown state machine with
// the platform's events: MENewStream (or MEUpdatedStream when the stream was already active)
// for each selected stream, then MESourceStarted; MESourcePaused; MESourceStopped. Each stream
// sends MEStreamStarted/Paused/Stopped itself. A concrete source adds its own start work in
// OnStart and its own stop work in Stop, calling the base after it.
//
// characteristics: what GetCharacteristics reports (MFMEDIASOURCE_* flags; a capture source
// passes 1, MFMEDIASOURCE_IS_LIVE). MFMEDIASOURCE_CAN_PAUSE is added for Pause.
//
// Start completes on the calling thread: OnStart runs inside Start with an async result whose
// object is the presentation descriptor; the events go out through the event queue. A second
// Start while started restarts the selected streams (MEUpdatedStream); Stop while stopped only
// sends MESourceStopped again; Pause while stopped is MF_E_INVALIDREQUEST; after Shutdown every
// operation is MF_E_SHUTDOWN.
//
// Threads: any. The source's lock (a re-entrant critical section) guards the state, the streams
// and the descriptor; the streams' locks are taken after it. OnStart and Stop of a concrete
// source are called with it not held, so they may take their own locks (a reader's) first.
#pragma once

#include "multimedia/CUnknown.h"
#include "multimedia/CriticalSection.h"
#include "multimedia/ISource.h"
#include "multimedia/ISourceStream.h"

#include <wincompat/ComPtr.h>

#include <memory>
#include <vector>

class CBaseSource : public CUnknown, public IMFMediaSourceEx, public vorn::ISource {
public:
    // hr: S_OK, or why the source's event queue or attributes could not be made.
    CBaseSource(HRESULT& hr, const DWORD& characteristics);
    ~CBaseSource() override;

    // Takes the streams (video first, say) and builds the presentation descriptor, every stream
    // selected. MF_E_INVALIDREQUEST when called twice, E_INVALIDARG for no stream, a null one or
    // two with one identifier.
    HRESULT Initialize(const std::vector<std::shared_ptr<vorn::ISourceStream>>& streams);
    const std::vector<std::shared_ptr<vorn::ISourceStream>>& streams() const { return streams_; }
    // The stream with that identifier, or null.
    std::shared_ptr<vorn::ISourceStream> streamById(DWORD id) const;
    // Shuts the source down (its node is being destroyed); harmless when already shut down.
    void Disable();
    // Sends MEError with hr and, as the event's value (VT_LPWSTR), text: what failed, in words.
    HRESULT reportError(HRESULT hr, const WCHAR* text);

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMFMediaEventGenerator
    HRESULT STDMETHODCALLTYPE GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) override;
    HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* pCallback, IUnknown* punkState) override;
    HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent) override;
    HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                                         const PROPVARIANT* pvValue) override;
    // IMFMediaSource
    HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* pdwCharacteristics) override;
    HRESULT STDMETHODCALLTYPE CreatePresentationDescriptor(IMFPresentationDescriptor** ppPresentationDescriptor) override;
    HRESULT STDMETHODCALLTYPE Start(IMFPresentationDescriptor* pPresentationDescriptor, const GUID* pguidTimeFormat,
                                    const PROPVARIANT* pvarStartPosition) override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    HRESULT STDMETHODCALLTYPE Shutdown() override;
    // IMFMediaSourceEx
    HRESULT STDMETHODCALLTYPE GetSourceAttributes(IMFAttributes** ppAttributes) override;
    HRESULT STDMETHODCALLTYPE GetStreamAttributes(DWORD dwStreamIdentifier, IMFAttributes** ppAttributes) override;
    HRESULT STDMETHODCALLTYPE SetD3DManager(IUnknown* pManager) override;

    // The start work: activates and starts the selected streams of the descriptor (the result's
    // object) from the position (startPosition(result)) and sends the events.
    virtual HRESULT OnStart(IMFAsyncResult* result);

    // vorn::ISource
    IMFMediaSource* mediaSource() override { return this; }
    IUnknown* sourceUnknown() override { return GetOwner(); }
    HRESULT getD3DManager(IUnknown** manager) override;

protected:
    // The start position carried by an OnStart result (VT_EMPTY when there is none).
    static PROPVARIANT startPosition(IMFAsyncResult* result);

private:
    enum class State { Stopped, Started, Paused, Shutdown };

    const DWORD characteristics_;
    ComPtr<IMFMediaEventQueue> events_; // set once in the constructor
    ComPtr<IMFAttributes> attributes_;  // set once in the constructor

    mutable CriticalSection lock_;
    std::vector<std::shared_ptr<vorn::ISourceStream>> streams_;
    ComPtr<IMFPresentationDescriptor> descriptor_;
    ComPtr<IUnknown> d3dManager_;
    State state_ = State::Stopped;
};
