#pragma once

#include "FDSourceReader.h"

#include <array>
#include <vector>

// The frame reader of a board in quad mode: its four inputs of one size make one picture of
// twice their width and height, input 1 top left, 2 top right, 3 bottom left, 4 bottom right.
// The reader is the single-input reader on the board's first input (its format, frame event and
// sound), with two changes: a packed read fills each quarter from its own input, and the frame
// counters are the smallest of the four, so a frame goes out only once every input has it and
// the catch-up rule follows the slowest input. The NV12 read asks the first input for the
// composed size, which the board answers with its quad picture.
//
// A failure names the input whose call failed; an input that did not give its read interface
// when the reader was made is asked again at each start.
//
// Threads and locks: those of FDSourceReader; the four inputs' interfaces are fixed at
// construction and called with the reader's lock held, as the base calls its own input, and
// `failedInput_` is touched with that lock held.
class FDSourceReaderQuad : public FDSourceReader {
public:
    // Opens the board of `board` (its info record) and its first four capture inputs of the
    // first input's size. Throws ComException (E_POINTER, "Null pointer") when the manager or the
    // board cannot be opened or the board has not four such inputs; otherwise as FDSourceReader.
    static Ptr create(IUnknown* outer, FDSourceReaderOwner* owner, const FDObjectInfo& board,
                      const FDSettings* settings = nullptr);

    // inputs: four capture interfaces of one size, in the board's order.
    FDSourceReaderQuad(IUnknown* outer, FDSourceReaderOwner* owner, const std::vector<ComPtr<IFDCaptureVideo>>& inputs,
                       IFDBoard* board, UINT32 boardId, const FDSettings* settings = nullptr);

    UINT32 width() const override { return 2 * videoFormat().width; }
    UINT32 height() const override { return 2 * videoFormat().height; }
    // Each value the smallest of the inputs whose query succeeds; the first failure when all fail.
    HRESULT readCounters(UINT32* ringDepth, UINT64* latestFrame, INT64* deviceTime) override;
    // Each input into its quarter, every read given only the bytes from its quarter's start to the
    // end of the buffer. MF_E_BUFFERTOOSMALL, before any read, when the buffer cannot hold the
    // composed picture. Every quarter is read at the frame the first input gave.
    HRESULT readPacked(UINT64* frameNo, BYTE* buffer, DWORD capacity, LONG pitch, UINT32 pixelCode,
                       UINT32 d3dFormat) override;

protected:
    HRESULT queryInterfaces(QString* missing) override;
    QString failedObject() const override;

private:
    std::array<ComPtr<IFDCaptureVideo>, 4> inputs_;
    std::array<ComPtr<IFDVideoRead>, 4> reads_; // each null when its input lacks the interface
    std::size_t failedInput_ = 0;               // the input of the last call that failed
};
