"""The ten demo photographs: each builds a mouth, a camera and what surrounds the teeth.

A scene returns the picture as floats (BGR, about 0..1, displayed orientation),
a label map (0 = no tooth, otherwise the id of the tooth seen there) and the
tooth record of every id. Teeth named in `drop` are left out, so that a second
pass can remove teeth that would only show as slivers.
"""
import cv2
import numpy as np

import mouth
from texture import blend, fbm, noise, ridges, smoothstep, soft

SKIN = (0.55, 0.66, 0.87)
LIP = (0.42, 0.40, 0.78)
CAVITY = (0.05, 0.04, 0.11)
MUCOSA = (0.36, 0.32, 0.74)

SHADES = {
    "bright": (0.84, 0.90, 0.93),
    "a1": (0.78, 0.86, 0.91),
    "a2": (0.70, 0.81, 0.88),
    "a3": (0.62, 0.76, 0.85),
}


class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.img = np.zeros((h, w, 3), np.float32)
        self.label = np.zeros((h, w), np.int32)
        self.ids = {}
        self.drawn = {}

    def paint(self, colour, alpha, occlude=True):
        blend(self.img, colour, alpha)
        if occlude:
            self.label[alpha > 0.5] = 0


def grid(w, h):
    return np.meshgrid(np.arange(w, dtype=np.float32), np.arange(h, dtype=np.float32))


def superellipse_r(w, h, cx, cy, a, b, p):
    x, y = grid(w, h)
    return (np.abs((x - cx) / a) ** p + np.abs((y - cy) / b) ** p) ** (1.0 / p)


def skin_layer(rng, w, h, mm, base=SKIN):
    col = np.empty((h, w, 3), np.float32)
    col[:] = base
    col *= (1 + 0.05 * fbm(rng, h, w, 25 * mm, 4))[..., None]
    pores = noise(rng, h, w, 0.25 * mm)
    col *= (1 + 0.025 * pores)[..., None]
    blotch = np.clip(fbm(rng, h, w, 8 * mm, 3) - 0.5, 0, None)
    col += (np.array([-0.012, -0.018, 0.008], np.float32) * blotch[..., None])
    return col


def lip_layer(rng, w, h, mm, base=LIP):
    col = np.empty((h, w, 3), np.float32)
    col[:] = base
    wrinkles = noise(rng, h, w, 0.35 * mm, 2.0 * mm) * (0.5 + 0.5 * np.clip(noise(rng, h, w, 4 * mm), -1, 1))
    col *= (1 + 0.02 * wrinkles + 0.04 * fbm(rng, h, w, 6 * mm, 3))[..., None]
    return col


def mucosa_layer(rng, w, h, mm, base=MUCOSA):
    col = np.empty((h, w, 3), np.float32)
    col[:] = base
    col *= (1 + 0.08 * fbm(rng, h, w, 6 * mm, 4))[..., None]
    ves = ridges(rng, h, w, 6 * mm, 0.03)
    col = col * (1 - ves[..., None] * np.array([0.12, 0.15, 0.04], np.float32))
    return col


def sheen(rng, w, h, mm, amount, mask):
    s = np.clip(fbm(rng, h, w, 2.5 * mm, 3) - 1.5, 0, None) * amount * 0.5
    s += np.clip(noise(rng, h, w, 1.6 * mm, 0.9 * mm) - 2.6, 0, None) * amount * 0.25
    return s * mask


def mouth_parts(rng, shade, open_mm=0.0, missing=(), crowd=0.0, jitter=1.0, lower_shift=0.0, spacing=1.0):
    upper = mouth.Arch(72.0, 20.0)
    lower = mouth.Arch(74.0, 16.5, scale=0.97, z0=2.6 + lower_shift + 0.25 * open_mm, y0=open_mm)
    up, gaps_u = mouth.make_teeth(rng, upper, mouth.UPPER, True, shade, missing, spacing, crowd, jitter, "U")
    lo, gaps_l = mouth.make_teeth(rng, lower, mouth.LOWER, False, shade, missing, spacing, crowd, jitter, "L")
    return upper, lower, up, lo, gaps_u, gaps_l


def keep(teeth, drop):
    return [t for t in teeth if t["key"] not in drop]


def px_per_mm(cam, at=(0.0, 0.0, 0.0)):
    a, _ = cam.project(np.array([at, np.add(at, (1.0, 0, 0))]))
    return float(np.linalg.norm(a[1] - a[0]))


def draw_gums(cv, rng, cam, arch, teeth, upper, height, mm, ref, gaps=(), palette=None, rows=20):
    ridge = []
    for key, s0, s1 in gaps:
        ridge.append((key, s0, s1, (-3.5 if upper else 3.5) + arch.y0))
    cov, hm, dep, root = mouth.gum_strip(cam, arch, teeth, upper, height, (cv.h, cv.w), ridge_keys=ridge, rows=rows,
                                         smooth_px=max(0.5 * mm, 1.0))
    col = mouth.gum_colour(rng, cov, hm, dep, ref, mm, palette, root)
    cv.paint(col, cov)
    return cov


def gum_margins(cv, gum, mm):
    """The free gum right at each tooth is redder and a little darker than the gum above it."""
    teeth = (cv.label > 0).astype(np.uint8)
    if not teeth.any():
        return
    d = cv2.distanceTransform(1 - teeth, cv2.DIST_L2, 5) / mm
    band = np.exp(-(d / 0.8) ** 2) * (teeth == 0) * gum
    cv.img *= (1 - band[..., None] * np.array([0.16, 0.20, 0.06], np.float32))


def finish(img, rng, exposure=1.0, cast=(1.0, 1.0, 1.0), gamma=1.0, vignette=0.25, noise_sd=0.012,
           chroma_sd=0.006, blur=0.6, shift=(0.0, 0.0, 0.0)):
    """Camera and lens: vignetting, softness, exposure, white balance, sensor noise."""
    h, w = img.shape[:2]
    x, y = grid(w, h)
    r2 = ((x - w / 2) / (w / 2)) ** 2 + ((y - h / 2) / (h / 2)) ** 2
    out = img * (1 - vignette * 0.5 * r2)[..., None]
    if blur > 0.3:
        out = cv2.GaussianBlur(out, (0, 0), blur)
    out = out * exposure
    out = out * np.asarray(cast, np.float32) + np.asarray(shift, np.float32)
    out = np.clip(out, 0, None)
    # soft shoulder instead of a hard clip in the highlights
    out = np.where(out > 0.85, 0.85 + 0.15 * np.tanh((out - 0.85) / 0.15), out)
    if gamma != 1.0:
        out = np.power(out, gamma)
    lum = noise(rng, h, w, 1.0) * 0.5 + rng.standard_normal((h, w)).astype(np.float32) * 0.5
    out = out + (noise_sd * lum)[..., None]
    out = out + chroma_sd * np.dstack([noise(rng, h, w, 1.5) for _ in range(3)])
    return np.clip(out, 0, 1)


# ---------------------------------------------------------------- frontal views

def frontal(rng, w, h, drop, shade, retractor="clear", missing=(), open_mm=0.0, eye_y=-2.0,
            fit=(0.10, 0.20, 0.90, 0.80), crowd=0.0, gum_palette=None, dist=150.0):
    """Cheek retractors, teeth in occlusion, both arches and their gums."""
    cv = Canvas(w, h)
    ua, la, up, lo, gu, gl = mouth_parts(rng, shade, open_mm, missing, crowd)
    teeth = keep(up + lo, drop)
    cam = mouth.Camera((0.0, eye_y, -dist), (0.0, 1.0 + open_mm / 2, 20.0), (0, 1, 0))
    frame = [t["facial"] for t in up + lo if t["index"] <= 5]
    cam.fit(np.concatenate(frame), (fit[0] * w, fit[1] * h, fit[2] * w, fit[3] * h))
    mm = px_per_mm(cam)
    # dark mouth behind the teeth, turning into pink cheek lining towards the retractors
    pu, _ = cam.project(np.array([[0, -10.4 - 9.0, 0.0]]))
    pl, _ = cam.project(np.array([[0, open_mm + 9.0 + 9.0, 2.0]]))
    pr, _ = cam.project(np.array([[ua.point(40.0)[0] * 0.97, 0.0, 8.0]]))
    cx = w / 2.0
    cy = (pu[0, 1] + pl[0, 1]) / 2
    a = pr[0, 0] - cx
    b = (pl[0, 1] - pu[0, 1]) / 2
    r = superellipse_r(w, h, cx, cy, a, b, 2.4)
    back = mucosa_layer(rng, w, h, mm)
    depthlit = 0.12 + 0.88 * smoothstep(0.55, 1.0, r) ** 1.5
    back = back * depthlit[..., None] + np.asarray(CAVITY, np.float32) * (1 - depthlit[..., None])
    cv.img[:] = back
    gum_u = draw_gums(cv, rng, cam, ua, keep(up, drop), True, 16.0, mm, dist, gu, gum_palette)
    gum_l = draw_gums(cv, rng, cam, la, keep(lo, drop), False, 16.0, mm, dist, gl, gum_palette)
    cv.ids, cv.drawn = mouth.draw_teeth(cv.img, cv.label, cam, teeth, "lower-first", dist)
    gum_margins(cv, np.maximum(gum_u, gum_l), mm)
    # stretched lips round the opening, then the retractor and the face
    edge = smoothstep(0.985, 1.0, r)
    x, y = grid(w, h)
    side = np.abs(x - cx) / a
    thick = 0.09 * (1 - 0.45 * side ** 2)
    lipmask = soft(((r >= 1.0) & (r < 1.0 + thick)).astype(np.float32), 1.2)
    lips = lip_layer(rng, w, h, mm)
    lipshade = 0.75 + 0.35 * smoothstep(1.0, 1.0 + 0.07, r) - 0.25 * smoothstep(1.0 + 0.05, 1.0 + thick + 0.02, r)
    lips = lips * lipshade[..., None] + sheen(rng, w, h, mm, 0.25, 1.0)[..., None]
    skin = skin_layer(rng, w, h, mm)
    skinmask = soft((r >= 1.0 + thick).astype(np.float32), 1.5)
    skin = skin * (0.8 + 0.25 * smoothstep(1.0, 1.6, r))[..., None]
    cv.paint(lips, np.maximum(lipmask, edge * 0))
    cv.paint(skin, skinmask)
    shadow = 1 - 0.35 * np.exp(-np.clip(r - 1.0, 0, None) / 0.02) * (r < 1.0 + thick)
    cv.img *= np.where(r < 1.0, 1 - 0.3 * smoothstep(0.93, 1.0, r), shadow)[..., None]
    if retractor == "clear":
        ring = np.exp(-((r - (1.0 + thick * 0.55)) / (thick * 0.45)) ** 2) * smoothstep(0.35, 0.6, side)
        cv.img = cv.img * (1 - 0.25 * ring[..., None]) + 0.18 * ring[..., None]
        rim = np.exp(-((r - (1.0 + thick * 0.98)) / 0.004) ** 2) + 0.6 * np.exp(-((r - (1.0 + thick * 0.12)) / 0.003) ** 2)
        rim *= smoothstep(0.45, 0.65, side) * (0.5 + 0.5 * np.clip(noise(rng, h, w, 20 * mm), -1, 1))
        cv.img += 0.45 * rim[..., None]
        # the flanges of the retractor spread over the cheeks beside the mouth
        flange = (((np.abs(x - cx) - a * 1.02) / (0.10 * w)) ** 2 + ((y - cy) / (b * 1.05)) ** 2 < 1.0)
        wing = soft((flange & (r > 1.0 + thick * 0.9)).astype(np.float32), 4.0)
        edge_line = np.abs(cv2.Laplacian(wing, cv2.CV_32F, ksize=3))
        cv.img += (0.6 * np.clip(edge_line * 4, 0, 1))[..., None]
        cv.img = cv.img * (1 - 0.12 * wing[..., None]) + 0.10 * wing[..., None]
    elif retractor == "black":
        ends = smoothstep(0.45, 0.62, side)
        ring = (r > 1.0 + thick * 0.3) & (r < 1.0 + thick * 1.6 + 0.25 * smoothstep(0.7, 1.0, side))
        ringf = soft(ring.astype(np.float32), 1.5) * ends
        plastic = np.empty((h, w, 3), np.float32)
        plastic[:] = (0.07, 0.06, 0.06)
        plastic += (np.clip(fbm(rng, h, w, 15 * mm, 3) - 0.8, 0, None) * 0.12)[..., None]
        plastic += (0.35 * np.exp(-((r - (1.0 + thick * 0.45)) / 0.01) ** 2))[..., None]
        cv.paint(plastic, ringf)
    return cv


def smile(rng, w, h, drop, shade, eye_y=0.0, gum_show=1.0, dark=False, fit=(0.16, 0.32, 0.84, 0.72),
          open_mm=1.5, dist=170.0):
    """A natural smile: lips frame the upper teeth, dark corridors at the corners."""
    cv = Canvas(w, h)
    ua, la, up, lo, gu, gl = mouth_parts(rng, shade, open_mm)
    teeth = keep(up + lo, drop)
    cam = mouth.Camera((0.0, eye_y, -dist), (0.0, 0.0, 20.0), (0, 1, 0))
    frame = [t["facial"] for t in up if t["index"] <= 4]
    cam.fit(np.concatenate(frame), (fit[0] * w, fit[1] * h, fit[2] * w, fit[3] * h))
    mm = px_per_mm(cam)
    back = np.empty((h, w, 3), np.float32)
    back[:] = CAVITY
    back *= (1 + 0.3 * fbm(rng, h, w, 10 * mm, 3))[..., None]
    cv.img[:] = back
    gum_u = draw_gums(cv, rng, cam, ua, keep(up, drop), True, 14.0, mm, dist)
    gum_l = draw_gums(cv, rng, cam, la, keep(lo, drop), False, 14.0, mm, dist)
    cv.ids, cv.drawn = mouth.draw_teeth(cv.img, cv.label, cam, teeth, "lower-first", dist)
    gum_margins(cv, np.maximum(gum_u, gum_l), mm)
    # lip edges as curves in the photo
    centre = [t for t in up if t["index"] == 0][0]
    p_top, _ = cam.project(np.array([[0.0, centre["cerv_y"] - gum_show, 0.0]]))
    p_bot, _ = cam.project(np.array([[0.0, open_mm + 2.8, 2.0]]))
    corner3 = ua.point(43.0)
    p_cor, _ = cam.project(np.array([[corner3[0], -1.5, corner3[2]]]))
    cx = w / 2.0
    xc = p_cor[0, 0] - cx
    yc = p_cor[0, 1]
    x, y = grid(w, h)
    q = np.clip(np.abs(x - cx) / xc, 0, 1.6)
    y_up = np.minimum(p_top[0, 1] + (yc - p_top[0, 1]) * q ** 2.4, yc)
    y_lo = np.maximum(p_bot[0, 1] + (yc - p_bot[0, 1]) * q ** 2.0, yc)
    inside = (y > y_up) & (y < y_lo) & (q < 1.0)
    opening = soft(inside.astype(np.float32), 1.2)
    ul_th = (9.0 * mm) * (1 - 0.7 * q ** 2) + 1.2 * mm
    ul_th = ul_th + 1.2 * mm * np.exp(-((np.abs(x - cx) - 4.5 * mm) / (3.0 * mm)) ** 2) * (q < 1)
    ul_th -= 1.0 * mm * np.exp(-((x - cx) / (2.2 * mm)) ** 2)
    ll_th = (12.0 * mm) * (1 - 0.75 * q ** 2) + 1.5 * mm
    # both lips thin out towards the corners, where they meet beyond the opening
    reach = 1.0 + 4.0 * mm / xc
    taper = np.sqrt(np.clip(1.0 - (q / reach) ** 2, 0.0, 1.0)) / np.sqrt(max(1.0 - (1.0 / reach) ** 2, 1e-6))
    taper = np.minimum(taper, 1.0) * (q < reach)
    ul_th = np.where(q < 1.0, ul_th, ul_th * taper)
    ll_th = np.where(q < 1.0, ll_th, ll_th * taper)
    upper_lip = (y <= y_up) & (y > y_up - ul_th) & (q < reach)
    lower_lip = (y >= y_lo) & (y < y_lo + ll_th) & (q < reach) & ~upper_lip
    lips = lip_layer(rng, w, h, mm)
    # lower lip catches the light on its full middle; upper lip darker, facing down
    t_ll = np.clip((y - y_lo) / np.maximum(ll_th, 1), 0, 1)
    t_ul = np.clip((y_up - y) / np.maximum(ul_th, 1), 0, 1)
    shade_l = 0.75 + 0.35 * np.clip(np.sin(np.pi * t_ll), 0, 1) ** 0.7
    shade_u = 0.70 + 0.25 * np.clip(np.sin(np.pi * t_ul), 0, 1) ** 0.8
    lipcol = lips * np.where(lower_lip, shade_l, shade_u)[..., None]
    lipcol += sheen(rng, w, h, mm, 0.2, lower_lip.astype(np.float32) * np.clip(np.sin(np.pi * t_ll), 0, 1))[..., None]
    # a broad wet highlight along the lower lip, a pale line at the vermilion border
    band = np.exp(-((t_ll - 0.42) / 0.12) ** 2) * lower_lip * (1 - q ** 2).clip(0, 1)
    band *= np.clip(0.6 + 0.6 * noise(rng, h, w, 3 * mm, 1.2 * mm), 0, 1.2)
    lipcol += (0.10 * band)[..., None]
    border = (np.exp(-((1 - t_ul) / 0.05) ** 2) * upper_lip + np.exp(-((1 - t_ll) / 0.05) ** 2) * lower_lip)
    lipcol += (np.array([0.05, 0.05, 0.04], np.float32) * border[..., None])
    wet = (np.exp(-(t_ul / 0.06) ** 2) * upper_lip + np.exp(-(t_ll / 0.05) ** 2) * lower_lip)
    lipcol *= (1 - 0.25 * wet)[..., None]
    skin = skin_layer(rng, w, h, mm)
    # philtrum and the fold below the lower lip
    phil = np.exp(-((x - cx) / (4 * mm)) ** 2) * (y < y_up - ul_th) * np.exp(-((y_up - ul_th - y) / (10 * mm)) ** 2)
    skin *= (1 - 0.08 * phil)[..., None]
    fold = np.exp(-((y - (y_lo + ll_th + 6 * mm)) / (3 * mm)) ** 2) * np.exp(-((x - cx) / (20 * mm)) ** 2)
    skin *= (1 - 0.15 * fold)[..., None]
    cheek = np.exp(-(((np.abs(x - cx) - xc * 1.15) / (7 * mm)) ** 2 + ((y - yc) / (10 * mm)) ** 2))
    skin *= (1 - 0.18 * cheek)[..., None]
    cv.paint(skin, 1 - soft((upper_lip | lower_lip | inside).astype(np.float32), 1.0))
    cv.paint(lipcol, soft((upper_lip | lower_lip).astype(np.float32), 1.0) * (1 - opening))
    # the lips shade the teeth right under them, and the corners are deep
    d_edge = np.minimum(np.abs(y - y_up), np.abs(y - y_lo))
    cv.img *= (1 - 0.35 * np.exp(-d_edge / (1.2 * mm)) * inside)[..., None]
    cv.img *= (1 - 0.55 * smoothstep(0.6, 1.0, q) * inside)[..., None]
    return cv


def open_mouth(rng, w, h, drop, shade, open_mm=18.0, dist=170.0, fit=(0.04, 0.25, 0.96, 0.71)):
    """Wide open mouth: both arches apart, tongue and throat behind, lips round the opening."""
    cv = Canvas(w, h)
    ua, la, up, lo, gu, gl = mouth_parts(rng, shade, open_mm, lower_shift=1.0)
    teeth = keep(up + lo, drop)
    cam = mouth.Camera((0.0, open_mm * 0.45, -dist), (0.0, open_mm * 0.5, 25.0), (0, 1, 0))
    # without retractors the cheeks cover the molars: the lips frame the teeth up to the premolars
    frame = [t["facial"] for t in up + lo if t["index"] <= 4]
    cam.fit(np.concatenate(frame), (fit[0] * w, fit[1] * h, fit[2] * w, fit[3] * h))
    mm = px_per_mm(cam)
    x, y = grid(w, h)
    pu, _ = cam.project(np.array([[0, -10.5 - 7.0, 0.0]]))
    pl, _ = cam.project(np.array([[0, open_mm + 9.0 + 6.0, 3.0]]))
    pr, _ = cam.project(np.array([[ua.point(36.0)[0] * 1.0, open_mm / 2, 8.0]]))
    cx = w / 2.0
    cy = (pu[0, 1] + pl[0, 1]) / 2
    a = pr[0, 0] - cx
    b = (pl[0, 1] - pu[0, 1]) / 2
    r = superellipse_r(w, h, cx, cy, a, b, 2.1)
    back = mucosa_layer(rng, w, h, mm)
    lit = 0.10 + 0.9 * smoothstep(0.45, 1.0, r) ** 1.3
    back = back * lit[..., None] + np.asarray(CAVITY, np.float32) * (1 - lit[..., None])
    cv.img[:] = back
    # palate arching over the upper teeth, tongue resting behind the lower ones
    pp, _ = cam.project(np.array([[0, -6.0, 30.0]]))
    palate = np.exp(-(((x - cx) / (a * 0.75)) ** 2 + ((y - pp[0, 1]) / (b * 0.45)) ** 2) ** 1.5)
    cv.img = cv.img * (1 - 0.6 * palate[..., None]) + mucosa_layer(rng, w, h, mm, (0.42, 0.40, 0.78)) * 0.55 * palate[..., None]
    pt, _ = cam.project(np.array([[0, open_mm - 4.0, 14.0]]))
    tongue_c = (cx, pt[0, 1] + b * 0.25)
    tr = (((x - tongue_c[0]) / (a * 0.78)) ** 2 + ((y - tongue_c[1]) / (b * 0.55)) ** 2)
    tongue = soft((tr < 1.0).astype(np.float32), 2.0)
    tcol = np.empty((h, w, 3), np.float32)
    tcol[:] = (0.42, 0.42, 0.80)
    tcol *= (1 + 0.03 * noise(rng, h, w, 0.35 * mm) + 0.07 * fbm(rng, h, w, 8 * mm, 3))[..., None]
    groove = np.exp(-((x - cx) / (2.5 * mm)) ** 2)
    tcol *= (0.55 + 0.5 * smoothstep(0.0, 1.0, 1 - tr) ** 0.6 - 0.15 * groove)[..., None]
    tcol += sheen(rng, w, h, mm, 0.25, tongue)[..., None]
    cv.paint(tcol, tongue)
    gum_u = draw_gums(cv, rng, cam, ua, keep(up, drop), True, 14.0, mm, dist, gu)
    gum_l = draw_gums(cv, rng, cam, la, keep(lo, drop), False, 14.0, mm, dist, gl)
    cv.ids, cv.drawn = mouth.draw_teeth(cv.img, cv.label, cam, teeth, ("facial", "occlusal"), dist, min_cos=0.15)
    gum_margins(cv, np.maximum(gum_u, gum_l), mm)
    x, y = grid(w, h)
    side = np.abs(x - cx) / a
    thick = 0.16 * (1 - 0.5 * side ** 2)
    lipmask = soft(((r >= 1.0) & (r < 1.0 + thick)).astype(np.float32), 1.2)
    lips = lip_layer(rng, w, h, mm)
    ly = (y - cy) / b
    lshade = 0.72 + 0.35 * np.clip(np.sin(np.pi * np.clip((r - 1.0) / thick, 0, 1)), 0, 1) ** 0.7 * (0.8 + 0.2 * np.sign(ly))
    lips = lips * lshade[..., None] + sheen(rng, w, h, mm, 0.3, (ly > 0).astype(np.float32))[..., None]
    skin = skin_layer(rng, w, h, mm)
    skin *= (0.8 + 0.25 * smoothstep(1.0, 1.8, r))[..., None]
    cv.paint(skin, soft((r >= 1.0 + thick).astype(np.float32), 1.5))
    cv.paint(lips, lipmask)
    cv.img *= (1 - 0.35 * smoothstep(0.92, 1.0, r) * (r < 1.0))[..., None]
    return cv


def closeup(rng, w, h, drop, shade, dist=75.0):
    """Two upper incisors filling the frame, their neighbours cut by the edges."""
    cv = Canvas(w, h)
    ua, la, up, lo, gu, gl = mouth_parts(rng, shade, 0.5, jitter=1.5)
    for t in up:
        t["translucency"] *= 1.4
    teeth = keep(up + lo, drop)
    cam = mouth.Camera((0.0, -5.5, -dist), (0.0, -4.0, 10.0), (0, 1, 0))
    frame = [t["facial"] for t in up if t["index"] == 0]
    cam.fit(np.concatenate(frame), (0.22 * w, 0.16 * h, 0.78 * w, 0.86 * h))
    mm = px_per_mm(cam)
    back = mucosa_layer(rng, w, h, mm) * 0.25 + np.asarray(CAVITY, np.float32) * 0.7
    cv.img[:] = back
    gum_u = draw_gums(cv, rng, cam, ua, keep(up, drop), True, 16.0, mm, dist, gu)
    gum_l = draw_gums(cv, rng, cam, la, keep(lo, drop), False, 16.0, mm, dist, gl)
    cv.ids, cv.drawn = mouth.draw_teeth(cv.img, cv.label, cam, teeth, "lower-first", dist,
                                        focus=dist + 2.0, dof=0.06 * w / 1600)
    gum_margins(cv, np.maximum(gum_u, gum_l), mm)
    return cv


def lateral(rng, w, h, drop, shade, dist=140.0):
    """Right side with the cheek held back: premolars and molars in occlusion."""
    cv = Canvas(w, h)
    ua, la, up, lo, gu, gl = mouth_parts(rng, shade, 0.0)
    teeth = keep(up + lo, drop)
    target = np.array([-21.0, 0.5, 16.0])
    view = np.array([-0.78, -0.03, -0.62])
    view /= np.linalg.norm(view)
    cam = mouth.Camera(target + view * dist, target, (0, 1, 0))
    frame = [t["facial"] for t in up + lo if t["side"] < 0 and 1 <= t["index"] <= 5]
    cam.fit(np.concatenate(frame), (0.12 * w, 0.26 * h, 0.86 * w, 0.74 * h))
    mm = px_per_mm(cam, target)
    x, y = grid(w, h)
    back = mucosa_layer(rng, w, h, mm)
    cx, cy = 0.5 * w, 0.5 * h
    r = superellipse_r(w, h, cx, cy, 0.47 * w, 0.36 * h, 2.3)
    lit = 0.15 + 0.85 * smoothstep(0.5, 1.0, r) ** 1.4
    cv.img[:] = back * lit[..., None] + np.asarray(CAVITY, np.float32) * (1 - lit[..., None])
    gum_u = draw_gums(cv, rng, cam, ua, keep(up, drop), True, 16.0, mm, dist, gu)
    gum_l = draw_gums(cv, rng, cam, la, keep(lo, drop), False, 16.0, mm, dist, gl)
    cv.ids, cv.drawn = mouth.draw_teeth(cv.img, cv.label, cam, teeth, "lower-first", dist, min_cos=0.2)
    gum_margins(cv, np.maximum(gum_u, gum_l), mm)
    # the stretched cheek and lips round the opening, a clear retractor at the corner
    thick = 0.10
    lipmask = soft(((r >= 1.0) & (r < 1.0 + thick)).astype(np.float32), 1.2)
    lips = lip_layer(rng, w, h, mm) * (0.8 + 0.3 * smoothstep(1.0, 1.05, r))[..., None]
    lips += sheen(rng, w, h, mm, 0.25, 1.0)[..., None]
    skin = skin_layer(rng, w, h, mm)
    cv.paint(skin, soft((r >= 1.0 + thick).astype(np.float32), 1.5))
    cv.paint(lips, lipmask)
    cv.img *= (1 - 0.3 * smoothstep(0.92, 1.0, r) * (r < 1.0))[..., None]
    left = np.clip((0.22 * w - x) / (0.22 * w), 0, 1)
    band = np.exp(-((r - 1.05) / 0.035) ** 2) * left
    cv.img = cv.img * (1 - 0.2 * band[..., None]) + 0.2 * band[..., None]
    rim = np.exp(-((r - 1.085) / 0.004) ** 2) * left
    cv.img += 0.5 * rim[..., None]
    return cv


# ---------------------------------------------------------------- biting surfaces

def occlusal(rng, w, h, drop, shade, upper=True, dist=160.0, fillings=()):
    """One arch seen on its biting surfaces, as through an occlusal mirror."""
    cv = Canvas(w, h)
    ua, la, up, lo, gu, gl = mouth_parts(rng, shade, 0.0)
    arch = ua if upper else la
    mine = up if upper else lo
    for t in mine:
        if t["key"] in fillings:
            t["filling"] = fillings[t["key"]]
    teeth = keep(mine, drop)
    if upper:
        cam = mouth.Camera((0.0, dist, 20.0), (0.0, 0.0, 20.0), (0, 0, 1))
    else:
        cam = mouth.Camera((0.0, -dist, 20.0), (0.0, 0.0, 20.0), (0, 0, -1))
    frame = [t["occlusal"] for t in mine]
    cam.fit(np.concatenate(frame), (0.14 * w, 0.10 * h, 0.86 * w, 0.90 * h))
    mm = px_per_mm(cam, (0, 0, 20.0))
    x, y = grid(w, h)
    # arch centre line for the gum band, palate or tongue inside
    ss = np.linspace(-60.0, 60.0, 241)
    buccal = arch.point(ss)
    pts, _ = cam.project(buccal)
    inner = []
    for i, s in enumerate(ss):
        t = buccal[i]
        j = min(i + 1, len(ss) - 1)
        k = max(i - 1, 0)
        tan = buccal[j] - buccal[k]
        tan[1] = 0
        tan /= np.linalg.norm(tan)
        nrm = np.cross([0, 1.0, 0], tan)
        if nrm[2] < 0 and abs(t[0]) < 5 or (t[0] * nrm[0] < 0 and abs(t[0]) > 5):
            nrm = -nrm
        inner.append(t - nrm * 9.5)
    inner = np.array(inner)
    pin, _ = cam.project(inner)
    outer = np.array([buccal[i] + (buccal[i] - inner[i]) * 0.35 for i in range(len(ss))])
    pout, _ = cam.project(outer)
    back = mucosa_layer(rng, w, h, mm)
    cv.img[:] = back * 0.85
    band = np.concatenate([pout, pin[::-1]])
    gmask = np.zeros((h, w), np.float32)
    cv2.fillPoly(gmask, [np.round(band * 4).astype(np.int32)], 1.0, lineType=cv2.LINE_AA, shift=2)
    line = np.zeros((h, w), np.uint8)
    cv2.polylines(line, [np.round((pts + pin) / 2).astype(np.int32)], False, 255, max(int(3 * mm), 1))
    from_teeth = cv2.distanceTransform(255 - line, cv2.DIST_L2, 5) / mm
    gum_pal = mouth.gum_colour(rng, gmask, from_teeth - 2.0, np.zeros_like(gmask), dist, mm,
                               {"attached": (0.50, 0.50, 0.87), "marginal": (0.44, 0.41, 0.82)})
    inside_poly = np.concatenate([pin, [pin[-1] + (0, 0)]])
    imask = np.zeros((h, w), np.float32)
    # behind the last teeth the palate or the floor of the mouth curves away
    back_dir = np.array([0.0, 1.0 if upper else -1.0])
    ctrl = (pin[-1] + pin[0]) / 2 + back_dir * 14.0 * mm
    tt = np.linspace(0.0, 1.0, 24)[:, None]
    closing = (1 - tt) ** 2 * pin[-1] + 2 * (1 - tt) * tt * ctrl + tt ** 2 * pin[0]
    cv2.fillPoly(imask, [cv2.convexHull(np.round(np.concatenate([pin, closing]) * 4).astype(np.int32))], 1.0,
                 lineType=cv2.LINE_AA, shift=2)
    cv.paint(gum_pal, soft(gmask, 1.2 * mm))
    if upper:
        palate = mucosa_layer(rng, w, h, mm, (0.50, 0.50, 0.93))
        rug = np.sin((y - pin[:, 1].min()) / (2.2 * mm) + 2.0 * noise(rng, h, w, 6 * mm)) * np.exp(-((y - pin[:, 1].min()) / (14 * mm)) ** 2)
        raphe = np.exp(-((x - w / 2 + 1.5 * mm * noise(rng, h, w, 20 * mm)) / (1.2 * mm)) ** 2)
        palate *= (1 + 0.12 * rug + 0.06 * raphe)[..., None]
        deep = smoothstep(0, 1, (y - pin[:, 1].min()) / (pin[:, 1].max() - pin[:, 1].min() + 1))
        palate *= (1 - 0.25 * deep)[..., None]
        # the palatal gum stays visible as a band along the teeth
        shrink = cv2.erode((imask > 0.5).astype(np.uint8), cv2.getStructuringElement(
            cv2.MORPH_ELLIPSE, (int(5 * mm) | 1, int(5 * mm) | 1)))
        cv.paint(palate, soft(shrink.astype(np.float32), 1.5 * mm))
    else:
        # the floor of the mouth lies deep inside the arch; the tongue bulges up out of it
        floor = mucosa_layer(rng, w, h, mm, (0.30, 0.26, 0.62)) * 0.7
        cv.paint(floor, soft(imask, 3.0))
        # tongue borders follow the arch a few millimetres inside the lingual gum
        tongue_line = np.array([inner[i] + (inner[i] - buccal[i]) / 9.5 * 4.0 for i in range(len(ss))])
        ptl, _ = cam.project(tongue_line)
        tmask = np.zeros((h, w), np.float32)
        cv2.fillPoly(tmask, [cv2.convexHull(np.round(ptl * 4).astype(np.int32))],
                     1.0, lineType=cv2.LINE_AA, shift=2)
        tmask = soft(tmask, 2.5 * mm)
        dist_in = cv2.distanceTransform((tmask > 0.5).astype(np.uint8), cv2.DIST_L2, 5) / mm
        dome = smoothstep(0.0, 12.0, dist_in)
        tr = 1 - dome
        tongue = np.empty((h, w, 3), np.float32)
        tongue[:] = (0.46, 0.48, 0.84)
        tongue *= (1 + 0.025 * noise(rng, h, w, 0.3 * mm) + 0.07 * fbm(rng, h, w, 8 * mm, 3))[..., None]
        groove = np.exp(-((x - w / 2 + 1.5 * mm * noise(rng, h, w, 15 * mm)) / (2.0 * mm)) ** 2)
        dome = np.sqrt(np.clip(1 - tr, 0, 1))
        tongue *= (0.62 + 0.42 * dome ** 0.6 - 0.12 * groove)[..., None]
        tongue += sheen(rng, w, h, mm, 0.15, tmask * dome)[..., None]
        cv.paint(tongue, tmask)
    ref = dist
    cv.ids, cv.drawn = mouth.draw_teeth(cv.img, cv.label, cam, teeth, ("occlusal",), ref, min_cos=0.3)
    # lip held away at the front edge, dark mirror border round the picture
    front = pout[len(ss) // 2]
    if upper:
        lip_edge = front[1] - 3.0 * mm
        lipm = soft((y < lip_edge - 1.5 * mm * np.cos((x - w / 2) / w * 3.0)).astype(np.float32), 2.0)
    else:
        lip_edge = front[1] + 3.0 * mm
        lipm = soft((y > lip_edge + 1.5 * mm * np.cos((x - w / 2) / w * 3.0)).astype(np.float32), 2.0)
    lips = lip_layer(rng, w, h, mm) * (0.85 + 0.15 * noise(rng, h, w, 30 * mm))[..., None]
    lips += sheen(rng, w, h, mm, 0.25, lipm)[..., None]
    cv.paint(lips, lipm)
    r = superellipse_r(w, h, w / 2, h / 2, 0.52 * w, 0.56 * h, 3.0)
    cv.paint(np.array([0.03, 0.03, 0.03], np.float32), soft((r > 1.0).astype(np.float32), 6.0))
    cv.img *= (1 - 0.5 * smoothstep(0.8, 1.0, r))[..., None]
    return cv
