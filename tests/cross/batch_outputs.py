#!/usr/bin/env python3
"""quillon-batch.exe's run files under Wine: the COCO file, the review page and the overviews.

A few demo photos, one of them in folders with Cyrillic names and one "photo" that is
a text file, given by their Windows paths (drive Z: is the root of the Linux file
system under Wine). Two runs, one with --refine, both with --coco and --review; each
must end with exit code 1 and name the failing photo, and then:
  - the COCO file passes the independent checker tests/batch/coco_check.py, pixel for
    pixel against the pictures of the run;
  - review.html, in Russian, names every photo, gives the failure first with its reason,
    every link and picture on it leads to a file of the run, and a click on an overview
    opens the overview itself;
  - every overview.jpg decodes with the Linux build's decoder (libjpeg-turbo, not the
    imaging component that wrote it) at the size the page gives it.

usage: batch_outputs.py LINUX_BIN WINDOWS_BIN DEMO_IMAGES   (WINEPREFIX etc. from the caller)
Exits 1 on any failure, each printed.
"""
import html
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKER = os.path.join(HERE, "..", "batch", "coco_check.py")
# The checker needs numpy, which scripts/setup installs for Debian's own Python.
CHECKER_PYTHON = "/usr/bin/python3"

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", head[16:24])


def photos_of(demo, work):
    """(Windows path, Linux path, run folder name) of each photo given; the last one is broken."""
    layout = [("demo-003.jpg", "Пациенты/Иванов/снимок 1.jpg"),
              ("demo-007.jpg", "plain/demo-007.jpg"),
              ("demo-004.jpg", "plain/demo-004.jpg")]
    photos = []
    for source, target in layout:
        path = os.path.join(work, "in", target)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        shutil.copyfile(os.path.join(demo, source), path)
        photos.append((windows_path(path), path, os.path.splitext(os.path.basename(target))[0]))
    broken = os.path.join(work, "in", "Пациенты", "broken.jpg")
    with open(broken, "w") as f:
        f.write("this is not a photo\n")
    photos.append((windows_path(broken), broken, None))
    return photos


def check_review(run_folder, photos, linux_bin, label):
    page_path = os.path.join(run_folder, "review.html")
    if not check(os.path.isfile(page_path), f"{label}: no review.html in {run_folder}"):
        return
    with open(page_path, encoding="utf-8") as f:
        page = f.read()
    check("<script" not in page and "http" not in page, f"{label}: the page reaches outside itself")
    check('<html lang="ru">' in page, f"{label}: the page is not in Russian")
    text = page.replace("<wbr>", "")  # break opportunities after the path separators
    for given, _, _ in photos:
        check(">" + html.escape(given, quote=True).replace("&#x27;", "&#39;") + "<" in text,
              f"{label}: {given} is not named on the page")
    failed = re.search(r'<section class="photo failed" id="photo-4">.*?broken\.jpg</div>.*?'
                       r'Причина: снимок не читается', text, re.S)
    check(failed is not None and failed.start() < text.find("Снимки по степени сомнения"),
          f"{label}: the failure is not first on the page with its reason")
    opening = re.findall(r'<a href="([^"]+)"><img src="([^"]+)"', page)
    check(len(opening) == 3 and all(href == src for href, src in opening),
          f"{label}: a click on an overview does not open it: {opening}")

    # Every link and picture leads to a file or folder of the run.
    targets = re.findall(r'(?:href|src)="([^"#][^"]*)"', page)
    check(len(targets) >= 3 * 3, f"{label}: {len(targets)} links on the page")
    for target in targets:
        local = os.path.join(run_folder, urllib.parse.unquote(target))
        check(os.path.exists(local), f"{label}: the page leads to {target}, which is not there")

    pictures = re.findall(r'<img src="([^"]+)" loading="lazy" width="(\d+)" height="(\d+)"', page)
    check(len(pictures) == 3, f"{label}: {len(pictures)} overviews on the page, expected 3")
    for _, _, folder in photos[:-1]:
        overview = os.path.join(run_folder, folder, "overview.jpg")
        if not check(os.path.isfile(overview), f"{label}: no {folder}/overview.jpg"):
            continue
        decoded = os.path.join(run_folder, folder, "overview-decoded.png")
        done = subprocess.run([os.path.join(linux_bin, "qln-decode"), overview, decoded],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if not check(done.returncode == 0, f"{label}: {folder}/overview.jpg does not decode: {done.stderr.decode()}"):
            continue
        size = png_size(decoded)
        os.remove(decoded)
        shown = [(int(w), int(h)) for src, w, h in pictures
                 if urllib.parse.unquote(src) == folder + "/overview.jpg"]
        if check(shown == [size], f"{label}: {folder}/overview.jpg is {size}, the page shows it as {shown}"):
            print(f"{label}: {folder}/overview.jpg decodes, {size[0]} x {size[1]}")


def run_once(windows_bin, linux_bin, photos, work, label, extra):
    out = os.path.join(work, "out-" + label)
    os.makedirs(out)
    coco = os.path.join(work, label + ".json")
    command = ["wine", os.path.join(windows_bin, "quillon-batch.exe"), "--quiet", "--threads", "2",
               "--models", windows_path(os.path.join(windows_bin, "models")), "--margin", "0",
               "--out", windows_path(out), "--coco", windows_path(coco), "--review"] + extra
    command += [given for given, _, _ in photos]
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    err = done.stderr.decode("utf-8", "replace")
    print(f"{label}: exit code {done.returncode}")
    check(done.returncode == 1, f"{label}: exit code {done.returncode}, expected 1 (one photo fails)\n{err}")
    check("broken.jpg" in err, f"{label}: the failing photo is not named on standard error:\n{err}")

    runs = [name for name in os.listdir(out) if os.path.isdir(os.path.join(out, name))]
    if not check(len(runs) == 1, f"{label}: run folders {runs}"):
        return
    run_folder = os.path.join(out, runs[0])
    check(not os.path.exists(coco + ".partial"), f"{label}: a partial annotation file is left behind")
    for _, _, folder in photos[:-1]:
        check(os.path.isfile(os.path.join(run_folder, folder, "manifest.csv")), f"{label}: no folder {folder}")

    checker = [CHECKER_PYTHON, CHECKER, coco, "--scored", "yes", "--images", str(len(photos) - 1)]
    for given, _, folder in photos[:-1]:
        checker += ["--photo", given, os.path.join(run_folder, folder)]
    with open(coco, encoding="utf-8") as f:
        listed = json.load(f)
    print(f"{label}: {len(listed['images'])} photos, {len(listed['annotations'])} objects in the COCO file")
    verdict = subprocess.run(checker, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    check(verdict.returncode == 0,
          f"{label}: coco_check.py exit code {verdict.returncode}:\n{verdict.stdout.decode('utf-8', 'replace')}")
    check_review(run_folder, photos, linux_bin, label)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    linux_bin, windows_bin, demo = (os.path.abspath(a) for a in sys.argv[1:])
    with tempfile.TemporaryDirectory(prefix="qln-batch-outputs-") as work:
        photos = photos_of(demo, work)
        run_once(windows_bin, linux_bin, photos, work, "proposals", [])
        run_once(windows_bin, linux_bin, photos, work, "refined", ["--refine"])
    for message in failures:
        print("FAILED: " + message)
    if failures:
        return 1
    print("quillon-batch.exe: the COCO files, review pages and overviews of both runs check out")
    return 0


if __name__ == "__main__":
    sys.exit(main())
