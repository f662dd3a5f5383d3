// Windows Imaging Component for the codec files of the Windows build (Windows only).
#pragma once

#include <windows.h>
#include <wincodec.h>
#include <wrl/client.h>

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
