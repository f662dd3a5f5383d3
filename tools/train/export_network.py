#!/usr/bin/python3
"""Exports a teacher checkpoint (teacher.py's TeacherNet, segmentation or rectangle model)
as a network described by its own file: OUT_FOLDER/network.bin and network.sha256.

Every batch normalisation is folded into the convolution before it (eval-mode statistics,
in float64), then the weights are stored in the chosen precision. The operations follow
TeacherNet.forward exactly; the export is checked by running the written file through
qlngraph's interpreter against the checkpoint's own network.

  export_network.py CKPT OUT_FOLDER [--precision 16|32] [--check N]"""
import argparse
import sys

import numpy as np
import torch
import torch.nn as nn

import qlngraph
from qlngraph import ADD, CONCAT, CONV, UPSAMPLE, Op
from teacher import Residual, TeacherNet, makeNet


def foldedConv(conv, norm=None):
    """(weight, bias) in float64 of a convolution followed by an eval-mode normalisation."""
    if conv.groups != 1 or conv.dilation != (1, 1) or conv.padding != (conv.kernel_size[0] // 2,) * 2 or \
            conv.kernel_size[0] != conv.kernel_size[1] or conv.stride[0] != conv.stride[1]:
        raise ValueError("a convolution the format cannot hold: %r" % conv)
    w = conv.weight.detach().double().cpu().numpy()
    b = conv.bias.detach().double().cpu().numpy() if conv.bias is not None else np.zeros(w.shape[0])
    if norm is not None:
        if not isinstance(norm, nn.BatchNorm2d) or norm.running_mean is None:
            raise ValueError("a normalisation the format cannot fold: %r" % norm)
        gamma = norm.weight.detach().double().cpu().numpy() if norm.affine else np.ones(w.shape[0])
        beta = norm.bias.detach().double().cpu().numpy() if norm.affine else np.zeros(w.shape[0])
        mean = norm.running_mean.detach().double().cpu().numpy()
        var = norm.running_var.detach().double().cpu().numpy()
        scale = gamma / np.sqrt(var + norm.eps)
        w = w * scale[:, None, None, None]
        b = (b - mean) * scale + beta
    return w, b


class Builder:
    """Appends operations; each returns the number of the map it makes."""

    def __init__(self):
        self.ops = []

    def add(self, op):
        self.ops.append(op)
        return len(self.ops)

    def conv(self, src, conv, norm=None, relu=True):
        w, b = foldedConv(conv, norm)
        return self.add(Op(CONV, first=src, outChannels=w.shape[0], kernel=conv.kernel_size[0],
                           stride=conv.stride[0], relu=relu, weight=w, bias=b))

    def convNorm(self, src, seq):
        """teacher.convNorm: convolution, batch normalisation, ReLU."""
        conv, norm, act = seq
        if not isinstance(act, nn.ReLU):
            raise ValueError("convNorm without its ReLU")
        return self.conv(src, conv, norm)

    def residual(self, src, block):
        if not isinstance(block, Residual):
            raise ValueError("not a residual block: %r" % block)
        a = self.conv(src, block.a, block.na, relu=True)
        b = self.conv(a, block.b, block.nb, relu=False)
        return self.add(Op(ADD, first=src, second=b, relu=True))

    def upsample(self, src, size):
        return self.add(Op(UPSAMPLE, first=src, size=size))

    def concat(self, first, second):
        return self.add(Op(CONCAT, first=first, second=second))


def teacherOps(net):
    """The operations computing TeacherNet.forward in eval mode, batch normalisation folded."""
    if not isinstance(net, TeacherNet):
        raise ValueError("not a teacher network")
    g = Builder()
    x = g.convNorm(0, net.stem[0])
    x = g.convNorm(x, net.stem[1])
    size = (192 + 1) // 2
    skips = []
    for k, (down, enc) in enumerate(zip(net.down, net.enc)):
        if k > 0:
            x = g.convNorm(x, down)
            size = (size + 1) // 2
        for block in enc:
            x = g.residual(x, block)
        skips.append((x, size))
    for k in range(len(net.widths) - 2, -1, -1):
        skip, skipSize = skips[k]
        up = g.upsample(x, skipSize)
        x = g.convNorm(g.concat(up, skip), net.merge[k])
        x = g.residual(x, net.dec[k])
    x = g.convNorm(x, net.head[0])
    x = g.conv(x, net.head[1], relu=False)
    return g.ops


def loadTeacher(path):
    """The checkpoint's TeacherNet in eval mode (the rectangle model when its arch says so)."""
    st = torch.load(path, map_location="cpu")
    arch = st.get("arch")
    if not arch or arch.get("kind") != "teacher":
        raise ValueError("%s is not a teacher checkpoint" % path)
    net = makeNet(arch, arch["roi"])
    net.load_state_dict(st["net"])
    return net.eval()


def maxDifference(net, graph, inputs):
    with torch.no_grad():
        return max(float((net(x) - graph(x)).abs().max()) for x in inputs)


def checkInputs(count, seed=1):
    """Input planes for the check: uniform noise and smooth colour gradients."""
    gen = torch.Generator().manual_seed(seed)
    out = []
    for k in range(count):
        if k % 2 == 0:
            out.append(torch.rand(1, 3, 192, 192, generator=gen))
        else:
            t = torch.linspace(0, 1, 192)
            c = torch.rand(3, 1, 1, generator=gen)
            out.append((c * t[None, :, None] + (1 - c) * t[None, None, :]).clamp(0, 1)[None])
    return out


def main(argv=None):
    ap = argparse.ArgumentParser(description="Exports a teacher checkpoint as network.bin + network.sha256.")
    ap.add_argument("ckpt")
    ap.add_argument("out_folder")
    ap.add_argument("--precision", type=int, choices=(16, 32), default=16)
    ap.add_argument("--check", type=int, default=4, help="inputs on which the written file is run against the checkpoint")
    ap.add_argument("--threads", type=int, default=2)
    a = ap.parse_args(argv)
    torch.set_num_threads(a.threads)
    try:
        net = loadTeacher(a.ckpt)
    except Exception as e:  # unreadable, not a checkpoint, or weights of other shapes
        print("export_network.py: %s: cannot load the teacher (%s)" % (a.ckpt, str(e).splitlines()[0] if str(e) else
                                                                       type(e).__name__), file=sys.stderr)
        return 1
    try:
        ops = teacherOps(net)
        path, data, digest = qlngraph.saveNetwork(ops, net.roi, a.precision, a.out_folder)
    except (ValueError, OSError) as e:
        print("export_network.py: %s" % e, file=sys.stderr)
        return 1
    graph = qlngraph.loadGraph(path)
    print("%s: %s model, precision %d, %d operations, %d bytes, %d weights, %d multiply-adds" % (
        path, "rectangle" if net.roi else "segmentation", a.precision, len(ops), len(data),
        qlngraph.weightCount(graph.ops), qlngraph.multiplyAdds(graph.ops, graph.roi)))
    print("sha256 %s" % digest)
    if a.check:
        print("max |file - checkpoint| on %d inputs: %.3g" % (a.check, maxDifference(net, graph, checkInputs(a.check))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
