#!/usr/bin/python3
"""Decodes every photo and label map once into memory-mappable arrays under cache/,
so that training epochs never touch JPEG decoding again."""
import csv, json, os, sys
from multiprocessing import Pool
import cv2
import numpy as np

DATA = os.environ.get("QLN_TEETH", "/work/shared/data/teeth")
HERE = os.path.dirname(os.path.abspath(__file__))
CACHE = os.environ.get("QLN_CACHE", os.path.join(HERE, "cache"))


def load(row):
    img = cv2.imread(os.path.join(DATA, row["image"]), cv2.IMREAD_COLOR)
    lab = cv2.imread(os.path.join(DATA, row["label"]), cv2.IMREAD_UNCHANGED)
    if img is None or lab is None or img.shape[:2] != lab.shape[:2]:
        raise RuntimeError("unreadable or mismatched: " + row["id"])
    return img[:, :, ::-1].copy(), lab


def main():
    os.makedirs(CACHE, exist_ok=True)
    rows = list(csv.DictReader(open(os.path.join(DATA, "index.csv"))))
    meta = {}
    for source in ("phone", "clinic"):
        sel = [r for r in rows if r["source"] == source]
        size = int(sel[0]["width"])
        assert all(int(r["width"]) == size and int(r["height"]) == size for r in sel)
        imgs = np.lib.format.open_memmap(os.path.join(CACHE, source + "_img.npy"), "w+", np.uint8, (len(sel), size, size, 3))
        labs = np.lib.format.open_memmap(os.path.join(CACHE, source + "_lab.npy"), "w+", np.uint8, (len(sel), size, size))
        with Pool(6) as pool:
            for k, (img, lab) in enumerate(pool.imap(load, sel, chunksize=8)):
                imgs[k] = img
                labs[k] = lab
        imgs.flush(); labs.flush()
        meta[source] = [{"id": r["id"], "group": r["group"], "teeth": int(r["teeth"])} for r in sel]
        print(source, len(sel), size, flush=True)
    json.dump(meta, open(os.path.join(CACHE, "meta.json"), "w"))


if __name__ == "__main__":
    main()
