#include "core/image_io.h"

// clang-format off
#include <cstdio>     // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
#include <png.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

#include "core/orientation.h"
#include "core/photo_budget.h"
#include "core/photo_check.h"
#include "core/regular_file.h"

// Both codec libraries report a broken file by jumping out of their own code
// (setjmp/longjmp). Every call into them therefore sits in a small step function
// that arms the jump and holds no C++ object needing destruction; the C++ side only
// ever sees a step that succeeded or failed. A failed step is always a failed read:
// nothing half-decoded comes back.

namespace qln {

namespace {

constexpr int64_t maxImagePixels = 48'000'000;

[[noreturn]] void codecError() { throw std::runtime_error("Windows imaging codec error"); }
[[noreturn]] void unsupportedType() { throw std::runtime_error("Only JPG/PNG are supported"); }
[[noreturn]] void pixelLimit() { throw std::runtime_error("Image exceeds pixel limit"); }

// A PNG header's sides are read before libpng checks them and may each be close to
// 2^32, so the product could overflow even in 64 bits: the test divides instead.
void checkPixelLimit(int64_t width, int64_t height)
{
    if (width <= 0 || height <= 0 || width > maxImagePixels / height) pixelLimit();
}

// A pixel buffer of the given size, not cleared: the decoders write every byte of it
// (all rows, all interlace passes) or fail and drop it. The memory of a photo-sized
// buffer is mapped in one call first: taking it page by page on first touch costs a
// noticeable share of the decode time (thousands of page faults per photo).
void allocatePixels(PixelBytes& pixels, size_t size)
{
    pixels.reserve(size);
#ifdef MADV_POPULATE_WRITE
    constexpr uintptr_t page = 4096;
    const auto begin = (reinterpret_cast<uintptr_t>(pixels.data()) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<uintptr_t>(pixels.data()) + size) & ~(page - 1);
    if (size >= (uintptr_t{1} << 20) && end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);  // a hint: failure is harmless
#endif
    pixels.resize(size);
}

// ---------------------------------------------------------------------------
// The file, read in large blocks; the first block also decides the file's type.

struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

struct ByteSource {
    // Blocks of 256 KiB: megabytes are read in a quarter less time than in
    // blocks of 64 KiB, with a quarter of the system calls. That counts where
    // megabytes of chunks lie ahead of a small picture's pixel data.
    static constexpr size_t capacity = 1 << 18;
    std::FILE* file = nullptr;
    uint8_t buffer[capacity];
    size_t length = 0;  // valid bytes in buffer
    size_t position = 0;
    bool readError = false;

    // Replaces the buffer by the next block; false at the end of the file or on a read error.
    bool refill()
    {
        position = 0;
        length = std::fread(buffer, 1, capacity, file);
        if (length == 0 && std::ferror(file)) readError = true;
        return length > 0;
    }

    // The next count bytes, wherever the blocks divide them; false if the file ends first.
    bool read(uint8_t* out, size_t count)
    {
        while (count > 0) {
            if (position == length && !refill()) return false;
            const size_t take = std::min(count, length - position);
            std::memcpy(out, buffer + position, take);
            position += take;
            out += take;
            count -= take;
        }
        return true;
    }

    // Moves on by count bytes without reading them: within the block, or by a
    // seek past it. Only regular files are read, so the seek cannot fail for
    // want of a seekable file; one beyond the end succeeds, and the next read
    // then finds the end.
    bool skip(uint64_t count)
    {
        if (count <= length - position) {
            position += static_cast<size_t>(count);
            return true;
        }
        count -= length - position;
        position = length = 0;
        if (count > static_cast<uint64_t>(std::numeric_limits<long>::max()) ||
            std::fseek(file, static_cast<long>(count), SEEK_CUR) != 0) {
            readError = true;
            return false;
        }
        return true;
    }
};

enum class Content { jpeg, png, otherImage, unknown };

bool startsWith(const uint8_t* data, size_t size, const char* magic, size_t magicSize, size_t offset = 0)
{
    return size >= offset + magicSize && std::memcmp(data + offset, magic, magicSize) == 0;
}

// The type by its signature bytes only; the file name plays no part.
Content sniff(const uint8_t* d, size_t n)
{
    if (startsWith(d, n, "\xFF\xD8\xFF", 3)) return Content::jpeg;
    if (startsWith(d, n, "\x89PNG\r\n\x1A\n", 8)) return Content::png;

    static const struct {
        const char* magic;
        size_t size;
        size_t offset;
    } others[] = {
        {"GIF87a", 6, 0}, {"GIF89a", 6, 0},                      // GIF
        {"II*\0", 4, 0}, {"MM\0*", 4, 0},                         // TIFF
        {"II+\0", 4, 0}, {"MM\0+", 4, 0},                         // BigTIFF
        {"II\xBC", 3, 0},                                         // JPEG XR
        {"WEBP", 4, 8},                                           // WebP (RIFF container)
        {"DDS ", 4, 0},                                           // DirectDraw surface
        {"8BPS", 4, 0},                                           // Photoshop
        {"\0\0\0\x0CjP  \r\n\x87\n", 12, 0},                      // JPEG 2000
        {"\xFF\x4F\xFF\x51", 4, 0},                               // JPEG 2000 codestream
        {"\0\0\0\x0CJXL \r\n\x87\n", 12, 0}, {"\xFF\x0A", 2, 0},  // JPEG XL
        {"qoif", 4, 0},                                           // QOI
    };
    for (const auto& other : others)
        if (startsWith(d, n, other.magic, other.size, other.offset)) {
            if (other.offset == 8 && !startsWith(d, n, "RIFF", 4)) continue;
            return Content::otherImage;
        }

    // BMP: "BM" followed by a known DIB header size.
    if (startsWith(d, n, "BM", 2) && n >= 18) {
        const uint32_t dib = d[14] | d[15] << 8 | d[16] << 16 | uint32_t{d[17]} << 24;
        if (dib == 12 || dib == 40 || dib == 52 || dib == 56 || dib == 64 || dib == 108 || dib == 124)
            return Content::otherImage;
    }
    // ICO and CUR: reserved 0, type 1 or 2, at least one entry.
    if (n >= 6 && d[0] == 0 && d[1] == 0 && (d[2] == 1 || d[2] == 2) && d[3] == 0 && (d[4] | d[5]) != 0)
        return Content::otherImage;
    // HEIF and AVIF: an ISO media "ftyp" box with a still-image brand.
    if (startsWith(d, n, "ftyp", 4, 4)) {
        static const char* brands[] = {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1", "avif", "avis"};
        for (const char* brand : brands)
            if (startsWith(d, n, brand, 4, 8)) return Content::otherImage;
    }
    return Content::unknown;
}

// ---------------------------------------------------------------------------
// JPEG through libjpeg-turbo.

struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    int code;             // libjpeg message code of the failure
    bool decodingPixels;  // past the header: the scans are being read
};

void jpegFail(j_common_ptr cinfo)
{
    auto* error = reinterpret_cast<JpegError*>(cinfo->err);
    error->code = cinfo->err->msg_code;
    std::longjmp(error->jump, 1);
}

// Warnings are corrupt or missing data (premature end, bad Huffman codes, lost
// restart markers): the picture would come back partly grey, so they fail the read.
// Only an unknown JFIF revision, and stray bytes between the header's markers
// (skipped before any pixel data is read), say nothing about the pixels.
void jpegMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0) return;
    const int code = cinfo->err->msg_code;
    const bool decoding = reinterpret_cast<JpegError*>(cinfo->err)->decodingPixels;
    if (code == JWRN_JFIF_MAJOR || (code == JWRN_EXTRANEOUS_DATA && !decoding)) return;
    jpegFail(cinfo);
}

void jpegSilent(j_common_ptr) {}

struct JpegSource {
    jpeg_source_mgr manager;
    ByteSource* bytes;
};

void sourceInit(j_decompress_ptr) {}
void sourceTerm(j_decompress_ptr) {}

boolean sourceFill(j_decompress_ptr cinfo)
{
    auto* source = reinterpret_cast<JpegSource*>(cinfo->src);
    ByteSource& bytes = *source->bytes;
    // A file that ends early is an error, not a picture padded with grey.
    if (!bytes.refill()) ERREXIT(cinfo, bytes.readError ? JERR_FILE_READ : JERR_INPUT_EOF);
    source->manager.next_input_byte = bytes.buffer;
    source->manager.bytes_in_buffer = bytes.length;
    return TRUE;
}

void sourceSkip(j_decompress_ptr cinfo, long count)
{
    auto* source = reinterpret_cast<JpegSource*>(cinfo->src);
    while (count > static_cast<long>(source->manager.bytes_in_buffer)) {
        count -= static_cast<long>(source->manager.bytes_in_buffer);
        sourceFill(cinfo);
    }
    if (count > 0) {
        source->manager.next_input_byte += count;
        source->manager.bytes_in_buffer -= static_cast<size_t>(count);
    }
}

struct JpegDecoder {
    jpeg_decompress_struct cinfo;
    JpegError error;
    JpegSource source;
};

struct JpegDestroy {
    void operator()(JpegDecoder* decoder) const
    {
        jpeg_destroy_decompress(&decoder->cinfo);  // no-op when creation never happened
        delete decoder;
    }
};

bool jpegReadHeader(JpegDecoder& d, ByteSource& bytes)
{
    d.cinfo.err = jpeg_std_error(&d.error.manager);
    d.error.manager.error_exit = jpegFail;
    d.error.manager.emit_message = jpegMessage;
    d.error.manager.output_message = jpegSilent;
    d.error.code = 0;
    d.error.decodingPixels = false;
    if (setjmp(d.error.jump)) return false;
    jpeg_create_decompress(&d.cinfo);
    d.source.manager.init_source = sourceInit;
    d.source.manager.fill_input_buffer = sourceFill;
    d.source.manager.skip_input_data = sourceSkip;
    d.source.manager.resync_to_restart = jpeg_resync_to_restart;
    d.source.manager.term_source = sourceTerm;
    d.source.manager.next_input_byte = bytes.buffer + bytes.position;
    d.source.manager.bytes_in_buffer = bytes.length - bytes.position;
    d.source.bytes = &bytes;
    d.cinfo.src = &d.source.manager;
    jpeg_read_header(&d.cinfo, TRUE);
    return true;
}

inline uint8_t scaleByte(unsigned a, unsigned b) { return static_cast<uint8_t>((a * b + 127) / 255); }

// CMYK (and YCCK, which libjpeg turns into CMYK) to BGRA, in place. Adobe
// applications store the inks inverted (255 = no ink) and mark the file with their
// APP14 block.
void cmykToBgraInPlace(uint8_t* row, JDIMENSION width, bool inverted)
{
    for (JDIMENSION x = 0; x < width; ++x, row += 4) {
        unsigned c = row[0], m = row[1], y = row[2], k = row[3];
        if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        row[0] = scaleByte(y, k);
        row[1] = scaleByte(m, k);
        row[2] = scaleByte(c, k);
        row[3] = 255;
    }
}

// The output size for the scale set, as jpeg_start_decompress will give it.
bool jpegOutputSize(JpegDecoder& d)
{
    if (setjmp(d.error.jump)) return false;
    jpeg_calc_output_dimensions(&d.cinfo);
    return true;
}

// Rows are decoded in strips. Orientations 1 to 4 decode each stored row straight
// into its final row (mirrored in place for 2 and 3); 5 to 8 decode into a strip
// buffer whose columns are then placed as output rows.
constexpr JDIMENSION stripRows = 64;

bool jpegDecodeRows(JpegDecoder& d, uint8_t* out, const OrientationPlan& plan, uint8_t* strip)
{
    d.error.decodingPixels = true;
    if (setjmp(d.error.jump)) return false;
    j_decompress_ptr cinfo = &d.cinfo;
    const JDIMENSION expectedWidth = cinfo->output_width, expectedHeight = cinfo->output_height;
    jpeg_start_decompress(cinfo);
    if (cinfo->output_components != 4 || cinfo->output_width != expectedWidth ||
        cinfo->output_height != expectedHeight)
        ERREXIT(cinfo, JERR_CONVERSION_NOTIMPL);
    const bool cmyk = cinfo->out_color_space == JCS_CMYK;
    const bool inverted = cinfo->saw_Adobe_marker;
    const JDIMENSION width = cinfo->output_width, height = cinfo->output_height;
    const size_t stride = static_cast<size_t>(width) * 4;
    while (cinfo->output_scanline < height) {
        const JDIMENSION first = cinfo->output_scanline;
        const JDIMENSION count = std::min(stripRows, height - first);
        JSAMPROW rows[stripRows];
        for (JDIMENSION i = 0; i < count; ++i) {
            const JDIMENSION stored = first + i;
            rows[i] = plan.transposes ? strip + i * stride
                                      : out + (plan.fromBottom ? height - 1 - stored : stored) * stride;
        }
        for (JDIMENSION done = 0; done < count;) {
            const JDIMENSION got = jpeg_read_scanlines(cinfo, rows + done, count - done);
            if (got == 0) ERREXIT(cinfo, JERR_INPUT_EOF);
            done += got;
        }
        for (JDIMENSION i = 0; i < count; ++i) {
            if (cmyk) cmykToBgraInPlace(rows[i], width, inverted);
            if (plan.mirrorsRows) mirrorRow(rows[i], width);
        }
        if (plan.transposes) placeTransposedRows(strip, first, count, width, height, plan.orientation, out);
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

// The orientation of the first EXIF block, which the structure check kept; libjpeg
// itself keeps no marker's data.
int jpegOrientation(const std::string& exif)
{
    return exif.empty() ? 1 : exifOrientation(reinterpret_cast<const uint8_t*>(exif.data()), exif.size());
}

// minSide 0 decodes at full size.
ReducedImage readJpeg(ByteSource& bytes, const std::string& exif, int32_t minSide)
{
    std::unique_ptr<JpegDecoder, JpegDestroy> decoder(new JpegDecoder{});
    JpegDecoder& d = *decoder;
    if (!jpegReadHeader(d, bytes)) {
        // The frame's size is known as soon as its header has been read, before
        // the decoder refuses sides of more than 65,500 pixels or meets the end
        // of a file cut short: a size beyond the limits is the reason given.
        const JDIMENSION width = d.cinfo.image_width, height = d.cinfo.image_height;
        if (d.error.code == JERR_EMPTY_IMAGE || d.error.code == JERR_IMAGE_TOO_BIG || width > JPEG_MAX_DIMENSION ||
            height > JPEG_MAX_DIMENSION || (width > 0 && height > 0 && uint64_t{width} * height > maxImagePixels))
            pixelLimit();
        codecError();
    }
    // The limit is tested on the header alone, before any pixel memory exists.
    checkPixelLimit(d.cinfo.image_width, d.cinfo.image_height);
    const int orientation = jpegOrientation(exif);

    const bool cmyk = d.cinfo.jpeg_color_space == JCS_CMYK || d.cinfo.jpeg_color_space == JCS_YCCK;
    d.cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;  // BGRA: alpha bytes come out as 255

    const OrientationPlan plan = orientationPlan(orientation);
    ReducedImage result;
    result.width = static_cast<int32_t>(plan.transposes ? d.cinfo.image_height : d.cinfo.image_width);
    result.height = static_cast<int32_t>(plan.transposes ? d.cinfo.image_width : d.cinfo.image_height);
    // The largest reduction that keeps both sides at least minSide (the decoder
    // rounds each side up).
    unsigned reduction = 1;
    if (minSide > 0) {
        const auto side = static_cast<JDIMENSION>(minSide);
        for (const unsigned by : {8u, 4u, 2u}) {
            if ((d.cinfo.image_width + by - 1) / by >= side && (d.cinfo.image_height + by - 1) / by >= side) {
                reduction = by;
                break;
            }
        }
    }
    d.cinfo.scale_num = 1;
    d.cinfo.scale_denom = reduction;
    if (!jpegOutputSize(d)) codecError();
    const JDIMENSION storedWidth = d.cinfo.output_width, storedHeight = d.cinfo.output_height;
    Image& image = result.image;
    image.width = static_cast<int32_t>(plan.transposes ? storedHeight : storedWidth);
    image.height = static_cast<int32_t>(plan.transposes ? storedWidth : storedHeight);
    allocatePixels(image.pixels, static_cast<size_t>(storedWidth) * storedHeight * 4);
    std::unique_ptr<uint8_t[]> strip;
    if (plan.transposes) strip.reset(new uint8_t[static_cast<size_t>(storedWidth) * 4 * stripRows]);
    if (!jpegDecodeRows(d, image.pixels.data(), plan, strip.get())) codecError();
    return result;
}

// ---------------------------------------------------------------------------
// PNG through libpng.
//
// What a PNG may cost is bounded by its picture. The ancillary chunks are never
// read (only IHDR, PLTE, tRNS and IDAT matter here), so no text chunk is ever
// allocated or inflated; ahead of the pixel data libpng does not even see
// them, as they are passed over in the file (by a seek where they are large).
// Decoding ends soon after the last row: the end of a well-formed file (the
// pixel data's checksum, the end chunk) is checked when it lies within a few
// kilobytes of the last row, and nothing further is read, however much more
// pixel data or how many more chunks follow.

// Bytes read after the last row has been decoded.
constexpr size_t pngEndCheckBytes = 4096;
// No chunk that is read here is anywhere near this size, except IDAT, which
// libpng measures by the picture instead.
constexpr png_alloc_size_t pngChunkLimit = 1 << 20;

struct PngInput {
    ByteSource* bytes = nullptr;
    uint64_t rowsToDecode = 0;  // rows holding pixel data, over all interlace passes
    uint64_t rowsDecoded = 0;
    bool finalRowCall = false;  // inside the last png_read_row call, or past it
    size_t readAfterLastRow = 0;
    bool stoppedAfterLastRow = false;

    // The chunk filter ahead of the pixel data (see pngRead).
    bool beforePixelData = true;  // until the header of the first IDAT is handed over
    uint64_t chunkLeft = 8;       // bytes up to the next chunk: the signature's, then those of a chunk kept
    uint8_t header[8] = {};       // length and type of the chunk kept, already taken from the file
    size_t headerLeft = 0;        // of those, not yet handed over

    // Checked on the call as well, so that a miscount could only ever make the
    // decoder read on, never stop before a row is in place.
    bool lastRowDone() const { return finalRowCall && rowsDecoded >= rowsToDecode; }
};

void pngFail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp, png_const_charp) {}

uint32_t bigEndian32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | p[2] << 8 | p[3]; }

bool isAsciiLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Whether libpng, as set up in pngReadInfo, would pass over the chunk of this
// header without a word: an ancillary chunk (lower-case first letter) other
// than tRNS, whose type is four letters and whose length fits in 31 bits.
// Anything else libpng either uses or refuses the file for, and gets to see.
// (A length beyond pngChunkLimit only draws a warning from libpng, which then
// reads past the chunk.)
bool pngChunkPassedOver(const uint8_t header[8])
{
    const uint8_t* type = header + 4;
    return type[0] >= 'a' && type[0] <= 'z' && isAsciiLetter(type[1]) && isAsciiLetter(type[2]) &&
           isAsciiLetter(type[3]) && std::memcmp(type, "tRNS", 4) != 0 && bigEndian32(header) <= PNG_UINT_31_MAX;
}

// At a chunk boundary ahead of the pixel data: moves past the chunks libpng
// would pass over (their data and checksum skipped, by a seek where they reach
// past the block in memory) and takes the header of the next chunk, the one
// libpng is to see. A file that ends in a chunk passed over fails here, when
// the next header cannot be read, as it would have failed in libpng.
void pngTakeNextChunk(png_structp png, PngInput& input)
{
    ByteSource& bytes = *input.bytes;
    for (;;) {
        if (!bytes.read(input.header, sizeof input.header)) png_error(png, "Read Error");
        const uint64_t dataAndChecksum = uint64_t{bigEndian32(input.header)} + 4;
        if (!pngChunkPassedOver(input.header)) {
            input.headerLeft = sizeof input.header;
            input.chunkLeft = dataAndChecksum;
            input.beforePixelData = std::memcmp(input.header + 4, "IDAT", 4) != 0;
            return;
        }
        if (!bytes.skip(dataAndChecksum)) png_error(png, "Read Error");
    }
}

// libpng's byte source: the file as it is stored, in whatever pieces libpng
// asks for, except that ahead of the pixel data the chunks libpng would only
// pass over are left out. libpng never sees them, so it computes no checksum
// for them either, as it computes none for the chunks it passes over; the
// outcome is the same, only the reading is spared. From the first IDAT on,
// nothing is left out: a chunk amid the pixel data is libpng's to refuse, and
// what libpng reads after the last row is what the end check counts.
void pngRead(png_structp png, png_bytep data, size_t length)
{
    auto& input = *static_cast<PngInput*>(png_get_io_ptr(png));
    if (input.lastRowDone()) {
        if (length > pngEndCheckBytes - input.readAfterLastRow) {
            input.stoppedAfterLastRow = true;
            png_longjmp(png, 1);
        }
        input.readAfterLastRow += length;
    }
    while (length > 0) {
        if (input.headerLeft > 0) {
            const size_t take = std::min(length, input.headerLeft);
            std::memcpy(data, input.header + sizeof input.header - input.headerLeft, take);
            input.headerLeft -= take;
            data += take;
            length -= take;
            continue;
        }
        size_t take = length;
        if (input.beforePixelData) {
            if (input.chunkLeft == 0) {
                pngTakeNextChunk(png, input);
                continue;
            }
            take = static_cast<size_t>(std::min<uint64_t>(take, input.chunkLeft));
            input.chunkLeft -= take;
        }
        if (!input.bytes->read(data, take)) png_error(png, "Read Error");
        data += take;
        length -= take;
    }
}

// Called by libpng for every row it has inflated and transformed, just before
// the row is placed into the picture; the row itself is left as it is.
void pngRowDecoded(png_structp png, png_row_infop, png_bytep)
{
    ++static_cast<PngInput*>(png_get_user_transform_ptr(png))->rowsDecoded;
}

// Rows that carry pixel data: every row, or for Adam7 the rows of each pass
// that has any columns.
uint64_t rowsToDecode(uint32_t width, uint32_t height, bool interlaced)
{
    if (!interlaced) return height;
    uint64_t rows = 0;
    for (int pass = 0; pass < 7; ++pass)
        if (PNG_PASS_COLS(width, pass) > 0) rows += PNG_PASS_ROWS(height, pass);
    return rows;
}

struct PngDecoder {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngDecoder() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
};

bool pngReadInfo(PngDecoder& d, PngInput& input)
{
    if (setjmp(png_jmpbuf(d.png))) return false;
    png_set_read_fn(d.png, &input, pngRead);
    // libpng's own default limits refuse pictures wider or higher than 1,000,000
    // pixels; the only limit on the picture here is the pixel count.
    png_set_user_limits(d.png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_set_chunk_malloc_max(d.png, pngChunkLimit);
    png_set_chunk_cache_max(d.png, 1);
    // Every ancillary chunk but tRNS, known to libpng or not, is skipped unread,
    // and without computing the checksums of what is skipped: megabytes of text
    // chunks then cost no more than reading past them, and ahead of the pixel
    // data pngRead leaves them out altogether. (A damaged tRNS was dropped
    // without a word before; now its values are taken as they are.)
    png_set_keep_unknown_chunks(d.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_crc_action(d.png, PNG_CRC_DEFAULT, PNG_CRC_QUIET_USE);
    png_read_info(d.png, d.info);
    return true;
}

// Every colour type and depth becomes 8-bit B, G, R, A: palettes and grey expanded,
// tRNS turned into alpha, 16-bit channels scaled with rounding, opaque sources
// filled with alpha 255. No gamma or colour-profile correction: values as stored.
bool pngSetTransforms(PngDecoder& d, PngInput& input, int& passes)
{
    if (setjmp(png_jmpbuf(d.png))) return false;
    const int colourType = png_get_color_type(d.png, d.info);
    const int bitDepth = png_get_bit_depth(d.png, d.info);
    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(d.png);
    if (colourType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(d.png);
    if (png_get_valid(d.png, d.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(d.png);
    if (bitDepth == 16) png_set_scale_16(d.png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(d.png);
    png_set_filler(d.png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(d.png);
    png_set_read_user_transform_fn(d.png, pngRowDecoded);
    png_set_user_transform_info(d.png, &input, 0, 0);  // depth and channels unchanged
    passes = png_set_interlace_handling(d.png);
    png_read_update_info(d.png, d.info);
    return true;
}

// Row by row, once per interlace pass; libpng merges the passes into the rows.
// Reading on to the end chunk makes a file cut short right after its pixel
// data fail too; reading stops short of it when it lies further away.
bool pngReadRows(PngDecoder& d, PngInput& input, uint8_t* out, size_t stride, uint32_t height, int passes)
{
    if (setjmp(png_jmpbuf(d.png))) return input.stoppedAfterLastRow;
    for (int pass = 0; pass < passes; ++pass)
        for (uint32_t y = 0; y < height; ++y) {
            input.finalRowCall = pass == passes - 1 && y == height - 1;
            png_read_row(d.png, out + y * stride, nullptr);
        }
    png_read_end(d.png, nullptr);
    return true;
}

Image readPng(ByteSource& bytes)
{
    // The size in the leading IHDR chunk is tested before libpng sees the file, so
    // that a header of width or height 0 reads as the size refusal it is.
    const uint8_t* head = bytes.buffer;
    if (bytes.length >= 24 && std::memcmp(head + 12, "IHDR", 4) == 0)
        checkPixelLimit(bigEndian32(head + 16), bigEndian32(head + 20));

    PngDecoder d;
    d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngWarning);
    if (d.png == nullptr) throw std::bad_alloc();
    d.info = png_create_info_struct(d.png);
    if (d.info == nullptr) throw std::bad_alloc();
    PngInput input;
    input.bytes = &bytes;
    if (!pngReadInfo(d, input)) codecError();
    const uint32_t width = png_get_image_width(d.png, d.info);
    const uint32_t height = png_get_image_height(d.png, d.info);
    checkPixelLimit(width, height);

    int passes = 1;
    if (!pngSetTransforms(d, input, passes)) codecError();
    const size_t stride = static_cast<size_t>(width) * 4;
    if (png_get_rowbytes(d.png, d.info) != stride || png_get_channels(d.png, d.info) != 4 ||
        png_get_bit_depth(d.png, d.info) != 8)
        codecError();

    Image image;
    image.width = static_cast<int32_t>(width);
    image.height = static_cast<int32_t>(height);
    allocatePixels(image.pixels, stride * height);
    input.rowsToDecode = rowsToDecode(width, height, png_get_interlace_type(d.png, d.info) != PNG_INTERLACE_NONE);
    if (!pngReadRows(d, input, image.pixels.data(), stride, height, passes)) codecError();
    return image;  // PNG carries no EXIF orientation: taken as stored
}

}  // namespace

namespace {

ReducedImage decode(const std::filesystem::path& path, int32_t minSide)
{
    // Only a regular file is read: a named pipe or a device is refused at once
    // instead of blocking the caller (the window, a batch thread) for ever.
    std::string reason;
    const int fd = openRegularFile(path, reason);
    if (fd < 0) {
        // A regular file the system refuses to open gives the system's reason ("Permission denied").
        std::string kind;
        if (isRegularFile(path, kind)) throw std::runtime_error(reason);
        codecError();
    }
    std::unique_ptr<std::FILE, FileClose> file(::fdopen(fd, "rb"));
    if (!file) {
        ::close(fd);
        codecError();
    }
    // No decoder sees a file whose structure the check refuses.
    const PhotoStructure structure = checkPhotoStructure(file.get());
    std::rewind(file.get());
    auto bytes = std::make_unique<ByteSource>();
    bytes->file = file.get();
    bytes->refill();
    switch (sniff(bytes->buffer, bytes->length)) {
    case Content::jpeg: return readJpeg(*bytes, structure.exif, minSide);
    case Content::png: {
        ReducedImage whole;
        whole.image = readPng(*bytes);
        whole.width = whole.image.width;
        whole.height = whole.image.height;
        return whole;
    }
    case Content::otherImage: unsupportedType();
    case Content::unknown: break;
    }
    codecError();
}

}  // namespace

// One frame of pixels while a photo is read: libjpeg-turbo and libpng write every row
// into the pixel buffer itself.
int decodedFrameCopies() { return 1; }

Image readImage(const std::filesystem::path& path) { return decode(path, 0).image; }

ReducedImage readImageReduced(const std::filesystem::path& path, int32_t minSide)
{
    return decode(path, std::max(minSide, 0));
}

}  // namespace qln
