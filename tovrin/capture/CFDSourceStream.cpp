#include "CFDSourceStream.h"

#include "FDSourceMF.h"
#include "FDSourceReader.h"

namespace {

// The stream binds itself to its manager once it is constructed; requests call its service on
// the reader's queue, where the reader's wake-ups run too.
std::shared_ptr<vorn::ISampleRequestManager> makeManager(FDSourceMF* source)
{
    FDSourceReader* reader = source ? source->reader() : nullptr;
    return vorn::createSampleRequestManager(nullptr, nullptr, reader ? &reader->messageQueue() : nullptr);
}

} // namespace

CFDSourceStream::CFDSourceStream(FDSourceMF* source, DWORD id, DWORD queueDepth)
    : CBaseSourceStream(source, id, makeManager(source), queueDepth), source_(source)
{
}

HRESULT CFDSourceStream::OnSampleRequest()
{
    FDSourceReader* reader = source_->reader();
    if (!reader)
        return E_POINTER;
    const HRESULT hr = reader->readNext();
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CFDSourceStream::newMediaType(IMFMediaType** out, FDSourceReader** reader, ComPtr<IMFMediaType>* type) const
{
    if (!out)
        return E_INVALIDARG;
    *reader = source_->reader();
    if (!*reader)
        return E_POINTER;
    if (FAILED(MFCreateMediaType(type->ReleaseAndGetAddressOf())) || !*type)
        return E_POINTER;
    return S_OK;
}
