// What the platform's own codec service delivers, asked directly and not through
// readImage or writeImage: Linux's libraries deliver everything; Wine's imaging
// component may lack parts of Windows' (the JPEG encoder's quality option, the EXIF
// metadata reader of JPEG frames), and the tests then expect the specified fallback.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <wincodec.h>
#include <wrl/client.h>
#endif

namespace fixtures {

#ifdef _WIN32

struct ComForProbe {
    ComForProbe() : leave(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}
    ~ComForProbe()
    {
        if (leave) CoUninitialize();
    }
    bool leave;
};

// Whether WIC's metadata query reader gives the Orientation of this JPEG, which has one,
// as an unsigned 16-bit value.
inline bool platformReadsJpegOrientation(const std::filesystem::path& folder, const std::vector<uint8_t>& jpegWithOrientation)
{
    using Microsoft::WRL::ComPtr;
    const std::filesystem::path path = folder / "orientation-probe.jpg";
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(jpegWithOrientation.data()), static_cast<std::streamsize>(jpegWithOrientation.size()));
    }
    ComForProbe com;
    ComPtr<IWICImagingFactory> factory;
    ComPtr<IWICBitmapDecoder> decoder;
    ComPtr<IWICBitmapFrameDecode> frame;
    ComPtr<IWICMetadataQueryReader> reader;
    bool reads = false;
    if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory))) &&
        SUCCEEDED(factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                                     &decoder)) &&
        SUCCEEDED(decoder->GetFrame(0, &frame)) && SUCCEEDED(frame->GetMetadataQueryReader(&reader)) && reader) {
        PROPVARIANT value;
        PropVariantInit(&value);
        reads = SUCCEEDED(reader->GetMetadataByName(L"/app1/ifd/{ushort=274}", &value)) && value.vt == VT_UI2;
        PropVariantClear(&value);
    }
    reader.Reset();
    frame.Reset();
    decoder.Reset();
    std::filesystem::remove(path);
    return reads;
}

// The size of a 64 x 64 noise picture encoded by WIC's JPEG encoder, in memory, with
// the given "ImageQuality"; 0 on any failure.
inline ULONGLONG jpegSizeAtQuality(float quality)
{
    using Microsoft::WRL::ComPtr;
    ComPtr<IWICImagingFactory> factory;
    ComPtr<IWICStream> stream;
    ComPtr<IWICBitmapEncoder> encoder;
    ComPtr<IWICBitmapFrameEncode> frame;
    ComPtr<IPropertyBag2> options;
    std::vector<BYTE> memory(1 << 16), pixels(64 * 64 * 3);
    uint32_t state = 7;
    for (BYTE& b : pixels) {
        state = state * 1103515245u + 12345u;
        b = static_cast<BYTE>(state >> 16);
    }
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory))) ||
        FAILED(factory->CreateStream(&stream)) ||
        FAILED(stream->InitializeFromMemory(memory.data(), static_cast<DWORD>(memory.size()))) ||
        FAILED(factory->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, &encoder)) ||
        FAILED(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache)) ||
        FAILED(encoder->CreateNewFrame(&frame, &options)))
        return 0;
    PROPBAG2 option{};
    option.pstrName = const_cast<LPOLESTR>(L"ImageQuality");
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_R4;
    value.fltVal = quality;
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    if (FAILED(options->Write(1, &option, &value)) || FAILED(frame->Initialize(options.Get())) ||
        FAILED(frame->SetSize(64, 64)) || FAILED(frame->SetPixelFormat(&format)) ||
        FAILED(frame->WritePixels(64, 64 * 3, static_cast<UINT>(pixels.size()), pixels.data())) ||
        FAILED(frame->Commit()) || FAILED(encoder->Commit()))
        return 0;
    ULARGE_INTEGER end{};
    if (FAILED(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &end))) return 0;
    return end.QuadPart;
}

// Whether the JPEG encoder's "ImageQuality" option changes what it writes (Wine 8
// takes the option and ignores it).
inline bool platformHonoursJpegQuality()
{
    ComForProbe com;
    const auto low = jpegSizeAtQuality(0.7f), high = jpegSizeAtQuality(1.0f);
    return low != 0 && high != 0 && low != high;
}

#else

inline bool platformReadsJpegOrientation(const std::filesystem::path&, const std::vector<uint8_t>&) { return true; }
inline bool platformHonoursJpegQuality() { return true; }

#endif

}  // namespace fixtures
