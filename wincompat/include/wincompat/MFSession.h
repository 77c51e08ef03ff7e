// Media Foundation's media session. On Windows this header hands over to <mfidl.h>; here it
// declares the stand-in.
//
// What the stand-in does (the platform does more; see docs/stand-ins-pipeline.md):
// - SetTopology resolves the topology on the calling thread and returns the result (while other
//   operations are still queued it is queued behind them and returns S_OK); the status goes out
//   in MESessionTopologySet (and MESessionTopologyStatus MF_TOPOSTATUS_READY on success). Each branch is a source-stream node connected straight to an output node whose
//   object is an IMFStreamSink; there are no converters, so the branch takes the first type of
//   the source stream (in the handler's index order) that the stream sink's handler accepts and
//   sets it on both handlers; a branch where none fits fails with MF_E_TOPO_CODEC_NOT_FOUND and
//   the output node gets MF_TOPONODE_ERRORCODE. A tee node between a source-stream node and its
//   output nodes makes one branch per output: the primary output (MF_TOPONODE_PRIMARYOUTPUT)
//   chooses the type and the others must take it; each sample goes to every sink that asked for
//   one, and the stream is asked whenever a sink asks for more than it still owes, so the
//   fastest sink paces it. Transform nodes, activation objects and a topology with no branch
//   give MF_E_TOPO_UNSUPPORTED. A new topology is taken only while the
//   session is not started or paused (else MF_E_INVALIDREQUEST); it replaces the current one.
// - The clock's time source is the first media sink that is an IMFPresentationTimeSource, else
//   the system time source. Each media sink gets the clock (SetPresentationClock) and its
//   IMFClockStateSink is added to the clock.
// - Start, Pause, Stop and Close run in order on a work queue and report MESessionStarted,
//   MESessionPaused, MESessionStopped and MESessionClosed with their status. Start starts each
//   source with a presentation descriptor in which exactly its branches' streams are selected,
//   waits for every source's MESourceStarted, then starts the clock (the sinks' OnClockStart).
//   Stop stops the sources, then the clock. Stop while stopped and Start while started succeed
//   and change nothing; a Start still waiting for its sources when a Stop or Close comes ends
//   with MF_E_OPERATION_CANCELLED. After Close has completed no work of the session runs again and every
//   call but Shutdown (and GetClock) fails with MF_E_INVALIDREQUEST.
// - Samples: each MEStreamSinkRequestSample becomes a RequestSample on the branch's stream,
//   each MEMediaSample a ProcessSample on the branch's stream sink, on the thread that delivered
//   the event; MEEndOfStream places an end-of-segment marker, and MESessionEnded follows when
//   every branch has ended. A source's or stream's MEError goes out whole (its status and its
//   value) as the session's MEError, a sink's with its status.
// - Shutdown (from any state, Close first when needed) shuts down every media sink, every source
//   whose node does not set MF_TOPONODE_NOSHUTDOWN_ON_REMOVE to TRUE, the clock's use and the
//   session's event queue; then every call fails with MF_E_SHUTDOWN. A session released without
//   Shutdown shuts itself down.
#pragma once

#include "MFMediaSink.h"
#include "MFMediaSource.h"
#include "MFTopology.h"

#ifdef _WIN32
#include <mfidl.h>
#else

// SetTopology flags.
constexpr DWORD MFSESSION_SETTOPOLOGY_IMMEDIATE = 0x1;
constexpr DWORD MFSESSION_SETTOPOLOGY_NORESOLUTION = 0x2;
constexpr DWORD MFSESSION_SETTOPOLOGY_CLEAR_CURRENT = 0x4;

// GetFullTopology flags.
constexpr DWORD MFSESSION_GETFULLTOPOLOGY_CURRENT = 0x1;

// Session capabilities.
constexpr DWORD MFSESSIONCAP_START = 0x00000001;
constexpr DWORD MFSESSIONCAP_SEEK = 0x00000002;
constexpr DWORD MFSESSIONCAP_PAUSE = 0x00000004;
constexpr DWORD MFSESSIONCAP_RATE_FORWARD = 0x00000010;
constexpr DWORD MFSESSIONCAP_RATE_REVERSE = 0x00000020;
constexpr DWORD MFSESSIONCAP_DOES_NOT_USE_NETWORK = 0x00000040;

WINCOMPAT_DEFINE_IID(IMFMediaSession, 0x90377834, 0x21d0, 0x4dee, 0x82, 0x14, 0xba, 0x2e, 0x3e, 0x6c, 0x11, 0x27);
struct IMFMediaSession : IMFMediaEventGenerator {
    virtual HRESULT STDMETHODCALLTYPE SetTopology(DWORD dwSetTopologyFlags, IMFTopology* pTopology) = 0;
    virtual HRESULT STDMETHODCALLTYPE ClearTopologies() = 0;
    virtual HRESULT STDMETHODCALLTYPE Start(const GUID* pguidTimeFormat, const PROPVARIANT* pvarStartPosition) = 0;
    virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetClock(IMFClock** ppClock) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSessionCapabilities(DWORD* pdwCaps) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFullTopology(DWORD dwGetFullTopologyFlags, TOPOID TopoId,
                                                      IMFTopology** ppFullTopology) = 0;

protected:
    ~IMFMediaSession() = default;
};

// pConfiguration may be null; no configuration attribute is read.
HRESULT MFCreateMediaSession(IMFAttributes* pConfiguration, IMFMediaSession** ppMediaSession);

#endif // _WIN32
