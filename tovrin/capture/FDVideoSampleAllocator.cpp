/*
 * Builds single-buffer samples for video frames, and a plain YUY2 buffer for conversion. A sample
 * is first tried as a Direct3D 11 texture on the manager's device and falls back to a 2D media
 * buffer made without that device, so a missing or unusable device manager is no error. The caller
 * receives the sample only after every step has succeeded.
 */
#include "FDVideoSampleAllocator.h"

#include <multimedia/SubtypeFormats.h>
#include <wincompat/D3D11.h>
#include <wincompat/MFGuids.h>

HRESULT FDVideoSampleAllocator::createSample(REFGUID subtype, UINT32 width, UINT32 height, IUnknown* deviceManager,
                                             IMFSample** sample)
{
    if (!sample)
        return E_POINTER;
    ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = deviceTexture(subtype, width, height, deviceManager, &buffer);
    if (FAILED(hr) || !buffer) {
        // Drops whatever the failed attempt may have left, since the pointer is about to serve as
        // an output again.
        buffer.Reset();
        hr = MFCreate2DMediaBuffer(width, height, subtype.Data1, FALSE, &buffer);
        if (FAILED(hr))
            return hr;
    }
    UINT32 size = 0;
    hr = MFCalculateImageSize(subtype, width, height, &size);
    if (FAILED(hr))
        return hr;
    // The current length tells consumers how many bytes are valid; an NV12 picture of 1920 by 1080
    // gives 3110400.
    hr = buffer->SetCurrentLength(size);
    if (FAILED(hr))
        return hr;
    ComPtr<IMFSample> made;
    hr = MFCreateVideoSampleFromSurface(nullptr, &made);
    if (FAILED(hr))
        return hr;
    hr = made->AddBuffer(buffer.Get());
    if (FAILED(hr))
        return hr;
    *sample = made.Detach();
    return S_OK;
}

HRESULT FDVideoSampleAllocator::createConversionBuffer(UINT32 width, UINT32 height, IMFMediaBuffer** buffer)
{
    if (!buffer)
        return E_POINTER;
    HRESULT hr = MFCreate2DMediaBuffer(width, height, MFVideoFormat_YUY2.Data1, FALSE, buffer);
    if (FAILED(hr))
        return hr;
    return (*buffer)->SetCurrentLength(BytesPerPixel(MFVideoFormat_YUY2) * width * height);
}

HRESULT FDVideoSampleAllocator::deviceTexture(REFGUID subtype, UINT32 width, UINT32 height, IUnknown* deviceManager,
                                              IMFMediaBuffer** buffer)
{
    ComPtr<IMFDXGIDeviceManager> manager;
    if (!deviceManager || FAILED(deviceManager->QueryInterface(IID_PPV_ARGS(&manager))))
        return E_NOINTERFACE;
    HANDLE handle = nullptr;
    HRESULT hr = manager->OpenDeviceHandle(&handle);
    if (FAILED(hr))
        return hr;
    ComPtr<ID3D11Device> device;
    // TRUE waits for another holder to release the device instead of failing at once.
    hr = manager->LockDevice(handle, IID_PPV_ARGS(&device), TRUE);
    ComPtr<ID3D11Texture2D> texture;
    if (SUCCEEDED(hr)) {
        D3D11_TEXTURE2D_DESC desc{};
        desc.Width = width;
        desc.Height = height;
        desc.MipLevels = 1;
        desc.ArraySize = 1;
        desc.Format = GetDXGIFmtBySubtype(subtype);
        desc.SampleDesc = {1, 0};
        desc.Usage = D3D11_USAGE_DEFAULT;
        hr = device->CreateTexture2D(&desc, nullptr, &texture);
        manager->UnlockDevice(handle, FALSE);
    }
    // The handle is closed whether or not the lock or the texture succeeded, while the unlock
    // above runs only after a successful lock. The texture holds its own reference to the device.
    manager->CloseDeviceHandle(handle);
    if (FAILED(hr))
        return hr;
    return MFCreateDXGISurfaceBuffer(IID_ID3D11Texture2D, texture.Get(), 0, FALSE, buffer);
}
