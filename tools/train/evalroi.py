#!/usr/bin/python3
"""Approximate rectangle-model score on the validation split (Python, for checkpoints
while training; the shipped figures come from quillon-eval): mean IoU, share >= 0.9,
share of empty results, for exact and jittered boxes under the normal policy."""
import argparse

import cv2
import numpy as np
import torch

import data
from qlnnet import ROI_SUPPRESSION, ROI_THRESHOLD, contextRect, roiRGB
from teacher import loadAny


def segmentRect(net, img, x, y, w, h, threshold=ROI_THRESHOLD):
    H, W = img.shape[:2]
    cx, cy, cw, ch = contextRect(x, y, w, h, W, H)
    inp = roiRGB(img, cx, cy, cw, ch)
    with torch.no_grad():
        out = net(torch.from_numpy(inp)[None])[0].numpy()
        mean = float(inp.astype(np.float64).mean())
        g = 0.65 * min(1.0, max(0.0, (0.48 - mean) / 0.3))
        if g > 0.001:
            b = net(torch.from_numpy((inp.astype(np.float64) ** 0.56).astype(np.float32))[None])[0].numpy()
            out = out + (b - out) * np.float32(g)
    L = out[0] - np.maximum(out[2], 0) * np.float32(ROI_SUPPRESSION)
    if (cx, cy, cw, ch) != (x, y, w, h):
        k = np.arange(96, dtype=np.float32)
        fx = np.clip(((x - cx) + (k + 0.5) * w / 96) * 96 / cw - 0.5, 0, 95)
        fy = np.clip(((y - cy) + (k + 0.5) * h / 96) * 96 / ch - 0.5, 0, 95)
        L = cv2.remap(L, np.tile(fx[None], (96, 1)), np.tile(fy[:, None], (1, 96)), cv2.INTER_LINEAR)
    grid = (L >= threshold).astype(np.uint8)
    cross = cv2.getStructuringElement(cv2.MORPH_CROSS, (3, 3))
    grid = cv2.erode(cv2.dilate(grid, cross, borderType=cv2.BORDER_REPLICATE), cross, borderType=cv2.BORDER_REPLICATE)
    n, lab, stats, _ = cv2.connectedComponentsWithStats(grid, connectivity=4)
    if n <= 1:
        return None
    k = lab[48, 48] if lab[48, 48] > 0 else 1 + int(np.argmax(stats[1:, cv2.CC_STAT_AREA]))
    part = (lab == k).astype(np.uint8)
    if part.sum() < 230:
        return None
    up = cv2.resize(cv2.GaussianBlur(part.astype(np.float32), (3, 3), 0), (w, h), interpolation=cv2.INTER_LINEAR) >= 0.5
    return up


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("ckpt")
    ap.add_argument("--limit", type=int, default=30)
    ap.add_argument("--source", choices=["phone", "clinic"], help="score only this source")
    a = ap.parse_args()
    torch.set_num_threads(1)
    net = loadAny(a.ckpt, roi=True)
    rng = np.random.RandomState(5)
    for source in [a.source] if a.source else ("phone", "clinic"):
        p = data.Photos(source)
        _, val = data.split(p.meta, source)
        res = {"exact": [], "jittered": []}
        empty = {"exact": 0, "jittered": 0}
        for k in val[: a.limit]:
            img = np.asarray(p.img[k]); lab = np.asarray(p.lab[k])
            H, W = lab.shape
            for t, x0, y0, x1, y1, area in data.toothBoxes(lab):
                gt = lab == t
                for kind in res:
                    if kind == "exact":
                        x, y, w, h = x0, y0, x1 - x0, y1 - y0
                    else:
                        x, y, w, h = data.jitterBox((x0, y0, x1, y1), W, H, rng, 0.15, 0.0)
                    if w < 4 or h < 4:
                        continue
                    m = segmentRect(net, img, x, y, w, h)
                    if m is None:
                        res[kind].append(0.0 if gt.any() else 1.0)
                        empty[kind] += 1
                        continue
                    full = np.zeros_like(gt)
                    full[y:y + h, x:x + w] = m
                    inter = (full & gt).sum(); uni = (full | gt).sum()
                    res[kind].append(inter / max(1, uni))
        for kind in ("exact", "jittered"):
            v = np.array(res[kind])
            print("%-7s %-9s teeth %5d  mIoU %.3f  >=0.9 %.3f  empty %.3f" % (
                source, kind, len(v), v.mean(), (v >= 0.9).mean(), empty[kind] / max(1, len(v))), flush=True)


if __name__ == "__main__":
    main()
