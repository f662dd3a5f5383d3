"""The network, its inputs and its weight file, exactly as the program runs them."""
import hashlib
import os
import struct

import numpy as np
import torch
import torch.nn as nn
import torch.nn.functional as F

from resample import SIZE, contextRect, resizedRGB, roiRGB  # noqa: F401 (re-exported)

GRID = 96

# (inChannels, outChannels, kernel, stride) of the eight layers; the first takes 5
# channels in a rectangle model.
LAYERS = [(3, 12, 3, 2), (12, 20, 3, 2), (20, 32, 3, 2), (32, 40, 3, 2),
          (72, 28, 3, 1), (48, 20, 3, 1), (32, 16, 3, 1), (16, 5, 1, 1)]

# The rectangle tool's normal policy: a cell is tooth when channel 0 less ROI_SUPPRESSION x
# the positive part of channel 2 reaches ROI_THRESHOLD.
ROI_THRESHOLD = -0.25
ROI_SUPPRESSION = 0.4


def coordinatePlanes(size=SIZE):
    """Planes 3 and 4 of a rectangle-model input: (2x + 1) / size - 1 along x, then y."""
    x = np.arange(size, dtype=np.float32)
    v = ((x + np.float32(0.5)) + (x + np.float32(0.5))) / np.float32(size) - np.float32(1)
    return np.stack([np.tile(v[None, :], (size, 1)), np.tile(v[:, None], (1, size))]).astype(np.float32)


class Net(nn.Module):
    """The program's network. With norm=True, layers 0 to 6 carry a batch normalisation
    while training; foldNorms() merges it into their weights and biases, which gives
    exactly the program's convolution + bias + ReLU network for export."""

    def __init__(self, roi=False, norm=False):
        super().__init__()
        self.roi = roi
        self.convs = nn.ModuleList()
        self.norms = nn.ModuleList()
        for k, (ci, co, ks, st) in enumerate(LAYERS):
            if k == 0 and roi:
                ci = 5
            self.convs.append(nn.Conv2d(ci, co, ks, st, ks // 2))
            if norm and k < 7:
                self.norms.append(nn.BatchNorm2d(co))
                nn.init.kaiming_normal_(self.convs[-1].weight, nonlinearity="relu")
        self.register_buffer("coords", torch.from_numpy(coordinatePlanes()), persistent=False)

    def layer(self, k, x):
        y = self.convs[k](x)
        if k < 7 and len(self.norms):
            y = self.norms[k](y)
        return F.relu(y) if k < 7 else y

    def forward(self, x):
        if self.roi:
            x = torch.cat([x, self.coords.expand(x.shape[0], -1, -1, -1)], 1)
        e1 = self.layer(0, x)
        e2 = self.layer(1, e1)
        e3 = self.layer(2, e2)
        e4 = self.layer(3, e3)
        up = lambda t: F.interpolate(t, scale_factor=2, mode="nearest")
        d3 = self.layer(4, torch.cat([up(e4), e3], 1))
        d2 = self.layer(5, torch.cat([up(d3), e2], 1))
        d1 = self.layer(6, torch.cat([up(d2), e1], 1))
        return self.layer(7, d1)

    def folded(self):
        """A plain network (no normalisation) computing what this one computes in eval mode."""
        plain = Net(roi=self.roi)
        with torch.no_grad():
            for k, conv in enumerate(self.convs):
                w, b = conv.weight.detach().clone(), conv.bias.detach().clone()
                if k < 7 and len(self.norms):
                    bn = self.norms[k]
                    scale = bn.weight / torch.sqrt(bn.running_var + bn.eps)
                    w = w * scale[:, None, None, None]
                    b = (b - bn.running_mean) * scale + bn.bias
                plain.convs[k].weight.copy_(w)
                plain.convs[k].bias.copy_(b)
        return plain


def exportModel(net, path):
    """Writes the weight file and model.sha256 beside it (digest, two spaces, name)."""
    if len(net.norms):
        net = net.folded()
    out = bytearray()
    out += b"QLNROI02" if net.roi else b"QLNCNN01"
    out += struct.pack("<ii", SIZE, 8)
    for conv in net.convs:
        if not (torch.isfinite(conv.weight).all() and torch.isfinite(conv.bias).all()):
            raise RuntimeError("non-finite weights: refusing to export")
        w = conv.weight.detach().cpu().numpy().astype("<f4")
        b = conv.bias.detach().cpu().numpy().astype("<f4")
        co, ci, kh, kw = w.shape
        st = conv.stride[0]
        out += struct.pack("<iiii", ci, co, kh, st)
        out += np.ascontiguousarray(w).tobytes()
        out += np.ascontiguousarray(b).tobytes()
    tmp = path + ".partial"
    with open(tmp, "wb") as f:
        f.write(out)
    os.replace(tmp, path)
    digest = hashlib.sha256(bytes(out)).hexdigest()
    with open(os.path.join(os.path.dirname(path), "model.sha256"), "w") as f:
        f.write(digest + "  " + os.path.basename(path) + "\n")
    return len(out), digest


def importModel(path):
    """Reads a weight file back into a Net (used by the parity checks)."""
    raw = open(path, "rb").read()
    magic = raw[:8]
    if magic not in (b"QLNCNN01", b"QLNROI02"):
        raise RuntimeError("bad model header")
    net = Net(roi=magic == b"QLNROI02")
    pos = 16
    with torch.no_grad():
        for conv in net.convs:
            ci, co, k, st = struct.unpack_from("<iiii", raw, pos)
            pos += 16
            n = ci * co * k * k
            w = np.frombuffer(raw, "<f4", n, pos).reshape(co, ci, k, k); pos += 4 * n
            b = np.frombuffer(raw, "<f4", co, pos); pos += 4 * co
            if tuple(conv.weight.shape) != (co, ci, k, k) or conv.stride[0] != st:
                raise RuntimeError("bad layer")
            conv.weight.copy_(torch.from_numpy(w.copy()))
            conv.bias.copy_(torch.from_numpy(b.copy()))
    if pos != len(raw):
        raise RuntimeError("extra model bytes")
    return net


def loadCheckpoint(path, roi):
    """The network of a training checkpoint, in eval mode (with or without normalisation)."""
    state = torch.load(path)["net"]
    net = Net(roi=roi, norm=any(k.startswith("norms.") for k in state))
    net.load_state_dict(state)
    return net.eval()
