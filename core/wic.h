// Windows Imaging Component for the codec files of the Windows build (Windows only).
#pragma once

#include <windows.h>
#include <wincodec.h>
#include <wrl/client.h>

// The scaled source of a frame decoder (the JPEG decoder reduces while it decodes),
// which the cross-compiler's headers do not declare; the layout is Windows' own.
#ifndef __IWICBitmapSourceTransform_INTERFACE_DEFINED__
MIDL_INTERFACE("3B16811B-6A43-4EC9-B713-3D5A0C13B940")
IWICBitmapSourceTransform : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rect, UINT width, UINT height,
                                                 WICPixelFormatGUID* format, WICBitmapTransformOptions transform,
                                                 UINT stride, UINT bufferSize, BYTE* buffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetClosestSize(UINT* width, UINT* height) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetClosestPixelFormat(WICPixelFormatGUID* format) = 0;
    virtual HRESULT STDMETHODCALLTYPE DoesSupportTransform(WICBitmapTransformOptions transform, BOOL* supported) = 0;
};
__CRT_UUID_DECL(IWICBitmapSourceTransform, 0x3b16811b, 0x6a43, 0x4ec9, 0xb7, 0x13, 0x3d, 0x5a, 0x0c, 0x13, 0xb9, 0x40)
#endif

namespace qln::wic {

using Microsoft::WRL::ComPtr;

// COM on the calling thread for the length of one codec call. The program's UI
// thread has its apartment already (then this does nothing); a thread without one
// (the batch tool's workers, the tests) joins the multithreaded apartment, which
// the WIC factory works in as well, and leaves it again afterwards.
class ComScope {
public:
    ComScope();
    ~ComScope();
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    bool leave_ = false;
};

// CoCreateInstance of CLSID_WICImagingFactory, in-process; null on failure.
ComPtr<IWICImagingFactory> createFactory();

}  // namespace qln::wic
