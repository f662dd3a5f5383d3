#!/usr/bin/python3
"""Where a segmentation checkpoint's errors come from, on the validation split or the demo
set, through the Python decoder (the program's decoder, seeds exposed):
- each true tooth left unmatched at IoU 0.5: merged with a neighbour (and why the decoder
  kept no seed of its own), split, missed, or found too loosely;
- each object left unmatched: on background, a piece of one tooth, or spanning teeth;
- true teeth holding two seeds or more, by the kinds of those seeds."""
import argparse
import os
from collections import Counter

import numpy as np
import torch

import data
import decode
import evalpy
from teacher import loadAny


def gridCentre(g, W, H, s=96):
    """A tooth's centroid in grid cells (cell centres at whole numbers)."""
    ys, xs = np.nonzero(g)
    return (xs.mean() + 0.5) * s / W - 0.5, (ys.mean() + 0.5) * s / H - 0.5


def whyMerged(c, other, seeds, centre, peak):
    """Why a tooth merged into its neighbour's object kept no seed of its own."""
    if (c[0] - other[0]) ** 2 + (c[1] - other[1]) ** 2 < decode.PEAK_SPACING2:
        return "merged: neighbour's centre under 6 cells away"
    x, y = int(round(c[0])), int(round(c[1]))
    win = (slice(max(0, y - 2), y + 3), slice(max(0, x - 2), x + 3))
    if centre[win].max() <= decode.PEAK_MIN:
        return "merged: centre map not above 0.5"
    if not (peak[win] & (centre[win] > decode.PEAK_MIN)).any():
        return "merged: centre map a ridge, no peak"
    if any((sx - c[0]) ** 2 + (sy - c[1]) ** 2 <= 9 for sx, sy, _ in seeds):
        return "merged: seeded, cells given to the neighbour"
    return "merged: peak within 6 cells of another seed"


def analyse(rgb, lab, net, teeth, objects, seeded, sizes):
    H, W = lab.shape
    out = evalpy.modelOutput(net, rgb)
    seeds = []
    inst, infos = decode.proposalGrid(out, seeds)
    pred = decode.gridMasks(inst, infos, W, H)
    gt = evalpy.toothMasks(lab)
    centre = decode.sigmoid(out[2])
    peak = decode.peakMap(centre)
    s = centre.shape[0]
    inter, pa, ga = evalpy.overlaps(pred, gt)
    _, pairs = evalpy.oneToOne(inter, pa, ga)
    found_p, found_g = {i for i, _ in pairs}, {j for _, j in pairs}
    cover = inter / ga[None, :]  # share of each tooth inside each object
    own = inter / pa[:, None]    # share of each object inside each tooth
    centres = [gridCentre(g, W, H) for g in gt]
    for j in range(len(gt)):
        teeth["teeth"] += 1
        if j in found_g:
            kind = "found"
        else:
            i = int(cover[:, j].argmax()) if pred else -1
            if i >= 0 and cover[i, j] >= 0.5:
                others = [o for o in range(len(gt)) if o != j and cover[i, o] > 0.4]
                if others:
                    o = max(others, key=lambda o: cover[i, o])
                    kind = whyMerged(centres[j], centres[o], seeds, centre, peak)
                else:
                    kind = "found with IoU under 0.5"
            elif pred and (cover[:, j] >= 0.15).sum() >= 2:
                kind = "split into several objects"
            elif pred and cover[:, j].sum() >= 0.5:
                kind = "found with IoU under 0.5"
            else:
                kind = "missed"
        teeth[kind] += 1
        border = gt[j][0].any() or gt[j][-1].any() or gt[j][:, 0].any() or gt[j][:, -1].any()
        sizes.setdefault(kind, []).append((ga[j] * s * s / (W * H), border))
    for i in range(len(pred)):
        objects["objects"] += 1
        if i in found_p:
            objects["matched"] += 1
        elif not gt or own[i].sum() < 0.3:
            objects["on background"] += 1
        elif own[i].max() > 0.7:
            objects["a piece of one tooth"] += 1
        else:
            objects["spanning teeth"] += 1
    ys = np.minimum(((np.arange(s) + 0.5) * H / s).astype(int), H - 1)
    xs = np.minimum(((np.arange(s) + 0.5) * W / s).astype(int), W - 1)
    g = lab[ys][:, xs]
    per_tooth = {}
    for x, y, kind in seeds:
        if g[y, x]:
            per_tooth.setdefault(int(g[y, x]), []).append(kind)
    for kinds in per_tooth.values():
        if len(kinds) >= 2:
            seeded["+".join(sorted(kinds))] += 1


def sizeNote(rows):
    """Median area in grid cells and the share touching the photo's edge of some teeth."""
    area = np.array([a for a, _ in rows])
    edge = np.mean([b for _, b in rows])
    return "median %.0f cells, %.0f %% at the edge" % (np.median(area), 100 * edge)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("ckpt")
    ap.add_argument("--source", choices=["phone", "clinic", "demo"], action="append",
                    help="default: all three")
    ap.add_argument("--demo", default=os.path.join(data.HERE, "..", "..", "demo"))
    ap.add_argument("--minteeth", type=int, default=6)
    ap.add_argument("--threads", type=int, default=2)
    a = ap.parse_args()
    torch.set_num_threads(a.threads)
    net = loadAny(a.ckpt, roi=False)
    for source in a.source or ["phone", "clinic", "demo"]:
        teeth, objects, seeded, sizes = Counter(), Counter(), Counter(), {}
        for rgb, lab in evalpy.photos(source, a.demo, a.minteeth):
            analyse(rgb, lab, net, teeth, objects, seeded, sizes)
        print("%s: %d teeth, %d found (%s)" % (source, teeth.pop("teeth"), teeth.pop("found"), sizeNote(sizes["found"])))
        for k, v in sorted(teeth.items()):
            print("  tooth %-48s %4d  (%s)" % (k, v, sizeNote(sizes[k])))
        print("  %d objects, %d matched" % (objects.pop("objects"), objects.pop("matched")))
        for k, v in sorted(objects.items()):
            print("  object %-47s %4d" % (k, v))
        for k, v in sorted(seeded.items(), key=lambda kv: -kv[1]):
            print("  tooth with seeds %-38s %4d" % (k, v))


if __name__ == "__main__":
    main()
