/*
 * Creates a hardware Direct3D 11 device with video and BGRA support and a DXGI device manager
 * bound to it.
 */
#include "multimedia/CD3D11Device.h"

#include <utility>

CD3D11Device::CD3D11Device()
{
    ComPtr<ID3D11Device> device;
    HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr,
                                   D3D11_CREATE_DEVICE_VIDEO_SUPPORT | D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr, 0,
                                   D3D11_SDK_VERSION, &device, nullptr, nullptr);
    ComPtr<IMFDXGIDeviceManager> manager;
    UINT resetToken = 0;
    if (SUCCEEDED(hr))
        hr = MFCreateDXGIDeviceManager(&resetToken, &manager);
    if (SUCCEEDED(hr))
        hr = manager->ResetDevice(device.Get(), resetToken);
    // The locals release whatever was made, and the members keep their initial values, so a
    // half-built pair is never visible.
    if (FAILED(hr))
        return;
    device_ = std::move(device);
    manager_ = std::move(manager);
    hr_ = S_OK;
}
