// A Direct3D device manager whose device makes textures that record how they were asked for,
// for the reader's video sample allocation (no GPU here: the platform cannot wrap them).
#pragma once

#include <FakeUnknown.h>
#include <wincompat/D3D11.h>

// Holds nothing but the description it was made with, which GetDesc hands back; GetDevice gives
// null and private data is refused.
class FakeTexture final : public FakeUnknown<ID3D11Texture2D> {
public:
    explicit FakeTexture(const D3D11_TEXTURE2D_DESC& d) : desc(d) {}
    void STDMETHODCALLTYPE GetDevice(ID3D11Device** device) override { *device = nullptr; }
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override { return E_NOTIMPL; }
    void STDMETHODCALLTYPE GetType(D3D11_RESOURCE_DIMENSION* dimension) override
    {
        *dimension = D3D11_RESOURCE_DIMENSION_TEXTURE2D;
    }
    void STDMETHODCALLTYPE SetEvictionPriority(UINT) override {}
    UINT STDMETHODCALLTYPE GetEvictionPriority() override { return 0; }
    void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* d) override { *d = desc; }

    D3D11_TEXTURE2D_DESC desc;
};

class FakeDevice final : public FakeUnknown<ID3D11Device> {
public:
    // Initial data is ignored, and desc and texture must both be non-null. The count and lastDesc
    // are set before the texture is made, so they record the request even if making it fails.
    // Detach passes the one reference on to the caller.
    HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA*,
                                              ID3D11Texture2D** texture) override
    {
        ++textures;
        lastDesc = *desc;
        *texture = wincompat::Make<FakeTexture>(*desc).Detach();
        return *texture ? S_OK : E_OUTOFMEMORY;
    }
    void STDMETHODCALLTYPE GetImmediateContext(ID3D11DeviceContext** context) override { *context = nullptr; }

    int textures = 0;
    D3D11_TEXTURE2D_DESC lastDesc{};
};

// Counts locks, unlocks and closes, so that a test can check that they balance.
class FakeDeviceManager final : public FakeUnknown<IMFDXGIDeviceManager> {
public:

    HRESULT STDMETHODCALLTYPE CloseDeviceHandle(HANDLE) override
    {
        ++closed;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetVideoService(HANDLE, REFIID, void**) override { return E_NOTIMPL; }
    // The handle and the blocking flag are ignored. The count goes up before the query, so a lock
    // that asks for an interface the device lacks is counted too.
    HRESULT STDMETHODCALLTYPE LockDevice(HANDLE, REFIID riid, void** ppv, BOOL) override
    {
        ++locked;
        return device->QueryInterface(riid, ppv);
    }
    // Gives the same non-null handle each time and does not count it.
    HRESULT STDMETHODCALLTYPE OpenDeviceHandle(HANDLE* handle) override
    {
        *handle = reinterpret_cast<HANDLE>(std::intptr_t{1});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ResetDevice(IUnknown*, UINT) override { return E_NOTIMPL; }
    // The device never reports itself as lost, so a handle once opened stays good.
    HRESULT STDMETHODCALLTYPE TestDevice(HANDLE) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE UnlockDevice(HANDLE, BOOL) override
    {
        ++unlocked;
        return S_OK;
    }

    // Made with the manager and never replaced, so its texture count and last description add up
    // over all locks.
    const ComPtr<FakeDevice> device = wincompat::Make<FakeDevice>();
    int locked = 0, unlocked = 0, closed = 0;
};
