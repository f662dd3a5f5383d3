#!/usr/bin/python3
"""Renders extra training photos with the demo renderer (other seeds than the demo set's)
and stores them beside the cached real photos as the source "render".

    /usr/bin/python3 build_renders.py --seeds 1 16 --extra-seeds 17 40 --extra-scenes 1 3 9 10

Each of the renderer's ten compositions is drawn once per seed at 35-60 % of its demo size
(and the extra scenes once per extra seed), then stretched to 512 x 512 like the real sets.
Photos already in the cache are taken from it (a render depends on its seed and scene only). A tooth keeps only its largest visible piece,
which is what the demo outlines describe."""
import argparse
import json
import os
import sys
from multiprocessing import Pool

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
CACHE = os.environ.get("QLN_CACHE", os.path.join(HERE, "cache"))
sys.path.insert(0, os.path.join(HERE, "..", "demo_render"))

import render_demo  # noqa: E402

SIZE = 512


def largestPieces(label):
    """The label map with each tooth cut to its largest piece and numbered 1..n; and n."""
    out = np.zeros(label.shape, np.uint8)
    n = 0
    for tid in np.unique(label):
        piece = render_demo.largestPiece(label, tid) if tid != 0 else None
        if piece is not None:
            n += 1
            out[piece > 0] = n
    return out, n


def renderId(seed, number):
    return "render-%d-%02d" % (seed, number)


def renderOne(job):
    seed, index = job
    number, _, size, _, make, finish = render_demo.PHOTOS[index]
    rng = np.random.default_rng([seed, number, 7])
    scale = rng.uniform(0.35, 0.6)
    w, h = int(size[0] * scale), int(size[1] * scale)
    img, label, _ = render_demo.render(number, make, (w, h), finish, seed)
    label, teeth = largestPieces(label)
    img = cv2.resize(img, (SIZE, SIZE), interpolation=cv2.INTER_AREA)[:, :, ::-1]  # the cache holds RGB
    label = cv2.resize(label, (SIZE, SIZE), interpolation=cv2.INTER_NEAREST)
    return seed, number, img, label, teeth


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--seeds", type=int, nargs=2, default=[1, 16], help="first and last seed")
    ap.add_argument("--extra-seeds", type=int, nargs=2, help="first and last seed of the extra scenes")
    ap.add_argument("--extra-scenes", type=int, nargs="*", default=[], help="photo numbers drawn for the extra seeds")
    ap.add_argument("--processes", type=int, default=3)
    args = ap.parse_args()
    count = len(render_demo.PHOTOS)
    jobs = [(s, i) for s in range(args.seeds[0], args.seeds[1] + 1) for i in range(count)]
    if args.extra_seeds:
        jobs += [(s, n - 1) for s in range(args.extra_seeds[0], args.extra_seeds[1] + 1) for n in args.extra_scenes]
    if any(s == 20261221 for s, _ in jobs):
        raise SystemExit("the demo set's own seed is not used for training")

    # Renders already cached are reused; the new arrays replace the old ones only when complete
    # (a training run may be reading them).
    path = os.path.join(CACHE, "meta.json")
    all_meta = json.load(open(path))
    old = {}
    if "render" in all_meta:
        old_img = np.load(os.path.join(CACHE, "render_img.npy"), mmap_mode="r")
        old_lab = np.load(os.path.join(CACHE, "render_lab.npy"), mmap_mode="r")
        old = {m["id"]: (k, m) for k, m in enumerate(all_meta["render"])}
    imgs = np.lib.format.open_memmap(os.path.join(CACHE, "render_img.new.npy"), "w+", np.uint8, (len(jobs), SIZE, SIZE, 3))
    labs = np.lib.format.open_memmap(os.path.join(CACHE, "render_lab.new.npy"), "w+", np.uint8, (len(jobs), SIZE, SIZE))
    meta = [None] * len(jobs)
    todo = []
    for k, (seed, index) in enumerate(jobs):
        known = old.get(renderId(seed, render_demo.PHOTOS[index][0]))
        if known:
            j, m = known
            imgs[k], labs[k], meta[k] = old_img[j], old_lab[j], m
        else:
            todo.append(k)
    with Pool(args.processes) as pool:
        for k, (seed, number, img, label, teeth) in zip(todo, pool.imap(renderOne, [jobs[k] for k in todo])):
            imgs[k] = img
            labs[k] = label
            meta[k] = {"id": renderId(seed, number), "group": str(seed), "teeth": teeth}
            print(meta[k]["id"], teeth, flush=True)
    imgs.flush(); labs.flush()
    del imgs, labs
    all_meta["render"] = meta
    json.dump(all_meta, open(path + ".tmp", "w"))
    os.replace(os.path.join(CACHE, "render_img.new.npy"), os.path.join(CACHE, "render_img.npy"))
    os.replace(os.path.join(CACHE, "render_lab.new.npy"), os.path.join(CACHE, "render_lab.npy"))
    os.replace(path + ".tmp", path)
    print("%d rendered photos, %d new" % (len(jobs), len(todo)))


if __name__ == "__main__":
    main()
