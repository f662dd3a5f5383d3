#!/usr/bin/python3
"""Writes the seed corpora of the fuzzing targets into tests/fuzz/corpus/<target>/.

Every seed is made here from synthetic pictures and numbers (no photo of the data
set): small JPEG and PNG files of every colour type the decoder meets, EXIF blocks
with each orientation, one valid model file of the built-in topology, digest files,
annotation files and boxes files. Run with Debian's python3 (needs python3-pil);
the output is deterministic, so a re-run changes nothing unless this script did.
"""
import hashlib
import io
import os
import random
import shutil
import struct
import zlib

from PIL import Image

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
rng = random.Random(20261221)


def target(name):
    folder = os.path.join(ROOT, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


def put(folder, name, data):
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


def picture(width, height, mode="RGB"):
    image = Image.new("RGB", (width, height))
    image.putdata([((x * 37 + y * 11) % 256, (x * 5 + y * 29) % 256, (x * y * 3) % 256)
                   for y in range(height) for x in range(width)])
    return image.convert(mode)


def jpeg(image, **options):
    out = io.BytesIO()
    image.save(out, "JPEG", **options)
    return out.getvalue()


def png_image(image, **options):
    out = io.BytesIO()
    image.save(out, "PNG", **options)
    return out.getvalue()


# ----- EXIF blocks ("Exif\0\0" + TIFF) -----------------------------------------

def exif_block(orientation, little=True, value_type=3, extra_entries=0, count=1):
    """An EXIF block whose IFD0 holds tag 274 of the given type and value."""
    e = "<" if little else ">"
    entries = []
    for k in range(extra_entries):
        entries.append(struct.pack(e + "HHI", 0x010F + k, 2, 4) + b"abc\0")  # Make, Model...: ASCII
    if value_type == 3:
        value = struct.pack(e + "HH", orientation, 0)
    elif value_type == 4:
        value = struct.pack(e + "I", orientation)
    else:
        value = bytes([orientation, 0, 0, 0])
    entries.append(struct.pack(e + "HHI", 274, value_type, count) + value)
    entries.sort(key=lambda b: struct.unpack(e + "H", b[:2])[0])
    tiff = (b"II" if little else b"MM") + struct.pack(e + "HI", 42, 8)
    tiff += struct.pack(e + "H", len(entries)) + b"".join(entries) + struct.pack(e + "I", 0)
    return b"Exif\0\0" + tiff


def with_app1(jpeg_bytes, block):
    segment = b"\xFF\xE1" + struct.pack(">H", len(block) + 2) + block
    return jpeg_bytes[:2] + segment + jpeg_bytes[2:]


# ----- PNG written by hand for the chunk layouts PIL does not make -------------

def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png_raw(width, height, colour_type, depth, rows, interlace=0, extra=b""):
    header = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, interlace)
    body = b"".join(b"\0" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + extra +
            png_chunk(b"IDAT", zlib.compress(body)) + png_chunk(b"IEND", b""))


def make_read_image():
    folder = target("read_image")
    small = picture(8, 6)
    put(folder, "baseline.jpg", jpeg(small, quality=80))
    put(folder, "progressive.jpg", jpeg(small, quality=70, progressive=True))
    put(folder, "grey.jpg", jpeg(picture(7, 5, "L"), quality=75))
    put(folder, "cmyk.jpg", jpeg(picture(6, 4, "CMYK"), quality=75))
    put(folder, "restart.jpg", jpeg(picture(16, 16), quality=60, restart_marker_blocks=1))
    put(folder, "subsampled-odd.jpg", jpeg(picture(9, 3), quality=60, subsampling=2))
    base = jpeg(picture(4, 2), quality=90)
    for orientation in range(0, 10):
        put(folder, "exif-%d.jpg" % orientation, with_app1(base, exif_block(orientation)))
    # Odd sizes around the 4 x 4 blocks and 64-row strips of the turned orientations.
    for (width, height, orientation) in ((17, 9, 5), (5, 33, 6), (66, 3, 7), (9, 70, 8), (13, 7, 2), (3, 11, 3)):
        put(folder, "exif-%d-%dx%d.jpg" % (orientation, width, height),
            with_app1(jpeg(picture(width, height), quality=85), exif_block(orientation)))
    put(folder, "exif-6-motorola.jpg", with_app1(base, exif_block(6, little=False, extra_entries=2)))
    put(folder, "exif-6-long.jpg", with_app1(base, exif_block(6, value_type=4)))
    put(folder, "exif-8-count2.jpg", with_app1(base, exif_block(8, count=2)))
    put(folder, "truncated.jpg", jpeg(small, quality=80)[:-40])

    put(folder, "rgb.png", png_image(small))
    put(folder, "rgba.png", png_image(picture(5, 4, "RGBA")))
    put(folder, "grey.png", png_image(picture(5, 3, "L")))
    put(folder, "grey-alpha.png", png_image(picture(3, 3, "LA")))
    put(folder, "palette.png", png_image(picture(6, 4).convert("P", palette=Image.ADAPTIVE, colors=8)))
    put(folder, "grey16.png", png_raw(3, 2, 0, 16, [bytes(rng.randrange(256) for _ in range(6)) for _ in range(2)]))
    put(folder, "rgb16.png", png_raw(2, 2, 2, 16, [bytes(rng.randrange(256) for _ in range(12)) for _ in range(2)]))
    put(folder, "grey1.png", png_raw(9, 2, 0, 1, [b"\xA5\x80", b"\x3C\x00"]))
    put(folder, "interlaced.png", png_raw(9, 9, 2, 8, [bytes(rng.randrange(256) for _ in range(27)) for _ in range(9)],
                                          interlace=1))
    trns = png_chunk(b"tRNS", struct.pack(">HHH", 10, 20, 30))
    put(folder, "rgb-trns.png", png_raw(2, 2, 2, 8, [bytes([10, 20, 30, 1, 2, 3])] * 2, extra=trns))
    put(folder, "huge-header.png", png_raw(100000, 100000, 2, 8, [b"\0\0\0"]))
    # Sides whose 64-bit product overflows (an early finding of this target).
    put(folder, "overflowing-sides.png", png_raw(0xFFFF7EFC, 0xEFF44048, 2, 8, [b"\0\0\0"]))
    put(folder, "truncated.png", png_image(small)[:-20])
    put(folder, "picture.gif", b"GIF89a\x01\x00\x01\x00\x00\x00\x00;")
    put(folder, "text.txt", "hello, not a picture\n")


# ----- EXIF blocks alone -------------------------------------------------------

def make_exif():
    folder = target("exif")
    # First byte 0: the rest is a raw EXIF block.
    for orientation in (1, 3, 6, 8, 9):
        put(folder, "raw-%d" % orientation, b"\0" + exif_block(orientation))
    put(folder, "raw-motorola", b"\0" + exif_block(5, little=False, extra_entries=3))
    put(folder, "raw-long", b"\0" + exif_block(6, value_type=4))
    put(folder, "raw-cut", b"\0" + exif_block(7)[:20])
    # First byte 1: a described block (see fuzz_exif.cpp).
    put(folder, "built-le", bytes([1, 0, 3, 6, 0, 9, 4, 1, 2]))
    put(folder, "built-be", bytes([1, 1, 0, 8, 0, 0, 0]))
    put(folder, "built-out-of-range", bytes([1, 1, 5, 9, 1, 7, 7]))


# ----- model files -------------------------------------------------------------

SHAPES = [(3, 12, 3, 2), (12, 20, 3, 2), (20, 32, 3, 2), (32, 40, 3, 2),
          (72, 28, 3, 1), (48, 20, 3, 1), (32, 16, 3, 1), (16, 5, 1, 1)]


def model_bytes(roi):
    out = [b"QLNROI02" if roi else b"QLNCNN01", struct.pack("<ii", 192, len(SHAPES))]
    for index, (cin, cout, kernel, stride) in enumerate(SHAPES):
        if index == 0 and roi:
            cin = 5
        out.append(struct.pack("<iiii", cin, cout, kernel, stride))
        count = cin * cout * kernel * kernel
        out.append(struct.pack("<%df" % count, *[rng.uniform(-0.2, 0.2) for _ in range(count)]))
        out.append(struct.pack("<%df" % cout, *[rng.uniform(-0.1, 0.1) for _ in range(cout)]))
    return b"".join(out)


def make_model_loader():
    folder = target("model_loader")
    put(folder, "valid.bin", model_bytes(False))
    put(folder, "header-only.bin", b"QLNROI02" + struct.pack("<ii", 192, 8) + struct.pack("<iiii", 5, 12, 3, 2))
    put(folder, "bad-magic.bin", b"QLNCNN02" + struct.pack("<ii", 192, 8))


def graph_bytes(ops, roi=False, half=True, values=random.Random(20270101)):
    """A described network (magic QLNNET01): ops are ("conv", source, out, kernel, stride,
    relu, in), ("add", a, b, relu), ("upsample", source, size) or ("concat", a, b)."""
    out = [b"QLNNET01", struct.pack("<iiii", 1 if roi else 0, 192, 16 if half else 32, len(ops))]
    code = "<%de" if half else "<%df"
    for op in ops:
        if op[0] == "conv":
            _, source, cout, kernel, stride, relu, cin = op
            out.append(struct.pack("<iiiiii", 1, source, cout, kernel, stride, relu))
            count = cin * cout * kernel * kernel
            out.append(struct.pack(code % count, *[values.uniform(-0.2, 0.2) for _ in range(count)]))
            out.append(struct.pack(code % cout, *[values.uniform(-0.1, 0.1) for _ in range(cout)]))
        elif op[0] == "add":
            out.append(struct.pack("<iiii", 2, op[1], op[2], op[3]))
        elif op[0] == "upsample":
            out.append(struct.pack("<iii", 3, op[1], op[2]))
        else:
            out.append(struct.pack("<iii", 4, op[1], op[2]))
    return b"".join(out)


def make_graph_loader():
    folder = target("graph_loader")
    # Every operation kind once: down to 48 cells, back up, the residual join, the
    # concatenation and the five output maps.
    every = [("conv", 0, 8, 3, 2, 1, 3), ("conv", 1, 8, 3, 2, 1, 8), ("upsample", 2, 96),
             ("add", 1, 3, 1), ("concat", 4, 1), ("conv", 5, 5, 1, 1, 0, 16)]
    put(folder, "every-kind-half.bin", graph_bytes(every))
    put(folder, "every-kind-single.bin", graph_bytes(every, half=False))
    put(folder, "rectangle.bin", graph_bytes([("conv", 0, 5, 3, 2, 0, 5)], roi=True))
    put(folder, "smallest.bin", graph_bytes([("conv", 0, 5, 1, 2, 0, 3)]))
    put(folder, "header-only.bin", b"QLNNET01" + struct.pack("<iiii", 0, 192, 16, 3))


# ----- digest files ------------------------------------------------------------

# Must equal modelBytes in fuzz_model_digest.cpp.
DIGEST_MODEL = b"QLNCNN01 stand-in model bytes"


def make_model_digest():
    folder = target("model_digest")
    digest = hashlib.sha256(DIGEST_MODEL).hexdigest()
    put(folder, "sha256sum-line", digest + "  model.bin\n")
    put(folder, "bare", digest)
    put(folder, "leading-space", "\t\r\n " + digest + "\n")
    put(folder, "upper-case", digest.upper() + "\n")
    put(folder, "one-short", digest[:-1] + "\n")
    put(folder, "one-long", digest + "0\n")
    put(folder, "empty", "")


# ----- reference outlines ------------------------------------------------------

def make_annotations():
    folder = target("annotations")
    # Two bytes of photo size (1 + 8 * byte per side), then the text.
    size = bytes([12, 10])  # 97 x 81
    put(folder, "two", size + b"2\n3\n0 0\n10 0\n10 10\n4 1 2 3 4 5 6 97 81\n")
    put(folder, "cut-short", size + b"2\n3\n0 0\n10 0\n10 10\n4\n0 0\n")
    put(folder, "signs", size + b"+1\n\n3\n+0\t0\r\n5 5\n9 +2\n trailing 17")
    put(folder, "outside", size + b"1 3 0 0 98 0 5 5")
    put(folder, "too-many", size + (b"97\n" + b"3 0 0 1 1 2 2\n" * 3))
    put(folder, "overflow", size + b"1 3 99999999999 0 1 1 2 2")


# ----- boxes files -------------------------------------------------------------

def make_boxes():
    folder = target("boxes")
    put(folder, "plain", "# photo x y w h\na.jpg 10 20 30 40\n\nmy photo.png 0 0 5 5\r\n")
    put(folder, "negative", "a.jpg -3 -4 10 10\n")
    put(folder, "zero-size", "a.jpg 1 2 0 4\n")
    put(folder, "missing-photo", "   1 2 3 4\n")
    put(folder, "overflow", "a.jpg 1 2 3 99999999999\n")
    put(folder, "nul", b"a.jpg\0 1 2 3 4\n")


if __name__ == "__main__":
    make_read_image()
    make_exif()
    make_model_loader()
    make_graph_loader()
    make_model_digest()
    make_annotations()
    make_boxes()
