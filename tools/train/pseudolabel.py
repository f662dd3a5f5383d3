#!/usr/bin/python3
"""Pseudo-labels for the clinic training photos that label only some of their teeth.

    pseudolabel.py runs/tseg1/ckpt-NNNN.pt --out pseudo1 [--overlay runs/pseudo1.png]

The teacher's objects (the program's proposal decoder on its maps) that are sure (a body
core of their own, mean foreground probability 0.9, at least 0.35 of the median labelled
tooth's size) and overlap no labelled tooth become teeth; the labelled teeth stay as labelled; the cells the
teacher is unsure of (foreground probability above UNSURE_FG outside every kept tooth, and
the cells of every object not kept) become IGNORE, which the loss leaves out. Everything
else is background. The label maps go to the cache as <out>_lab.npy with <out>.json
listing the photos and the teeth added."""
import argparse
import json
import multiprocessing
import os

import cv2
import numpy as np
import torch

import data
import decode
from qlnnet import GRID, resizedRGB
from teacher import loadAny

CONFIDENT_FG = 0.9    # an object's mean foreground probability for it to become a tooth
MIN_SIZE_SHARE = 0.35  # ... and its cells at least this share of the median labelled tooth's
UNSURE_FG = 0.15      # cells above this outside the kept teeth are neither tooth nor background
MAX_LABEL_OVERLAP = 0.05  # an object with more of its area on labelled teeth is not added


def cellsToPhoto(cells, W, H):
    """A grid map drawn at photo size as the program draws a proposal (pixel -> cell by
    integer division)."""
    cy = np.minimum(np.arange(H) * GRID // H, GRID - 1)
    cx = np.minimum(np.arange(W) * GRID // W, GRID - 1)
    return cells[cy][:, cx]


def pseudoLabels(out, lab):
    """The label map of one photo from the teacher's output maps and its partial labels:
    (label map with IGNORE, the label values of the teeth added)."""
    H, W = lab.shape
    seeds = []
    inst, infos = decode.proposalGrid(out, seeds)
    fg = decode.sigmoid(out[0])
    labelled = lab > 0
    # The labelled teeth's median size in grid cells (a pixel of the photo is 96 / W cells wide).
    sizes = [int((lab == t).sum()) for t in np.unique(lab) if t != 0]
    min_cells = MIN_SIZE_SHARE * float(np.median(sizes)) * GRID * GRID / (W * H) if sizes else 0.0
    result = lab.copy()
    unsure = cellsToPhoto(fg > UNSURE_FG, W, H)
    free = [v for v in range(data.IGNORE - 1, 0, -1) if v not in set(np.unique(lab).tolist())]
    added = []
    for k, count, _ in sorted(infos):
        if count < 16:
            continue
        cells = inst == k
        mask = cellsToPhoto(cells, W, H)
        area = int(mask.sum())
        on_labels = int((mask & labelled).sum())
        # A sure tooth has a body core of its own (not only a centre peak), a clear
        # foreground, a tooth's size and lies off the labelled teeth.
        keep = (seeds[k][2] == "core" and fg[cells].mean() >= CONFIDENT_FG and count >= min_cells
                and on_labels <= MAX_LABEL_OVERLAP * area)
        if keep and free:
            added.append(free.pop())
            result[mask & ~labelled] = added[-1]
        else:
            unsure |= mask
    result[unsure & (result == 0)] = data.IGNORE
    return result, added


def incompletePhotos(p):
    """Indices of the clinic training photos with fewer than MIN_TEETH_SEG labelled teeth."""
    tr, _ = data.split(p.meta, "clinic")
    return [k for k in tr if p.meta[k]["teeth"] < data.MIN_TEETH_SEG]


def load(name):
    """(label maps, listing) written by this tool under the cache."""
    maps = np.load(os.path.join(data.CACHE, name + "_lab.npy"), mmap_mode="r")
    listing = json.load(open(os.path.join(data.CACHE, name + ".json")))["photos"]
    if len(listing) != len(maps):
        raise RuntimeError("pseudo-labels %s: listing and maps differ" % name)
    return maps, listing


def overlay(img, lab, added):
    """The photo with labelled teeth in blue, the added values in green, ignored cells in red."""
    v = img.astype(np.float32)
    colour = np.zeros_like(v)
    for t in np.unique(lab):
        if t == 0:
            continue
        m = lab == t
        c = (255, 40, 40) if t == data.IGNORE else (40, 230, 60) if t in added else (40, 90, 255)
        colour[m] = c
        if t != data.IGNORE:
            edge = m & ~cv2.erode(m.astype(np.uint8), np.ones((3, 3), np.uint8)).astype(bool)
            v[edge] = 255
    a = (lab > 0)[..., None] * 0.35
    return np.clip(v * (1 - a) + colour * a, 0, 255).astype(np.uint8)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("teacher", help="teacher checkpoint (train.py --net teacher)")
    ap.add_argument("--out", required=True, help="name of the pseudo-label set in the cache")
    ap.add_argument("--limit", type=int, default=0, help="only the first N photos (a check)")
    ap.add_argument("--threads", type=int, default=4, help="threads of the teacher, and processes of the decoder")
    ap.add_argument("--overlay", default="", help="write an overlay grid of --sample photos here (PNG)")
    ap.add_argument("--sample", type=int, default=20)
    a = ap.parse_args()
    pool = multiprocessing.get_context("fork").Pool(a.threads)  # before torch starts its threads
    torch.set_num_threads(a.threads)
    net = loadAny(a.teacher, roi=False)
    p = data.Photos("clinic")
    todo = incompletePhotos(p)[: a.limit or None]
    size = p.lab.shape[1:]
    tmp = os.path.join(data.CACHE, a.out + "_lab.partial.npy")
    maps = np.lib.format.open_memmap(tmp, "w+", np.uint8, (len(todo),) + tuple(size))
    listing = []
    for start in range(0, len(todo), 16):
        chunk = todo[start:start + 16]
        x = np.stack([resizedRGB(np.ascontiguousarray(p.img[k])) for k in chunk])
        with torch.no_grad():
            outs = net(torch.from_numpy(x)).numpy()
        results = pool.starmap(pseudoLabels, [(outs[i], np.asarray(p.lab[k])) for i, k in enumerate(chunk)])
        for i, (k, (m, values)) in enumerate(zip(chunk, results)):
            j = start + i
            maps[j] = m
            listing.append({"index": k, "id": p.meta[k]["id"], "labelled": p.meta[k]["teeth"], "added": len(values),
                            "values": values, "ignored": float((m == data.IGNORE).mean())})
    pool.close()
    maps.flush()
    del maps
    os.replace(tmp, os.path.join(data.CACHE, a.out + "_lab.npy"))
    with open(os.path.join(data.CACHE, a.out + ".json"), "w") as f:
        json.dump({"teacher": a.teacher, "photos": listing}, f)
    added = sum(e["added"] for e in listing)
    labelled = sum(e["labelled"] for e in listing)
    print("%d photos: %d labelled teeth, %d added by the teacher; %.1f %% of the pixels ignored" % (
        len(listing), labelled, added, 100 * np.mean([e["ignored"] for e in listing])), flush=True)
    if a.overlay:
        maps, _ = load(a.out)
        rng = np.random.RandomState(1)
        pick = sorted(rng.choice(len(listing), min(a.sample, len(listing)), replace=False))
        tiles = []
        for j in pick:
            lab = np.asarray(maps[j])
            tiles.append(cv2.resize(overlay(np.asarray(p.img[listing[j]["index"]]), lab, set(listing[j]["values"])), (320, 320),
                                    interpolation=cv2.INTER_AREA))
        while len(tiles) % 5:
            tiles.append(np.zeros_like(tiles[0]))
        rows = [np.hstack(tiles[r:r + 5]) for r in range(0, len(tiles), 5)]
        cv2.imwrite(a.overlay, np.vstack(rows)[:, :, ::-1])
        print("overlay of %d photos in %s" % (len(pick), a.overlay))


if __name__ == "__main__":
    main()
