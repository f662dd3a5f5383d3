"""One tooth surface in its own square of canonical coordinates.

u runs mesial (0) to distal (1); for a buccal/labial surface v runs from the
gum line (0) to the incisal edge or cusp tips (1), for an occlusal surface from
the buccal (0) to the lingual side (1). The outline fills the unit square, so
that the widest points touch the neighbours when the square is placed on the
arch. The texture carries colour and coverage; the scene warps it into the photo.
"""
import cv2
import numpy as np

from texture import fbm, noise, smoothstep

PAD = 0.06  # margin of the texture around the unit square, for soft edges and blur

# Shape of the labial/buccal outline per kind of tooth:
# (cervical width, top exponent, mesial and distal incisal exponents, cusp depth, cusp place, notch)
FACIAL = {
    "central": (0.74, 3.0, 6.0, 3.8, 0.00, 0.5, 0.0),
    "lateral": (0.76, 3.0, 3.6, 2.8, 0.00, 0.5, 0.0),
    "canine": (0.68, 2.7, 2.6, 2.4, 0.16, 0.44, 0.0),
    "premolar": (0.70, 2.7, 2.6, 2.6, 0.10, 0.48, 0.0),
    "molar": (0.80, 3.0, 3.4, 3.0, 0.03, 0.5, 0.06),
}


def facial_outline(kind, rng, count=160):
    cerv, p_top, p_mes, p_dis, cusp, cusp_at, notch = FACIAL[kind]
    t = np.linspace(0.0, 2.0 * np.pi, count, endpoint=False)
    c = np.cos(t)
    s = np.sin(t)
    # lower half (s > 0) is the incisal side; mesial is x < 0.5 (c < 0)
    p = np.where(s > 0, np.where(c < 0, p_mes, p_dis), p_top)
    ex = np.sign(c) * np.abs(c) ** (2.0 / p)
    ey = np.sign(s) * np.abs(s) ** (2.0 / p)
    x = 0.5 + 0.5 * ex
    y = 0.5 + 0.5 * ey
    taper = cerv + (1.0 - cerv) * smoothstep(0.0, 0.62, y)
    x = 0.5 + (x - 0.5) * taper
    inc = np.clip(ey, 0.0, 1.0)
    if cusp > 0:
        y -= cusp * (np.abs(x - cusp_at) / 0.5) ** 1.3 * inc ** 3
    if notch > 0:
        y -= notch * np.exp(-((x - 0.5) / 0.07) ** 2) * inc ** 4
    # every tooth a little different
    for k in (2, 3, 4):
        amp = rng.uniform(0.0, 0.012)
        ph = rng.uniform(0, 2 * np.pi)
        x += amp * np.cos(k * t + ph)
        y += amp * np.sin(k * t + ph * 1.3)
    return _fill_unit(np.stack([x, y], 1))


# Occlusal outlines: (exponent, lingual width, shear)
OCCLUSAL = {
    "central": (2.4, 0.55, 0.0),
    "lateral": (2.3, 0.55, 0.0),
    "canine": (1.7, 0.7, 0.0),
    "premolar": (2.4, 0.9, 0.0),
    "molar": (3.2, 0.9, 0.08),
}


def occlusal_outline(kind, rng, count=160):
    p, lingual, shear = OCCLUSAL[kind]
    t = np.linspace(0.0, 2.0 * np.pi, count, endpoint=False)
    c = np.cos(t)
    s = np.sin(t)
    x = 0.5 + 0.5 * np.sign(c) * np.abs(c) ** (2.0 / p)
    y = 0.5 + 0.5 * np.sign(s) * np.abs(s) ** (2.0 / p)
    x = 0.5 + (x - 0.5) * (1.0 - (1.0 - lingual) * smoothstep(0.2, 1.0, y))
    x += shear * (y - 0.5)
    for k in (2, 3, 5):
        amp = rng.uniform(0.0, 0.015)
        ph = rng.uniform(0, 2 * np.pi)
        x += amp * np.cos(k * t + ph)
        y += amp * np.sin(k * t + ph)
    return _fill_unit(np.stack([x, y], 1))


def _fill_unit(pts):
    lo = pts.min(0)
    hi = pts.max(0)
    return (pts - lo) / (hi - lo)


def texture_size(width_px, height_px):
    """Texture resolution for a surface drawn about width_px by height_px in the photo."""
    tw = int(np.clip(width_px * 1.25, 24, 900))
    th = int(np.clip(height_px * 1.25, 24, 900))
    return tw, th


def _coverage(outline, tw, th):
    pts = np.empty_like(outline)
    pts[:, 0] = (PAD + outline[:, 0] * (1 - 2 * PAD)) * tw
    pts[:, 1] = (PAD + outline[:, 1] * (1 - 2 * PAD)) * th
    ss = 4
    m = np.zeros((th * ss, tw * ss), np.uint8)
    cv2.fillPoly(m, [np.round(pts * ss).astype(np.int32).reshape(-1, 1, 2)], 255)
    m = cv2.resize(m, (tw, th), interpolation=cv2.INTER_AREA)
    return m.astype(np.float32) / 255.0


def _grid(tw, th):
    u = (np.arange(tw, dtype=np.float32) + 0.5) / tw
    v = (np.arange(th, dtype=np.float32) + 0.5) / th
    u = (u - PAD) / (1 - 2 * PAD)
    v = (v - PAD) / (1 - 2 * PAD)
    return np.meshgrid(u, v)


def _bulge(alpha, radius_px, strength):
    inside = (alpha > 0.5).astype(np.uint8)
    d = cv2.distanceTransform(inside, cv2.DIST_L2, 5)
    hn = np.clip(d / max(radius_px, 1.0), 0.0, 1.0)
    height = np.sqrt(np.clip(1.0 - (1.0 - hn) ** 2, 0.0, 1.0)) * radius_px * strength
    return d, height


def _normal_z(height):
    gy, gx = np.gradient(height)
    return 1.0 / np.sqrt(1.0 + gx * gx + gy * gy), gx, gy


def facial_texture(rng, kind, tw, th, shade, outline, translucency=1.0):
    """Colour (th, tw, 3) and coverage (th, tw) of a labial or buccal surface."""
    alpha = _coverage(outline, tw, th)
    u, v = _grid(tw, th)
    radius = 0.30 * min(tw, th * 1.2)
    d, height = _bulge(alpha, radius, 0.55)
    anterior = kind in ("central", "lateral")
    if anterior:
        # two shallow developmental grooves along the labial face
        for g in (0.33, 0.68):
            height -= 0.035 * radius * np.exp(-((u - g) / 0.06) ** 2) * smoothstep(0.2, 0.6, v)
    if kind == "molar":
        height -= 0.05 * radius * np.exp(-((u - 0.5) / 0.05) ** 2) * smoothstep(0.4, 0.9, v)
    height += 0.006 * radius * fbm(rng, th, tw, max(tw / 5, 2), 3)
    nz, gx, gy = _normal_z(height)

    body = np.asarray(shade, np.float32)
    cervical = body * np.array([0.70, 0.84, 0.94], np.float32)  # (BGR) yellower, darker
    incisal = body * np.array([1.03, 1.01, 0.99], np.float32)
    col = cervical[None, None] + (body - cervical)[None, None] * smoothstep(0.0, 0.45, v)[..., None]
    col = col + (incisal - body)[None, None] * smoothstep(0.6, 0.95, v)[..., None]

    # incisal translucency with mamelon lobes: the dark mouth shows through the edge
    if kind in ("central", "lateral", "canine"):
        lobes = 0.75 + 0.25 * np.cos(2 * np.pi * 3 * u + 0.4)
        tr = translucency * (0.32 if anterior else 0.18) * smoothstep(0.74, 0.98, v) * lobes
        grey = np.array([0.50, 0.44, 0.40], np.float32) * body.mean()
        col = col * (1 - tr[..., None]) + grey * tr[..., None]
        rim = np.exp(-((1.0 - v) * th / max(th * 0.012, 1.2)) ** 2) * (d < 0.03 * th)
        col = col + 0.06 * rim[..., None]

    # perikymata and mottling
    wave = 0.5 + 0.5 * np.sin(v * th / 2.2 + 2.5 * noise(rng, th, tw, max(tw / 4, 2)))
    col = col * (1 - 0.018 * wave * (1 - v))[..., None]
    mott = fbm(rng, th, tw, max(tw / 3, 2), 3)
    col = col * (1 + 0.012 * mott)[..., None]
    if rng.random() < 0.15:
        cx, cy = rng.uniform(0.3, 0.7), rng.uniform(0.3, 0.7)
        spot = np.exp(-(((u - cx) / 0.12) ** 2 + ((v - cy) / 0.07) ** 2))
        col = col + 0.07 * spot[..., None]

    # flash light: faces turned away are darker; rim shadow towards the neighbours
    diffuse = 0.62 + 0.38 * nz ** 2.0
    col = col * diffuse[..., None]
    # neighbours and the mouth behind shade the sides; the gum line is only a little darker
    sides = smoothstep(0.28, 0.5, np.abs(u - 0.5))
    rim = smoothstep(0.0, max(0.055 * tw, 1.5), d)
    neck = 1.0 - smoothstep(0.05, 0.22, v)  # where the gum margin wraps the tooth
    col = col * (1.0 - (0.22 + 0.42 * sides) * (1 - rim) * (1 - 0.85 * neck))[..., None]
    # thin gum at the margin lets the pink through, and the enamel edge fades into it
    near = 1.0 - smoothstep(0.0, max(0.06 * th, 2.0), d)
    pink = np.array([0.50, 0.50, 0.86], np.float32) * body.mean()
    col = col + (pink - col) * (0.55 * near * neck)[..., None]
    alpha = alpha * (1 - neck + neck * smoothstep(0.0, max(0.025 * th, 1.5), d))

    # wet enamel: broad soft sheen plus a few sharp flash reflections
    sheen = nz ** 30 * (0.5 + 0.5 * np.clip(noise(rng, th, tw, max(tw / 5, 2)), -1, 1))
    hx = rng.uniform(0.35, 0.5)
    streak = np.exp(-(((u - hx) / 0.07) ** 2 + ((v - 0.45) / 0.22) ** 2))
    streak *= np.clip(0.6 + noise(rng, th, tw, max(tw / 7, 2)), 0, 1.5)
    sharp = np.clip(noise(rng, th, tw, max(tw / 10, 2)) - 2.2, 0, None) * nz ** 12
    glint = 0.08 * sheen + 0.18 * streak * nz ** 6 + 0.25 * sharp
    col = col + glint[..., None]
    return np.clip(col, 0, 1.2).astype(np.float32), alpha


def occlusal_texture(rng, kind, tw, th, shade, outline, filling=None):
    """Colour and coverage of a biting surface seen from straight above or below."""
    alpha = _coverage(outline, tw, th)
    u, v = _grid(tw, th)
    radius = 0.25 * min(tw, th)
    d, height = _bulge(alpha, radius, 0.6)
    cusps = {
        "molar": [(0.27, 0.25), (0.73, 0.22), (0.27, 0.75), (0.72, 0.76)],
        "premolar": [(0.5, 0.25), (0.5, 0.76)],
        "canine": [(0.5, 0.35)],
        "central": [(0.5, 0.15)],
        "lateral": [(0.5, 0.15)],
    }[kind]
    bumps = np.zeros_like(u)
    for cx, cy in cusps:
        cx += rng.uniform(-0.04, 0.04)
        cy += rng.uniform(-0.04, 0.04)
        bumps += np.exp(-(((u - cx) / 0.22) ** 2 + ((v - cy) / 0.22) ** 2))
    height += 1.0 * radius * bumps
    if kind in ("central", "lateral"):
        # lingual fossa of an incisor seen from the biting side
        height -= 0.25 * radius * np.exp(-(((u - 0.5) / 0.25) ** 2 + ((v - 0.55) / 0.25) ** 2))
    nz, gx, gy = _normal_z(height)

    body = np.minimum(np.asarray(shade, np.float32) * 1.06, 1.0)
    col = np.empty((th, tw, 3), np.float32)
    col[:] = body
    col = col * (1 + 0.035 * fbm(rng, th, tw, max(tw / 5, 2), 4))[..., None]
    # fissures: the valleys between cusps are dark and stained
    fissure = np.zeros_like(u)
    if kind == "molar":
        fissure = np.maximum(np.exp(-((v - 0.5 - 0.05 * np.sin(u * 7)) / 0.06) ** 2) * smoothstep(0.12, 0.25, u) * (1 - smoothstep(0.75, 0.88, u)),
                             np.exp(-((u - 0.5 - 0.04 * np.sin(v * 9)) / 0.05) ** 2) * smoothstep(0.15, 0.3, v) * (1 - smoothstep(0.7, 0.85, v)))
    elif kind == "premolar":
        fissure = np.exp(-((v - 0.5 - 0.03 * np.sin(u * 8)) / 0.05) ** 2) * smoothstep(0.15, 0.3, u) * (1 - smoothstep(0.7, 0.85, u))
    stain = np.array([0.25, 0.40, 0.55], np.float32)  # brown (BGR)
    fissure = fissure * (0.7 + 0.3 * np.clip(noise(rng, th, tw, max(tw / 8, 2)), -1, 1))
    col = col * (1 - 0.8 * fissure[..., None]) + stain * body.mean() * 0.6 * fissure[..., None]
    if filling is not None:
        fx, fy, fr = 0.5, 0.5, 0.22
        blob = (((u - fx) / (fr * 1.4)) ** 2 + ((v - fy) / fr) ** 2 + 0.15 * noise(rng, th, tw, max(tw / 6, 2))) < 1.0
        blob = cv2.GaussianBlur(blob.astype(np.float32), (3, 3), 0.7)
        metal = np.array(filling, np.float32) * (0.8 + 0.5 * np.clip(noise(rng, th, tw, max(tw / 8, 2)), -1, 1.5))[..., None]
        col = col * (1 - blob[..., None]) + metal * blob[..., None]
    diffuse = 0.62 + 0.38 * nz ** 2.5
    col = col * diffuse[..., None]
    rim = smoothstep(0.0, max(0.06 * tw, 1.5), d)
    col = col * (0.45 + 0.55 * rim)[..., None]
    sheen = nz ** 25 * np.clip(noise(rng, th, tw, max(tw / 6, 2)) - 0.2, 0, 1.5)
    sharp = np.clip(noise(rng, th, tw, max(tw / 10, 2)) - 1.6, 0, None) * nz ** 10
    col = col + (0.22 * sheen + 0.5 * sharp)[..., None]
    return np.clip(col, 0, 1.2).astype(np.float32), alpha
