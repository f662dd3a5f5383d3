#!/usr/bin/python3
"""Writes the hostile photo files of the decoder's fuzzing seeds into FOLDER.

Small forms (each under the fuzzer's 64 KiB input limit) of the files that once
cost far more than their picture: a chunk whose length field claims 2 GiB in a
file of 141 bytes, text chunks that inflate to megabytes each, pixel data that
goes on inflating past the last row, and a JPEG frame wider than the decoder's
65,500 pixels. Made at run time by scripts/fuzz, never kept in the repository.
With --full the text and pixel-data files come in their full size instead, for
measuring what they cost: 1,500 text chunks of 7 MB (10.7 MB of file) and 4 GB
of pixel data past the last row (4.2 MB). Standard library only.
"""
import os
import struct
import sys
import zlib


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


SIGNATURE = b"\x89PNG\r\n\x1a\n"


def header(width, height):
    return chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))


def rows(width, height):
    return b"".join(b"\0" + bytes(value for x in range(width) for value in (x // 40 + y % 7, y // 30 + x % 5, (x + y) // 60))
                    for y in range(height))


def plain(width, height):
    return SIGNATURE + header(width, height) + chunk(b"IDAT", zlib.compress(rows(width, height))) + chunk(b"IEND", b"")


def claiming_huge_chunk(kind):
    return SIGNATURE + header(64, 64) + struct.pack(">I", 0x7FFFFFFF) + kind + b"x" * 100


def text_bombs(count, inflated, side=32):
    text = chunk(b"zTXt", b"Comment\0\0" + zlib.compress(b"a" * inflated, 9))
    return (SIGNATURE + header(side, side) + text * count + chunk(b"IDAT", zlib.compress(rows(side, side))) +
            chunk(b"IEND", b""))


def overlong_pixel_data(extra_zeros, complete, side=32):
    stream = zlib.compressobj(9)
    data = stream.compress(rows(side, side)) + stream.flush(zlib.Z_FULL_FLUSH)
    block = 1 << 20
    zeros = stream.compress(b"\0" * block) + stream.flush(zlib.Z_FULL_FLUSH)
    checksum = zlib.adler32(b"\0" * block, zlib.adler32(rows(side, side)))
    data += zeros
    for _ in range(extra_zeros // block - 1):
        data += zeros
        checksum = zlib.adler32(b"\0" * block, checksum)
    data += b"\x03\x00" + struct.pack(">I", checksum & 0xFFFFFFFF)
    idat = chunk(b"IDAT", data)
    head = SIGNATURE + header(side, side)
    return head + idat + chunk(b"IEND", b"") if complete else head + idat[:-4]


def wide_jpeg(baseline, width, height):
    frame = baseline.index(b"\xFF\xC0")
    return baseline[:frame + 5] + struct.pack(">HH", height, width) + baseline[frame + 9:]


def main(folder, full):
    os.makedirs(folder, exist_ok=True)
    files = {}
    for kind in (b"tEXt", b"zTXt", b"iTXt", b"sPLT", b"pCAL", b"sCAL", b"iCCP"):
        files["claims-2gib-%s.png" % kind.decode()] = claiming_huge_chunk(kind)
    if full:
        files["text-bombs.png"] = text_bombs(1500, 7000000, 64)
        files["overlong-pixel-data.png"] = overlong_pixel_data(4 << 30, True, 64)
        files["plain.png"] = plain(64, 64)
    else:
        files["text-bombs.png"] = text_bombs(8, 4 << 20)
        files["overlong-pixel-data.png"] = overlong_pixel_data(32 << 20, True)
        files["overlong-pixel-data-cut.png"] = overlong_pixel_data(32 << 20, False)
        files["plain.png"] = plain(32, 32)
    baseline = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "read_image", "baseline.jpg")
    with open(baseline, "rb") as source:
        jpeg = source.read()
    files["side-65535.jpg"] = wide_jpeg(jpeg, 65535, 16)
    files["sides-65535.jpg"] = wide_jpeg(jpeg, 65535, 65535)
    for name, data in files.items():
        assert full or len(data) <= 65536, name
        with open(os.path.join(folder, "hostile-" + name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main(sys.argv[1], "--full" in sys.argv[2:])
