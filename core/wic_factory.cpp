#include "core/wic.h"

namespace qln::wic {

ComScope::ComScope()
{
    // S_OK and S_FALSE both take a reference that must be given back; a thread that
    // is already in another apartment (RPC_E_CHANGED_MODE) keeps it and owes nothing.
    const HRESULT result = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    leave_ = SUCCEEDED(result);
}

ComScope::~ComScope()
{
    if (leave_) CoUninitialize();
}

ComPtr<IWICImagingFactory> createFactory()
{
    ComPtr<IWICImagingFactory> factory;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory))))
        return nullptr;
    return factory;
}

}  // namespace qln::wic
