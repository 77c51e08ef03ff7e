#pragma once

#include <multimedia/CBaseSourceStream.h>

#include <vector>

class FDSourceMF;
struct FDSettings;

// The video stream of a capture source: offers the input's picture as NV12 (first, when the
// settings prefer it), YUY2, RGB32 and ARGB32, and serves each request by asking the source's
// frame reader for the next frame.
//
// Threads: the framework serialises the stream's calls; reads take the reader's lock.
class CFDSourceVideoStream : public CBaseSourceStream {
public:
    // source must have its reader; settings null means the process-wide record.
    CFDSourceVideoStream(FDSourceMF* source, DWORD id, DWORD queueDepth, const FDSettings* settings = nullptr);

    HRESULT OnSampleRequest() override;
    HRESULT CreateMediaType(REFGUID subtype, IMFMediaType** type) override;
    HRESULT GetAvailableMediaTypes(std::vector<ComPtr<IMFMediaType>>* types) override;
    virtual UINT32 frameWidth() const;
    virtual UINT32 frameHeight() const;

    const std::vector<GUID>& subtypes() const { return subtypes_; }

protected:
    FDSourceMF* owningSource() const { return source_; }

private:
    FDSourceMF* const source_; // not counted: the source owns the stream
    std::vector<GUID> subtypes_;
};
