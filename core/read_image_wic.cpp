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

namespace {

// Frame 0 of a checked photo, with its container and stored size.
struct OpenedFrame {
    ComPtr<IWICImagingFactory> factory;
    ComPtr<IWICBitmapDecoder> decoder;
    ComPtr<IWICBitmapFrameDecode> frame;
    GUID container{};
    UINT width = 0;
    UINT height = 0;
};

OpenedFrame openFrame(const std::filesystem::path& path)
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
    OpenedFrame opened;
    opened.factory = wic::createFactory();
    if (!opened.factory) codecError();
    if (FAILED(opened.factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ,
                                                         WICDecodeMetadataCacheOnDemand, &opened.decoder)))
        codecError();
    if (FAILED(opened.decoder->GetContainerFormat(&opened.container))) codecError();
    if (opened.container != GUID_ContainerFormatJpeg && opened.container != GUID_ContainerFormatPng)
        throw std::runtime_error("Only JPG/PNG are supported");
    if (FAILED(opened.decoder->GetFrame(0, &opened.frame)) ||
        FAILED(opened.frame->GetSize(&opened.width, &opened.height)))
        codecError();
    // Tested before any pixel memory exists; the product is taken in 64 bits.
    if (opened.width == 0 || opened.height == 0 || uint64_t{opened.width} * opened.height > maxImagePixels)
        throw std::runtime_error("Image exceeds pixel limit");
    return opened;
}

// The whole stored frame as BGRA with straight alpha.
PixelBytes wholeFrame(OpenedFrame& opened)
{
    ComPtr<IWICFormatConverter> converter;
    if (FAILED(opened.factory->CreateFormatConverter(&converter)) ||
        FAILED(converter->Initialize(opened.frame.Get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                                     nullptr, 0.0, WICBitmapPaletteTypeCustom)))
        codecError();
    const UINT stride = opened.width * 4;
    PixelBytes pixels(static_cast<size_t>(stride) * opened.height, 0);
    if (FAILED(converter->CopyPixels(nullptr, stride, static_cast<UINT>(pixels.size()), pixels.data())))
        codecError();
    return pixels;
}

// The JPEG decoder's own reduced decoding (by 2, 4 or 8, as far as both sides stay
// at least minSide), through its scaled source, as BGRA; false when the decoder
// offers no scaled source, cannot reduce this photo or not into a format taken here,
// and the caller then decodes whole.
bool reducedFrame(OpenedFrame& opened, int32_t minSide, PixelBytes& pixels, UINT& width, UINT& height)
{
    if (minSide <= 0 || opened.container != GUID_ContainerFormatJpeg) return false;
    ComPtr<IWICBitmapSourceTransform> transform;
    if (FAILED(opened.frame.As(&transform)) || !transform) return false;
    const auto side = static_cast<UINT>(minSide);
    UINT reduction = 1;
    for (const UINT by : {8u, 4u, 2u}) {
        if ((opened.width + by - 1) / by >= side && (opened.height + by - 1) / by >= side) {
            reduction = by;
            break;
        }
    }
    if (reduction == 1) return false;
    width = (opened.width + reduction - 1) / reduction;
    height = (opened.height + reduction - 1) / reduction;
    if (FAILED(transform->GetClosestSize(&width, &height)) || width == 0 || height == 0 ||
        width >= opened.width || height >= opened.height)
        return false;
    BOOL rotates = FALSE;
    if (FAILED(transform->DoesSupportTransform(WICBitmapTransformRotate0, &rotates)) || !rotates) return false;
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
    if (FAILED(transform->GetClosestPixelFormat(&format))) return false;
    const bool bgra = format == GUID_WICPixelFormat32bppBGRA, bgr = format == GUID_WICPixelFormat24bppBGR,
               gray = format == GUID_WICPixelFormat8bppGray;
    if (!bgra && !bgr && !gray) return false;

    const UINT channels = bgra ? 4 : bgr ? 3 : 1;
    const UINT stride = width * channels;
    PixelBytes decoded(static_cast<size_t>(stride) * height, 0);
    if (FAILED(transform->CopyPixels(nullptr, width, height, &format, WICBitmapTransformRotate0, stride,
                                     static_cast<UINT>(decoded.size()), decoded.data())))
        codecError();
    if (bgra) {
        pixels = std::move(decoded);
        return true;
    }
    pixels.assign(static_cast<size_t>(width) * height * 4, 255);
    for (size_t i = 0, n = static_cast<size_t>(width) * height; i < n; ++i)
        for (UINT c = 0; c < 3; ++c) pixels[i * 4 + c] = decoded[i * channels + (gray ? 0 : c)];
    return true;
}

// Decoded reduced where minSide asks for it and the decoder can, whole otherwise;
// orientation applied.
ReducedImage decodePhoto(const std::filesystem::path& path, int32_t minSide)
{
    wic::ComScope com;
    OpenedFrame opened = openFrame(path);
    UINT width = opened.width, height = opened.height;
    PixelBytes pixels;
    if (!reducedFrame(opened, minSide, pixels, width, height)) {
        width = opened.width;
        height = opened.height;
        pixels = wholeFrame(opened);
    }

    const int orientation = frameOrientation(*opened.frame.Get());
    const bool swapsSides = orientation >= 5;
    ReducedImage result;
    result.width = static_cast<int32_t>(swapsSides ? opened.height : opened.width);
    result.height = static_cast<int32_t>(swapsSides ? opened.width : opened.height);
    Image& image = result.image;
    image.width = static_cast<int32_t>(swapsSides ? height : width);
    image.height = static_cast<int32_t>(swapsSides ? width : height);
    image.pixels = orientation == 1 ? std::move(pixels) : oriented(pixels, width, height, orientation);
    return result;
}

}  // namespace

Image readImage(const std::filesystem::path& path) { return decodePhoto(path, 0).image; }

ReducedImage readImageReduced(const std::filesystem::path& path, int32_t minSide)
{
    return decodePhoto(path, minSide);
}

}  // namespace qln
