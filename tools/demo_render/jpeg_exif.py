"""JPEG bytes with an EXIF block that carries only the Orientation tag."""
import struct

import cv2
import numpy as np

ORIENTATION_TAG = 0x0112
SHORT = 3


def exif_segment(orientation, big_endian=False):
    """APP1 segment: "Exif", a TIFF header and IFD0 holding one SHORT entry."""
    e = ">" if big_endian else "<"
    tiff = (b"MM" if big_endian else b"II") + struct.pack(e + "HI", 42, 8)
    tiff += struct.pack(e + "H", 1)
    tiff += struct.pack(e + "HHI", ORIENTATION_TAG, SHORT, 1) + struct.pack(e + "HH", orientation, 0)
    tiff += struct.pack(e + "I", 0)
    payload = b"Exif\x00\x00" + tiff
    return b"\xff\xe1" + struct.pack(">H", len(payload) + 2) + payload


def stored_pixels(displayed, orientation):
    """The stored picture that shows as `displayed` once `orientation` is applied."""
    if orientation == 1:
        return displayed
    if orientation == 6:  # viewer turns the stored picture 90 degrees clockwise
        return np.ascontiguousarray(np.rot90(displayed, 1))
    if orientation == 8:  # viewer turns it 90 degrees counter-clockwise
        return np.ascontiguousarray(np.rot90(displayed, -1))
    if orientation == 3:
        return np.ascontiguousarray(displayed[::-1, ::-1])
    raise ValueError("orientation %d is not used by the demo set" % orientation)


def encode(displayed_bgr, orientation=1, quality=90, big_endian=False):
    """JPEG file bytes: baseline, 4:2:0, with the Orientation block right after SOI."""
    stored = stored_pixels(displayed_bgr, orientation)
    ok, buf = cv2.imencode(".jpg", stored, [cv2.IMWRITE_JPEG_QUALITY, quality,
                                            cv2.IMWRITE_JPEG_OPTIMIZE, 1])
    if not ok:
        raise RuntimeError("JPEG encoding failed")
    data = buf.tobytes()
    assert data[:2] == b"\xff\xd8"
    rest = data[2:]
    # drop the encoder's JFIF APP0: EXIF files start with APP1
    if rest[:2] == b"\xff\xe0":
        length = struct.unpack(">H", rest[2:4])[0]
        rest = rest[2 + length:]
    if orientation == 1:
        return data[:2] + rest
    return data[:2] + exif_segment(orientation, big_endian) + rest


def read_orientation(data):
    """Orientation stored in a JPEG's APP1 EXIF block, 1 when there is none."""
    pos = 2
    while pos + 4 <= len(data) and data[pos] == 0xFF:
        marker = data[pos + 1]
        length = struct.unpack(">H", data[pos + 2:pos + 4])[0]
        if marker == 0xE1 and data[pos + 4:pos + 10] == b"Exif\x00\x00":
            tiff = data[pos + 10:pos + 2 + length]
            e = "<" if tiff[:2] == b"II" else ">"
            ifd = struct.unpack(e + "I", tiff[4:8])[0]
            count = struct.unpack(e + "H", tiff[ifd:ifd + 2])[0]
            for i in range(count):
                entry = tiff[ifd + 2 + 12 * i:ifd + 14 + 12 * i]
                tag, typ, n = struct.unpack(e + "HHI", entry[:8])
                if tag == ORIENTATION_TAG and typ == SHORT:
                    return struct.unpack(e + "H", entry[8:10])[0]
            return 1
        if marker == 0xDA:
            break
        pos += 2 + length
    return 1
