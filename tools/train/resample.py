"""The program's input sampling, in numpy: the photo (or a rectangle of it) stretched
to the network's square input, bilinear with half-pixel centres, alpha over mid-grey,
every step in single precision as the program computes it."""
import numpy as np

SIZE = 192


def sampleAxis(n, length, offset, size):
    """Source index coordinate of output sample i: (i + 0.5) * length / size + offset - 0.5
    in single precision, as the program computes it."""
    i = np.arange(size, dtype=np.float32)
    f = (i + np.float32(0.5)) * np.float32(length) / np.float32(size) + np.float32(offset) - np.float32(0.5)
    f = f.astype(np.float32)
    i0 = np.floor(f).astype(np.int64)
    w = (f - i0.astype(np.float32)).astype(np.float32)
    a = np.clip(i0, 0, n - 1)
    b = np.clip(i0 + 1, 0, n - 1)
    return a, b, w


def roiRGB(rgba, x, y, w, h, size=SIZE):
    """Bilinear sampling of the rectangle (x, y, w, h) of an H x W x 4 RGBA uint8 photo
    (or H x W x 3 RGB, taken as opaque) into 3 x size x size floats, alpha over mid-grey;
    border pixels are repeated outside the photo."""
    H, W = rgba.shape[:2]
    ya, yb, wy = sampleAxis(H, h, y, size)
    xa, xb, wx = sampleAxis(W, w, x, size)
    c = rgba[..., :3].astype(np.float32) / np.float32(255)
    if rgba.shape[2] == 4:
        a = rgba[..., 3:4].astype(np.float32) / np.float32(255)
        c = c * a + (np.float32(1) - a) * np.float32(0.5)
    c = c.astype(np.float32)
    tl = c[ya][:, xa]; tr = c[ya][:, xb]; bl = c[yb][:, xa]; br = c[yb][:, xb]
    wx = wx[None, :, None]; wy = wy[:, None, None]
    one = np.float32(1)
    v = (tl * (one - wx) + tr * wx) * (one - wy) + (bl * (one - wx) + br * wx) * wy
    return np.ascontiguousarray(v.astype(np.float32).transpose(2, 0, 1))


def resizedRGB(rgba, size=SIZE):
    """The whole photo stretched to size x size (see roiRGB)."""
    H, W = rgba.shape[:2]
    return roiRGB(rgba, 0, 0, W, H, size)


def roundHalfAway(v):
    return int(np.floor(abs(v) + 0.5)) * (1 if v >= 0 else -1)


def contextRect(x, y, w, h, W, H, margin=0.36):
    """The user rectangle grown by the margin on the sides that touch the photo border."""
    mx = roundHalfAway(w * np.float32(margin))
    my = roundHalfAway(h * np.float32(margin))
    x0, y0, x1, y1 = x, y, x + w, y + h
    if x == 0: x0 -= mx
    if x + w == W: x1 += mx
    if y == 0: y0 -= my
    if y + h == H: y1 += my
    return x0, y0, x1 - x0, y1 - y0
