#!/usr/bin/env python3
"""Checks a quillon-batch COCO file against the pictures the run wrote.

Independent of the program: the masks' compressed run-length strings are decoded
here, from COCO's published string form, into runs and then into masks with numpy, and
the exported PNGs are read here with zlib, so a fault in the program's encoder
cannot hide behind the same fault in the check.

usage: coco_check.py COCO_FILE [--photo FILE_NAME FOLDER]... [--scored yes|no]
                     [--images N] [--annotations N]

FOLDER is the photo's folder in the run, exported with --margin 0 as PNG.
Exit status: 0 all checks passed, 1 a check failed (printed), 77 no numpy.
"""
import json
import struct
import sys
import zlib

try:
    import numpy as np
except ImportError:
    sys.exit(77)

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def read_png(path):
    """8-bit RGBA or RGB PNG, not interlaced, as an array of height x width x channels."""
    with open(path, 'rb') as f:
        data = f.read()
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        raise ValueError(path + ': not a PNG')
    at, idat, header = 8, b'', None
    while at < len(data):
        length, kind = struct.unpack('>I4s', data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b'IHDR':
            header = struct.unpack('>IIBBBBB', body)
        elif kind == b'IDAT':
            idat += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        raise ValueError(path + ': unexpected PNG kind')
    channels = 4 if colour == 6 else 3
    stride = width * channels
    raw = np.frombuffer(zlib.decompress(idat), dtype=np.uint8).reshape(height, stride + 1)
    out = np.zeros((height, stride), dtype=np.int32)
    previous = np.zeros(stride, dtype=np.int32)
    for y in range(height):
        kind, line = raw[y, 0], raw[y, 1:].astype(np.int32)
        row = np.zeros(stride, dtype=np.int32)
        if kind == 0:
            row = line
        elif kind == 1:
            for c in range(channels):  # each channel's bytes add up along the row
                row[c::channels] = np.cumsum(line[c::channels]) % 256
        elif kind == 2:
            row = (line + previous) % 256
        elif kind in (3, 4):
            for x in range(stride):
                left = row[x - channels] if x >= channels else 0
                up = previous[x]
                if kind == 3:
                    predicted = (left + up) // 2
                else:
                    upper_left = previous[x - channels] if x >= channels else 0
                    p = left + up - upper_left
                    pa, pb, pc = abs(p - left), abs(p - up), abs(p - upper_left)
                    predicted = left if pa <= pb and pa <= pc else (up if pb <= pc else upper_left)
                row[x] = (line[x] + predicted) % 256
        else:
            raise ValueError(path + ': bad filter')
        out[y] = row
        previous = row
    return out.reshape(height, width, channels)


def decode_counts(text):
    """COCO's compressed counts string: values of 5-bit groups, least significant
    first, as the characters '0' + group (0x20 set while more groups follow, 0x10 of
    the last the sign); each value from the fourth on is added to the run two before."""
    counts, at = [], 0
    while at < len(text):
        value, shift, more = 0, 0, True
        while more:
            if at >= len(text):
                raise ValueError('the counts string ends inside a value')
            group = ord(text[at]) - 48
            if not 0 <= group < 64:
                raise ValueError('%r is not a counts character' % text[at])
            value |= (group & 0x1f) << shift
            more = group & 0x20
            at += 1
            shift += 5
            if not more and group & 0x10:
                value |= -1 << shift
        if len(counts) > 2:
            value += counts[-2]
        counts.append(value)
    return counts


def decode_rle(counts, height, width):
    """Uncompressed COCO run lengths: unset first, alternating, down each column."""
    values = np.arange(len(counts)) % 2
    flat = np.repeat(values.astype(np.uint8), counts)
    check(flat.size == height * width, 'runs cover %d pixels, not %d' % (flat.size, height * width))
    flat = np.resize(flat, height * width)
    return flat.reshape(width, height).T


def manifest_rows(folder):
    with open(folder + '/manifest.csv', encoding='utf-8-sig') as f:
        lines = f.read().split('\n')
    check(lines[0] == 'object_id,fdi,reviewed,source,confidence,x,y,width,height,file,status', folder + ': header')
    rows = []
    for line in lines[1:]:
        if line:
            cells = line.split(',')
            rows.append({'box': tuple(int(v) for v in cells[5:9]), 'file': cells[9], 'status': cells[10]})
    return rows


def main(argv):
    path = argv[1]
    folders, scored, images_expected, annotations_expected = {}, None, None, None
    k = 2
    while k < len(argv):
        if argv[k] == '--photo':
            folders[argv[k + 1]] = argv[k + 2]
            k += 3
        elif argv[k] == '--scored':
            scored = argv[k + 1] == 'yes'
            k += 2
        elif argv[k] == '--images':
            images_expected = int(argv[k + 1])
            k += 2
        elif argv[k] == '--annotations':
            annotations_expected = int(argv[k + 1])
            k += 2
        else:
            raise SystemExit('unknown argument ' + argv[k])

    with open(path, 'rb') as f:
        coco = json.loads(f.read().decode('utf-8'))
    check(set(coco) >= {'images', 'annotations', 'categories'}, 'top-level keys: %s' % sorted(coco))
    check(coco['categories'] == [{'id': 1, 'name': 'tooth', 'supercategory': 'tooth'}],
          'categories: %r' % coco['categories'])

    images = {}
    for image in coco['images']:
        check(set(image) == {'id', 'file_name', 'width', 'height'}, 'image keys: %s' % sorted(image))
        check(isinstance(image['id'], int) and image['id'] not in images, 'image id %r' % image['id'])
        check(isinstance(image['width'], int) and image['width'] > 0, 'image width')
        check(isinstance(image['height'], int) and image['height'] > 0, 'image height')
        images[image['id']] = image
    if images_expected is not None:
        check(len(images) == images_expected, '%d images, expected %d' % (len(images), images_expected))

    ids = set()
    per_image = {}
    for a in coco['annotations']:
        name = 'annotation %r' % a.get('id')
        allowed = {'id', 'image_id', 'category_id', 'bbox', 'area', 'iscrowd', 'segmentation', 'score', 'fdi'}
        check({'id', 'image_id', 'category_id', 'bbox', 'area', 'iscrowd', 'segmentation'} <= set(a) <= allowed,
              name + ' keys: %s' % sorted(a))
        check(isinstance(a['id'], int) and a['id'] not in ids, name + ': id not unique')
        ids.add(a['id'])
        if not check(a['image_id'] in images, name + ': no such image'):
            continue
        image = images[a['image_id']]
        height, width = image['height'], image['width']
        check(a['category_id'] == 1 and a['iscrowd'] == 0, name + ': category or iscrowd')
        segmentation = a['segmentation']
        check(segmentation['size'] == [height, width], name + ': size %r' % segmentation['size'])
        if not check(isinstance(segmentation['counts'], str), name + ': counts not a compressed string'):
            continue
        try:
            counts = decode_counts(segmentation['counts'])
        except ValueError as error:
            check(False, name + ': ' + str(error))
            continue
        check(all(c >= 0 for c in counts), name + ': a negative run')
        check(all(c > 0 for c in counts[1:]), name + ': an empty run after the first')
        mask = decode_rle(counts, height, width)
        check(a['area'] == int(mask.sum()), name + ': area %d, mask %d' % (a['area'], int(mask.sum())))
        ys, xs = np.nonzero(mask)
        if check(len(xs) > 0, name + ': empty mask'):
            tight = [int(xs.min()), int(ys.min()), int(xs.max() - xs.min() + 1), int(ys.max() - ys.min() + 1)]
            check(a['bbox'] == tight, name + ': bbox %r, mask spans %r' % (a['bbox'], tight))
        if scored is not None:
            check(('score' in a) == scored, name + ': score present: %s' % ('score' in a))
        if 'score' in a:
            check(isinstance(a['score'], float) and 0.0 <= a['score'] <= 1.0, name + ': score %r' % a['score'])
        per_image.setdefault(a['image_id'], []).append((a, mask))
    if annotations_expected is not None:
        check(len(ids) == annotations_expected, '%d annotations, expected %d' % (len(ids), annotations_expected))

    # Every written picture has its annotation and matches it pixel for pixel.
    for image in images.values():
        folder = folders.get(image['file_name'])
        listed = per_image.get(image['id'], [])
        if folder is None:
            check(not listed, image['file_name'] + ': annotations but no folder given')
            continue
        rows = [r for r in manifest_rows(folder) if r['status'] == 'ok']
        check(len(rows) == len(listed), '%s: %d pictures, %d annotations' % (folder, len(rows), len(listed)))
        for a, mask in listed:
            matching = [r for r in rows if list(r['box']) == a['bbox']]
            if not check(len(matching) == 1, '%s: no picture with box %r' % (folder, a['bbox'])):
                continue
            x, y, w, h = a['bbox']
            picture = read_png(folder + '/' + matching[0]['file'])
            if not check(picture.shape[:2] == (h, w), '%s: picture %r, box %r' % (matching[0]['file'], picture.shape, a['bbox'])):
                continue
            alpha = picture[:, :, 3] > 0
            differ = int((alpha != (mask[y:y + h, x:x + w] > 0)).sum())
            check(differ == 0, '%s: %d pixels differ from the annotation' % (matching[0]['file'], differ))
    for message in failures[:20]:
        print(message)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
