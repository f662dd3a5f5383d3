#!/usr/bin/python3
"""Renders the ten demo photographs of Quillon with the true outline of every tooth.

    /usr/bin/python3 tools/demo_render/render_demo.py --seed 20261221 --out demo

writes demo/images/demo-001.jpg .. demo-010.jpg, demo/annotations/demo-001.txt ..
demo-010.txt and demo/manifest.json. The same seed gives the same files.
--preview DIR also writes small PNG copies with the outlines drawn over them.
"""
import argparse
import json
import os
import sys

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import jpeg_exif  # noqa: E402
import scenes  # noqa: E402

S = scenes.SHADES

# number, what it shows, displayed size, orientation, scene, camera finish
PHOTOS = [
    (1, "frontal view with clear cheek retractors, teeth in occlusion", (3000, 2000), 1,
     lambda r, w, h, d: scenes.frontal(r, w, h, d, S["a1"], "clear"), {}),
    (2, "smile framed by the lips", (2400, 1600), 1,
     lambda r, w, h, d: scenes.smile(r, w, h, d, S["a2"], gum_show=0.8), {"vignette": 0.35}),
    (3, "wide open mouth, phone photo held upright", (1200, 1600), 6,
     lambda r, w, h, d: scenes.open_mouth(r, w, h, d, S["a2"]), {"noise_sd": 0.016}),
    (4, "upper arch, biting surfaces through a mirror", (2000, 1500), 8,
     lambda r, w, h, d: scenes.occlusal(r, w, h, d, S["a2"], True,
                                        fillings={"U16": (0.42, 0.42, 0.44)}), {}),
    (5, "lower arch, biting surfaces through a mirror", (2000, 1500), 1,
     lambda r, w, h, d: scenes.occlusal(r, w, h, d, S["a3"], False,
                                        fillings={"L26": (0.40, 0.41, 0.43)}), {}),
    (6, "right side view with the cheek held back", (2400, 1600), 1,
     lambda r, w, h, d: scenes.lateral(r, w, h, d, S["a2"]), {}),
    (7, "close-up of the upper front teeth", (1600, 1200), 1,
     lambda r, w, h, d: scenes.closeup(r, w, h, d, S["a1"]), {"blur": 0.8}),
    (8, "under-exposed smile without flash", (2048, 1536), 1,
     lambda r, w, h, d: scenes.smile(r, w, h, d, S["a2"], gum_show=0.0, open_mm=2.5,
                                     fit=(0.2, 0.35, 0.8, 0.68)),
     {"exposure": 0.42, "gamma": 1.1, "noise_sd": 0.03, "chroma_sd": 0.012, "vignette": 0.6,
      "cast": (0.9, 1.0, 1.1)}),
    (9, "frontal view under a strong yellow colour cast, black retractors", (2200, 1650), 1,
     lambda r, w, h, d: scenes.frontal(r, w, h, d, S["bright"], "black", fit=(0.12, 0.24, 0.88, 0.76)),
     {"cast": (0.66, 0.97, 1.12), "shift": (0.0, 0.015, 0.025)}),
    (10, "frontal view with a missing upper tooth", (2400, 1600), 1,
     lambda r, w, h, d: scenes.frontal(r, w, h, d, S["a2"], "clear", missing=("U22",),
                                       fit=(0.12, 0.2, 0.88, 0.8)), {}),
]

MIN_VISIBLE_SHARE = 0.2    # of the tooth's own drawn area
MIN_VISIBLE_AREA = 0.001  # of the photo's area


def largestPiece(label, tid):
    """The largest 8-connected piece of tooth tid in the label map (0/1), or None when absent."""
    mask = (label == tid).astype(np.uint8)
    if not mask.any():
        return None
    n, comp, stats, _ = cv2.connectedComponentsWithStats(mask, connectivity=8)
    biggest = 1 + int(np.argmax(stats[1:, cv2.CC_STAT_AREA]))
    return (comp == biggest).astype(np.uint8)


def outlines(label, ids):
    """One polygon per visible tooth: the outer boundary of its largest visible piece."""
    result = []
    for tid in sorted(ids):
        piece = largestPiece(label, tid)
        if piece is None:
            continue
        contours, _ = cv2.findContours(piece, cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_NONE)
        contour = max(contours, key=cv2.contourArea)
        poly = cv2.approxPolyDP(contour, 0.9, True).reshape(-1, 2)
        if len(poly) < 3:
            continue
        # the outline, filled again, must give back the tooth it was taken from
        filled = np.zeros_like(piece)
        cv2.fillPoly(filled, [poly.reshape(-1, 1, 2).astype(np.int32)], 1)
        inter = int((filled & piece).sum())
        union = int((filled | piece).sum())
        if inter < 0.95 * union:
            raise RuntimeError("outline of tooth %d does not match its pixels (IoU %.3f)" % (tid, inter / union))
        centre = poly.mean(0)
        t = ids[tid]
        result.append((0 if t["upper"] else 1, float(centre[0]), poly))
    result.sort(key=lambda e: (e[0], e[1]))
    return [p for _, _, p in result]


def render(number, make, size, finish, seed):
    w, h = size
    drop = set()
    for _ in range(3):
        rng = np.random.default_rng([seed, number])
        cv = make(rng, w, h, drop)
        small = []
        for tid, t in cv.ids.items():
            visible = int((cv.label == tid).sum())
            drawn = cv.drawn.get(tid, 0)
            if visible < MIN_VISIBLE_AREA * w * h or visible < MIN_VISIBLE_SHARE * max(drawn, 1):
                small.append(t["key"])
        if not small:
            break
        drop.update(small)
    img = scenes.finish(cv.img, np.random.default_rng([seed, number, 99]), **finish)
    return (img * 255.0 + 0.5).astype(np.uint8), cv.label, cv.ids


def write_annotation(path, polys, width, height):
    if not 1 <= len(polys) <= 96:
        raise RuntimeError("%s: %d outlines" % (path, len(polys)))
    lines = [str(len(polys))]
    for p in polys:
        if not 3 <= len(p) <= 100000:
            raise RuntimeError("%s: outline of %d vertices" % (path, len(p)))
        if p[:, 0].min() < 0 or p[:, 1].min() < 0 or p[:, 0].max() > width or p[:, 1].max() > height:
            raise RuntimeError("%s: vertex outside the photo" % path)
        lines.append(" ".join([str(len(p))] + ["%d %d" % (x, y) for x, y in p]))
    with open(path, "w", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


def preview(path, img, polys, width=900):
    scale = width / img.shape[1]
    small = cv2.resize(img, (width, int(round(img.shape[0] * scale))), interpolation=cv2.INTER_AREA)
    over = small.copy()
    for p in polys:
        q = np.round(p * scale).astype(np.int32).reshape(-1, 1, 2)
        cv2.polylines(over, [q], True, (0, 255, 0), 1, cv2.LINE_AA)
    cv2.imwrite(path, np.hstack([small, over]))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--seed", type=int, default=20261221)
    ap.add_argument("--out", default="demo")
    ap.add_argument("--only", type=int, nargs="*", help="render only these photo numbers")
    ap.add_argument("--preview", help="folder for PNG previews with outlines")
    ap.add_argument("--quality", type=int, default=90)
    args = ap.parse_args()

    os.makedirs(os.path.join(args.out, "images"), exist_ok=True)
    os.makedirs(os.path.join(args.out, "annotations"), exist_ok=True)
    if args.preview:
        os.makedirs(args.preview, exist_ok=True)
    entries = []
    for number, what, size, orientation, make, finish in PHOTOS:
        if args.only and number not in args.only:
            continue
        img, label, ids = render(number, make, size, finish, args.seed)
        polys = outlines(label, ids)
        name = "demo-%03d" % number
        data = jpeg_exif.encode(img, orientation, args.quality, big_endian=(orientation == 6))
        with open(os.path.join(args.out, "images", name + ".jpg"), "wb") as f:
            f.write(data)
        write_annotation(os.path.join(args.out, "annotations", name + ".txt"), polys, size[0], size[1])
        if args.preview:
            preview(os.path.join(args.preview, name + ".png"), img, polys)
        entries.append({"file": "images/%s.jpg" % name, "annotation": "annotations/%s.txt" % name,
                        "width": size[0], "height": size[1], "orientation": orientation,
                        "teeth": len(polys), "view": what})
        print("%s %dx%d orientation %d, %d teeth, %d bytes" % (name, size[0], size[1], orientation,
                                                              len(polys), len(data)), flush=True)
    if not args.only:
        manifest = {
            "name": "Quillon demo set",
            "description": "Ten rendered intraoral colour photographs with the outline of every "
                           "visible tooth; drawn by tools/demo_render, no patient photographs.",
            "generator": "tools/demo_render/render_demo.py --seed %d" % args.seed,
            "annotation_format": "whitespace-separated integers: N, then per outline n and n "
                                 "pairs x y in pixels of the photo as displayed",
            "photos": entries,
        }
        with open(os.path.join(args.out, "manifest.json"), "w", newline="\n") as f:
            json.dump(manifest, f, indent=2, ensure_ascii=False)
            f.write("\n")


if __name__ == "__main__":
    main()
