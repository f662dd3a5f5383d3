#include "core/image_io.h"

#include <oaidl.h>

#include <stdexcept>
#include <string>

#include "core/commit_file.h"
#include "core/wic.h"

// The picture is encoded by Windows Imaging Component into "<target>.partial",
// flushed to disk, and given its name by MoveFileExW with write-through and without
// replacing anything. A failed write never leaves a partial file behind and never
// touches an existing file.

namespace qln {

namespace {

namespace fs = std::filesystem;
using wic::ComPtr;

[[noreturn]] void codecError() { throw std::runtime_error("Windows imaging codec error"); }

enum class Encoded { ok, codecFailed, formatRefused };

// Any kind of entry counts. A query that fails for another reason than "not there"
// throws its filesystem error.
bool entryExists(const fs::path& path) { return fs::symlink_status(path).type() != fs::file_type::not_found; }

bool isValidPicture(const Image& image)
{
    return image.width > 0 && image.height > 0 &&
           image.pixels.size() == static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4;
}

// The encoder's steps. Every COM object is released when this returns, in the reverse
// order of creation (option bag, frame, encoder, stream, factory), so the partial file
// is closed by then, whatever the outcome.
Encoded encode(const fs::path& partial, const Image& image, bool jpeg, int quality)
{
    ComPtr<IWICImagingFactory> factory = wic::createFactory();
    if (!factory) return Encoded::codecFailed;
    ComPtr<IWICStream> stream;
    if (FAILED(factory->CreateStream(&stream)) || FAILED(stream->InitializeFromFilename(partial.c_str(), GENERIC_WRITE)))
        return Encoded::codecFailed;
    ComPtr<IWICBitmapEncoder> encoder;
    if (FAILED(factory->CreateEncoder(jpeg ? GUID_ContainerFormatJpeg : GUID_ContainerFormatPng, nullptr, &encoder)) ||
        FAILED(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache)))
        return Encoded::codecFailed;
    ComPtr<IWICBitmapFrameEncode> frame;
    ComPtr<IPropertyBag2> options;
    if (FAILED(encoder->CreateNewFrame(&frame, &options))) return Encoded::codecFailed;
    if (jpeg) {
        PROPBAG2 option{};
        option.pstrName = const_cast<LPOLESTR>(L"ImageQuality");
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_R4;
        value.fltVal = static_cast<float>(quality) / 100.0f;
        const HRESULT written = options->Write(1, &option, &value);
        VariantClear(&value);
        if (FAILED(written)) return Encoded::codecFailed;
    }
    const auto width = static_cast<UINT>(image.width), height = static_cast<UINT>(image.height);
    if (FAILED(frame->Initialize(options.Get())) || FAILED(frame->SetSize(width, height))) return Encoded::codecFailed;
    const WICPixelFormatGUID wanted = jpeg ? GUID_WICPixelFormat24bppBGR : GUID_WICPixelFormat32bppBGRA;
    WICPixelFormatGUID format = wanted;
    if (FAILED(frame->SetPixelFormat(&format))) return Encoded::codecFailed;
    if (format != wanted) return Encoded::formatRefused;

    if (jpeg) {
        // Blue, green and red of every pixel; the alpha byte is dropped, not blended.
        std::basic_string<BYTE> bgr(static_cast<size_t>(width) * height * 3, 0);
        const uint8_t* from = image.pixels.data();
        for (size_t p = 0, count = static_cast<size_t>(width) * height; p < count; ++p, from += 4) {
            bgr[p * 3] = from[0];
            bgr[p * 3 + 1] = from[1];
            bgr[p * 3 + 2] = from[2];
        }
        if (FAILED(frame->WritePixels(height, width * 3, static_cast<UINT>(bgr.size()), bgr.data())))
            return Encoded::codecFailed;
    } else {
        // WIC only reads the buffer.
        auto* pixels = const_cast<BYTE*>(image.pixels.data());
        if (FAILED(frame->WritePixels(height, width * 4, static_cast<UINT>(image.pixels.size()), pixels)))
            return Encoded::codecFailed;
    }
    if (FAILED(frame->Commit()) || FAILED(encoder->Commit())) return Encoded::codecFailed;
    return Encoded::ok;
}

// Claims the partial file's name: created here and only here, never opened if it exists.
bool createPartialFile(const fs::path& partial, bool& existed)
{
    const HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        existed = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
        return false;
    }
    CloseHandle(file);
    return true;
}

// The encoded bytes reach the disk before the file gets its name.
bool flushToDisk(const fs::path& file)
{
    const HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool flushed = FlushFileBuffers(handle) != 0;
    return CloseHandle(handle) != 0 && flushed;
}

// Deletes the partial file unless it was committed.
class PartialFile {
public:
    explicit PartialFile(fs::path path) : path_(std::move(path)) {}
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;
    ~PartialFile()
    {
        if (!committed_) DeleteFileW(path_.c_str());
    }
    void committed() { committed_ = true; }

private:
    fs::path path_;
    bool committed_ = false;
};

}  // namespace

void writeImage(const std::filesystem::path& path, const Image& image, bool jpeg, int quality)
{
    const fs::path partial(path.native() + L".partial");
    // A stale partial file may be another write in progress: it is refused and left alone.
    if (entryExists(path) || entryExists(partial)) throw std::runtime_error("Output already exists");
    if (!isValidPicture(image)) codecError();

    wic::ComScope com;
    bool existed = false;
    if (!createPartialFile(partial, existed)) {
        if (existed) throw std::runtime_error("Output already exists");
        codecError();
    }
    PartialFile file(partial);
    switch (encode(partial, image, jpeg, quality)) {
    case Encoded::ok: break;
    case Encoded::codecFailed: codecError();
    case Encoded::formatRefused: throw std::runtime_error("Unsupported encoder format");
    }
    if (!flushToDisk(partial)) codecError();
    if (!commitNoReplace(partial, path)) throw std::runtime_error("Cannot commit image file");
    file.committed();
}

}  // namespace qln
