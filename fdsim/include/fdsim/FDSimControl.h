// The simulated board's control interface, queried from the FD manager object. Tests and the
// host drive the simulator only through it: load a machine, move a manual clock, change an
// input's signal, inject faults and read what the outputs received.
//
// Boards are named by boardId and objects by (boardId, channel); -1 means every board (or every
// object) where an operation says so. Strings are UTF-8.
#pragma once

#include <fdsdk/FDSdk.h>

// The most audio stamps one output record lists.
constexpr UINT32 FDSIM_RECORD_AUDIO_STAMPS = 4;

// What one output received in one completed frame.
struct FDSimOutputRecord {
    UINT64 frameNumber;  // as allocated
    UINT64 videoStamp;   // frame number decoded from the picture's stamp, when videoStampValid
    UINT64 audioStamp;   // frame number of the stamp at the sound's first sample, when audioStampValid
    UINT64 videoBytes;   // byte count of the video write (0: none)
    UINT64 audioBytes;   // bytes of all sound writes of the frame
    UINT64 boardFrame;   // the board's frame when the frame was completed
    UINT32 wide;         // the allocation's wide flag
    UINT32 pixelCode;    // of the video write
    UINT32 audioCode;    // of the sound writes
    UINT32 videoStampValid;
    UINT32 audioStampValid;
    UINT32 late;         // completed when its frame was already on air or past
    UINT32 again;        // its number is not above every frame completed before: completed twice,
                         // or out of order
    UINT32 audioStampCount; // stamps found anywhere in the sound (left channel)
    INT64 boardTime;        // the board's device time when the frame was completed
    // The first FDSIM_RECORD_AUDIO_STAMPS of them: frame numbers, and the sample frame of the
    // sound where each begins.
    UINT64 audioStamps[FDSIM_RECORD_AUDIO_STAMPS];
    UINT32 audioStampOffsets[FDSIM_RECORD_AUDIO_STAMPS];
    // The system time (100 ns since 1601, the real-time device clock's domain) when it was
    // completed: on a real-time board, completedTime - boardTime is how long after the frame
    // event of boardFrame the frame was completed.
    INT64 completedTime;
};

// The last picture an output completed, as GetOutputPicture hands it over.
struct FDSimOutputPicture {
    UINT64 frameNumber; // the frame it was completed in, as allocated
    UINT64 recordIndex; // that frame's record (GetOutputRecord)
    UINT32 width;
    UINT32 height;
    UINT32 pixelCode;   // of the video write
    UINT32 rowBytes;    // the rows are packed, each width x the code's bytes per pixel
};

// Returned by every operation of an object whose machine was replaced by a later load.
constexpr HRESULT FDSIM_E_DISCONNECTED = wincompatHr(0x80010108);
// A frame outside the board's ring (older than the oldest kept, newer than the latest).
constexpr HRESULT FDSIM_E_FRAME_NOT_IN_RING = E_BOUNDS;
// A buffer too small for the frame or block.
constexpr HRESULT FDSIM_E_BUFFER_TOO_SMALL = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);

WINCOMPAT_DEFINE_IID(IFDSimControl, 0xF119AE8B, 0xB167, 0x4275, 0xAF, 0x4F, 0xC2, 0xDF, 0xD6, 0x60, 0x19, 0xA4);
struct IFDSimControl : IUnknown {
    // Replaces the machine. `machine` is JSON text when it starts with '{' (after blanks), else the
    // path of a machine file; empty text loads the built-in machine. On failure the old machine
    // stays and GetLastErrorText tells why.
    virtual HRESULT STDMETHODCALLTYPE LoadMachine(const char* machine) = 0;
    // The reason of the last failed load (empty when none), zero-terminated and cut to fit.
    virtual HRESULT STDMETHODCALLTYPE GetLastErrorText(char* buffer, UINT32 capacity) = 0;
    // Advances a manual clock. boardId -1: `frames` steps of simulated time, each one nominal
    // frame period of every board, in which each board takes the frames of its own clock
    // (clockOffsetPpm) that fell due: every counter moves first, then each board that moved pulses
    // its frame event once. A board id: that board alone moves `frames` frames, one pulse each,
    // whatever its clock's offset. MF_E_INVALIDREQUEST on a real-time clock.
    virtual HRESULT STDMETHODCALLTYPE Advance(int boardId, UINT32 frames) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSignal(int boardId, int channel, BOOL signal, BOOL data) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetAspect(int boardId, int channel, BOOL wide) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMeasuredRate(int boardId, int channel, double rate) = 0;
    // Moves the board's frame counter by `frames` at once (no frame events); E_INVALIDARG when it
    // would go below 0 or above 2^43.
    virtual HRESULT STDMETHODCALLTYPE JumpCounter(int boardId, INT64 frames) = 0;
    // A stalled board's counter stands still: no frames, no events, in either clock mode.
    virtual HRESULT STDMETHODCALLTYPE SetStalled(int boardId, BOOL stalled) = 0;
    // `operation` (see the simulator's documentation for the names) fails with `result` on the
    // calls fromCall .. fromCall + count - 1 (counting from 1 the calls that match this fault),
    // or on every call from fromCall on when count is 0. boardId / channel -1 match any.
    virtual HRESULT STDMETHODCALLTYPE AddFault(const char* operation, HRESULT result, UINT32 fromCall, UINT32 count,
                                               int boardId, int channel) = 0;
    virtual HRESULT STDMETHODCALLTYPE ClearFaults() = 0;
    // Calls of `operation` on (boardId, channel) since the machine was loaded; -1 sums.
    virtual HRESULT STDMETHODCALLTYPE GetCallCount(const char* operation, int boardId, int channel, UINT64* count) = 0;
    // Records of an output: `count` is how many frames it completed; GetOutputRecord reads record
    // `index` (0 = first completed frame). The newest 100000 records are kept: E_BOUNDS beyond.
    virtual HRESULT STDMETHODCALLTYPE GetOutputRecordCount(int boardId, int channel, UINT64* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetOutputRecord(int boardId, int channel, UINT64 index, FDSimOutputRecord* record) = 0;
    // Writes the output's last completed picture as a binary PPM (P6) file.
    virtual HRESULT STDMETHODCALLTYPE SaveOutputFrame(int boardId, int channel, const char* path) = 0;
    // Copies the picture of the last frame the output completed, byte for byte as the output
    // received it, into `buffer` (rows packed) and describes it in `info`. MF_E_INVALIDREQUEST
    // when no frame was completed yet or the last one had no video write; FDSIM_E_BUFFER_TOO_SMALL,
    // with `info` filled and nothing copied, when `capacity` is below height x rowBytes (a null
    // buffer with capacity 0 asks for the size).
    virtual HRESULT STDMETHODCALLTYPE GetOutputPicture(int boardId, int channel, BYTE* buffer, UINT64 capacity,
                                                       FDSimOutputPicture* info) = 0;

protected:
    ~IFDSimControl() = default;
};
