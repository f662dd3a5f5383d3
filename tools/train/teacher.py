"""The teacher: a much larger network with the program network's input and output (the
same 3 x 192 x 192 planes, plus the coordinate planes for the rectangle model, and the
same five maps on the 96 x 96 grid), so that the same decoders read it. It only ever
runs in PyTorch: it gives targets to the fixed network and shows what the data allows."""
import os

import torch
import torch.nn as nn
import torch.nn.functional as F

from qlnnet import Net, coordinatePlanes, importModel

# Channels of the five levels (96, 48, 24, 12 and 6 cells) and residual blocks per level
# in the encoder. Convolutions cost about the same at every level, so the weights sit at
# the coarse levels, which see a whole mouth.
WIDTHS = (16, 64, 128, 224, 320)
DEPTHS = (1, 1, 2, 2, 2)


class Residual(nn.Module):
    def __init__(self, c):
        super().__init__()
        self.a = nn.Conv2d(c, c, 3, 1, 1, bias=False)
        self.na = nn.BatchNorm2d(c)
        self.b = nn.Conv2d(c, c, 3, 1, 1, bias=False)
        self.nb = nn.BatchNorm2d(c)
        nn.init.zeros_(self.nb.weight)  # each block starts as the identity

    def forward(self, x):
        return F.relu(x + self.nb(self.b(F.relu(self.na(self.a(x))))))


def convNorm(ci, co, k=3, stride=1):
    return nn.Sequential(nn.Conv2d(ci, co, k, stride, k // 2, bias=False), nn.BatchNorm2d(co), nn.ReLU(inplace=True))


class TeacherNet(nn.Module):
    def __init__(self, roi=False, widths=WIDTHS, depths=DEPTHS):
        super().__init__()
        self.roi = roi
        self.widths, self.depths = tuple(widths), tuple(depths)
        self.stem = nn.Sequential(convNorm(5 if roi else 3, 16), convNorm(16, widths[0], 3, 2))
        self.down = nn.ModuleList()
        self.enc = nn.ModuleList()
        for k, (c, d) in enumerate(zip(widths, depths)):
            self.down.append(nn.Identity() if k == 0 else convNorm(widths[k - 1], c, 3, 2))
            self.enc.append(nn.Sequential(*[Residual(c) for _ in range(d)]))
        self.merge = nn.ModuleList()
        self.dec = nn.ModuleList()
        for k in range(len(widths) - 1):
            self.merge.append(convNorm(widths[k + 1] + widths[k], widths[k], 1))
            self.dec.append(Residual(widths[k]))
        self.head = nn.Sequential(convNorm(widths[0], widths[0]), nn.Conv2d(widths[0], 5, 1))
        with torch.no_grad():  # the offsets are read in cells (x 96): start them near zero
            self.head[1].weight[3:5] *= 0.01
            self.head[1].bias[3:5] = 0
        self.register_buffer("coords", torch.from_numpy(coordinatePlanes()), persistent=False)

    def forward(self, x):
        if self.roi:
            x = torch.cat([x, self.coords.expand(x.shape[0], -1, -1, -1)], 1)
        x = self.stem(x)
        skips = []
        for down, enc in zip(self.down, self.enc):
            x = enc(down(x))
            skips.append(x)
        for k in range(len(self.widths) - 2, -1, -1):
            up = F.interpolate(x, size=skips[k].shape[-2:], mode="bilinear", align_corners=False)
            x = self.dec[k](self.merge[k](torch.cat([up, skips[k]], 1)))
        return self.head(x)

    def arch(self):
        return {"kind": "teacher", "roi": self.roi, "widths": list(self.widths), "depths": list(self.depths)}


def makeNet(arch, roi, norm=False):
    """The network a checkpoint's "arch" entry names (none: the program's network)."""
    if arch and arch.get("kind") == "teacher":
        return TeacherNet(roi=arch["roi"], widths=arch["widths"], depths=arch["depths"])
    return Net(roi=roi, norm=norm)


def loadAny(path, roi):
    """The network of a training checkpoint of either kind, or of a weight file (the fixed
    format's model.bin, or a described network's network.bin run by qlngraph's
    interpreter), in eval mode."""
    if path.endswith(".bin"):
        import qlngraph
        net = qlngraph.loadGraph(path) if qlngraph.isNetworkFile(path) else importModel(path)
        if net.roi != roi:
            raise ValueError("%s holds the other model" % path)
        return net.eval()
    st = torch.load(path)
    state = st["net"]
    net = makeNet(st.get("arch"), roi, norm=any(k.startswith("norms.") for k in state))
    net.load_state_dict(state)
    return net.eval()


def weightCount(net):
    return sum(p.numel() for p in net.parameters())


def saveHalf(path, out):
    """A checkpoint's network in half precision, without the optimiser: small enough to keep
    beside the code, and enough for --teacher, --init and the evaluation tools (the
    weights are widened again when loaded)."""
    st = torch.load(path)
    state = {k: v.half() if v.is_floating_point() else v for k, v in st["net"].items()}
    torch.save({"net": state, "arch": st.get("arch"), "epoch": st.get("epoch"), "source": os.path.basename(path)},
               out + ".tmp")
    os.replace(out + ".tmp", out)


if __name__ == "__main__":
    import argparse
    ap = argparse.ArgumentParser(description="Writes a teacher checkpoint in half precision.")
    ap.add_argument("ckpt")
    ap.add_argument("out")
    a = ap.parse_args()
    saveHalf(a.ckpt, a.out)
