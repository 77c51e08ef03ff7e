#pragma once

#include <multimedia/CBaseSourceStream.h>

class FDSourceMF;
class FDSourceReader;

// What the two streams of a capture source share: their requests are served by the source's
// frame reader on the reader's own queue, and their media types are made from the reader's
// formats.
//
// Threads: the framework serialises the stream's calls; reads take the reader's lock.
class CFDSourceStream : public CBaseSourceStream {
public:
    // source must have its reader.
    CFDSourceStream(FDSourceMF* source, DWORD id, DWORD queueDepth);

    // readNext of the reader: a failure as it is, any success as S_OK.
    HRESULT OnSampleRequest() override;

protected:
    FDSourceMF* owningSource() const { return source_; }
    // The start of a media-type factory: E_INVALIDARG for a null out pointer, E_POINTER without
    // a reader or a new type.
    HRESULT newMediaType(IMFMediaType** out, FDSourceReader** reader, ComPtr<IMFMediaType>* type) const;

private:
    FDSourceMF* const source_; // not counted: the source owns the stream
};
