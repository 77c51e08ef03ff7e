/*
 * Creates the board SDK's manager through COM, null on failure, and joins an object's label and
 * name for display.
 */
#include "FDSdk.h"

ComPtr<IFDManager> createSdkManager()
{
    ComPtr<IFDManager> manager;
    if (FAILED(CoCreateInstance(CLSID_FDManager, nullptr, FD_MANAGER_CLSCTX, IID_PPV_ARGS(&manager))))
        manager.Reset();
    return manager;
}

QString displayName(const FDObjectInfo& info) { return fieldText(info.label) + " " + fieldText(info.name); }
