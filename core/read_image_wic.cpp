#include "core/image_io.h"

#include <propidl.h>

#include <cstdio>

#include <cstring>
#include <stdexcept>
#include <string>

#include "core/orientation.h"
#include "core/photo_budget.h"
#include "core/error_text.h"
#include "core/photo_check.h"
#include "core/regular_file.h"
#include "core/wic.h"

// Decoding through Windows Imaging Component: the decoder is chosen from the file's
// content, frame 0 is converted to 32-bit BGRA with straight alpha, and the EXIF
// Orientation from WIC's metadata query reader is applied afterwards. The COM
// objects are smart pointers declared in the order of creation, so every path
// releases them in the reverse order.

namespace qln {

namespace {

using wic::ComPtr;

constexpr uint64_t maxImagePixels = 48'000'000;

[[noreturn]] void codecError() { throw std::runtime_error("Windows imaging codec error"); }

// Orientation tag 274 of IFD0 in the JPEG's APP1 EXIF block; 1 without a reader,
// after a failed query or for a value of another type than an unsigned 16-bit integer.
int frameOrientation(IWICBitmapFrameDecode& frame)
{
    ComPtr<IWICMetadataQueryReader> reader;
    if (FAILED(frame.GetMetadataQueryReader(&reader)) || !reader) return 1;
    PROPVARIANT value;
    PropVariantInit(&value);
    const HRESULT result = reader->GetMetadataByName(L"/app1/ifd/{ushort=274}", &value);
    const int orientation = SUCCEEDED(result) && value.vt == VT_UI2 ? value.uiVal : 1;
    PropVariantClear(&value);
    return effectiveOrientation(orientation);
}

// The stored W x H picture in its viewing orientation, as a new buffer.
PixelBytes oriented(const PixelBytes& stored, uint32_t width, uint32_t height, int orientation)
{
    const OrientationPlan plan = orientationPlan(orientation);
    PixelBytes out(stored.size());
    if (plan.transposes) {
        placeTransposedRows(stored.data(), 0, height, width, height, plan.orientation, out.data());
        return out;
    }
    const size_t stride = static_cast<size_t>(width) * 4;
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = out.data() + (plan.fromBottom ? height - 1 - y : y) * stride;
        std::memcpy(row, stored.data() + y * stride, stride);
        if (plan.mirrorsRows) mirrorRow(row, width);
    }
    return out;
}

}  // namespace

// Two frames of pixels while a photo is read: the imaging component decodes the whole
// frame into a buffer of its own before the converter writes it into the pixel buffer.
int decodedFrameCopies() { return 2; }

Image readImage(const std::filesystem::path& path)
{
    // Only a file on a disk is read: a pipe or a device is refused at once.
    std::string reason;
    if (!isRegularFile(path, reason)) codecError();
    // No codec sees a file whose structure the check refuses.
    {
        std::FILE* file = _wfopen(path.c_str(), L"rb");
        // A file the system refuses to open gives the system's reason.
        if (file == nullptr) throw std::runtime_error(errorText(std::error_code(errno, std::generic_category())));
        try {
            checkPhotoStructure(file);
        } catch (...) {
            std::fclose(file);
            throw;
        }
        std::fclose(file);
    }
    wic::ComScope com;
    ComPtr<IWICImagingFactory> factory = wic::createFactory();
    if (!factory) codecError();

    ComPtr<IWICBitmapDecoder> decoder;
    if (FAILED(factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ,
                                                  WICDecodeMetadataCacheOnDemand, &decoder)))
        codecError();
    GUID container{};
    if (FAILED(decoder->GetContainerFormat(&container))) codecError();
    if (container != GUID_ContainerFormatJpeg && container != GUID_ContainerFormatPng)
        throw std::runtime_error("Only JPG/PNG are supported");

    ComPtr<IWICBitmapFrameDecode> frame;
    UINT width = 0, height = 0;
    if (FAILED(decoder->GetFrame(0, &frame)) || FAILED(frame->GetSize(&width, &height))) codecError();
    // Tested before any pixel memory exists; the product is taken in 64 bits.
    if (width == 0 || height == 0 || uint64_t{width} * height > maxImagePixels)
        throw std::runtime_error("Image exceeds pixel limit");

    ComPtr<IWICFormatConverter> converter;
    if (FAILED(factory->CreateFormatConverter(&converter)) ||
        FAILED(converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr,
                                     0.0, WICBitmapPaletteTypeCustom)))
        codecError();
    const UINT stride = width * 4;
    PixelBytes pixels(static_cast<size_t>(stride) * height, 0);
    if (FAILED(converter->CopyPixels(nullptr, stride, static_cast<UINT>(pixels.size()), pixels.data())))
        codecError();

    const int orientation = frameOrientation(*frame.Get());
    Image image;
    const bool swapsSides = orientation >= 5;
    image.width = static_cast<int32_t>(swapsSides ? height : width);
    image.height = static_cast<int32_t>(swapsSides ? width : height);
    image.pixels = orientation == 1 ? std::move(pixels) : oriented(pixels, width, height, orientation);
    return image;
}

ReducedImage readImageReduced(const std::filesystem::path& path, int32_t)
{
    // Decoded whole: the imaging component's scaled decoding is not used yet.
    ReducedImage whole;
    whole.image = readImage(path);
    whole.width = whole.image.width;
    whole.height = whole.image.height;
    return whole;
}

}  // namespace qln
