#pragma once

#include <multimedia/CBaseSourceStream.h>

#include <vector>

class FDSourceMF;

// The audio stream of a capture source: two channels (one for a mono input) of float or 16-bit
// PCM at the input's rate. Its requests are served by the frame reader, which reads each
// frame's audio block together with the frame.
//
// Threads: the framework serialises the stream's calls; reads take the reader's lock.
class CFDSourceAudioStream : public CBaseSourceStream {
public:
    // source must have its reader.
    CFDSourceAudioStream(FDSourceMF* source, DWORD id, DWORD queueDepth);

    HRESULT OnSampleRequest() override;
    HRESULT CreateMediaType(REFGUID subtype, IMFMediaType** type) override;
    HRESULT GetAvailableMediaTypes(std::vector<ComPtr<IMFMediaType>>* types) override;

    const std::vector<GUID>& subtypes() const { return subtypes_; }
    DWORD queueDepth() const { return queueDepth_; }

private:
    FDSourceMF* const source_; // not counted: the source owns the stream
    const DWORD queueDepth_;
    std::vector<GUID> subtypes_;
};
