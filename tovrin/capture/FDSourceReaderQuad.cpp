/*
 * Builds one reader over four equally sized board inputs and lays their frames side by side in a
 * single buffer. The factory walks the SDK's objects for the board's inputs and hands them to the
 * constructor, which passes the first to the base class and keeps all four for the packed reads.
 * The base class then works through the overrides here: the interface query, the counters, and the
 * packed read. These share the index of the input that failed, which the failure name is built
 * from, so each one sets it as it goes.
 */
#include "FDSourceReaderQuad.h"

#include <multimedia/ComException.h>
#include <wincompat/MFObjects.h>

#include <optional>

namespace {

constexpr std::size_t kInputs = 4;

// Gives the byte step from which a quarter's row length is computed; a code not listed counts as
// four bytes.
UINT32 bytesPerPixel(UINT32 pixelCode)
{
    switch (pixelCode) {
    case FD_PIXEL_UYVY:
    case FD_PIXEL_YUY2: return 2;
    case FD_PIXEL_RGB24: return 3;
    default: return 4;
    }
}

// The smallest of the values offered; empty while none was.
template <typename T> void keepSmallest(std::optional<T>& kept, T value)
{
    if (!kept || value < *kept)
        kept = value;
}

} // namespace

FDSourceReader::Ptr FDSourceReaderQuad::create(IUnknown* outer, FDSourceReaderOwner* owner,
                                               const FDObjectInfo& boardRecord, const FDSettings* settings)
{
    const SdkObjects sdk = openSdk();
    FDObjectInfo boardFound{};
    ComPtr<IFDBoard> board = openBoard(sdk, boardRecord.boardId, &boardFound);

    std::vector<ComPtr<IFDCaptureVideo>> inputs;
    std::vector<QString> names;
    FDVideoInputFormat reference{};
    if (board) {
        // Returning true goes on to the next object, so an input that cannot be opened or reports
        // no format is passed over instead of ending the search.
        sdk.forEach([&](const SdkObject& object) {
            const FDObjectInfo& rec = object.info();
            // The inputs the board lists (its model shows no others).
            if (rec.kind != FD_KIND_OBJECT || (rec.type != FD_TYPE_CAPTURE && rec.type != FD_TYPE_CAPTURE_ALT) ||
                rec.boardId != boardRecord.boardId)
                return true;
            ComPtr<IFDCaptureVideo> capture = object.open<IFDCaptureVideo>();
            FDVideoInputFormat format{};
            if (!capture || FAILED(capture->GetVideoFormat(&format)))
                return true;
            // The first usable input fixes the size. With 1920x1080 first, a later 1280x720 input
            // is skipped and a fifth candidate may take its place.
            if (inputs.empty())
                reference = format;
            else if (format.width != reference.width || format.height != reference.height)
                return true;
            inputs.push_back(capture);
            names.push_back(displayName(rec).trimmed());
            return inputs.size() < kInputs;
        });
    }
    if (!board || inputs.size() != kInputs)
        throw ComException(E_POINTER, "Null pointer");
    Ptr reader = MakeAggregated<FDSourceReaderQuad>(outer, owner, inputs, board.Get(), boardRecord.boardId, settings);
    if (reader)
        reader->setObjectNames(::boardName(board.Get(), boardFound), names);
    return reader;
}

// The base constructor runs before the count check below, so an empty list must become a null
// capture here; calling front() on it would be undefined.
FDSourceReaderQuad::FDSourceReaderQuad(IUnknown* outer, FDSourceReaderOwner* owner,
                                       const std::vector<ComPtr<IFDCaptureVideo>>& inputs, IFDBoard* board,
                                       UINT32 boardId, const FDSettings* settings)
    : FDSourceReader(outer, owner, inputs.empty() ? nullptr : inputs.front().Get(), board, boardId, settings)
{
    if (inputs.size() != kInputs)
        throw ComException(E_POINTER, "Null pointer");
    for (std::size_t i = 0; i < kInputs; ++i) {
        if (!inputs[i])
            throw ComException(E_POINTER, "Null pointer");
        inputs_[i] = inputs[i];
        inputs[i].As(&reads_[i]); // asked again at start when missing
    }
    // Fallback names for a reader constructed directly; create replaces them with the display
    // names.
    setObjectNames(boardName(), {QStringLiteral("input 1"), QStringLiteral("input 2"), QStringLiteral("input 3"),
                                 QStringLiteral("input 4")});
}

HRESULT FDSourceReaderQuad::queryInterfaces(QString* missing)
{
    // The base asks for its own interfaces first, and a failure there is put down to input 0, the
    // one the base reads.
    HRESULT hr = FDSourceReader::queryInterfaces(missing);
    failedInput_ = 0;
    for (std::size_t i = 0; i < kInputs && SUCCEEDED(hr); ++i) {
        if (reads_[i])
            continue;
        hr = inputs_[i].As(&reads_[i]);
        if (FAILED(hr)) {
            failedInput_ = i;
            *missing = QStringLiteral("IFDVideoRead");
        }
    }
    return hr;
}

QString FDSourceReaderQuad::failedObject() const
{
    return boardName() + QStringLiteral(" / ") + inputName(failedInput_);
}

HRESULT FDSourceReaderQuad::readCounters(UINT32* ringDepth, UINT64* latestFrame, INT64* deviceTime)
{
    std::optional<UINT32> ring;
    std::optional<UINT64> latest;
    std::optional<INT64> time;
    HRESULT failure = S_OK;
    failedInput_ = 0;
    for (std::size_t i = 0; i < kInputs; ++i) {
        UINT32 r = 0;
        UINT64 l = 0;
        INT64 t = 0;
        // An input without its read interface counts as a failed query, and the loop goes on to
        // the others.
        const HRESULT hr = reads_[i] ? reads_[i]->GetFrameCounters(nullptr, &r, &l, &t) : E_POINTER;
        if (FAILED(hr)) {
            if (SUCCEEDED(failure)) {
                failure = hr;
                failedInput_ = i;
            }
            continue;
        }
        // The three minimums are independent and may come from different inputs. Latest frames
        // 100, 98, 99 and 100 give 98.
        keepSmallest(ring, r);
        keepSmallest(latest, l);
        keepSmallest(time, t);
    }
    // Without one answer there are no counters: frame 2^64 - 1 would pass for the latest.
    if (!latest)
        return failure;
    // The three values are filled together, so the check on latest covers ring and time too.
    if (ringDepth)
        *ringDepth = *ring;
    if (latestFrame)
        *latestFrame = *latest;
    if (deviceTime)
        *deviceTime = *time;
    return S_OK;
}

HRESULT FDSourceReaderQuad::readPacked(UINT64* frameNo, BYTE* buffer, DWORD capacity, LONG pitch, UINT32 pixelCode,
                                       UINT32 d3dFormat)
{
    if (!frameNo || !buffer)
        return E_POINTER;
    // For 1920x1080 UYVY, row is 3840, so the pitch must be at least 7680 and, at that pitch, the
    // capacity at least 16588800. The last line needs only its pixels, not the full pitch. The
    // 64-bit arithmetic keeps the products from wrapping.
    const UINT64 row = UINT64{bytesPerPixel(pixelCode)} * videoFormat().width; // one input's
    const UINT64 rows = videoFormat().height;
    if (pitch <= 0 || static_cast<UINT64>(pitch) < 2 * row || rows == 0 ||
        UINT64{capacity} < (2 * rows - 1) * static_cast<UINT64>(pitch) + 2 * row)
        return MF_E_BUFFERTOOSMALL;
    // In that example the quarters start at 0, 3840, 8294400 and 8298240.
    const UINT64 offsets[kInputs] = {0, row, rows * pitch, rows * pitch + row};

    UINT64 frame = *frameNo;
    for (std::size_t i = 0; i < kInputs; ++i) {
        // Set before the attempt, so that either early return leaves the index on the input that
        // failed.
        failedInput_ = i;
        if (!reads_[i])
            return E_POINTER;
        // Each call gets its own copy, so a number written back by a later input cannot change the
        // frame asked of the next.
        UINT64 read = frame;
        const HRESULT hr = reads_[i]->ReadFrame(buffer + offsets[i], static_cast<UINT32>(capacity - offsets[i]),
                                                static_cast<UINT32>(pitch), &read, nullptr, pixelCode, d3dFormat);
        if (FAILED(hr))
            return hr;
        if (i == 0)
            frame = read; // the latest of the first input, when the latest was asked for
    }
    // Reached only when all four reads succeed; after a failure *frameNo is unchanged, though
    // earlier quarters may already be written.
    failedInput_ = 0;
    *frameNo = frame;
    tracePacked(d3dFormat, frame);
    return S_OK;
}
