"""Training samples: the cached photos, the validation split, augmentation and the
target maps the two decoders expect."""
import json
import math
import os

import cv2
import numpy as np

from qlnnet import SIZE, GRID, contextRect

HERE = os.path.dirname(os.path.abspath(__file__))
# The photo cache and the run folders may live outside the checkout (QLN_CACHE, QLN_RUNS).
CACHE = os.environ.get("QLN_CACHE", os.path.join(HERE, "cache"))
RUNS = os.environ.get("QLN_RUNS", os.path.join(HERE, "runs"))

# Capture series of the phone set kept out of training (whole groups, never split).
VAL_PHONE_GROUPS = {"018", "005", "021"}
VAL_CLINIC_SHARE = 0.10
SPLIT_SEED = 20261221
MIN_TEETH_SEG = 6   # clinic photos with fewer labelled teeth are incompletely labelled
IGNORE = 255        # label value of pixels neither tooth nor background (pseudo-labelled photos)


class Photos:
    """Memory-mapped photos (RGB uint8) and label maps of one source."""

    def __init__(self, source):
        self.source = source
        self.img = np.load(os.path.join(CACHE, source + "_img.npy"), mmap_mode="r")
        self.lab = np.load(os.path.join(CACHE, source + "_lab.npy"), mmap_mode="r")
        # build_renders.py may add photos while a run reads the cache: the arrays are
        # replaced first, and a listing longer than them is cut to what they hold.
        self.meta = json.load(open(os.path.join(CACHE, "meta.json")))[source][: min(len(self.img), len(self.lab))]


def split(meta, source):
    """Returns (train indices, validation indices) of one source."""
    if source == "phone":
        val = [k for k, m in enumerate(meta) if m["group"] in VAL_PHONE_GROUPS]
    elif source == "render":
        val = []  # rendered photos are scored on the demo set, never drawn from the same seeds
    else:
        rng = np.random.RandomState(SPLIT_SEED)
        order = rng.permutation(len(meta))
        val = sorted(order[: int(round(len(meta) * VAL_CLINIC_SHARE))].tolist())
    vs = set(val)
    return [k for k in range(len(meta)) if k not in vs], val


def writeSplitIds(path):
    """Validation ids, one a line, for quillon-eval --ids."""
    meta = json.load(open(os.path.join(CACHE, "meta.json")))
    with open(path, "w") as f:
        for source in ("phone", "clinic"):
            for k in split(meta[source], source)[1]:
                f.write(meta[source][k]["id"] + "\n")


# ---------------------------------------------------------------- geometry

def affineToPhoto(W, H, n, centre, lin):
    """2x3 matrix mapping output index (j, i) of an n x n map to photo index coordinates,
    for normalised photo position q = centre + lin @ (u - 0.5), u = (index + 0.5) / n."""
    S = np.diag([W, H]).astype(np.float64)
    A = S @ lin / n
    b = S @ (np.asarray(centre) + lin @ np.array([0.5 / n - 0.5, 0.5 / n - 0.5])) - 0.5
    return np.hstack([A, b[:, None]])


def rectToPhoto(x, y, w, h, n):
    """2x3 matrix of the program's rectangle sampling: index (i + 0.5) * w / n + x - 0.5."""
    return np.array([[w / n, 0, 0.5 * w / n + x - 0.5], [0, h / n, 0.5 * h / n + y - 0.5]])


def warp(a, M, n, nearest=False):
    flags = (cv2.INTER_NEAREST if nearest else cv2.INTER_LINEAR) | cv2.WARP_INVERSE_MAP
    return cv2.warpAffine(np.ascontiguousarray(a), M, (n, n), flags=flags, borderMode=cv2.BORDER_REPLICATE)


def majorityGrid(sub, k):
    """Majority label of each k x k block (the decoder gives a whole cell to one tooth)."""
    n = sub.shape[0] // k
    b = sub.reshape(n, k, n, k).transpose(0, 2, 1, 3).reshape(n * n, k * k)
    out = b[:, 0].copy()
    mixed = np.nonzero((b != b[:, :1]).any(1))[0]
    if len(mixed):
        m = b[mixed]
        counts = (m[:, :, None] == m[:, None, :]).sum(-1)
        out[mixed] = m[np.arange(len(mixed)), counts.argmax(-1)]
    return out.reshape(n, n)


# ---------------------------------------------------------------- colour

def colourAugment(rgb_u8, rng, strong=True):
    """Photo-like colour, exposure, blur, noise and JPEG variations; returns float32 HxWx3 in 0..1."""
    a = rgb_u8
    if rng.rand() < 0.25:
        q = int(rng.randint(35, 92))
        ok, enc = cv2.imencode(".jpg", a[:, :, ::-1], [cv2.IMWRITE_JPEG_QUALITY, q])
        a = cv2.imdecode(enc, cv2.IMREAD_COLOR)[:, :, ::-1]
    v = a.astype(np.float32) / 255.0
    if rng.rand() < 0.2:
        v = cv2.GaussianBlur(v, (0, 0), float(rng.uniform(0.4, 1.3)))
    if rng.rand() < 0.8:
        v = v * np.exp(rng.normal(0, 0.09, 3)).astype(np.float32)[None, None, :]
    if rng.rand() < 0.35:
        g = v.mean(2, keepdims=True)
        v = g + (v - g) * np.float32(rng.uniform(0.6, 1.4))
    if rng.rand() < 0.3:
        m = v.mean()
        v = m + (v - m) * np.float32(rng.uniform(0.7, 1.3))
    if rng.rand() < 0.7:
        v = v * np.float32(math.exp(rng.uniform(math.log(0.3), math.log(1.35))))
    v = np.clip(v, 0, 1)
    if rng.rand() < 0.3:
        v = v ** np.float32(math.exp(rng.normal(0, 0.25)))
    if rng.rand() < 0.3:
        v = v + rng.normal(0, rng.uniform(0.004, 0.03), v.shape).astype(np.float32)
    return np.clip(v, 0, 1).astype(np.float32)


def extraColour(v, rng):
    """Colour changes beyond colourAugment's, for training against a teacher (which gives a
    target for any picture): hue turns, strong casts, desaturation, channel mixing, haze."""
    if rng.rand() < 0.4:
        hsv = cv2.cvtColor(v, cv2.COLOR_RGB2HSV)
        hsv[..., 0] = (hsv[..., 0] + np.float32(rng.uniform(-25, 25))) % 360
        v = cv2.cvtColor(hsv, cv2.COLOR_HSV2RGB)
    if rng.rand() < 0.4:
        v = v * np.exp(rng.normal(0, 0.2, 3)).astype(np.float32)[None, None, :]
    if rng.rand() < 0.3:
        mix = np.eye(3, dtype=np.float32) + rng.normal(0, 0.12, (3, 3)).astype(np.float32)
        v = v @ (mix / mix.sum(1, keepdims=True)).T
    if rng.rand() < 0.2:
        g = v.mean(2, keepdims=True)
        v = g + (v - g) * np.float32(rng.uniform(0.0, 0.5))
    if rng.rand() < 0.2:
        v = v * np.float32(rng.uniform(0.6, 0.9)) + np.float32(rng.uniform(0.05, 0.3))
    return np.clip(v, 0, 1).astype(np.float32)


# ---------------------------------------------------------------- segmentation

def bodyWithGaps(G, size):
    """Tooth cells less the border cells that give way where two teeth touch: of two
    4-adjacent cells of different teeth, the cell of the tooth with the larger size (ties:
    the left or upper cell) leaves the body. The bodies never touch (the decoder grows cores
    4-connected), and only one of two touching teeth gives up a column or row."""
    A = size[G]
    drop = np.zeros(G.shape, bool)
    for lo, hi in (((slice(0, -1), slice(None)), (slice(1, None), slice(None))),   # rows
                   ((slice(None), slice(0, -1)), (slice(None), slice(1, None)))):  # columns
        touch = (G[lo] > 0) & (G[hi] > 0) & (G[lo] != G[hi])
        drop[lo] |= touch & (A[lo] >= A[hi])
        drop[hi] |= touch & (A[lo] < A[hi])
    return ((G > 0) & ~drop).astype(np.float32)


def oneSidedBody(G):
    """Tooth cells whose right and lower neighbours are not another tooth, so that a narrow
    tooth (3-4 cells wide) keeps enough cells for a core of its own."""
    return bodyWithGaps(G, np.zeros(int(G.max()) + 1))


def smallerKeepsBody(G):
    """Like oneSidedBody, but of two touching teeth the larger one gives up its border
    cells: the narrow posterior teeth of a frontal view keep their whole width."""
    return bodyWithGaps(G, np.bincount(G.ravel(), minlength=int(G.max()) + 1))


# Body targets drawn from the whole label grid at once; "eroded" is drawn tooth by tooth.
GRID_BODY_RULES = {"onesided": oneSidedBody, "smaller": smallerKeepsBody}
BODY_RULES = ("eroded",) + tuple(GRID_BODY_RULES)  # targets of the body channel, see segTargets


def segTargets(G, body_rule="eroded"):
    """Target maps on the grid from a grid of instance labels (0 = background).
    Returns float32 [fg, body, centre, dx, dy]. body_rule "eroded" erodes every tooth on
    its own; "onesided" is oneSidedBody, "smaller" smallerKeepsBody."""
    if body_rule not in BODY_RULES:
        raise ValueError("unknown body rule " + body_rule)
    n = G.shape[0]
    fg = (G > 0).astype(np.float32)
    body = np.zeros((n, n), np.float32)
    heat = np.zeros((n, n), np.float32)
    off = np.zeros((2, n, n), np.float32)
    ys, xs = np.mgrid[0:n, 0:n].astype(np.float32)
    kernel = np.ones((3, 3), np.uint8)
    for t in np.unique(G):
        if t == 0:
            continue
        m = G == t
        area = int(m.sum())
        py, px = np.nonzero(m)
        cx, cy = float(px.mean()), float(py.mean())
        if not m[int(round(cy)), int(round(cx))]:
            j = np.argmin((px - cx) ** 2 + (py - cy) ** 2)
            cx, cy = float(px[j]), float(py[j])
        if body_rule == "eroded":
            r = int(np.clip(round(math.sqrt(area) * 0.1), 1, 3))
            body = np.maximum(body, cv2.erode(m.astype(np.uint8), kernel, iterations=r,
                                              borderType=cv2.BORDER_REPLICATE).astype(np.float32))
        sig = float(np.clip(0.12 * math.sqrt(area), 1.0, 2.5))
        h = np.exp(-((xs - cx) ** 2 + (ys - cy) ** 2) / (2 * sig * sig))
        heat = np.maximum(heat, h.astype(np.float32))
        off[0][m] = (cx - px) / n
        off[1][m] = (cy - py) / n
    if body_rule in GRID_BODY_RULES:
        body = GRID_BODY_RULES[body_rule](G)
    return np.stack([fg, body, heat, off[0], off[1]]).astype(np.float32)


# Geometric augmentation: (share of samples at the photo's own scale, largest zoom,
# aspect change, largest rotation in degrees). "mild" keeps the scale the program sees,
# where the whole photo is stretched to the input, in most samples.
GEOMETRY = {"full": (0.35, 1.7, 0.12, 12.0), "mild": (0.6, 1.3, 0.06, 6.0)}


def segSample(img, lab, rng, augment, sub=4, body_rule="eroded", geometry="full"):
    """One (input 3x192x192, targets 5x96x96) pair from a photo and its label map."""
    x, t, _ = segSampleValid(img, lab, rng, augment, sub, body_rule, geometry)
    return x, t


def segSampleValid(img, lab, rng, augment, sub=4, body_rule="eroded", geometry="full", colour="normal"):
    """segSample's pair and a 96 x 96 map that is 0 on the cells whose majority label is
    IGNORE (the loss leaves them out) and 1 elsewhere. Ignored cells count as background
    for the targets of the cells around them. colour "strong" adds extraColour."""
    H, W = img.shape[:2]
    if augment:
        same, zmax, dasp, rot = GEOMETRY[geometry]
        z = 1.0 if rng.rand() < same else math.exp(rng.uniform(math.log(0.92), math.log(zmax)))
        asp = math.exp(rng.uniform(-dasp, dasp))
        zx, zy = z * asp, z / asp
        th = math.radians(rng.uniform(-rot, rot)) if rng.rand() < 0.5 else 0.0
        fx = -1.0 if rng.rand() < 0.5 else 1.0
        fy = -1.0 if rng.rand() < 0.12 else 1.0
        R = np.array([[math.cos(th), -math.sin(th)], [math.sin(th), math.cos(th)]])
        lin = R @ np.diag([fx / zx, fy / zy])
        cx = 0.5 + rng.uniform(-1, 1) * max(0.0, (1 - 1 / zx) / 2 + 0.03)
        cy = 0.5 + rng.uniform(-1, 1) * max(0.0, (1 - 1 / zy) / 2 + 0.03)
        centre = (cx, cy)
    else:
        lin, centre = np.eye(2), (0.5, 0.5)
    x = warp(img, affineToPhoto(W, H, SIZE, centre, lin), SIZE)
    g = warp(lab, affineToPhoto(W, H, GRID * sub, centre, lin), GRID * sub, nearest=True)
    G = majorityGrid(g, sub)
    ignored = G == IGNORE
    G = np.where(ignored, 0, G)
    v = colourAugment(x, rng) if augment else x.astype(np.float32) / 255.0
    if augment and colour == "strong":
        v = extraColour(v, rng)
    return np.ascontiguousarray(v.transpose(2, 0, 1)), segTargets(G, body_rule), (~ignored).astype(np.float32)


# ---------------------------------------------------------------- rectangle model

def toothBoxes(lab):
    """(id, x0, y0, x1, y1, area) of every labelled tooth, x1/y1 exclusive."""
    out = []
    n, cc, stats, _ = cv2.connectedComponentsWithStats((lab > 0).astype(np.uint8), connectivity=8)
    for t in np.unique(lab):
        if t == 0:
            continue
        ys, xs = np.nonzero(lab == t)
        out.append((int(t), int(xs.min()), int(ys.min()), int(xs.max()) + 1, int(ys.max()) + 1, len(xs)))
    return out


def jitterBox(box, W, H, rng, amount=0.15, wide=0.15):
    """A user-like rectangle around a tooth box: each side moved by up to amount x size,
    now and then one side taking in up to half a neighbour."""
    x0, y0, x1, y1 = box
    w, h = x1 - x0, y1 - y0
    d = rng.uniform(-amount, amount, 4)
    for k in range(4):
        if rng.rand() < wide:
            d[k] = rng.uniform(amount, 0.5)
    nx0 = int(round(x0 - d[0] * w)); nx1 = int(round(x1 + d[1] * w))
    ny0 = int(round(y0 - d[2] * h)); ny1 = int(round(y1 + d[3] * h))
    nx0, ny0 = max(0, nx0), max(0, ny0)
    nx1, ny1 = min(W, nx1), min(H, ny1)
    if nx1 - nx0 < 4:
        nx0, nx1 = max(0, min(nx0, W - 4)), max(0, min(nx0, W - 4)) + 4
    if ny1 - ny0 < 4:
        ny0, ny1 = max(0, min(ny0, H - 4)), max(0, min(ny0, H - 4)) + 4
    return nx0, ny0, nx1 - nx0, ny1 - ny0


def roiSample(img, lab, tooth, rng, augment, otherValid=True):
    """(input 3x192x192 over the context rectangle, targets [tooth, other teeth], weights)."""
    H, W = img.shape[:2]
    t, x0, y0, x1, y1, _ = tooth
    if augment and rng.rand() > 0.08:
        x, y, w, h = jitterBox((x0, y0, x1, y1), W, H, rng)
    else:
        x, y, w, h = x0, y0, x1 - x0, y1 - y0
    cx, cy, cw, ch = contextRect(x, y, w, h, W, H)
    inp = warp(img, rectToPhoto(cx, cy, cw, ch, SIZE), SIZE)
    G = warp(lab, rectToPhoto(cx, cy, cw, ch, GRID), GRID, nearest=True)
    if augment:
        v = colourAugment(inp, rng)
        if rng.rand() < 0.5:
            v, G = v[:, ::-1], G[:, ::-1]
        if v.mean() < 0.48 and rng.rand() < 0.5:
            v = v ** np.float32(0.56)
    else:
        v = inp.astype(np.float32) / 255.0
    tgt = np.stack([(G == t), (G > 0) & (G != t)]).astype(np.float32)
    wts = np.array([1.0, 1.0 if otherValid else 0.0], np.float32)
    return np.ascontiguousarray(v.transpose(2, 0, 1)), np.ascontiguousarray(tgt), wts
