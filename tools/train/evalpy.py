#!/usr/bin/python3
"""Scores a checkpoint (or the targets themselves with --oracle) on the validation split
with the Python decoder: instance F1 at IoU 0.5, mean matched IoU, panoptic quality."""
import argparse
import json
import os

import cv2
import numpy as np
import torch

import data
import decode
from qlnnet import resizedRGB
from teacher import loadAny


def overlaps(pred, gt):
    """Pixel intersections (objects x teeth), object areas and tooth areas."""
    pa = np.array([p.sum() for p in pred], np.float32)
    ga = np.array([g.sum() for g in gt], np.float32)
    if not pred or not gt:
        return np.zeros((len(pred), len(gt)), np.float32), pa, ga
    P = np.stack([p.ravel() for p in pred]).astype(np.float32)
    G = np.stack([g.ravel() for g in gt]).astype(np.float32)
    return P @ G.T, pa, ga


def oneToOne(inter, pa, ga):
    """IoU matrix (objects x teeth) and the one-to-one matches (object, tooth) at IoU above
    0.5, best IoU first. Above one half a pair is exclusive, so the matches are those of
    quillon-eval; a pair of IoU exactly 0.5 (union twice the intersection) is no match."""
    inter = inter.astype(np.float64)
    union = pa.astype(np.float64)[:, None] + ga.astype(np.float64)[None, :] - inter
    iou = inter / np.maximum(union, 1)
    pairs, used_p, used_g = [], set(), set()
    for k in np.argsort(-iou, axis=None):
        i, j = divmod(int(k), iou.shape[1])
        if not 2 * inter[i, j] > union[i, j]:
            break
        if i in used_p or j in used_g:
            continue
        used_p.add(i); used_g.add(j); pairs.append((i, j))
    return iou, pairs


# An object overlapping no labelled tooth by this IoU is a false object (on a retractor,
# a lip, the gum, a mirror's edge) rather than a poor outline of a tooth.
FALSE_OBJECT_IOU = 0.1


def matchScores(pred, gt):
    """(tp, fp, fn, sum of matched IoU, false objects) with one-to-one matching at IoU above 0.5;
    false objects are those whose best IoU with any tooth is under FALSE_OBJECT_IOU."""
    iou, pairs = oneToOne(*overlaps(pred, gt))
    false = int((iou.max(1) < FALSE_OBJECT_IOU).sum()) if len(gt) else len(pred)
    return (len(pairs), len(pred) - len(pairs), len(gt) - len(pairs), float(sum(iou[i, j] for i, j in pairs)),
            false)


def falseObjectKind(rgb, mask):
    """What a false object lies on, by the median colour of its pixels: "green/blue" (a
    cheek retractor), "red/pink" (lips, gum, palate, tongue) or "pale" (skin, fingers,
    gloves, a mirror's edge, a reflection, or a tooth left unlabelled)."""
    hsv = cv2.cvtColor(np.ascontiguousarray(rgb[mask][None]), cv2.COLOR_RGB2HSV_FULL)[0].astype(np.float32)
    hue = float(np.median(hsv[:, 0])) * 360 / 256
    sat = float(np.median(hsv[:, 1])) / 255
    if 70 <= hue <= 260 and sat > 0.15:
        return "green/blue"
    if (hue < 40 or hue > 320) and sat > 0.3:
        return "red/pink"
    return "pale"


def toothMasks(lab):
    """One boolean mask per labelled tooth of a label map."""
    return [lab == t for t in np.unique(lab) if t != 0]


def modelOutput(net, rgb):
    """The network's 5 x 96 x 96 output for an RGB photo, through the program's input."""
    with torch.no_grad():
        return net(torch.from_numpy(resizedRGB(np.ascontiguousarray(rgb)))[None])[0].numpy()


def oracleOutput(lab, body_rule="eroded"):
    x, t = data.segSample(lab[..., None].repeat(3, 2), lab, None, False, body_rule=body_rule)
    out = np.zeros((5, 96, 96), np.float32)
    out[0] = np.where(t[0] > 0.5, 8, -8)
    out[1] = np.where(t[1] > 0.5, 8, -8)
    h = np.clip(t[2], 1e-4, 1 - 1e-4)
    out[2] = np.log(h / (1 - h))
    out[3:5] = t[3:5]
    return out


def readOutlines(text, width, height):
    """The reference outlines of an annotation file as the program reads them: N (1..96),
    then per outline n (3..100000) and n pairs x y with 0 <= x <= width, 0 <= y <= height.
    The first defect stops the reading; the outlines complete before it are kept."""
    outlines = []
    try:
        v = iter(int(t) for t in text.split())
        count = next(v)
        if not 1 <= count <= 96:
            return outlines
        for _ in range(count):
            n = next(v)
            if not 3 <= n <= 100000:
                return outlines
            pts = []
            for _ in range(n):
                x, y = next(v), next(v)
                if x < 0 or y < 0 or x > width or y > height:
                    return outlines
                pts.append((x, y))
            outlines.append(pts)
    except (StopIteration, ValueError):
        pass
    return outlines


def fillOutline(lab, pts, value):
    """Even-odd fill of a closed outline whose vertices are pixel corners: a pixel gets value
    when its centre (x + 0.5, y + 0.5) lies between a pair of crossings of its row's scan
    line, the left crossing included and the right one not (the program's fill of the
    reference outlines)."""
    H, W = lab.shape
    p = np.array(pts, np.float64)
    a, b = p, np.roll(p, -1, axis=0)
    y0 = max(int(np.floor(p[:, 1].min() - 0.5)), 0)
    y1 = min(int(np.ceil(p[:, 1].max() + 0.5)), H)
    if y1 <= y0:
        return
    cy = np.arange(y0, y1, dtype=np.float64)[:, None] + 0.5
    crosses = (a[None, :, 1] <= cy) != (b[None, :, 1] <= cy)
    with np.errstate(divide="ignore", invalid="ignore"):
        x = a[None, :, 0] + (cy - a[None, :, 1]) * (b[None, :, 0] - a[None, :, 0]) / (b[None, :, 1] - a[None, :, 1])
    x = np.sort(np.where(crosses, x, np.inf), axis=1)
    counts = crosses.sum(1)
    for r in np.nonzero(counts >= 2)[0]:
        row = x[r]
        for k in range(0, int(counts[r]) - 1, 2):
            lo = min(max(int(np.ceil(row[k] - 0.5)), 0), W)
            hi = min(max(int(np.ceil(row[k + 1] - 0.5)), 0), W)
            lab[y0 + r, lo:hi] = value


def outlineLabels(text, W, H):
    """The label map of a W x H photo from the text of its annotation file: outline t filled
    with the value t + 1, later outlines on top."""
    lab = np.zeros((H, W), np.uint8)
    for t, pts in enumerate(readOutlines(text, W, H)):
        fillOutline(lab, pts, t + 1)
    return lab


def demoLabels(folder):
    """(name, label map) of each demo photo: its outlines filled as the program fills them,
    one value per tooth."""
    manifest = json.load(open(os.path.join(folder, "manifest.json")))
    for e in manifest["photos"]:
        text = open(os.path.join(folder, e["annotation"])).read()
        yield e["file"], outlineLabels(text, e["width"], e["height"])


def photos(source, demo_folder, min_teeth, limit=0):
    """(RGB photo, label map) of each validation photo of a source ("phone", "clinic":
    photos with at least min_teeth teeth; the first limit when limit is set), or of the demo
    set in demo_folder (source "demo")."""
    if source == "demo":
        for name, lab in demoLabels(demo_folder):
            bgr = cv2.imread(os.path.join(demo_folder, name), cv2.IMREAD_COLOR)
            yield bgr[:, :, ::-1], lab
        return
    p = data.Photos(source)
    _, val = data.split(p.meta, source)
    if source == "clinic":
        val = [k for k in val if p.meta[k]["teeth"] >= min_teeth]
    for k in val[: limit or None]:
        yield np.asarray(p.img[k]), np.asarray(p.lab[k])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("ckpt", nargs="?")
    ap.add_argument("--oracle", action="store_true")
    ap.add_argument("--limit", type=int, default=0)
    ap.add_argument("--minteeth", type=int, default=6)
    ap.add_argument("--demo", help="score the demo set in this folder instead (outlines filled)")
    ap.add_argument("--body", choices=data.BODY_RULES, default="eroded", help="body target of --oracle")
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--false-kinds", action="store_true", help="count the false objects by what they lie on")
    a = ap.parse_args()
    torch.set_num_threads(a.threads)
    net = None
    if not a.oracle:
        net = loadAny(a.ckpt, roi=False)  # a checkpoint of either network, or a weight file
    for source in ["demo"] if a.demo else ["phone", "clinic"]:
        T, count, kinds = np.zeros(5), 0, {}
        for rgb, lab in photos(source, a.demo, a.minteeth, a.limit):
            count += 1
            H, W = lab.shape
            out = oracleOutput(lab, a.body) if a.oracle else modelOutput(net, rgb)
            pred, gt = decode.proposalMasks(out, W, H), toothMasks(lab)
            T += matchScores(pred, gt)
            if a.false_kinds:
                iou = oneToOne(*overlaps(pred, gt))[0]
                for i, m in enumerate(pred):
                    if not len(gt) or iou[i].max() < FALSE_OBJECT_IOU:
                        kind = falseObjectKind(rgb, m)
                        kinds[kind] = kinds.get(kind, 0) + 1
        report(source, count, T)
        if a.false_kinds:
            print("        false objects on " + ", ".join("%s %d" % kv for kv in sorted(kinds.items())), flush=True)


def report(source, photos, T):
    tp, fp, fn, s, false = T
    f1 = 2 * tp / max(1, 2 * tp + fp + fn)
    print("%-7s photos %4d  P %.3f  R %.3f  F1 %.3f  mIoU %.3f  PQ %.3f  false objects/photo %.2f" % (
        source, photos, tp / max(1, tp + fp), tp / max(1, tp + fn), f1, s / max(1, tp),
        s / max(1, tp + 0.5 * fp + 0.5 * fn), false / max(1, photos)), flush=True)


if __name__ == "__main__":
    main()
