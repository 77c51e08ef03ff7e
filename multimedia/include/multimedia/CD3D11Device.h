// CD3D11Device: the framework's Direct3D 11 device (hardware, with video support) and the DXGI
// device manager that hands it to Media Foundation objects. Where the platform makes no device
// (the stand-ins have no GPU), result() says so and device() and deviceManager() are null, so
// every caller takes its memory-buffer path.
#pragma once

#include <wincompat/ComPtr.h>
#include <wincompat/D3D11.h>

class CD3D11Device {
public:
    CD3D11Device();

    // S_OK with a device and its manager; MF_E_DXGI_DEVICE_NOT_INITIALIZED when either could not
    // be made.
    HRESULT result() const { return hr_; }
    bool isValid() const { return device_ != nullptr; }
    explicit operator bool() const { return isValid(); }

    ID3D11Device* device() const { return device_.Get(); }
    IMFDXGIDeviceManager* deviceManager() const { return manager_.Get(); }

private:
    ComPtr<ID3D11Device> device_;
    ComPtr<IMFDXGIDeviceManager> manager_;
    HRESULT hr_ = MF_E_DXGI_DEVICE_NOT_INITIALIZED;
};
