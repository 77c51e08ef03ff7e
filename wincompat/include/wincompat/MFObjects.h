// Media Foundation's core objects: attributes, media types, buffers, samples, media events and
// the event queue, with the helper functions that go with them. On Windows this header hands
// over to <mfobjects.h>, <mfapi.h>, <mferror.h>, <propidl.h> and <evr.h>; here it declares the stand-in.
//
// What the stand-ins do and do not do: docs/stand-ins-mf.md.
#pragma once

#include "MFAsync.h"
#include "MFGuids.h"

#ifdef _WIN32
#include <mfobjects.h>
#include <mfapi.h>
#include <mferror.h>
#include <propidl.h>
#include <evr.h>
#ifdef __MINGW32__
// The platform's SDK declares this in <mfapi.h>; mingw-w64's headers lack it (its library has it).
extern "C" HRESULT WINAPI MFCreateTrackedSample(IMFTrackedSample** ppMFSample);
#endif
#else

// ---------------------------------------------------------------------------------------------
// Task memory: strings and blobs handed to the caller (GetAllocatedString, PROPVARIANT values).
// CoTaskMemFree(nullptr) is allowed.
LPVOID CoTaskMemAlloc(SIZE_T cb);
void CoTaskMemFree(LPVOID pv);

union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
};

// ---------------------------------------------------------------------------------------------
// PROPVARIANT: the kinds attributes and event values use.
using VARTYPE = USHORT;
enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I4 = 3,
    VT_R8 = 5,
    VT_BOOL = 11,
    VT_UNKNOWN = 13,
    VT_UI1 = 17,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_LPWSTR = 31,
    VT_CLSID = 72,
    VT_VECTOR = 0x1000,
};

using VARIANT_BOOL = short;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// A counted array of bytes (VT_VECTOR | VT_UI1).
struct CAUB {
    ULONG cElems;
    BYTE* pElems;
};

struct PROPVARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        char cVal;
        BYTE bVal;
        LONG lVal;
        ULONG ulVal;
        INT intVal;
        UINT uintVal;
        LARGE_INTEGER hVal;
        ULARGE_INTEGER uhVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        CLSID* puuid;
        LPWSTR pwszVal;
        IUnknown* punkVal;
        CAUB caub;
    };
};
using REFPROPVARIANT = const PROPVARIANT&;
using LPPROPVARIANT = PROPVARIANT*;

// Sets vt to VT_EMPTY.
void PropVariantInit(PROPVARIANT* pvar);
// Frees what the value owns (string, GUID, bytes with CoTaskMemFree; releases an IUnknown) and
// leaves VT_EMPTY. E_INVALIDARG for a null pointer.
HRESULT PropVariantClear(PROPVARIANT* pvar);
// A deep copy: new memory for strings, GUIDs and bytes, a new reference for an IUnknown.
// pvarDest is overwritten without being cleared first.
HRESULT PropVariantCopy(PROPVARIANT* pvarDest, const PROPVARIANT* pvarSrc);

// ---------------------------------------------------------------------------------------------
// Attributes.
enum MF_ATTRIBUTE_TYPE {
    MF_ATTRIBUTE_UINT32 = VT_UI4,
    MF_ATTRIBUTE_UINT64 = VT_UI8,
    MF_ATTRIBUTE_DOUBLE = VT_R8,
    MF_ATTRIBUTE_GUID = VT_CLSID,
    MF_ATTRIBUTE_STRING = VT_LPWSTR,
    MF_ATTRIBUTE_BLOB = VT_VECTOR | VT_UI1,
    MF_ATTRIBUTE_IUNKNOWN = VT_UNKNOWN,
};

enum MF_ATTRIBUTES_MATCH_TYPE {
    MF_ATTRIBUTES_MATCH_OUR_ITEMS = 0,
    MF_ATTRIBUTES_MATCH_THEIR_ITEMS = 1,
    MF_ATTRIBUTES_MATCH_ALL_ITEMS = 2,
    MF_ATTRIBUTES_MATCH_INTERSECTION = 3,
    MF_ATTRIBUTES_MATCH_SMALLER = 4,
};

WINCOMPAT_DEFINE_IID(IMFAttributes, 0x2cd2d921, 0xc447, 0x44a7, 0xa1, 0x3c, 0x4a, 0xda, 0xbf, 0xc2, 0x47, 0xe3);
struct IMFAttributes : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetItem(REFGUID guidKey, PROPVARIANT* pValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetItemType(REFGUID guidKey, MF_ATTRIBUTE_TYPE* pType) = 0;
    virtual HRESULT STDMETHODCALLTYPE CompareItem(REFGUID guidKey, REFPROPVARIANT Value, BOOL* pbResult) = 0;
    virtual HRESULT STDMETHODCALLTYPE Compare(IMFAttributes* pTheirs, MF_ATTRIBUTES_MATCH_TYPE MatchType,
                                              BOOL* pbResult) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID guidKey, UINT32* punValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID guidKey, UINT64* punValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDouble(REFGUID guidKey, double* pfValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetGUID(REFGUID guidKey, GUID* pguidValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStringLength(REFGUID guidKey, UINT32* pcchLength) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetString(REFGUID guidKey, LPWSTR pwszValue, UINT32 cchBufSize,
                                                UINT32* pcchLength) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAllocatedString(REFGUID guidKey, LPWSTR* ppwszValue, UINT32* pcchLength) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBlobSize(REFGUID guidKey, UINT32* pcbBlobSize) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBlob(REFGUID guidKey, UINT8* pBuf, UINT32 cbBufSize, UINT32* pcbBlobSize) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAllocatedBlob(REFGUID guidKey, UINT8** ppBuf, UINT32* pcbSize) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID guidKey, REFIID riid, LPVOID* ppv) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetItem(REFGUID guidKey, REFPROPVARIANT Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteItem(REFGUID guidKey) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteAllItems() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID guidKey, UINT32 unValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID guidKey, UINT64 unValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDouble(REFGUID guidKey, double fValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetGUID(REFGUID guidKey, REFGUID guidValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetString(REFGUID guidKey, LPCWSTR wszValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBlob(REFGUID guidKey, const UINT8* pBuf, UINT32 cbBufSize) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID guidKey, IUnknown* pUnknown) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockStore() = 0;
    virtual HRESULT STDMETHODCALLTYPE UnlockStore() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCount(UINT32* pcItems) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetItemByIndex(UINT32 unIndex, GUID* pguidKey, PROPVARIANT* pValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE CopyAllItems(IMFAttributes* pDest) = 0;

protected:
    ~IMFAttributes() = default;
};

HRESULT MFCreateAttributes(IMFAttributes** ppMFAttributes, UINT32 cInitialSize);

// Sizes and ratios pack the width or numerator in the high 32 bits.
inline UINT64 Pack2UINT32AsUINT64(UINT32 unHigh, UINT32 unLow)
{
    return (static_cast<UINT64>(unHigh) << 32) | unLow;
}
inline void Unpack2UINT32AsUINT64(UINT64 unPacked, UINT32* punHigh, UINT32* punLow)
{
    *punHigh = static_cast<UINT32>(unPacked >> 32);
    *punLow = static_cast<UINT32>(unPacked);
}
inline HRESULT MFSetAttribute2UINT32asUINT64(IMFAttributes* pAttributes, REFGUID guidKey, UINT32 unHigh32,
                                             UINT32 unLow32)
{
    return pAttributes->SetUINT64(guidKey, Pack2UINT32AsUINT64(unHigh32, unLow32));
}
inline HRESULT MFGetAttribute2UINT32asUINT64(IMFAttributes* pAttributes, REFGUID guidKey, UINT32* punHigh32,
                                             UINT32* punLow32)
{
    if (!punHigh32 || !punLow32)
        return E_POINTER;
    UINT64 packed = 0;
    HRESULT hr = pAttributes->GetUINT64(guidKey, &packed);
    if (SUCCEEDED(hr))
        Unpack2UINT32AsUINT64(packed, punHigh32, punLow32);
    return hr;
}
inline HRESULT MFSetAttributeSize(IMFAttributes* pAttributes, REFGUID guidKey, UINT32 unWidth, UINT32 unHeight)
{
    return MFSetAttribute2UINT32asUINT64(pAttributes, guidKey, unWidth, unHeight);
}
inline HRESULT MFGetAttributeSize(IMFAttributes* pAttributes, REFGUID guidKey, UINT32* punWidth, UINT32* punHeight)
{
    return MFGetAttribute2UINT32asUINT64(pAttributes, guidKey, punWidth, punHeight);
}
inline HRESULT MFSetAttributeRatio(IMFAttributes* pAttributes, REFGUID guidKey, UINT32 unNumerator,
                                   UINT32 unDenominator)
{
    return MFSetAttribute2UINT32asUINT64(pAttributes, guidKey, unNumerator, unDenominator);
}
inline HRESULT MFGetAttributeRatio(IMFAttributes* pAttributes, REFGUID guidKey, UINT32* punNumerator,
                                   UINT32* punDenominator)
{
    return MFGetAttribute2UINT32asUINT64(pAttributes, guidKey, punNumerator, punDenominator);
}
inline UINT32 MFGetAttributeUINT32(IMFAttributes* pAttributes, REFGUID guidKey, UINT32 unDefault)
{
    UINT32 value = unDefault;
    if (FAILED(pAttributes->GetUINT32(guidKey, &value)))
        value = unDefault;
    return value;
}
inline UINT64 MFGetAttributeUINT64(IMFAttributes* pAttributes, REFGUID guidKey, UINT64 unDefault)
{
    UINT64 value = unDefault;
    if (FAILED(pAttributes->GetUINT64(guidKey, &value)))
        value = unDefault;
    return value;
}
inline double MFGetAttributeDouble(IMFAttributes* pAttributes, REFGUID guidKey, double fDefault)
{
    double value = fDefault;
    if (FAILED(pAttributes->GetDouble(guidKey, &value)))
        value = fDefault;
    return value;
}

// ---------------------------------------------------------------------------------------------
// Media types.
constexpr DWORD MF_MEDIATYPE_EQUAL_MAJOR_TYPES = 0x00000001;
constexpr DWORD MF_MEDIATYPE_EQUAL_FORMAT_TYPES = 0x00000002;
constexpr DWORD MF_MEDIATYPE_EQUAL_FORMAT_DATA = 0x00000004;
constexpr DWORD MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA = 0x00000008;

WINCOMPAT_DEFINE_IID(IMFMediaType, 0x44ae0fa8, 0xea31, 0x4109, 0x8d, 0x2e, 0x4c, 0xae, 0x49, 0x97, 0xc5, 0x55);
struct IMFMediaType : IMFAttributes {
    virtual HRESULT STDMETHODCALLTYPE GetMajorType(GUID* pguidMajorType) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL* pfCompressed) = 0;
    // S_OK when all four MF_MEDIATYPE_EQUAL_* flags hold, S_FALSE otherwise; *pdwFlags says which.
    virtual HRESULT STDMETHODCALLTYPE IsEqual(IMFMediaType* pIMediaType, DWORD* pdwFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRepresentation(GUID guidRepresentation, LPVOID* ppvRepresentation) = 0;
    virtual HRESULT STDMETHODCALLTYPE FreeRepresentation(GUID guidRepresentation, LPVOID pvRepresentation) = 0;

protected:
    ~IMFMediaType() = default;
};

HRESULT MFCreateMediaType(IMFMediaType** ppMFType);

enum MFVideoInterlaceMode {
    MFVideoInterlace_Unknown = 0,
    MFVideoInterlace_Progressive = 2,
    MFVideoInterlace_FieldInterleavedUpperFirst = 3,
    MFVideoInterlace_FieldInterleavedLowerFirst = 4,
    MFVideoInterlace_FieldSingleUpper = 5,
    MFVideoInterlace_FieldSingleLower = 6,
    MFVideoInterlace_MixedInterlaceOrProgressive = 7,
    MFVideoInterlace_Last,
    MFVideoInterlace_ForceDWORD = 0x7FFFFFFF,
};

// ---------------------------------------------------------------------------------------------
// Buffers. Every buffer's memory is 64-byte aligned; a new buffer's current length is 0.
WINCOMPAT_DEFINE_IID(IMFMediaBuffer, 0x045FA593, 0x8799, 0x42b8, 0xBC, 0x8D, 0x89, 0x68, 0xC6, 0x45, 0x35, 0x07);
struct IMFMediaBuffer : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Lock(BYTE** ppbBuffer, DWORD* pcbMaxLength, DWORD* pcbCurrentLength) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unlock() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* pcbCurrentLength) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD cbCurrentLength) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* pcbMaxLength) = 0;

protected:
    ~IMFMediaBuffer() = default;
};

// 2-D buffers: the pitch is a multiple of 64 bytes; a bottom-up buffer has a negative pitch and
// its scanline 0 is the last row in memory. A linear Lock while a Lock2D is held fails with
// MF_E_INVALIDREQUEST, a Lock2D while a linear Lock is held with MF_E_UNEXPECTED; Unlock2D
// without a 2-D lock, and GetScanline0AndPitch without one, with
// HRESULT_FROM_WIN32(ERROR_WAS_UNLOCKED).
WINCOMPAT_DEFINE_IID(IMF2DBuffer, 0x7DC9D5F9, 0x9ED9, 0x44ec, 0x9B, 0xBF, 0x06, 0x00, 0xBB, 0x58, 0x9F, 0xBB);
struct IMF2DBuffer : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Lock2D(BYTE** ppbScanline0, LONG* plPitch) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unlock2D() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetScanline0AndPitch(BYTE** pbScanline0, LONG* plPitch) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsContiguousFormat(BOOL* pfIsContiguous) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetContiguousLength(DWORD* pcbLength) = 0;
    virtual HRESULT STDMETHODCALLTYPE ContiguousCopyTo(BYTE* pbDestBuffer, DWORD cbDestBuffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE ContiguousCopyFrom(const BYTE* pbSrcBuffer, DWORD cbSrcBuffer) = 0;

protected:
    ~IMF2DBuffer() = default;
};

enum MF2DBuffer_LockFlags {
    MF2DBuffer_LockFlags_LockTypeMask = 0x1 | 0x2 | 0x3,
    MF2DBuffer_LockFlags_Read = 0x1,
    MF2DBuffer_LockFlags_Write = 0x2,
    MF2DBuffer_LockFlags_ReadWrite = 0x3,
    MF2DBuffer_LockFlags_ForceDWORD = 0x7FFFFFFF,
};

WINCOMPAT_DEFINE_IID(IMF2DBuffer2, 0x33ae5ea6, 0x4316, 0x436f, 0x8d, 0xdd, 0xd7, 0x3d, 0x22, 0xf8, 0x29, 0xec);
struct IMF2DBuffer2 : IMF2DBuffer {
    // *ppbBufferStart and *pcbBufferLength describe the whole allocation, whatever the pitch's sign.
    virtual HRESULT STDMETHODCALLTYPE Lock2DSize(MF2DBuffer_LockFlags lockFlags, BYTE** ppbScanline0, LONG* plPitch,
                                                 BYTE** ppbBufferStart, DWORD* pcbBufferLength) = 0;
    virtual HRESULT STDMETHODCALLTYPE Copy2DTo(IMF2DBuffer2* pDestBuffer) = 0;

protected:
    ~IMF2DBuffer2() = default;
};

// cbAligment values: the alignment minus one.
constexpr DWORD MF_1_BYTE_ALIGNMENT = 0x00000000;
constexpr DWORD MF_2_BYTE_ALIGNMENT = 0x00000001;
constexpr DWORD MF_4_BYTE_ALIGNMENT = 0x00000003;
constexpr DWORD MF_8_BYTE_ALIGNMENT = 0x00000007;
constexpr DWORD MF_16_BYTE_ALIGNMENT = 0x0000000f;
constexpr DWORD MF_32_BYTE_ALIGNMENT = 0x0000001f;
constexpr DWORD MF_64_BYTE_ALIGNMENT = 0x0000003f;
constexpr DWORD MF_128_BYTE_ALIGNMENT = 0x0000007f;
constexpr DWORD MF_256_BYTE_ALIGNMENT = 0x000000ff;
constexpr DWORD MF_512_BYTE_ALIGNMENT = 0x000001ff;
constexpr DWORD MF_1024_BYTE_ALIGNMENT = 0x000003ff;
constexpr DWORD MF_2048_BYTE_ALIGNMENT = 0x000007ff;
constexpr DWORD MF_4096_BYTE_ALIGNMENT = 0x00000fff;
constexpr DWORD MF_8192_BYTE_ALIGNMENT = 0x00001fff;

HRESULT MFCreateMemoryBuffer(DWORD cbMaxLength, IMFMediaBuffer** ppBuffer);
HRESULT MFCreateAlignedMemoryBuffer(DWORD cbMaxLength, DWORD cbAligment, IMFMediaBuffer** ppBuffer);
// YUY2, UYVY, NV12, RGB32, ARGB32 and RGB24 (FOURCC or D3DFORMAT value); NV12 cannot be
// bottom-up (MF_E_INVALIDMEDIATYPE); another format gives MF_E_INVALIDMEDIATYPE too.
HRESULT MFCreate2DMediaBuffer(DWORD dwWidth, DWORD dwHeight, DWORD dwFourCC, BOOL fBottomUp,
                              IMFMediaBuffer** ppBuffer);
// There is no GPU here: always fails (MF_E_UNSUPPORTED_SERVICE with a null buffer) so callers
// fall back to memory buffers.
HRESULT MFCreateDXGISurfaceBuffer(REFIID riid, IUnknown* punkSurface, UINT uSubresourceIndex,
                                  BOOL fBottomUpWhenLinear, IMFMediaBuffer** ppBuffer);

// ---------------------------------------------------------------------------------------------
// Samples. A new sample has no time (MF_E_NO_SAMPLE_TIMESTAMP) and no duration
// (MF_E_NO_SAMPLE_DURATION).
WINCOMPAT_DEFINE_IID(IMFSample, 0xc40a00f2, 0xb93a, 0x4d80, 0xae, 0x8c, 0x5a, 0x1c, 0x63, 0x4f, 0x58, 0xe4);
struct IMFSample : IMFAttributes {
    virtual HRESULT STDMETHODCALLTYPE GetSampleFlags(DWORD* pdwSampleFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSampleFlags(DWORD dwSampleFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSampleTime(LONGLONG* phnsSampleTime) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSampleTime(LONGLONG hnsSampleTime) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSampleDuration(LONGLONG* phnsSampleDuration) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSampleDuration(LONGLONG hnsSampleDuration) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBufferCount(DWORD* pdwBufferCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBufferByIndex(DWORD dwIndex, IMFMediaBuffer** ppBuffer) = 0;
    // No buffer: E_UNEXPECTED; one: that buffer; several: merged into one the sample then holds alone.
    virtual HRESULT STDMETHODCALLTYPE ConvertToContiguousBuffer(IMFMediaBuffer** ppBuffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddBuffer(IMFMediaBuffer* pBuffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveBufferByIndex(DWORD dwIndex) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveAllBuffers() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTotalLength(DWORD* pcbTotalLength) = 0;
    // MF_E_BUFFERTOOSMALL, writing nothing, when the buffer cannot hold the total length.
    virtual HRESULT STDMETHODCALLTYPE CopyToBuffer(IMFMediaBuffer* pBuffer) = 0;

protected:
    ~IMFSample() = default;
};

// A sample that tells its allocator when the last outside reference goes: the callback set by
// SetAllocator runs once, synchronously on the thread of that last Release, with an async result
// whose object is the sample (holding a new reference) and whose state is pUnkState. The sample
// is then free to be handed out again, and SetAllocator must be called again to track the next
// round. Samples of MFCreateVideoSampleFromSurface implement it.
WINCOMPAT_DEFINE_IID(IMFTrackedSample, 0x245BF8E9, 0x0755, 0x40f7, 0x88, 0xA5, 0xAE, 0x0F, 0x18, 0xD5, 0x5E, 0x17);
struct IMFTrackedSample : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetAllocator(IMFAsyncCallback* pSampleAllocator, IUnknown* pUnkState) = 0;

protected:
    ~IMFTrackedSample() = default;
};

HRESULT MFCreateSample(IMFSample** ppIMFSample);
// pUnkSurface may be null (a sample with no buffer) or a media buffer, which the sample then holds.
HRESULT MFCreateVideoSampleFromSurface(IUnknown* pUnkSurface, IMFSample** ppSample);
// A tracked sample with no buffer.
HRESULT MFCreateTrackedSample(IMFTrackedSample** ppMFSample);

// ---------------------------------------------------------------------------------------------
// Media events.
using MediaEventType = DWORD;
enum : MediaEventType {
    MEUnknown = 0,
    MEError = 1,
    MEExtendedType = 2,
    MENonFatalError = 3,
    MEGenericV1Anchor = MENonFatalError,
    MESessionUnknown = 100,
    MESessionTopologySet = 101,
    MESessionTopologiesCleared = 102,
    MESessionStarted = 103,
    MESessionPaused = 104,
    MESessionStopped = 105,
    MESessionClosed = 106,
    MESessionEnded = 107,
    MESessionRateChanged = 108,
    MESessionScrubSampleComplete = 109,
    MESessionCapabilitiesChanged = 110,
    MESessionTopologyStatus = 111,
    MESessionNotifyPresentationTime = 112,
    MENewPresentation = 113,
    MELicenseAcquisitionStart = 114,
    MELicenseAcquisitionCompleted = 115,
    MEIndividualizationStart = 116,
    MEIndividualizationCompleted = 117,
    MEEnablerProgress = 118,
    MEEnablerCompleted = 119,
    MEPolicyError = 120,
    MEPolicyReport = 121,
    MEBufferingStarted = 122,
    MEBufferingStopped = 123,
    MEConnectStart = 124,
    MEConnectEnd = 125,
    MEReconnectStart = 126,
    MEReconnectEnd = 127,
    MERendererEvent = 128,
    MESessionStreamSinkFormatChanged = 129,
    MESessionV1Anchor = MESessionStreamSinkFormatChanged,
    MESourceUnknown = 200,
    MESourceStarted = 201,
    MEStreamStarted = 202,
    MESourceSeeked = 203,
    MEStreamSeeked = 204,
    MENewStream = 205,
    MEUpdatedStream = 206,
    MESourceStopped = 207,
    MEStreamStopped = 208,
    MESourcePaused = 209,
    MEStreamPaused = 210,
    MEEndOfPresentation = 211,
    MEEndOfStream = 212,
    MEMediaSample = 213,
    MEStreamTick = 214,
    MEStreamThinMode = 215,
    MEStreamFormatChanged = 216,
    MESourceRateChanged = 217,
    MEEndOfPresentationSegment = 218,
    MESourceCharacteristicsChanged = 219,
    MESourceRateChangeRequested = 220,
    MESourceMetadataChanged = 221,
    MESequencerSourceTopologyUpdated = 222,
    MESourceV1Anchor = MESequencerSourceTopologyUpdated,
    MESinkUnknown = 300,
    MEStreamSinkStarted = 301,
    MEStreamSinkStopped = 302,
    MEStreamSinkPaused = 303,
    MEStreamSinkRateChanged = 304,
    MEStreamSinkRequestSample = 305,
    MEStreamSinkMarker = 306,
    MEStreamSinkPrerolled = 307,
    MEStreamSinkScrubSampleComplete = 308,
    MEStreamSinkFormatChanged = 309,
    MEStreamSinkDeviceChanged = 310,
    MEQualityNotify = 311,
    MESinkInvalidated = 312,
    MEAudioSessionNameChanged = 313,
    MEAudioSessionVolumeChanged = 314,
    MEAudioSessionDeviceRemoved = 315,
    MEAudioSessionServerShutdown = 316,
    MEAudioSessionGroupingParamChanged = 317,
    MEAudioSessionIconChanged = 318,
    MEAudioSessionFormatChanged = 319,
    MEAudioSessionDisconnected = 320,
    MEAudioSessionExclusiveModeOverride = 321,
    MESinkV1Anchor = MEAudioSessionExclusiveModeOverride,
    METrustUnknown = 400,
    MEPolicyChanged = 401,
    MEContentProtectionMessage = 402,
    MEPolicySet = 403,
    METrustV1Anchor = MEPolicySet,
    METransformUnknown = 600,
    METransformNeedInput = 601,
    METransformHaveOutput = 602,
    METransformDrainComplete = 603,
    METransformMarker = 604,
    MEReservedMax = 10000,
};

WINCOMPAT_DEFINE_IID(IMFMediaEvent, 0xDF598932, 0xF10C, 0x4E39, 0xBB, 0xA2, 0xC3, 0x08, 0xF1, 0x01, 0xDA, 0xA3);
struct IMFMediaEvent : IMFAttributes {
    virtual HRESULT STDMETHODCALLTYPE GetType(MediaEventType* pmet) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetExtendedType(GUID* pguidExtendedType) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStatus(HRESULT* phrStatus) = 0;
    // A copy of the value: the caller clears it with PropVariantClear.
    virtual HRESULT STDMETHODCALLTYPE GetValue(PROPVARIANT* pvValue) = 0;

protected:
    ~IMFMediaEvent() = default;
};

// GetEvent flags.
constexpr DWORD MF_EVENT_FLAG_NO_WAIT = 0x00000001;

WINCOMPAT_DEFINE_IID(IMFMediaEventGenerator, 0x2CD0BD52, 0xBCD5, 0x4B89, 0xB6, 0x2C, 0xEA, 0xDC, 0x0C, 0x03, 0x1E,
                     0x7D);
struct IMFMediaEventGenerator : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) = 0;
    virtual HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* pCallback, IUnknown* punkState) = 0;
    virtual HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                                                 const PROPVARIANT* pvValue) = 0;

protected:
    ~IMFMediaEventGenerator() = default;
};

// The queue behind an event generator. GetEvent without MF_EVENT_FLAG_NO_WAIT blocks until an
// event comes or the queue shuts down; with it, an empty queue gives MF_E_NO_EVENTS_AVAILABLE.
// One outstanding BeginGetEvent at a time (a second gives MF_E_MULTIPLE_BEGIN), and a blocking
// GetEvent beside it gives MF_E_MULTIPLE_SUBSCRIBERS. The callback is invoked through
// MFInvokeCallback, never on the thread that queued the event while the queue's lock is held.
// After Shutdown every call but Shutdown fails with MF_E_SHUTDOWN.
WINCOMPAT_DEFINE_IID(IMFMediaEventQueue, 0x36f846fc, 0x2256, 0x48b6, 0xb5, 0x8e, 0xe2, 0xb6, 0x38, 0x31, 0x65, 0x81);
struct IMFMediaEventQueue : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) = 0;
    virtual HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* pCallback, IUnknown* punkState) = 0;
    virtual HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueueEvent(IMFMediaEvent* pEvent) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueueEventParamVar(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                                                         const PROPVARIANT* pvValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueueEventParamUnk(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                                                         IUnknown* pUnk) = 0;
    virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;

protected:
    ~IMFMediaEventQueue() = default;
};

constexpr HRESULT MF_E_NO_EVENTS_AVAILABLE = wincompatHr(0xC00D3E80);

// pvValue may be null (VT_EMPTY).
HRESULT MFCreateMediaEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus, const PROPVARIANT* pvValue,
                           IMFMediaEvent** ppEvent);
HRESULT MFCreateEventQueue(IMFMediaEventQueue** ppMediaEventQueue);

// ---------------------------------------------------------------------------------------------
// Image sizes, strides and frame rates.

// Bytes of one image of that subtype and size; RGB rows are padded to 4 bytes. A subtype it does
// not know gives E_INVALIDARG and a size of 0.
HRESULT MFCalculateImageSize(REFGUID guidSubtype, UINT32 unWidth, UINT32 unHeight, UINT32* pcbImageSize);
// The minimum stride of a format (FOURCC or D3DFORMAT value); negative for RGB formats, whose
// bitmaps are bottom-up.
HRESULT MFGetStrideForBitmapInfoHeader(DWORD format, DWORD dwWidth, LONG* pStride);
// Snaps durations close to the standard rates (23.976, 24, 25, 29.97, 30, 50, 59.94, 60 ...)
// to their exact ratios; any other duration gives 10,000,000 / duration, reduced.
HRESULT MFAverageTimePerFrameToFrameRate(UINT64 unAverageTimePerFrame, UINT32* punNumerator, UINT32* punDenominator);
HRESULT MFFrameRateToAverageTimePerFrame(UINT32 unNumerator, UINT32 unDenominator, UINT64* punAverageTimePerFrame);
// Copies dwLines rows of dwWidthInBytes bytes between two strided images.
HRESULT MFCopyImage(BYTE* pDest, LONG lDestStride, const BYTE* pSrc, LONG lSrcStride, DWORD dwWidthInBytes,
                    DWORD dwLines);

#endif // _WIN32
