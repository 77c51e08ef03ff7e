#include "FDSdkHelpers.h"

ComPtr<IFDManager> createSdkManager(HRESULT* result)
{
    ComPtr<IFDManager> manager;
    HRESULT hr = CoCreateInstance(CLSID_FDManager, nullptr, FD_MANAGER_CLSCTX, IID_PPV_ARGS(&manager));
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
    if (manager_ && FAILED(manager_->GetObjectCount(&count_)))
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
    SysFreeString(text);
    return name;
}
