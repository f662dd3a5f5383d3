#!/usr/bin/python3
"""Side-by-side timing of the program's engine and PyTorch (one thread) on a larger network.

For each network file (default: the two shipped network.bin files), runs qln-predict and
PyTorch on the same random input and reports the largest difference of their outputs, then
times both in alternating rounds: `qln-predict --bench N FILE` (the engine's fastest path
on this processor) and the same network in PyTorch, traced and frozen, one thread. Prints
each round's medians and the median ratio engine / PyTorch.

    /usr/bin/python3 bench/model/torch_graph_reference.py BUILD/bin/qln-predict [--rounds R] [--runs N] [--path P] [FILE ...]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile

import numpy as np
import torch

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools", "train"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qlngraph  # noqa: E402
from torch_reference import time_torch  # noqa: E402


def engine_median(predict, path, runs, kernel=None):
    command = [predict, "--bench", str(runs)] + (["--path", kernel] if kernel else []) + [path]
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    fields = {}
    for line in out.split("\n"):
        for item in line.split():
            if "=" in item:
                key, value = item.split("=", 1)
                fields[key] = value
    return float(fields["median_ms"]), fields.get("kernel", "?")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("predict", help="path of the qln-predict executable")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--path", help="the engine's vector path (default: the fastest on this processor)")
    parser.add_argument("files", nargs="*", default=[os.path.join(ROOT, "models", kind, "network.bin")
                                                     for kind in ("tooth-seg", "tooth-roi")])
    args = parser.parse_intermixed_args()
    torch.set_num_threads(1)
    print(f"torch {torch.__version__}, threads {torch.get_num_threads()}")
    failed = False
    with tempfile.TemporaryDirectory() as scratch:
        for index, path in enumerate(args.files):
            name = os.path.relpath(path, ROOT)
            net = qlngraph.loadGraph(path)
            image = np.random.default_rng(11).uniform(0, 1, size=(3, 192, 192)).astype(np.float32)
            input_path = os.path.join(scratch, f"input-{index}.f32")
            output_path = os.path.join(scratch, f"output-{index}.f32")
            image.astype("<f4").tofile(input_path)
            subprocess.run([args.predict, path, input_path, output_path], check=True)
            ours = np.fromfile(output_path, dtype="<f4").reshape(5, 96, 96)
            x = torch.from_numpy(image).unsqueeze(0)
            with torch.no_grad():
                theirs = net(x)[0].numpy()
                frozen = torch.jit.freeze(torch.jit.trace(net, x))
            difference = float(np.max(np.abs(ours - theirs)))
            print(f"{name}: largest output difference {difference:.3g}")
            failed |= not difference <= 1e-4
            ratios = []
            for round_ in range(args.rounds):
                ms, kernel = engine_median(args.predict, path, args.runs, args.path)
                reference, _ = time_torch(frozen, x, args.runs)
                ratios.append(ms / reference)
                print(f"{name}: round {round_ + 1}: engine ({kernel}) {ms:.2f} ms, torch {reference:.2f} ms, "
                      f"ratio {ms / reference:.3f}")
            print(f"{name}: median ratio engine / torch {statistics.median(ratios):.3f}")
    if failed:
        print("the outputs differ by more than 1e-4", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
