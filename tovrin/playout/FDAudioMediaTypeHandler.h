#pragma once

#include "FDMediaTypeHandler.h"

#include <fdsdk/FDSdk.h>

// The sound types a board output accepts: stereo 32-bit float, then stereo 16-bit PCM, at the
// output's sample rate; float is current from construction.
class FDAudioMediaTypeHandler : public FDMediaTypeHandler {
public:
    // owner: the stream that holds the handler (its references are the stream's); resolved
    // receives every type set current. Throws ComException(E_POINTER, "Null pointer") for a null owner.
    FDAudioMediaTypeHandler(IUnknown* owner, Resolved resolved, const FDAudioOutputFormat& format);

    HRESULT STDMETHODCALLTYPE IsMediaTypeSupported(IMFMediaType* type, IMFMediaType** closest) override;
    HRESULT CreateMediaType(const GUID& subtype, IMFMediaType** type) override;

    // 32 bits in blocks of 8 bytes for float, 16 bits in blocks of 4 for any other subtype.
    static UINT32 bitsPerSample(const GUID& subtype);
    static UINT32 blockAlignment(const GUID& subtype);

private:
    const FDAudioOutputFormat format_;
};
