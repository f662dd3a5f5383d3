#!/usr/bin/env python3
"""The Linux build and the Windows build (run under Wine) give the same answers.

1. qln-predict on one input: the same convolution kernel and bit-identical outputs, for
   the fixed network of each model folder (model.bin) and for its larger network
   (network.bin) when the folder has one.
2. qln-decode on the ten demo photos: how far the two JPEG decoders (libjpeg-turbo,
   Windows Imaging Component) differ, reported.
3. quillon-batch on the ten demo photos decoded once (PNG copies, the same pixels for
   both): the same number of objects per photo and masks that match (IoU >= 0.99 each).
   With the networks the program uses by default; where a larger network is installed,
   also with --fixed-network, and with --refine when the rectangle folder has one.
4. quillon-batch on the JPEG photos themselves, each build decoding them: reported.
   Wine's JPEG decoder is not Windows' and differs from libjpeg-turbo by far more than
   a last bit, so this part is not a pass or fail here. Photos that carry an EXIF
   orientation open as stored under Wine, which has no EXIF reader; they are named
   and left out of the comparison.

usage: same_answers.py LINUX_BIN WINDOWS_BIN DEMO_IMAGES   (WINEPREFIX etc. from the caller)
Exits 1 on any difference beyond those limits.
"""
import json
import os
import random
import struct
import subprocess
import sys
import tempfile
import zlib

MIN_IOU = 0.99


def run(command, **kwargs):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kwargs)
    if done.returncode != 0:
        sys.exit(f"failed ({done.returncode}): {' '.join(command)}\n{done.stdout.decode()}{done.stderr.decode()}")
    return done.stdout.decode().replace("\r\n", "\n")


def windows(program):
    return ["wine", program]


def networks_of(linux_bin):
    """(folder, file) of every network file beside the Linux programs: each folder's
    model.bin, and its network.bin when it is there."""
    found = []
    for folder in ("tooth-seg", "tooth-roi"):
        for name in ("model.bin", "network.bin"):
            if name == "model.bin" or os.path.exists(os.path.join(linux_bin, "models", folder, name)):
                found.append((folder, name))
    return found


def compare_inference(linux_bin, windows_bin, work):
    rng = random.Random(20)
    with open(os.path.join(work, "input.f32"), "wb") as out:
        out.write(struct.pack("<%df" % (3 * 192 * 192), *[rng.random() for _ in range(3 * 192 * 192)]))
    commands = (("linux", [os.path.join(linux_bin, "qln-predict")]),
                ("windows", windows(os.path.join(windows_bin, "qln-predict.exe"))))
    ok = True
    for folder, name in networks_of(linux_bin):
        # Each build runs the file beside it: the Windows build's copy must be the same file.
        models = {"linux": os.path.join(linux_bin, "models", folder, name),
                  "windows": os.path.join(windows_bin, "models", folder, name)}
        outputs = {}
        for system, command in commands:
            target = os.path.join(work, f"output-{folder}-{name}-{system}.f32")
            run(command + [models[system], os.path.join(work, "input.f32"), target])
            with open(target, "rb") as f:
                outputs[system] = f.read()
        kernels = {system: run(command + ["--bench", "1", models[system]]).splitlines()[0]
                   for system, command in commands}
        same = outputs["linux"] == outputs["windows"] and len(outputs["linux"]) == 5 * 96 * 96 * 4
        print(f"inference {folder}/{name}: Linux {kernels['linux']}, Windows {kernels['windows']}, outputs "
              f"{'bit-identical' if same else 'DIFFERENT'} ({len(outputs['linux'])} bytes)")
        ok = ok and same and kernels["linux"] == kernels["windows"]
    return ok


def counts_of(text):
    """The runs of COCO's compressed counts string: 5-bit groups, least significant first,
    as '0' + group (0x20 while more follow, 0x10 of the last the sign); from the fourth
    run on, each value is the difference to the run two before."""
    counts, at = [], 0
    while at < len(text):
        value, shift, more = 0, 0, True
        while more:
            group = ord(text[at]) - 48
            value |= (group & 0x1f) << shift
            more, at, shift = group & 0x20, at + 1, shift + 5
            if not more and group & 0x10:
                value |= -1 << shift
        counts.append(value + (counts[-2] if len(counts) > 2 else 0))
    return counts


def rle_runs(segmentation):
    """(start, end) of the foreground runs of a compressed COCO RLE (column-major)."""
    runs, at, inside = [], 0, False
    for count in counts_of(segmentation["counts"]):
        if inside and count:
            runs.append((at, at + count))
        at += count
        inside = not inside
    return runs


def area(runs):
    return sum(end - start for start, end in runs)


def intersection(a, b):
    i = j = total = 0
    while i < len(a) and j < len(b):
        low, high = max(a[i][0], b[j][0]), min(a[i][1], b[j][1])
        if high > low:
            total += high - low
        if a[i][1] < b[j][1]:
            i += 1
        else:
            j += 1
    return total


def batch_runs(linux_bin, windows_bin, photos, work, label, options=()):
    coco = {}
    for name, command in (("linux", [os.path.join(linux_bin, "quillon-batch")]),
                          ("windows", windows(os.path.join(windows_bin, "quillon-batch.exe")))):
        out = os.path.join(work, f"{label}-{name}")
        os.makedirs(out)
        run(command + ["--quiet", "--threads", "2", *options, "--out", out, "--coco", os.path.join(out, "coco.json"),
                       photos])
        with open(os.path.join(out, "coco.json"), encoding="utf-8") as f:
            coco[name] = json.load(f)
    return coco


def compare_proposals(coco, gate):
    """Per photo: object counts and the lowest mask IoU; True when every compared photo matches
    and the run found at least one object (a photo without objects on both sides matches)."""
    ok, compared, found = True, 0, 0
    for linux_image, windows_image in zip(coco["linux"]["images"], coco["windows"]["images"]):
        name = os.path.basename(linux_image["file_name"].replace("\\", "/"))
        objects = {k: [a for a in coco[k]["annotations"] if a["image_id"] == image["id"]]
                   for k, image in (("linux", linux_image), ("windows", windows_image))}
        sizes = {k: (i["width"], i["height"]) for k, i in (("linux", linux_image), ("windows", windows_image))}
        if sizes["linux"] != sizes["windows"]:
            turned = sizes["linux"] == sizes["windows"][::-1]
            print(f"  {name}: Linux {sizes['linux']}, Windows {sizes['windows']}: "
                  f"{'opened as stored (no EXIF reader), not compared' if turned else 'SIZES DIFFER'}")
            ok = ok and (turned or not gate)
            continue
        compared += 1
        counts = (len(objects["linux"]), len(objects["windows"]))
        ious = []
        if counts[0] == counts[1]:
            for a, b in zip(objects["linux"], objects["windows"]):
                ra, rb = rle_runs(a["segmentation"]), rle_runs(b["segmentation"])
                union = area(ra) + area(rb) - intersection(ra, rb)
                ious.append(intersection(ra, rb) / union if union else 1.0)
        found += counts[0]
        lowest = min(ious) if ious else (1.0 if counts == (0, 0) else 0.0)
        good = counts[0] == counts[1] and lowest >= MIN_IOU
        ok = ok and good
        mark = "" if good else ("  FAILED" if gate else "  (outside the limits)")
        matched = f"lowest IoU {lowest:.4f}" if counts[0] == counts[1] else "counts differ"
        print(f"  {name}: objects {counts[0]} / {counts[1]}, {matched}{mark}")
    if found == 0:
        print("  no objects on any photo")
    return ok and compared > 0 and found > 0


def compare_decoders(linux_bin, windows_bin, demo, work):
    """Decodes every demo photo on both systems into PNG; returns the folder of the Linux ones."""
    folders = {k: os.path.join(work, f"decoded-{k}") for k in ("linux", "windows")}
    for folder in folders.values():
        os.makedirs(folder)
    decode = {"linux": [os.path.join(linux_bin, "qln-decode")],
              "windows": windows(os.path.join(windows_bin, "qln-decode.exe"))}
    print("JPEG decoders, libjpeg-turbo against Wine's imaging component, per photo:")
    for photo in sorted(os.listdir(demo)):
        stem = os.path.splitext(photo)[0]
        for k in ("linux", "windows"):
            run(decode[k] + [os.path.join(demo, photo), os.path.join(folders[k], stem + ".png")])
        print(f"  {photo}: " + run(decode["linux"] + ["--compare", os.path.join(folders["linux"], stem + ".png"),
                                                       os.path.join(folders["windows"], stem + ".png")]).strip())
    return folders["linux"]


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    linux_bin, windows_bin, demo = sys.argv[1:]
    with tempfile.TemporaryDirectory(prefix="qln-same-answers-") as work:
        inference = compare_inference(linux_bin, windows_bin, work)
        decoded = compare_decoders(linux_bin, windows_bin, demo, work)
        print("proposals on the same pixels (the demo photos decoded once, as PNG):")
        same_pixels = compare_proposals(batch_runs(linux_bin, windows_bin, decoded, work, "png"), gate=True)
        larger = [folder for folder, name in networks_of(linux_bin) if name == "network.bin"]
        if larger:
            print("the same with the fixed networks (--fixed-network):")
            same_pixels = compare_proposals(batch_runs(linux_bin, windows_bin, decoded, work, "png-fixed",
                                                       ["--fixed-network"]), gate=True) and same_pixels
        if "tooth-roi" in larger:
            print("the same refined by the larger rectangle network (--refine):")
            same_pixels = compare_proposals(batch_runs(linux_bin, windows_bin, decoded, work, "png-refine",
                                                       ["--refine"]), gate=True) and same_pixels
        print("proposals on the JPEG demo photos, each system decoding them itself:")
        compare_proposals(batch_runs(linux_bin, windows_bin, demo, work, "jpeg"), gate=False)
    if not (inference and same_pixels):
        print("the two builds differ")
        return 1
    print("the two builds give the same answers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
