// vorn::IVideoProcessorConfig: how a video stream of a live sink is told the field order of the
// pictures it presents. The stream takes it from MF_MT_INTERLACE_MODE when its type is resolved;
// a concrete stream (or its owner) may set it and read it back. The framework's presentation does
// not read it: a picture goes out as its sample holds it, whatever the mode says.
//
// Threads: any; the value is guarded by the stream's lock.
#pragma once

#include <wincompat/MFObjects.h>

WINCOMPAT_DEFINE_IID_IN(vorn, IVideoProcessorConfig, 0x9a4e2b07, 0x61c3, 0x4f52, 0xb8, 0x3d, 0x0e, 0x95, 0x27, 0xa1,
                        0x4c, 0x6f);

namespace vorn {

struct IVideoProcessorConfig : IUnknown {
    // E_INVALIDARG for a value that is no interlace mode (MFVideoInterlace_Unknown included).
    virtual HRESULT STDMETHODCALLTYPE SetInterlaceMode(MFVideoInterlaceMode mode) = 0;
    // E_POINTER for a null out pointer; MFVideoInterlace_Progressive until a type or a call says otherwise.
    virtual HRESULT STDMETHODCALLTYPE GetInterlaceMode(MFVideoInterlaceMode* mode) = 0;

protected:
    ~IVideoProcessorConfig() = default;
};

} // namespace vorn
