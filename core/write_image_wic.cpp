#include "core/image_io.h"

#include <objbase.h>
#include <oaidl.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/commit_file.h"
#include "core/error_text.h"
#include "core/picture_batch.h"
#include "core/wic.h"

// The picture is encoded by Windows Imaging Component in memory, written into
// "<target>.partial" through the handle that created it and flushed by it, and
// given its name by MoveFileExW with write-through and without replacing anything.
// A failed write never leaves a partial file behind and never touches an existing
// file. A batch writes and flushes each picture as it is added and names them all
// at its commit: Windows offers no way to start a file's writeback early or to
// flush several files at once, so only the names wait.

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

// The encoder's steps, into a stream in memory. Every COM object is released when
// this returns, in the reverse order of creation (option bag, frame, encoder, factory);
// stream keeps the encoded bytes.
Encoded encode(ComPtr<IStream>& stream, const Image& image, bool jpeg, int quality)
{
    ComPtr<IWICImagingFactory> factory = wic::createFactory();
    if (!factory) return Encoded::codecFailed;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) return Encoded::codecFailed;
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

// Claims the partial file's name: created here and only here, never opened if it
// exists. The handle that claims it also writes and flushes it, and shares
// reading, writing and deleting, so that another program opening the new file
// (a virus scanner, a thumbnailer) never makes the write fail.
HANDLE createPartialFile(const fs::path& partial, bool& existed)
{
    const HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        existed = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    }
    return file;
}

[[noreturn]] void systemError(DWORD error)
{
    throw SystemFailure("Windows imaging codec error", std::error_code(static_cast<int>(error), std::system_category()));
}

// The encoded bytes, written through the handle and flushed to disk by it before
// the file gets its name. Throws SystemFailure with the system's error.
void writeAndFlush(HANDLE file, IStream& stream)
{
    STATSTG stat{};
    HGLOBAL memory = nullptr;
    if (FAILED(stream.Stat(&stat, STATFLAG_NONAME)) || FAILED(GetHGlobalFromStream(&stream, &memory))) codecError();
    const auto* bytes = static_cast<const uint8_t*>(GlobalLock(memory));
    if (bytes == nullptr && stat.cbSize.QuadPart > 0) codecError();
    uint64_t left = stat.cbSize.QuadPart;
    DWORD failure = ERROR_SUCCESS;
    for (const uint8_t* at = bytes; left > 0 && failure == ERROR_SUCCESS;) {
        const DWORD chunk = static_cast<DWORD>(std::min<uint64_t>(left, 1u << 30));
        DWORD written = 0;
        if (WriteFile(file, at, chunk, &written, nullptr) == 0)
            failure = GetLastError();
        else if (written == 0)
            failure = ERROR_DISK_FULL;
        at += written;
        left -= written;
    }
    if (bytes != nullptr) GlobalUnlock(memory);
    if (failure != ERROR_SUCCESS) systemError(failure);
    if (FlushFileBuffers(file) == 0) systemError(GetLastError());
}

// Closes the handle once, however the write ends.
class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() { close(); }
    HANDLE get() const { return handle_; }
    bool close()
    {
        const bool closed = handle_ == INVALID_HANDLE_VALUE || CloseHandle(handle_) != 0;
        handle_ = INVALID_HANDLE_VALUE;
        return closed;
    }

private:
    HANDLE handle_;
};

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

PictureBatch::~PictureBatch()
{
    for (const Pending& picture : pending_) DeleteFileW(picture.partial.c_str());
}

void PictureBatch::add(const std::filesystem::path& path, const Image& image, bool jpeg, int quality)
{
    const fs::path partial(path.native() + L".partial");
    // A stale partial file may be another write in progress: it is refused and left alone.
    if (entryExists(path) || entryExists(partial)) throw std::runtime_error("Output already exists");
    if (!isValidPicture(image)) codecError();

    wic::ComScope com;
    bool existed = false;
    FileHandle handle(createPartialFile(partial, existed));
    if (handle.get() == INVALID_HANDLE_VALUE) {
        if (existed) throw std::runtime_error("Output already exists");
        systemError(GetLastError());
    }
    PartialFile file(partial);
    ComPtr<IStream> stream;
    switch (encode(stream, image, jpeg, quality)) {
    case Encoded::ok: break;
    case Encoded::codecFailed: codecError();
    case Encoded::formatRefused: throw std::runtime_error("Unsupported encoder format");
    }
    writeAndFlush(handle.get(), *stream.Get());
    stream.Reset();
    if (!handle.close()) systemError(GetLastError());
    pending_.push_back({path, partial});
    file.committed();  // the batch owns the partial file from now on
}

std::vector<std::exception_ptr> PictureBatch::commit()
{
    std::vector<std::exception_ptr> failures(pending_.size());
    for (size_t i = 0; i < pending_.size(); ++i) {
        const Pending& picture = pending_[i];
        // The write-through move returns only when the name is on disk.
        if (!commitNoReplace(picture.partial, picture.path)) {
            DeleteFileW(picture.partial.c_str());
            failures[i] = std::make_exception_ptr(std::runtime_error("Cannot commit image file"));
        }
    }
    pending_.clear();
    return failures;
}

}  // namespace qln
