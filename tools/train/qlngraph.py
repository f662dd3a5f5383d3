"""Networks described by their own file (network.bin, magic "QLNNET01"): the writer, the
reader and an interpreter that runs a file with PyTorch's own operations, so that an
export can be checked against the network it came from and the program's engine against
PyTorch.

The file (integers signed 32-bit little-endian, no padding): magic, input kind (0 photo
planes, 1 rectangle planes with the coordinate planes appended by the engine), input size
192, weight precision (16 or 32), operation count, then the operations back to back:
  1 conv      source, outChannels, kernel, stride, relu, weights (o, i, ky, kx), biases
  2 add       first, second, relu
  3 upsample  source, size (bilinear, align_corners=False)
  4 concat    first, second
Map 0 is the input; operation n makes map n + 1. The last map is the 5 x 96 x 96 output."""
import hashlib
import os
import struct
from dataclasses import dataclass, field

import numpy as np
import torch
import torch.nn as nn
import torch.nn.functional as F

from qlnnet import SIZE, coordinatePlanes

MAGIC = b"QLNNET01"
CONV, ADD, UPSAMPLE, CONCAT = 1, 2, 3, 4
FILE_NAME = "network.bin"
DIGEST_NAME = "network.sha256"
MAX_OPERATIONS = 1024


@dataclass
class Op:
    kind: int
    first: int = 0
    second: int = 0
    outChannels: int = 0
    kernel: int = 0
    stride: int = 0
    size: int = 0
    relu: bool = False
    weight: np.ndarray = field(default=None, repr=False)  # conv: outChannels x in x k x k
    bias: np.ndarray = field(default=None, repr=False)    # conv: outChannels


def stored(values, precision):
    """values rounded to the file's precision (nearest, ties to even), as float64."""
    a = np.asarray(values, np.float64)
    return a.astype(np.float16 if precision == 16 else np.float32).astype(np.float64)


def shapes(ops, roi):
    """(channels, size) of every map, the input first; raises ValueError on a bad network."""
    out = [(5 if roi else 3, SIZE)]
    for n, op in enumerate(ops):
        def operand(m):
            if not 0 <= m < len(out):
                raise ValueError("operation %d reads map %d, which is not made before it" % (n, m))
            return out[m]
        if op.kind == CONV:
            c, s = operand(op.first)
            if op.kernel not in (1, 3) or op.stride not in (1, 2):
                raise ValueError("operation %d: bad convolution" % n)
            if op.weight.shape != (op.outChannels, c, op.kernel, op.kernel) or op.bias.shape != (op.outChannels,):
                raise ValueError("operation %d: weights of shape %s for %d input channels" % (n, op.weight.shape, c))
            out.append((op.outChannels, (s + op.stride - 1) // op.stride))
        elif op.kind == ADD:
            a, b = operand(op.first), operand(op.second)
            if a != b:
                raise ValueError("operation %d adds maps of shapes %s and %s" % (n, a, b))
            out.append(a)
        elif op.kind == UPSAMPLE:
            c, _ = operand(op.first)
            out.append((c, op.size))
        elif op.kind == CONCAT:
            a, b = operand(op.first), operand(op.second)
            if a[1] != b[1]:
                raise ValueError("operation %d joins maps of sizes %d and %d" % (n, a[1], b[1]))
            out.append((a[0] + b[0], a[1]))
        else:
            raise ValueError("operation %d: unknown kind %r" % (n, op.kind))
    return out


def fileBytes(ops, roi, precision):
    """The file's bytes. Weights are rounded to the precision; a value that is not finite
    there (or before) is refused, so no file with an infinity or a NaN is ever written."""
    if precision not in (16, 32):
        raise ValueError("precision must be 16 or 32")
    if not 1 <= len(ops) <= MAX_OPERATIONS:
        raise ValueError("a network has 1 to %d operations" % MAX_OPERATIONS)
    sh = shapes(ops, roi)
    if sh[-1] != (5, 96):
        raise ValueError("the last map is %d x %d x %d, not 5 x 96 x 96" % (sh[-1][0], sh[-1][1], sh[-1][1]))
    dtype = "<f2" if precision == 16 else "<f4"
    out = bytearray(MAGIC)
    out += struct.pack("<iiii", 1 if roi else 0, SIZE, precision, len(ops))
    for n, op in enumerate(ops):
        if op.kind == CONV:
            out += struct.pack("<iiiiii", CONV, op.first, op.outChannels, op.kernel, op.stride, int(op.relu))
            for name, v in (("weights", op.weight), ("biases", op.bias)):
                v = np.asarray(v, np.float64)
                with np.errstate(over="ignore"):
                    r = v.astype(dtype)
                if not np.isfinite(v).all():
                    raise ValueError("non-finite %s in operation %d: refusing to export" % (name, n))
                if not np.isfinite(r).all():
                    raise ValueError("%s of operation %d beyond the range of precision %d: refusing to export" % (
                        name, n, precision))
                out += np.ascontiguousarray(r).tobytes()
        elif op.kind == ADD:
            out += struct.pack("<iiii", ADD, op.first, op.second, int(op.relu))
        elif op.kind == UPSAMPLE:
            out += struct.pack("<iii", UPSAMPLE, op.first, op.size)
        else:
            out += struct.pack("<iii", CONCAT, op.first, op.second)
    return bytes(out)


def writeReplacing(path, data, mode="wb"):
    """Writes a whole file through a temporary one renamed into place: a failed write never
    leaves a partial file under the final name."""
    tmp = path + ".partial"
    try:
        with open(tmp, mode) as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, path)
    finally:
        if os.path.exists(tmp):
            os.remove(tmp)


def saveNetwork(ops, roi, precision, folder):
    """Writes folder/network.bin and folder/network.sha256 (digest, two spaces, name);
    returns (path, bytes, digest)."""
    data = fileBytes(ops, roi, precision)
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, FILE_NAME)
    writeReplacing(path, data)
    digest = hashlib.sha256(data).hexdigest()
    writeReplacing(os.path.join(folder, DIGEST_NAME), digest + "  " + FILE_NAME + "\n", "w")
    return path, data, digest


def readNetwork(path):
    """(ops, roi, precision) of a network file; raises ValueError on anything malformed.
    Weights come back widened to float32 (exact for half precision)."""
    raw = open(path, "rb").read()
    if len(raw) < 24 or raw[:8] != MAGIC:
        raise ValueError("%s: bad network header" % path)
    kind, size, precision, count = struct.unpack_from("<iiii", raw, 8)
    if kind not in (0, 1) or size != SIZE or precision not in (16, 32) or not 1 <= count <= MAX_OPERATIONS:
        raise ValueError("%s: bad network header" % path)
    roi, width, dtype = kind == 1, precision // 8, "<f2" if precision == 16 else "<f4"
    channels = [5 if roi else 3]
    pos, ops = 24, []

    def ints(n):
        nonlocal pos
        if pos + 4 * n > len(raw):
            raise ValueError("%s: short network" % path)
        v = struct.unpack_from("<%di" % n, raw, pos)
        pos += 4 * n
        return v

    def values(n):
        nonlocal pos
        if pos + width * n > len(raw):
            raise ValueError("%s: short weights" % path)
        v = np.frombuffer(raw, dtype, n, pos).astype(np.float32)
        pos += width * n
        return v

    for n in range(count):
        (code,) = ints(1)
        if code == CONV:
            first, co, k, st, relu = ints(5)
            if not 0 <= first < len(channels) or co < 1 or k not in (1, 3) or st not in (1, 2) or relu not in (0, 1):
                raise ValueError("%s: bad convolution (operation %d)" % (path, n))
            ci = channels[first]
            w = values(co * ci * k * k).reshape(co, ci, k, k)
            b = values(co)
            op = Op(CONV, first=first, outChannels=co, kernel=k, stride=st, relu=bool(relu), weight=w, bias=b)
            channels.append(co)
        elif code in (ADD, CONCAT):
            first, second = ints(2)
            relu = ints(1)[0] if code == ADD else 0
            if not (0 <= first < len(channels) and 0 <= second < len(channels)) or relu not in (0, 1):
                raise ValueError("%s: bad operand (operation %d)" % (path, n))
            op = Op(code, first=first, second=second, relu=bool(relu))
            channels.append(channels[first] + (channels[second] if code == CONCAT else 0))
        elif code == UPSAMPLE:
            first, size = ints(2)
            if not 0 <= first < len(channels) or not 1 <= size <= SIZE:
                raise ValueError("%s: bad upsampling (operation %d)" % (path, n))
            op = Op(UPSAMPLE, first=first, size=size)
            channels.append(channels[first])
        else:
            raise ValueError("%s: bad operation (operation %d)" % (path, n))
        ops.append(op)
    if pos != len(raw):
        raise ValueError("%s: extra network bytes" % path)
    if shapes(ops, roi)[-1] != (5, 96):
        raise ValueError("%s: bad network output" % path)
    return ops, roi, precision


def multiplyAdds(ops, roi):
    sh = shapes(ops, roi)
    return sum(sh[n + 1][1] ** 2 * op.weight.size for n, op in enumerate(ops) if op.kind == CONV)


def weightCount(ops):
    return sum(op.weight.size + op.bias.size for op in ops if op.kind == CONV)


class GraphNet(nn.Module):
    """Runs a described network with torch operations, in eval mode: a batch of 3 x 192 x 192
    input planes (the coordinate planes appended for a rectangle model) -> 5 x 96 x 96."""

    def __init__(self, ops, roi, precision=32):
        super().__init__()
        self.ops, self.roi, self.precision = ops, roi, precision
        self.weights = nn.ParameterList()
        self.index = []
        for op in ops:
            if op.kind == CONV:
                self.index.append(len(self.weights))
                self.weights.append(nn.Parameter(torch.from_numpy(np.asarray(op.weight, np.float32).copy()), False))
                self.weights.append(nn.Parameter(torch.from_numpy(np.asarray(op.bias, np.float32).copy()), False))
            else:
                self.index.append(-1)
        self.register_buffer("coords", torch.from_numpy(coordinatePlanes()), persistent=False)
        self.eval()

    def forward(self, x):
        if self.roi:
            x = torch.cat([x, self.coords.expand(x.shape[0], -1, -1, -1)], 1)
        maps = [x]
        last = {}
        for n, op in enumerate(self.ops):  # each map released after its last reader
            last[op.first] = n
            if op.kind in (ADD, CONCAT):
                last[op.second] = n
        for n, op in enumerate(self.ops):
            a = maps[op.first]
            if op.kind == CONV:
                w, b = self.weights[self.index[n]], self.weights[self.index[n] + 1]
                y = F.conv2d(a, w, b, stride=op.stride, padding=op.kernel // 2)
                y = F.relu(y) if op.relu else y
            elif op.kind == ADD:
                y = a + maps[op.second]
                y = F.relu(y) if op.relu else y
            elif op.kind == UPSAMPLE:
                y = F.interpolate(a, size=(op.size, op.size), mode="bilinear", align_corners=False)
            else:
                y = torch.cat([a, maps[op.second]], 1)
            maps.append(y)
            for m, end in last.items():
                if end == n and m < len(maps) - 1:
                    maps[m] = None
        return maps[-1]


def loadGraph(path):
    """The interpreter over a network file, in eval mode."""
    ops, roi, precision = readNetwork(path)
    return GraphNet(ops, roi, precision)


def isNetworkFile(path):
    with open(path, "rb") as f:
        return f.read(8) == MAGIC
