#pragma once

#include "FDMediaTypeHandler.h"

#include <fdsdk/FDSdk.h>

// The video types a board output accepts: UYVY, YUY2, NV12, RGB32 and ARGB32, uncompressed, each
// at the output's frame size, frame rate and field order; YUY2 is current from construction.
// Another frame rate, field order or pixel aspect is accepted (the board plays at its own); another
// frame size is not.
class FDVideoMediaTypeHandler : public FDMediaTypeHandler {
public:
    // owner: the stream that holds the handler (its references are the stream's); resolved
    // receives every type set current. Throws ComException(E_POINTER, "Null pointer") for a null owner.
    FDVideoMediaTypeHandler(IUnknown* owner, Resolved resolved, const FDVideoOutputFormat& format);

    HRESULT STDMETHODCALLTYPE IsMediaTypeSupported(IMFMediaType* type, IMFMediaType** closest) override;
    HRESULT CreateMediaType(const GUID& subtype, IMFMediaType** type) override;

    // One frame's time in 100 ns, rounded: 400000 at 25 frames per second.
    UINT64 averageFrameTime() const;
    // MFVideoInterlace_Progressive, ..._FieldInterleavedUpperFirst or ..._LowerFirst.
    UINT32 interlaceMode() const;

private:
    const FDVideoOutputFormat format_;
};
