#include "multimedia/CD3D11Device.h"

CD3D11Device::CD3D11Device() : hr_(MF_E_DXGI_DEVICE_NOT_INITIALIZED)
{
}
