/*
 * Turns a sample that is due into one WriteVideo call on the board. PresentSample passes the
 * sample to writeSample, which fetches the output guard and frame format from the owning sink and
 * the current subtype from the handler, then maps the sample's buffer and measures it before any
 * row is read. NV12 takes a detour through the conversion buffer; the other branch hands over the
 * mapped rows themselves. Picture size comes from the sink's format rather than from the sample,
 * so the size checks are what ties the two together.
 */
#include "FDSinkVideoStream.h"

#include "FDSinkMF.h"
#include "board/FDSdkHelpers.h"
#include "framework/Logging.h"

#include <multimedia/ComException.h>
#include <multimedia/ConvertBuffer.h>
#include <multimedia/HnsTime.h>
#include <multimedia/MediaBufferMapping2D.h>
#include <multimedia/SubtypeFormats.h>
#include <wincompat/MFGuids.h>

#include <algorithm>
#include <new>

namespace {

// Runs while the base is being initialised, so a null sink throws before the constructor body
// dereferences owner_.
FDSinkMF* checked(FDSinkMF* sink)
{
    if (!sink)
        throw ComException(E_POINTER, "Null pointer");
    return sink;
}

} // namespace

FDSinkVideoStream::FDSinkVideoStream(DWORD streamId, FDSinkMF* sink)
    : BaseLiveSinkVideoStream(streamId, checked(sink)), owner_(sink)
{
    handler_ = MakeAggregated<FDVideoMediaTypeHandler>(
        static_cast<IMFStreamSink*>(this), [this](IMFMediaType* type) { MediaTypeResolved(type); },
        owner_->videoFormat());
    // An empty handler ends construction here, which is why writeSample uses handler_ without a
    // check.
    if (!handler_)
        throw std::bad_alloc();
}

FDSinkVideoStream::~FDSinkVideoStream()
{
    conversion_.Reset();
    handler_.reset();
}

HRESULT FDSinkVideoStream::GetMediaTypeHandler(IMFMediaTypeHandler** handler)
{
    return handler_.CopyTo(handler);
}

HRESULT FDSinkVideoStream::CreateConversionBuffer(IMF2DBuffer2** out)
{
    if (!out)
        return E_POINTER;
    const FDVideoOutputFormat format = owner_->videoFormat();
    ComPtr<IMFMediaBuffer> buffer;
    // Data1 of the subtype GUID is its FOURCC, and FALSE asks for a top-down buffer, so the pitch
    // is positive as the frame size computed in writeSample needs.
    HRESULT hr = MFCreate2DMediaBuffer(format.width, format.height, MFVideoFormat_YUY2.Data1, FALSE, &buffer);
    if (SUCCEEDED(hr))
        hr = buffer->SetCurrentLength(BytesPerLine(MFVideoFormat_YUY2, format.width) * format.height);
    if (SUCCEEDED(hr))
        hr = buffer->QueryInterface(IID_PPV_ARGS(out));
    return hr;
}

HRESULT FDSinkVideoStream::PresentSample(IMFSample* sample, const OutputFrameInfo&)
{
    const HRESULT hr = writeSample(sample);
    // The base counts the sample as dropped; the line says why.
    if (FAILED(hr))
        owner_->reportFailure("Writing the video frame", hr);
    return hr;
}

HRESULT FDSinkVideoStream::writeSample(IMFSample* sample)
{
    if (!sample)
        return E_POINTER;
    PtrGuard<IFDVideoOut>* guard = owner_->outputGuard();
    if (!guard || !guard->iface)
        return E_POINTER;
    ComPtr<IMFMediaBuffer> buffer;
    // Several buffers in a sample are merged into one, so a single mapping covers the picture.
    HRESULT hr = sample->ConvertToContiguousBuffer(&buffer);
    if (FAILED(hr))
        return hr;
    const FDVideoOutputFormat format = owner_->videoFormat();
    GUID subtype{};
    hr = handler_->currentSubtype(&subtype);
    if (hr == MF_E_NOT_INITIALIZED)
        return E_POINTER;
    if (FAILED(hr))
        return hr;
    UINT32 code = 0;
    pixelCode(subtype, &code);

    // A buffer without a 2-D face holds tightly packed rows.
    MediaBufferMapping2D source(buffer.Get(), MF2DBuffer_LockFlags_Read,
                                static_cast<LONG>(BytesPerLine(subtype, format.width)));
    if (!source)
        return source.result();
    // The board takes rows from the top down only.
    if (source.pitch() <= 0)
        return E_INVALIDARG;
    // The sizes are worked out in 64 bits so that pitch times height cannot wrap at 32.
    const UINT64 pitch = static_cast<UINT64>(source.pitch());
    const UINT64 height = format.height;
    const UINT64 length = source.currentLength();
    // What may be read: a 2-D buffer's whole extent from its top row (its rows may be padded
    // past the contiguous length), a plain buffer's data.
    const UINT64 extent = source.is2D() ? std::max<UINT64>(source.maxLength(), length) : length;
    const UINT64 row = BytesPerLine(subtype, format.width);
    if (pitch < row)
        return MF_E_BUFFERTOOSMALL;

    // At a pitch of 1920 and 1080 rows the check below asks for 1920 * (1080 + 540) = 3110400
    // bytes; a height of 5 counts 3 chroma rows.
    if (subtype == MFVideoFormat_NV12) {
        // A luma plane of height rows, then (height + 1) / 2 rows of chroma, at the same pitch.
        if (extent < pitch * (height + (height + 1) / 2))
            return MF_E_BUFFERTOOSMALL;
        // A failed creation leaves the pointer empty, so this frame fails with E_POINTER and the
        // next NV12 frame tries again.
        if (!conversion_) {
            hr = CreateConversionBuffer(&conversion_);
            if (FAILED(hr))
                conversion_.Reset();
        }
        ComPtr<IMFMediaBuffer> target;
        if (!conversion_ || FAILED(conversion_.As(&target)))
            return E_POINTER;
        MediaBufferMapping2D converted(target.Get(), MF2DBuffer_LockFlags_ReadWrite);
        if (!converted)
            return converted.result();
        hr = ConvertBufferFromNV12toYUY2(format.width, format.height, source.buffer(), source.pitch(),
                                         converted.buffer(), converted.pitch());
        if (FAILED(hr))
            return hr;
        // Counts whole rows with their padding: a pitch of 4096 and 1080 rows give 4423680 bytes.
        const DWORD frameBytes = static_cast<DWORD>(converted.pitch()) * format.height;
        converted.setCurrentLength(frameBytes);
        // Constructed after the conversion, so the guard is not held during it, and destroyed
        // before both mappings.
        GuardedCall<IFDVideoOut> out(guard);
        hr = out->WriteVideo(converted.buffer(), frameBytes, static_cast<UINT32>(converted.pitch()), code);
    } else {
        // Every row the picture has, and no more than height whole rows (the rest of a longer
        // buffer is no part of the picture).
        if (extent < (height - 1) * pitch + row)
            return MF_E_BUFFERTOOSMALL;
        // The last row may lack its padding: with a row of 3840, a pitch of 4096 and 1080 rows,
        // 4423424 bytes pass and at most 4423680 are written.
        const auto bytes = static_cast<UINT32>(std::min(extent, pitch * height));
        GuardedCall<IFDVideoOut> out(guard);
        hr = out->WriteVideo(source.buffer(), bytes, static_cast<UINT32>(pitch), code);
    }
    if (FAILED(hr))
        return hr;
    if (lcTovrin().isDebugEnabled()) {
        LONGLONG time = 0;
        if (FAILED(sample->GetSampleTime(&time)))
            time = 0;
        // The byte count is the source buffer's current length, so for NV12 it is the size before
        // conversion.
        qCDebug(lcTovrin, "FD video sample written: %lld ms, %lld bytes",
                static_cast<long long>(HnsTime(time).toMilliseconds()), static_cast<long long>(length));
    }
    return S_OK;
}
