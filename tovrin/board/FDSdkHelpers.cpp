/*
 * Creates the SDK's manager and starts walks over its objects, turns records and board queries
 * into display text, and maps Media Foundation subtypes to the board's codes. A walk takes its
 * manager from createSdkManager(); without one, or when the count query fails, its count is 0 and
 * it visits nothing.
 */
#include "FDSdkHelpers.h"

#include <wincompat/MFGuids.h>

ComPtr<IFDManager> createSdkManager(HRESULT* result)
{
    ComPtr<IFDManager> manager;
    HRESULT hr = CoCreateInstance(CLSID_FDManager, nullptr, FD_MANAGER_CLSCTX, IID_PPV_ARGS(&manager));
    // A success code with a null pointer becomes E_NOINTERFACE, so a null manager comes with a
    // failing result.
    if (FAILED(hr))
        manager.Reset();
    else if (!manager)
        hr = E_NOINTERFACE;
    if (result)
        *result = hr;
    return manager;
}

SdkObjects::SdkObjects(HRESULT* result) : manager_(createSdkManager(result))
{
    // The count starts at 0, so that a failing query yields no objects.
    if (manager_ && FAILED(countResult_ = manager_->GetObjectCount(&count_)))
        count_ = 0;
}

QString displayName(const FDObjectInfo& info) { return fieldText(info.label) + " " + fieldText(info.name); }

QString boardName(IFDBoard* board, const FDObjectInfo& record)
{
    BSTR text = nullptr;
    const HRESULT hr = board ? board->GetName(&text) : E_POINTER;
    const QString name = SUCCEEDED(hr) && text
                             ? QString::fromUtf16(wincompat::asUtf16(text), static_cast<int>(SysStringLen(text)))
                             : fieldText(record.name);
    // The name query's string is owned here and freed only after the copy; SysFreeString accepts
    // null.
    SysFreeString(text);
    return name;
}

HRESULT pixelCode(REFGUID subtype, UINT32* code)
{
    if (!code)
        return E_INVALIDARG;
    // NV12 shares the YUY2 code, and an unlisted subtype gets RGB32 with S_OK.
    if (subtype == MFVideoFormat_RGB24)
        *code = FD_PIXEL_RGB24;
    else if (subtype == MFVideoFormat_UYVY)
        *code = FD_PIXEL_UYVY;
    else if (subtype == MFVideoFormat_YUY2 || subtype == MFVideoFormat_NV12)
        *code = FD_PIXEL_YUY2;
    else
        *code = FD_PIXEL_RGB32;
    return S_OK;
}

UINT32 audioCode(REFGUID subtype)
{
    return subtype == MFAudioFormat_Float ? FD_AUDIO_FLOAT : FD_AUDIO_PCM16;
}
