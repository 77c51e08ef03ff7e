// IFDVideoOut of one simulated output. The frame being filled lives in the SimOutput, under its
// lock, so any thread may call.
#pragma once

#include "Machine.h"
#include "SimOutput.h"

#include <fdsdk/FDSdk.h>
#include <wincompat/RefCounted.h>

#include <memory>

namespace fdsim {

// Holds no frame state itself, only the link to its output. Once the machine is detached the
// object still exists, but its IFDVideoOut calls fail with FDSIM_E_DISCONNECTED.
class OutputObject final : public wincompat::RefCounted<IFDVideoOut> {
public:
    OutputObject(std::shared_ptr<Machine> machine, SimOutput& output);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    HRESULT STDMETHODCALLTYPE AllocateFrame(UINT64 frameNumber, BOOL wide) override;
    HRESULT STDMETHODCALLTYPE WriteVideo(const BYTE* data, UINT32 length, UINT32 pitch, UINT32 pixelCode) override;
    HRESULT STDMETHODCALLTYPE WriteSound(const BYTE* data, UINT32 byteCount, UINT32 audioCode, UINT32 layout) override;
    HRESULT STDMETHODCALLTYPE CompleteFrame() override;
    HRESULT STDMETHODCALLTYPE GetVideoFormat(FDVideoOutputFormat* format) override;
    HRESULT STDMETHODCALLTYPE GetAudioFormat(FDAudioOutputFormat* format) override;
    HRESULT STDMETHODCALLTYPE GetFrameCounters(UINT32* framesQueued, UINT32* ringDepth, UINT64* latestFrame,
                                               UINT64* latestTime) override;

private:
    // Every IFDVideoOut method calls this first and returns at once if it fails.
    HRESULT enter(Operation op);

    // Keeps the machine, and with it the boards and outputs it owns, alive after a later load has
    // replaced it.
    std::shared_ptr<Machine> machine_;
    // Not owned: valid only as long as machine_ is held.
    SimOutput& output_;
};

} // namespace fdsim
