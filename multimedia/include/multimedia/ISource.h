// vorn::ISource: what the streams of a CBaseSource reach their source through.
#pragma once

#include <wincompat/MFPipeline.h>

namespace vorn {

class ISource {
public:
    // The source as a media source (not counted: the stream lives inside the source).
    virtual IMFMediaSource* mediaSource() = 0;
    // The unknown whose count keeps the source, and with it its streams, alive.
    virtual IUnknown* sourceUnknown() = 0;
    // The device manager given by IMFMediaSourceEx::SetD3DManager, or none.
    virtual HRESULT getD3DManager(IUnknown** manager) = 0;

protected:
    ~ISource() = default;
};

} // namespace vorn
