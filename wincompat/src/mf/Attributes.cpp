// The plain attribute store of MFCreateAttributes.
#include "AttributesImpl.h"
#include "ComObject.h"

#include <new>

namespace wincompat::mf {
namespace {

class Attributes : public AttributesImpl<IMFAttributes> {
protected:
    explicit Attributes(UINT32 initialSize) : AttributesImpl(initialSize) {}
    // Protected, so outside code cannot delete the object directly; it goes through ComObject's
    // Release.
    ~Attributes() = default;

    void* interfaceFor(REFIID riid)
    {
        // Cast before it becomes void*, because the caller will use the address as an
        // IMFAttributes pointer.
        return riid == IID_IUnknown || riid == IID_IMFAttributes ? static_cast<IMFAttributes*>(this) : nullptr;
    }
};

} // namespace
} // namespace wincompat::mf

// The caller receives the creation reference; a null from Make becomes E_OUTOFMEMORY.
HRESULT MFCreateAttributes(IMFAttributes** ppMFAttributes, UINT32 cInitialSize)
{
    if (!ppMFAttributes)
        return E_POINTER;
    *ppMFAttributes = wincompat::Make<wincompat::mf::ComObject<wincompat::mf::Attributes>>(cInitialSize).Detach();
    return *ppMFAttributes ? S_OK : E_OUTOFMEMORY;
}
