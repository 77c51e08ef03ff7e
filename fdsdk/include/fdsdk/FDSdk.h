// The FD board SDK: the manager's class, its interfaces in table order, the info and format
// records and the pixel and audio format codes.
//
// Every operation returns an HRESULT, negative on failure. Table positions matter: slots 0 to 2
// are IUnknown, and every slot the SDK keeps for itself is declared as a reserved entry that
// answers E_NOTIMPL, so that each named operation keeps its position and no server or test fake
// has to fill the slot itself. Out-parameters a caller does not need may be null. UTF-16
// strings are WCHAR (char16_t here, the 16-bit wchar_t on Windows) and zero-terminated.
#pragma once

#include <wincompat/Com.h>
#include <wincompat/Unknown.h>
#include <wincompat/WinTypes.h>

#include <cstddef>

// ---- Records --------------------------------------------------------------------------------

// Object kinds and types of FDObjectInfo.
constexpr UINT32 FD_KIND_OBJECT = 1;
constexpr UINT32 FD_TYPE_BOARD = 1;
constexpr UINT32 FD_TYPE_CAPTURE = 2;
constexpr UINT32 FD_TYPE_CAPTURE_ALT = 9; // a capture input whose signal state is not polled
constexpr UINT32 FD_TYPE_OUTPUT = 3;

constexpr std::size_t FD_NAME_CHARS = 128;
constexpr std::size_t FD_LABEL_CHARS = 256;

// The info record of one board, input or output (1304 bytes). Bytes not named here belong to the
// SDK: users copy them unread.
struct FDObjectInfo {
    UINT32 kind;
    UINT32 type;
    BYTE sdkPrivate1[512];
    WCHAR name[FD_NAME_CHARS];
    UINT32 boardId;
    UINT32 channel;
    BYTE sdkPrivate2[8];
    WCHAR label[FD_LABEL_CHARS];
};
static_assert(sizeof(FDObjectInfo) == 1304);
static_assert(offsetof(FDObjectInfo, kind) == 0);
static_assert(offsetof(FDObjectInfo, type) == 4);
static_assert(offsetof(FDObjectInfo, name) == 520);
static_assert(offsetof(FDObjectInfo, boardId) == 776);
static_assert(offsetof(FDObjectInfo, channel) == 780);
static_assert(offsetof(FDObjectInfo, label) == 792);

// Field timing, in seconds from the start of the frame: progressive frames have both offsets 0;
// an interlaced frame has the upper field at fieldOffset1 and the lower one at fieldOffset2, so
// upper-field-first is (0, half a frame) and lower-field-first (half a frame, 0).
struct FDVideoInputFormat {
    UINT32 width;
    UINT32 height;
    double frameRate; // frames (not fields) per second
    double fieldOffset1;
    double fieldOffset2;
};
static_assert(sizeof(FDVideoInputFormat) == 32);
static_assert(offsetof(FDVideoInputFormat, frameRate) == 8);

struct FDAudioInputFormat {
    UINT32 sampleFormat; // the board's own sample format (an audio code)
    UINT32 sampleRate;
    UINT32 channels;
    UINT32 bitsPerSample; // of sampleFormat
    double frameRate;     // audio blocks per second: one block per video frame
};
static_assert(sizeof(FDAudioInputFormat) == 24);
static_assert(offsetof(FDAudioInputFormat, frameRate) == 16);

struct FDVideoOutputFormat {
    UINT32 width;
    UINT32 height;
    double frameRate;
    double fieldOffset1; // as in FDVideoInputFormat
    double fieldOffset2;
    double extra;
};
static_assert(sizeof(FDVideoOutputFormat) == 40);
static_assert(offsetof(FDVideoOutputFormat, frameRate) == 8);

struct FDAudioOutputFormat {
    UINT32 sampleFormat;
    UINT32 sampleRate;
    UINT32 channels;
    UINT32 bitsPerSample;
    double frameRate;
};
static_assert(sizeof(FDAudioOutputFormat) == 24);
static_assert(offsetof(FDAudioOutputFormat, sampleRate) == 4);
static_assert(offsetof(FDAudioOutputFormat, frameRate) == 16);

// Pixel format codes of the packed reads and of video writes (NV12 has its own read).
constexpr UINT32 FD_PIXEL_RGB32 = 0;
constexpr UINT32 FD_PIXEL_RGB24 = 1;
constexpr UINT32 FD_PIXEL_UYVY = 2;
constexpr UINT32 FD_PIXEL_YUY2 = 3;

// Audio sample format codes: 16-bit signed PCM and 32-bit float, channels interleaved.
constexpr UINT32 FD_AUDIO_PCM16 = 0;
constexpr UINT32 FD_AUDIO_FLOAT = 2;

// A frame number that asks the packed, NV12 and audio reads for the latest frame.
constexpr UINT64 FD_LATEST_FRAME = ~UINT64{0};

// ---- Class and interfaces ---------------------------------------------------------------------

WINCOMPAT_DEFINE_GUID(CLSID_FDManager, 0x2934125D, 0x8DB2, 0x483F, 0xBC, 0xFC, 0x0F, 0xEE, 0x30, 0xF2, 0xE5, 0x33);

// The class context the SDK's manager is created with.
constexpr DWORD FD_MANAGER_CLSCTX = 0x17;

// The manager lists every object of the machine: boards, their inputs and outputs.
WINCOMPAT_DEFINE_IID(IFDManager, 0x7B80080A, 0xB163, 0x47D2, 0x9E, 0xC9, 0x55, 0xEB, 0x05, 0xD7, 0x56, 0x19);
struct IFDManager : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Reserved3() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved4() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved5() { return E_NOTIMPL; }
    // 6: the number of objects.
    virtual HRESULT STDMETHODCALLTYPE GetObjectCount(int* count) = 0;
    // 7: opens object `index`; `type` must be the type of its record. Fails with E_INVALIDARG and a
    // null object for a wrong index or type.
    virtual HRESULT STDMETHODCALLTYPE OpenObject(int index, UINT32 type, IUnknown** object) = 0;
    // 8: copies the info record of object `index`.
    virtual HRESULT STDMETHODCALLTYPE GetObjectInfo(int index, FDObjectInfo* info) = 0;

protected:
    ~IFDManager() = default;
};

WINCOMPAT_DEFINE_IID(IFDBoard, 0x697E87D4, 0xD9B1, 0x4BDC, 0xBB, 0xF4, 0x52, 0xC2, 0x14, 0xF2, 0xF9, 0x54);
struct IFDBoard : IUnknown {
    // 3: the board's name; the caller frees the string with SysFreeString.
    virtual HRESULT STDMETHODCALLTYPE GetName(BSTR* name) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved4() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved5() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved6() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved7() { return E_NOTIMPL; }
    // 8: the name of a named event (OpenEventW) that the board pulses once per frame.
    virtual HRESULT STDMETHODCALLTYPE GetFrameEventName(BSTR* name) = 0;

protected:
    ~IFDBoard() = default;
};

WINCOMPAT_DEFINE_IID(IFDCaptureVideo, 0xB0DB2F49, 0x3FEC, 0x4547, 0xA2, 0x59, 0x21, 0x9C, 0x25, 0x96, 0x29, 0x84);
struct IFDCaptureVideo : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Reserved3() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved4() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved5() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved6() { return E_NOTIMPL; }
    // 7: bit 0 set means a 16:9 picture, clear 4:3.
    virtual HRESULT STDMETHODCALLTYPE GetAspect(UINT32* aspect) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved8() { return E_NOTIMPL; }
    // 9, 10: the input's formats.
    virtual HRESULT STDMETHODCALLTYPE GetVideoFormat(FDVideoInputFormat* format) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAudioFormat(FDAudioInputFormat* format) = 0;

protected:
    ~IFDCaptureVideo() = default;
};

// Queried from IFDCaptureVideo.
WINCOMPAT_DEFINE_IID(IFDSignalStatus, 0x9CA26815, 0xC9A2, 0x4425, 0x94, 0x37, 0xD4, 0x3F, 0xC8, 0xA6, 0x49, 0x22);
struct IFDSignalStatus : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Reserved3() { return E_NOTIMPL; }
    // 4: signal present (0/1), data present (0/1, never 1 without a signal), the measured frame
    // rate and the number of frames since the signal state last changed.
    virtual HRESULT STDMETHODCALLTYPE GetSignalStatus(int* signal, int* data, double* measuredRate, UINT64* stableFrames) = 0;

protected:
    ~IFDSignalStatus() = default;
};

// Queried from IFDCaptureVideo. The board keeps ringDepth frames of the input, the latest among
// them: frame n can be read while latest - ringDepth < n <= latest.
WINCOMPAT_DEFINE_IID(IFDVideoRead, 0x98966891, 0xC3A4, 0x40DD, 0x8E, 0xAB, 0xEA, 0x0B, 0x32, 0x3D, 0xF1, 0x5C);
struct IFDVideoRead : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Reserved3() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved4() { return E_NOTIMPL; }
    // 5: copies frame *frameNumber (FD_LATEST_FRAME: the latest) in pixel code `pixelCode` into
    // `buffer`, rows `pitch` bytes apart; the frame needs (height - 1) * pitch + width * bytes per
    // pixel bytes of `capacity`. *frameNumber receives the frame read. `reserved` may be null;
    // `formatHint` is ignored.
    virtual HRESULT STDMETHODCALLTYPE ReadFrame(BYTE* buffer, UINT32 capacity, UINT32 pitch, UINT64* frameNumber,
                                                void* reserved, UINT32 pixelCode, UINT32 formatHint) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved6() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved7() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved8() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved9() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved10() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved11() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved12() { return E_NOTIMPL; }
    // 13: the oldest frame still kept, the ring depth, the latest frame and its device time
    // (100 ns).
    virtual HRESULT STDMETHODCALLTYPE GetFrameCounters(UINT64* oldestFrame, UINT32* ringDepth, UINT64* latestFrame,
                                                       INT64* deviceTime) = 0;

protected:
    ~IFDVideoRead() = default;
};

// Queried from IFDCaptureVideo.
WINCOMPAT_DEFINE_IID(IFDCaptureNV12, 0x10653F93, 0xC01B, 0x4036, 0xB5, 0x5B, 0x13, 0xF0, 0xBD, 0xC2, 0x33, 0xD9);
struct IFDCaptureNV12 : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Reserved3() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved4() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved5() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved6() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved7() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved8() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved9() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved10() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved11() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved12() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved13() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved14() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved15() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved16() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved17() { return E_NOTIMPL; }
    // 18: copies frame *frameNumber as NV12: `height` rows of luma at planeY and height / 2 rows
    // of interleaved chroma at planeUV. width and height are the input's, or twice both for the
    // board's quad picture (its first four inputs of that size, two by two). `mode` is 1.
    virtual HRESULT STDMETHODCALLTYPE ReadNV12(BYTE* planeY, BYTE* planeUV, UINT32 pitchY, UINT32 pitchUV, UINT32 width,
                                               UINT32 height, UINT64* frameNumber, void* reserved1, void* reserved2,
                                               UINT32 mode) = 0;

protected:
    ~IFDCaptureNV12() = default;
};

// Queried from IFDCaptureVideo.
WINCOMPAT_DEFINE_IID(IFDCaptureAudio, 0x7D7E190E, 0xD409, 0x4BB7, 0x8F, 0x27, 0xB0, 0x6C, 0xED, 0xC8, 0x38, 0xA8);
struct IFDCaptureAudio : IUnknown {
    // 3: copies the audio block of frame *frameNumber (FD_LATEST_FRAME: the latest): the frame's
    // samples of the two channels set in `channelMask` (lower channel first), interleaved, in
    // `audioCode`. *length receives the bytes written.
    virtual HRESULT STDMETHODCALLTYPE ReadAudio(BYTE* buffer, UINT32 capacity, UINT64* frameNumber, UINT32* length,
                                                UINT32 audioCode, UINT32 channelMask) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved4() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved5() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reserved6() { return E_NOTIMPL; }
    // 7: the samples per channel in the latest block, the ring depth, the latest frame and its
    // device time (100 ns).
    virtual HRESULT STDMETHODCALLTYPE GetAudioTiming(UINT32* latestSamples, UINT32* ringDepth, UINT64* latestFrame,
                                                     INT64* deviceTime) = 0;

protected:
    ~IFDCaptureAudio() = default;
};

// One playout channel. A frame is allocated, filled by a video write and sound writes, and
// completed; it goes on air when the board's frame counter reaches its number.
WINCOMPAT_DEFINE_IID(IFDVideoOut, 0x347DDEE2, 0x8B64, 0x47F9, 0xB4, 0xCF, 0x98, 0xF3, 0x76, 0xF7, 0xAE, 0x76);
struct IFDVideoOut : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Reserved3() { return E_NOTIMPL; }
    // 4: starts output frame `frameNumber`; `wide` flags a 16:9 picture.
    virtual HRESULT STDMETHODCALLTYPE AllocateFrame(UINT64 frameNumber, BOOL wide) = 0;
    // 5: the allocated frame's picture: `length` bytes of rows `pitch` apart in pixel code
    // `pixelCode`; a write longer than the frame fails and copies nothing.
    virtual HRESULT STDMETHODCALLTYPE WriteVideo(const BYTE* data, UINT32 length, UINT32 pitch, UINT32 pixelCode) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved6() { return E_NOTIMPL; }
    // 7: appends stereo sound in `audioCode` to the allocated frame's block; a write past the
    // block's end fails and copies nothing. `layout` is 3.
    virtual HRESULT STDMETHODCALLTYPE WriteSound(const BYTE* data, UINT32 byteCount, UINT32 audioCode, UINT32 layout) = 0;
    // 8: hands the allocated frame to the board.
    virtual HRESULT STDMETHODCALLTYPE CompleteFrame() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved9() { return E_NOTIMPL; }
    // 10, 11: the output's formats.
    virtual HRESULT STDMETHODCALLTYPE GetVideoFormat(FDVideoOutputFormat* format) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAudioFormat(FDAudioOutputFormat* format) = 0;
    // 12: completed frames waiting for air, the ring depth, the frame on air and its board time
    // (100 ns).
    virtual HRESULT STDMETHODCALLTYPE GetFrameCounters(UINT32* framesQueued, UINT32* ringDepth, UINT64* latestFrame,
                                                       UINT64* latestTime) = 0;

protected:
    ~IFDVideoOut() = default;
};
