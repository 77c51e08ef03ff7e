// Media Foundation's media type handlers, stream descriptors and presentation descriptors. On
// Windows this header hands over to <mfidl.h>; here it declares the stand-in.
#pragma once

#include "MFObjects.h"

#ifdef _WIN32
#include <mfidl.h>
#else

WINCOMPAT_DEFINE_IID(IMFMediaTypeHandler, 0xe93dcf6c, 0x4b07, 0x4e1e, 0x81, 0x23, 0xaa, 0x16, 0xed, 0x6e, 0xad, 0xf5);
struct IMFMediaTypeHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE IsMediaTypeSupported(IMFMediaType* pMediaType, IMFMediaType** ppMediaType) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMediaTypeCount(DWORD* pdwTypeCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMediaTypeByIndex(DWORD dwIndex, IMFMediaType** ppType) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetCurrentMediaType(IMFMediaType* pMediaType) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentMediaType(IMFMediaType** ppMediaType) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMajorType(GUID* pguidMajorType) = 0;

protected:
    ~IMFMediaTypeHandler() = default;
};

WINCOMPAT_DEFINE_IID(IMFStreamDescriptor, 0x56c03d9c, 0x9dbb, 0x45f5, 0xab, 0x4b, 0xd8, 0x0f, 0x47, 0xc0, 0x59, 0x38);
struct IMFStreamDescriptor : IMFAttributes {
    virtual HRESULT STDMETHODCALLTYPE GetStreamIdentifier(DWORD* pdwStreamIdentifier) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMediaTypeHandler(IMFMediaTypeHandler** ppMediaTypeHandler) = 0;

protected:
    ~IMFStreamDescriptor() = default;
};

WINCOMPAT_DEFINE_IID(IMFPresentationDescriptor, 0x03cb2711, 0x24d7, 0x4db6, 0xa1, 0x7f, 0xf3, 0xa7, 0xa4, 0x79, 0xa5,
                     0x36);
struct IMFPresentationDescriptor : IMFAttributes {
    virtual HRESULT STDMETHODCALLTYPE GetStreamDescriptorCount(DWORD* pdwDescriptorCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStreamDescriptorByIndex(DWORD dwIndex, BOOL* pfSelected,
                                                                 IMFStreamDescriptor** ppDescriptor) = 0;
    virtual HRESULT STDMETHODCALLTYPE SelectStream(DWORD dwDescriptorIndex) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeselectStream(DWORD dwDescriptorIndex) = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IMFPresentationDescriptor** ppPresentationDescriptor) = 0;

protected:
    ~IMFPresentationDescriptor() = default;
};

// The stream descriptor's handler offers the given types in their order (at least one). It
// accepts a type equal to one of them in major type, subtype and format data (IsEqual), and its
// current type is unset (MF_E_NOT_INITIALIZED) until SetCurrentMediaType.
HRESULT MFCreateStreamDescriptor(DWORD dwStreamIdentifier, DWORD cMediaTypes, IMFMediaType** apMediaTypes,
                                 IMFStreamDescriptor** ppDescriptor);
// Every stream starts deselected. A clone copies the attributes and the selection and shares the
// stream descriptors, so a type set through the clone is the source's own.
HRESULT MFCreatePresentationDescriptor(DWORD cStreamDescriptors, IMFStreamDescriptor** apStreamDescriptors,
                                       IMFPresentationDescriptor** ppPresentationDescriptor);

#endif // _WIN32
