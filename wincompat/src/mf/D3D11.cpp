/*
 * Reports Direct3D 11 devices and the DXGI device manager as unsupported: both functions clear
 * their outputs and return a fixed error.
 */
#include "wincompat/D3D11.h"

HRESULT D3D11CreateDevice(IDXGIAdapter*, D3D_DRIVER_TYPE, HMODULE, UINT, const D3D_FEATURE_LEVEL*, UINT, UINT,
                          ID3D11Device** ppDevice, D3D_FEATURE_LEVEL* pFeatureLevel,
                          ID3D11DeviceContext** ppImmediateContext)
{
    // Each output is optional and is cleared when given, so callers do not read stale pointers
    // after the failure.
    if (ppDevice)
        *ppDevice = nullptr;
    if (pFeatureLevel)
        *pFeatureLevel = D3D_FEATURE_LEVEL(0);
    if (ppImmediateContext)
        *ppImmediateContext = nullptr;
    return DXGI_ERROR_UNSUPPORTED;
}

HRESULT MFCreateDXGIDeviceManager(UINT* resetToken, IMFDXGIDeviceManager** ppDeviceManager)
{
    if (!resetToken || !ppDeviceManager)
        return E_POINTER;
    *resetToken = 0;
    *ppDeviceManager = nullptr;
    return MF_E_UNSUPPORTED_SERVICE;
}
