#include "core/image_io.h"
#include "core/commit_file.h"
#include "core/error_text.h"
#include "core/picture_batch.h"

// clang-format off
#include <cstdio>     // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
#include <png.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// The picture is encoded into a file without a name in the target's folder
// (O_TMPFILE), or into "<target>.partial" where the file system has no such files,
// made durable (flush, fsync), and only then given its name by a link or a rename
// that refuses to replace anything; the folder is synced after. A process killed
// before the naming leaves no file behind when the file had no name. A failed write never leaves a partial file behind and
// never touches an existing file. A batch does the same for many pictures at once:
// all are encoded first, then all synced, renamed, and each folder synced once.
// As in the reader, the codec libraries fail by longjmp, so each encoder runs in a
// step function that arms the jump and holds no C++ object needing destruction.

namespace qln {

namespace {

namespace fs = std::filesystem;

// Exports write many files: the fastest zlib level with the "up" filter on every
// row. On tooth crops of clinic photos this was both quicker and smaller than
// libpng's adaptive filter choice at the same level (which tries all five filters
// per row), and within a few per cent of the size at level 3 for a third of the time.
constexpr int pngCompressionLevel = 1;

[[noreturn]] void codecError() { throw std::runtime_error("Windows imaging codec error"); }
[[noreturn]] void alreadyExists() { throw std::runtime_error("Output already exists"); }
// A codec error the system caused, with its reason ("No space left on device").
[[noreturn]] void systemError(int code)
{
    if (code == 0) codecError();
    throw SystemFailure("Windows imaging codec error", std::error_code(code, std::generic_category()));
}

// Any kind of entry counts, a dangling symbolic link included. A query that fails
// for another reason than "not there" throws its filesystem error.
bool entryExists(const fs::path& path) { return fs::symlink_status(path).type() != fs::file_type::not_found; }

// Buffered writes to the partial file's descriptor.
struct FdWriter {
    static constexpr size_t capacity = 1 << 16;
    int fd = -1;
    int failure = 0;  // errno of the write that failed
    size_t length = 0;
    uint8_t buffer[capacity];

    bool writeAll(const uint8_t* data, size_t size)
    {
        while (size > 0) {
            const ssize_t done = ::write(fd, data, size);
            if (done < 0) {
                if (errno == EINTR) continue;
                if (failure == 0) failure = errno;
                return false;
            }
            data += done;
            size -= static_cast<size_t>(done);
        }
        return true;
    }
    bool flush()
    {
        const bool ok = writeAll(buffer, length);
        length = 0;
        return ok;
    }
    bool append(const uint8_t* data, size_t size)
    {
        while (size > 0) {
            if (length == capacity && !flush()) return false;
            const size_t take = std::min(size, capacity - length);
            std::memcpy(buffer + length, data, take);
            length += take;
            data += take;
            size -= take;
        }
        return true;
    }
};

// The partial file this call created: closed and removed again unless it was committed.
class PartialFile {
public:
    PartialFile(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;
    ~PartialFile()
    {
        if (fd_ >= 0) ::close(fd_);
        if (!committed_ && !path_.empty()) ::unlink(path_.c_str());
    }
    int fd() const { return fd_; }
    bool close()
    {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }
    void committed() { committed_ = true; }
    // The descriptor and the file are someone else's from now on.
    void release()
    {
        fd_ = -1;
        committed_ = true;
    }

private:
    fs::path path_;
    int fd_;
    bool committed_ = false;
};

// ---------------------------------------------------------------------------
// PNG: 8-bit RGBA, written from the BGRA bytes as they are.

void pngFail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp, png_const_charp) {}

void pngWrite(png_structp png, png_bytep data, size_t size)
{
    if (!static_cast<FdWriter*>(png_get_io_ptr(png))->append(data, size)) png_error(png, "Write Error");
}
void pngFlush(png_structp) {}

struct PngEncoder {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngEncoder() { png_destroy_write_struct(&png, info != nullptr ? &info : nullptr); }
};

bool pngEncode(PngEncoder& e, FdWriter& writer, const Image& image)
{
    if (setjmp(png_jmpbuf(e.png))) return false;
    png_set_write_fn(e.png, &writer, pngWrite, pngFlush);
    png_set_IHDR(e.png, e.info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(e.png, pngCompressionLevel);
    png_set_filter(e.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_bgr(e.png);
    png_write_info(e.png, e.info);
    const size_t stride = static_cast<size_t>(image.width) * 4;
    // libpng copies each row before transforming it: the picture is only read.
    auto* pixels = const_cast<uint8_t*>(image.pixels.data());
    for (int32_t y = 0; y < image.height; ++y) png_write_row(e.png, pixels + y * stride);
    png_write_end(e.png, e.info);
    return true;
}

bool writePng(FdWriter& writer, const Image& image)
{
    PngEncoder e;
    e.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngWarning);
    if (e.png == nullptr) throw std::bad_alloc();
    e.info = png_create_info_struct(e.png);
    if (e.info == nullptr) throw std::bad_alloc();
    return pngEncode(e, writer, image);
}

// ---------------------------------------------------------------------------
// JPEG: the B, G, R bytes of every pixel, alpha dropped without blending, 4:2:0.

struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void jpegFail(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }
void jpegSilent(j_common_ptr) {}
void jpegMessage(j_common_ptr cinfo, int level)
{
    if (level < 0) jpegFail(cinfo);
}

struct JpegDestination {
    jpeg_destination_mgr manager;
    FdWriter* writer;
};

void destinationInit(j_compress_ptr cinfo)
{
    auto* d = reinterpret_cast<JpegDestination*>(cinfo->dest);
    d->manager.next_output_byte = d->writer->buffer;
    d->manager.free_in_buffer = FdWriter::capacity;
}

boolean destinationEmpty(j_compress_ptr cinfo)
{
    auto* d = reinterpret_cast<JpegDestination*>(cinfo->dest);
    d->writer->length = FdWriter::capacity;  // libjpeg hands over the whole buffer
    if (!d->writer->flush()) ERREXIT(cinfo, JERR_FILE_WRITE);
    destinationInit(cinfo);
    return TRUE;
}

void destinationTerm(j_compress_ptr cinfo)
{
    auto* d = reinterpret_cast<JpegDestination*>(cinfo->dest);
    d->writer->length = FdWriter::capacity - d->manager.free_in_buffer;
    if (!d->writer->flush()) ERREXIT(cinfo, JERR_FILE_WRITE);
}

struct JpegEncoder {
    jpeg_compress_struct cinfo;
    JpegError error;
    JpegDestination destination;
};

struct JpegDestroy {
    void operator()(JpegEncoder* encoder) const
    {
        jpeg_destroy_compress(&encoder->cinfo);
        delete encoder;
    }
};

bool jpegEncode(JpegEncoder& e, FdWriter& writer, const Image& image, int quality)
{
    e.cinfo.err = jpeg_std_error(&e.error.manager);
    e.error.manager.error_exit = jpegFail;
    e.error.manager.emit_message = jpegMessage;
    e.error.manager.output_message = jpegSilent;
    if (setjmp(e.error.jump)) return false;
    jpeg_create_compress(&e.cinfo);
    e.destination.manager.init_destination = destinationInit;
    e.destination.manager.empty_output_buffer = destinationEmpty;
    e.destination.manager.term_destination = destinationTerm;
    e.destination.writer = &writer;
    e.cinfo.dest = &e.destination.manager;

    e.cinfo.image_width = static_cast<JDIMENSION>(image.width);
    e.cinfo.image_height = static_cast<JDIMENSION>(image.height);
    e.cinfo.input_components = 4;
    e.cinfo.in_color_space = JCS_EXT_BGRX;  // the fourth byte is ignored: no blending
    jpeg_set_defaults(&e.cinfo);
    jpeg_set_quality(&e.cinfo, quality, TRUE);
    e.cinfo.comp_info[0].h_samp_factor = 2;
    e.cinfo.comp_info[0].v_samp_factor = 2;
    for (int c = 1; c < 3; ++c) e.cinfo.comp_info[c].h_samp_factor = e.cinfo.comp_info[c].v_samp_factor = 1;
    jpeg_start_compress(&e.cinfo, TRUE);

    const size_t stride = static_cast<size_t>(image.width) * 4;
    auto* pixels = const_cast<uint8_t*>(image.pixels.data());  // only read by libjpeg
    while (e.cinfo.next_scanline < e.cinfo.image_height) {
        JSAMPROW rows[16];
        const JDIMENSION count = std::min<JDIMENSION>(16, e.cinfo.image_height - e.cinfo.next_scanline);
        for (JDIMENSION i = 0; i < count; ++i) rows[i] = pixels + (e.cinfo.next_scanline + i) * stride;
        jpeg_write_scanlines(&e.cinfo, rows, count);
    }
    jpeg_finish_compress(&e.cinfo);
    return true;
}

bool writeJpeg(FdWriter& writer, const Image& image, int quality)
{
    std::unique_ptr<JpegEncoder, JpegDestroy> encoder(new JpegEncoder{});
    return jpegEncode(*encoder, writer, image, quality);
}

// ---------------------------------------------------------------------------
// Commit.

// Makes the new directory entries of a folder durable. File systems that cannot
// sync a directory (EINVAL) have nothing more to offer and count as done.
bool syncFolder(const fs::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    ::close(fd);
    return ok;
}

fs::path folderOf(const fs::path& target) { return target.has_parent_path() ? target.parent_path() : fs::path("."); }

std::exception_ptr commitFailure() { return std::make_exception_ptr(std::runtime_error("Cannot commit image file")); }

bool isValidPicture(const Image& image)
{
    return image.width > 0 && image.height > 0 &&
           image.pixels.size() == static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4;
}

}  // namespace

PictureBatch::~PictureBatch()
{
    for (const Pending& picture : pending_) {
        if (picture.file >= 0) ::close(static_cast<int>(picture.file));
        if (!picture.partial.empty()) ::unlink(picture.partial.c_str());
    }
}

void PictureBatch::add(const std::filesystem::path& path, const Image& image, bool jpeg, int quality)
{
    const fs::path partial(path.native() + ".partial");
    // A stale partial file may be another write in progress: it is refused and left alone.
    if (entryExists(path) || entryExists(partial)) alreadyExists();
    if (!isValidPicture(image)) codecError();

    const int unnamed = openUnnamedFile(folderOf(path));
    // O_EXCL: a partial file that appeared since the test is still not ours to replace.
    const int fd = unnamed >= 0 ? unnamed : ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST) alreadyExists();
        systemError(errno);
    }
    PartialFile file(unnamed >= 0 ? fs::path() : partial, fd);

    auto writer = std::make_unique<FdWriter>();
    writer->fd = file.fd();
    const bool encoded = jpeg ? writeJpeg(*writer, image, quality) : writePng(*writer, image);
    if (!encoded) systemError(writer->failure);
    if (!writer->flush()) systemError(writer->failure);
    struct stat written {};
    if (::fstat(file.fd(), &written) != 0) systemError(errno);
    // The data starts on its way to the disk now, while the next pictures are
    // encoded; the commit's fsync reports whatever this fails to do.
    (void)::sync_file_range(file.fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
    pending_.push_back({path, unnamed >= 0 ? fs::path() : partial, file.fd(), static_cast<uint64_t>(written.st_dev),
                        static_cast<uint64_t>(written.st_ino)});
    file.release();
}

std::vector<std::exception_ptr> PictureBatch::commit()
{
    std::vector<std::exception_ptr> failures(pending_.size());
    std::vector<fs::path> folders;
    for (const Pending& picture : pending_)
        if (std::find(folders.begin(), folders.end(), folderOf(picture.path)) == folders.end())
            folders.push_back(folderOf(picture.path));
    std::vector<bool> named(pending_.size(), false);

    // The data of every picture, then every name: a name is only ever given to a
    // file whose bytes are on disk.
    for (size_t i = 0; i < pending_.size(); ++i) {
        Pending& picture = pending_[i];
        const int fd = static_cast<int>(picture.file);
        picture.file = -1;
        const bool unnamed = picture.partial.empty();
        const int syncError = ::fsync(fd) == 0 ? 0 : errno;
        // An unnamed file is named while it is open; a partial file is renamed once closed.
        const bool linked = unnamed && syncError == 0 && nameUnnamedFile(fd, picture.path);
        const int closeError = ::close(fd) == 0 ? 0 : errno;
        if (syncError != 0 || (!unnamed && closeError != 0)) {
            if (!unnamed) ::unlink(picture.partial.c_str());
            try {
                systemError(syncError != 0 ? syncError : closeError);
            } catch (...) {
                failures[i] = std::current_exception();
            }
        } else if (unnamed ? !linked : !commitNoReplace(picture.partial, picture.path)) {
            if (!unnamed) ::unlink(picture.partial.c_str());
            failures[i] = commitFailure();
        } else {
            named[i] = true;
        }
    }
    // Each folder once for all its new names. When a folder cannot be synced, its
    // names are not known to be on disk: the files this batch made there (and only
    // those) are taken back, so that a failure never leaves a picture behind.
    for (const fs::path& folder : folders) {
        if (syncFolder(folder)) continue;
        for (size_t i = 0; i < pending_.size(); ++i) {
            const Pending& picture = pending_[i];
            if (!named[i] || folderOf(picture.path) != folder) continue;
            struct stat now {};
            if (::lstat(picture.path.c_str(), &now) == 0 && static_cast<uint64_t>(now.st_dev) == picture.device &&
                static_cast<uint64_t>(now.st_ino) == picture.inode)
                ::unlink(picture.path.c_str());
            failures[i] = commitFailure();
        }
    }
    pending_.clear();
    return failures;
}

}  // namespace qln
