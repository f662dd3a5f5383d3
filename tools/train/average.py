#!/usr/bin/python3
"""Averages the weights of several checkpoints of one network (the last epochs of a run,
or runs started from the same weights) and writes the mean as a checkpoint and as
model.bin + model.sha256 in an output run folder. Epoch-to-epoch the exported maps move
the scores by several points; the mean of nearby weights sits between those swings."""
import argparse
import os

import torch

import data
from qlnnet import Net, exportModel


def averageStates(paths):
    """Element-wise mean of the network states in the checkpoint files at paths."""
    states = [torch.load(p)["net"] for p in paths]
    keys = states[0].keys()
    for p, s in zip(paths, states):
        if s.keys() != keys:
            raise ValueError("not the same network: " + p)
    return {k: sum(s[k].double() for s in states).div(len(states)).to(states[0][k].dtype) for k in keys}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--run", required=True, help="output run folder under runs/")
    ap.add_argument("ckpts", nargs="+", help="checkpoint files to average")
    a = ap.parse_args()
    state = averageStates(a.ckpts)
    if any(k.startswith("norms.") for k in state):
        raise SystemExit("averaging checkpoints trained with --norm is not supported")
    # The rectangle model's first layer also reads the two coordinate planes.
    net = Net(roi=state["convs.0.weight"].shape[1] == 5)
    net.load_state_dict(state)
    net.eval()
    run = os.path.join(data.RUNS, a.run)
    os.makedirs(run, exist_ok=True)
    path = os.path.join(run, "ckpt-0001.pt")
    torch.save({"net": net.state_dict(), "epoch": 1, "sources": a.ckpts}, path + ".tmp")
    os.replace(path + ".tmp", path)
    exportModel(net, os.path.join(run, "model.bin"))
    print("averaged %d checkpoints into %s" % (len(a.ckpts), run))


if __name__ == "__main__":
    main()
