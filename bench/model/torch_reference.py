#!/usr/bin/python3
"""Side-by-side timing of qln-predict and PyTorch (single thread) on the same random weights.

Writes a model file of each kind with random weights (with its model.sha256) into a scratch
folder, or takes the given model files (each with the model.sha256 beside it), runs both
engines on one random input, reports the largest difference of the outputs (the engines
sum in different orders, so they agree to rounding, not bit for bit), then times
predictRGB through `qln-predict --bench N` and the same network in PyTorch.

    /usr/bin/python3 bench/model/torch_reference.py BUILD/bin/qln-predict [--runs N] [--models M.bin ...]
"""
import argparse
import hashlib
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time

import numpy as np
import torch
import torch.nn.functional as F

SHAPES = [(3, 12, 3, 2), (12, 20, 3, 2), (20, 32, 3, 2), (32, 40, 3, 2),
          (72, 28, 3, 1), (48, 20, 3, 1), (32, 16, 3, 1), (16, 5, 1, 1)]


def random_layers(roi, seed):
    rng = np.random.default_rng(seed)
    layers = []
    for index, (cin, cout, k, s) in enumerate(SHAPES):
        if index == 0 and roi:
            cin = 5
        scale = 1.7 / np.sqrt(k * k * cin)
        w = rng.uniform(-scale, scale, size=(cout, cin, k, k)).astype(np.float32)
        b = rng.uniform(-0.2, 0.2, size=cout).astype(np.float32)
        layers.append((cin, cout, k, s, w, b))
    return layers


def write_model(folder, layers, roi):
    data = bytearray(b"QLNROI02" if roi else b"QLNCNN01") + struct.pack("<ii", 192, 8)
    for cin, cout, k, s, w, b in layers:
        data += struct.pack("<iiii", cin, cout, k, s)
        data += w.astype("<f4").tobytes() + b.astype("<f4").tobytes()
    path = os.path.join(folder, "model.bin")
    with open(path, "wb") as f:
        f.write(data)
    with open(os.path.join(folder, "model.sha256"), "w") as f:
        f.write(hashlib.sha256(data).hexdigest() + "  model.bin\n")
    return path


def read_model(path):
    """Layers and kind of a model file (the file's own checks are the loader's business)."""
    with open(path, "rb") as f:
        data = f.read()
    roi = data[:8] == b"QLNROI02"
    offset = 16
    layers = []
    for _ in range(8):
        cin, cout, k, s = struct.unpack_from("<iiii", data, offset)
        offset += 16
        w = np.frombuffer(data, dtype="<f4", count=cout * cin * k * k, offset=offset).reshape(cout, cin, k, k)
        offset += 4 * w.size
        b = np.frombuffer(data, dtype="<f4", count=cout, offset=offset)
        offset += 4 * cout
        layers.append((cin, cout, k, s, w.astype(np.float32), b.astype(np.float32)))
    return layers, roi


def torch_network(layers, roi):
    weights = [(torch.from_numpy(w), torch.from_numpy(b), s, k // 2) for _, _, k, s, w, b in layers]
    coords = None
    if roi:
        t = (torch.arange(192, dtype=torch.float32) + 0.5)
        line = (t + t) / 192 - 1
        coords = torch.stack([line.view(1, 192).expand(192, 192), line.view(192, 1).expand(192, 192)]).unsqueeze(0)

    def conv(x, i, relu=True):
        w, b, s, p = weights[i]
        y = F.conv2d(x, w, b, stride=s, padding=p)
        return F.relu(y) if relu else y

    def up(x):
        return F.interpolate(x, scale_factor=2, mode="nearest")

    def run(x):
        if coords is not None:
            x = torch.cat([x, coords], 1)
        e1 = conv(x, 0)
        e2 = conv(e1, 1)
        e3 = conv(e2, 2)
        e4 = conv(e3, 3)
        d3 = conv(torch.cat([up(e4), e3], 1), 4)
        d2 = conv(torch.cat([up(d3), e2], 1), 5)
        d1 = conv(torch.cat([up(d2), e1], 1), 6)
        return conv(d1, 7, relu=False)

    return run


def time_torch(run, x, runs):
    with torch.no_grad():
        for _ in range(5):
            run(x)
        times = []
        for _ in range(runs):
            start = time.perf_counter()
            run(x)
            times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times), min(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("predict", help="path of the qln-predict executable")
    parser.add_argument("--runs", type=int, default=200)
    parser.add_argument("--models", nargs="*", default=[], help="model files to time instead of random weights")
    args = parser.parse_args()
    torch.set_num_threads(1)
    print(f"torch {torch.__version__}, threads {torch.get_num_threads()}")

    failed = False
    with tempfile.TemporaryDirectory() as scratch:
        cases = []
        if args.models:
            for path in args.models:
                layers, roi = read_model(path)
                cases.append((path, layers, roi, os.path.abspath(path)))
        else:
            for roi in (False, True):
                kind = "rectangle" if roi else "segmentation"
                folder = os.path.join(scratch, kind)
                os.mkdir(folder)
                layers = random_layers(roi, 5 if roi else 3)
                cases.append((kind + " (random weights)", layers, roi, write_model(folder, layers, roi)))
        for index, (name, layers, roi, model) in enumerate(cases):
            image = np.random.default_rng(11).uniform(0, 1, size=(3, 192, 192)).astype(np.float32)
            input_path = os.path.join(scratch, f"input-{index}.f32")
            output_path = os.path.join(scratch, f"output-{index}.f32")
            image.astype("<f4").tofile(input_path)
            subprocess.run([args.predict, model, input_path, output_path], check=True)
            ours = np.fromfile(output_path, dtype="<f4").reshape(5, 96, 96)

            run = torch_network(layers, roi)
            x = torch.from_numpy(image).unsqueeze(0)
            with torch.no_grad():
                theirs = run(x)[0].numpy()
            difference = float(np.max(np.abs(ours - theirs)))
            scale = float(np.max(np.abs(theirs)))
            if not difference <= 1e-4 * max(scale, 1.0):
                failed = True

            bench = subprocess.run([args.predict, "--bench", str(args.runs), model], check=True,
                                   capture_output=True, text=True).stdout.strip().splitlines()[-1]
            fields = dict(item.split("=") for item in bench.split())
            torch_median, torch_min = time_torch(run, x, args.runs)
            print(f"{name}: largest output difference {difference:.3g} (outputs up to {scale:.3g})")
            print(f"{name}: qln-predict median_ms={float(fields['median_ms']):.3f} min_ms={float(fields['min_ms']):.3f}")
            print(f"{name}: torch       median_ms={torch_median:.3f} min_ms={torch_min:.3f}")
    if failed:
        print("the outputs differ by more than rounding", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
