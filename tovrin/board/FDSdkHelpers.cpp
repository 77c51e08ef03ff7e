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

QString displayName(const FDObjectInfo& info) { return fieldText(info.label) + " " + fieldText(info.name); }
