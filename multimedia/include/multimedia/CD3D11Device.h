// CD3D11Device: the framework's Direct3D 11 device and the DXGI device manager that hands it to
// Media Foundation objects. This platform has no GPU: the device is never created, result()
// says so, and device() and deviceManager() are null, so every caller takes its memory-buffer
// path.
#pragma once

#include <wincompat/ComPtr.h>
#include <wincompat/D3D11.h>

class CD3D11Device {
public:
    CD3D11Device();

    // MF_E_DXGI_DEVICE_NOT_INITIALIZED: no device exists here.
    HRESULT result() const { return hr_; }
    bool isValid() const { return device_ != nullptr; }
    explicit operator bool() const { return isValid(); }

    ID3D11Device* device() const { return device_.Get(); }
    IMFDXGIDeviceManager* deviceManager() const { return manager_.Get(); }

private:
    ComPtr<ID3D11Device> device_;
    ComPtr<IMFDXGIDeviceManager> manager_;
    HRESULT hr_;
};
