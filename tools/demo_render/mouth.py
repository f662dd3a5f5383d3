"""The mouth in millimetres: two dental arches, their teeth and gums, a pinhole camera.

World axes: x to the patient's left (image right in a frontal view), y down,
z from the lips backwards into the mouth. The upper incisal edges lie at y = 0.
"""
import cv2
import numpy as np

import tooth as tooth_mod
from texture import fbm, noise, ridges, smoothstep

# width along the arch, crown height, bucco-lingual depth, incisal level, kind
UPPER = [
    (8.6, 10.4, 7.0, 0.0, "central"),
    (6.7, 8.8, 6.0, -0.7, "lateral"),
    (7.7, 9.8, 8.0, 0.25, "canine"),
    (7.0, 8.2, 9.0, -0.25, "premolar"),
    (6.7, 7.6, 9.0, -0.45, "premolar"),
    (10.2, 6.9, 11.0, -0.7, "molar"),
    (9.3, 6.4, 10.5, -1.1, "molar"),
]
LOWER = [
    (5.4, 8.8, 6.0, -2.6, "central"),
    (5.9, 9.0, 6.3, -2.6, "lateral"),
    (6.9, 10.2, 7.5, -2.9, "canine"),
    (7.0, 8.2, 7.8, -1.6, "premolar"),
    (7.1, 7.8, 8.2, -1.4, "premolar"),
    (11.2, 7.4, 10.5, -1.2, "molar"),
    (10.5, 6.9, 10.0, -1.5, "molar"),
]


class Camera:
    def __init__(self, eye, target, down):
        eye = np.asarray(eye, np.float64)
        fwd = np.asarray(target, np.float64) - eye
        fwd /= np.linalg.norm(fwd)
        right = np.cross(np.asarray(down, np.float64), fwd)
        right /= np.linalg.norm(right)
        dn = np.cross(fwd, right)
        self.R = np.stack([right, dn, fwd])
        self.eye = eye
        self.f = 1.0
        self.c = np.zeros(2)

    def camera_space(self, pts):
        return (np.asarray(pts, np.float64) - self.eye) @ self.R.T

    def project(self, pts):
        q = self.camera_space(pts)
        z = np.maximum(q[..., 2], 1e-6)
        return np.stack([q[..., 0] / z, q[..., 1] / z], -1) * self.f + self.c, q[..., 2]

    def fit(self, pts, box):
        """Chooses focal length and centre so that pts fill box (x0, y0, x1, y1) in pixels."""
        self.f, self.c = 1.0, np.zeros(2)
        p, _ = self.project(pts)
        lo, hi = p.min(0), p.max(0)
        scale = min((box[2] - box[0]) / (hi[0] - lo[0]), (box[3] - box[1]) / (hi[1] - lo[1]))
        self.f = scale
        mid = (lo + hi) / 2 * scale
        self.c = np.array([(box[0] + box[2]) / 2, (box[1] + box[3]) / 2]) - mid


class Arch:
    """Buccal line of one dental arch, symmetric about x = 0, parametrised by arc length."""

    def __init__(self, theta_max, s0, power=1.5, scale=1.0, z0=0.0, y0=0.0, ds=0.05, length=80.0):
        s = np.arange(0.0, length, ds)
        theta = np.radians(theta_max) * (1.0 - np.exp(-(s / s0) ** power))
        x = np.concatenate([[0.0], np.cumsum(np.cos(theta[:-1]) * ds)]) * scale
        z = np.concatenate([[0.0], np.cumsum(np.sin(theta[:-1]) * ds)])
        self.s, self.x, self.z = s, x, z + z0
        self.y0 = y0

    def point(self, s):
        s = np.asarray(s, np.float64)
        a = np.abs(s)
        x = np.interp(a, self.s, self.x) * np.sign(s)
        z = np.interp(a, self.s, self.z)
        return np.stack([x, np.full_like(x, self.y0), z], -1)


def make_teeth(rng, arch, table, upper, shade, missing=(), spacing=1.0, crowd=0.0, jitter=1.0, prefix=""):
    """Places the seven teeth of each side along the arch; returns tooth records and the
    arch ranges (key, s from, s to) of missing teeth."""
    teeth, gaps = [], []
    for side in (-1, 1):
        s = 0.0
        for k, (w, h, bl, level, kind) in enumerate(table):
            w *= rng.normal(1.0, 0.025)
            h *= rng.normal(1.0, 0.03)
            start, end = s, s + w * spacing
            s = end
            key = "%s%d%d" % (prefix, 1 + (side > 0), k + 1)
            if key in missing:
                gaps.append((key, side * start, side * end))
                continue
            p0 = arch.point(side * start)
            p1 = arch.point(side * end)
            chord = p1 - p0
            length = np.linalg.norm(chord)
            chord /= length
            out = -np.cross(chord, [0.0, 1.0, 0.0]) * side  # away from the arch centre
            out /= np.linalg.norm(out)
            # overlap the neighbours a little, more when crowded
            grow = (0.005 + crowd * rng.uniform(0, 1)) * length
            p0 = p0 - chord * grow * 0.5
            p1 = p1 + chord * grow * 0.5
            twist = rng.normal(0.0, 0.02 * jitter + crowd * 0.08)
            p0 = p0 + out * twist * length
            p1 = p1 - out * twist * length
            level = level + rng.normal(0.0, 0.15 * jitter)
            sgn = -1.0 if upper else 1.0  # direction from the incisal edge to the gum
            incl = (0.18 if k < 3 else 0.08) * h
            edge_y = arch.y0 + level
            cerv_y = edge_y + sgn * h
            mes_c = p0 + np.array([0, cerv_y - arch.y0, 0]) - out * incl
            dis_c = p1 + np.array([0, cerv_y - arch.y0, 0]) - out * incl
            mes_e = p0 + np.array([0, edge_y - arch.y0, 0])
            dis_e = p1 + np.array([0, edge_y - arch.y0, 0])
            mes_l = mes_e - out * bl
            dis_l = dis_e - out * bl
            tone = rng.normal(1.0, 0.018)
            tint = np.array([rng.normal(1.0, 0.015), 1.0, rng.normal(1.0, 0.01)])
            sh = np.asarray(shade) * tone * tint
            if kind == "canine":
                sh = sh * np.array([0.90, 0.95, 0.985])
            elif kind == "molar":
                sh = sh * np.array([0.95, 0.97, 0.98])
            elif kind == "premolar":
                sh = sh * np.array([0.95, 0.97, 0.985])
            teeth.append({
                "key": key, "kind": kind, "upper": upper, "side": side, "index": k,
                "facial": np.array([mes_c, dis_c, dis_e, mes_e]),
                "occlusal": _narrowed(np.array([mes_e, dis_e, dis_l, mes_l]), 0.045),
                "out": out, "width": length, "height": h,
                "papilla": (0.55 if k < 3 else 0.5),
                "shade": np.clip(sh, 0, 1),
                "outline_f": tooth_mod.facial_outline(kind, rng),
                "outline_o": tooth_mod.occlusal_outline(kind, rng),
                "seed": int(rng.integers(1 << 30)),
                "translucency": float(rng.uniform(0.7, 1.3)),
                "range": (start, end), "edge_y": edge_y, "cerv_y": cerv_y,
            })
    return teeth, gaps


def _narrowed(quad, share):
    """The biting-surface quad pulled in mesio-distally, so that gum shows between neighbours."""
    q = quad.copy()
    for a, b in ((0, 1), (3, 2)):
        d = q[b] - q[a]
        q[a] = q[a] + d * share
        q[b] = q[b] - d * share
    return q


def facial_normal(t):
    c = t["facial"]
    n = np.cross(c[1] - c[0], c[3] - c[0])
    n /= np.linalg.norm(n)
    if np.dot(n, t["out"]) < 0:
        n = -n
    return n


def occlusal_normal(t):
    return np.array([0.0, 1.0, 0.0]) if t["upper"] else np.array([0.0, -1.0, 0.0])


def draw_surface(img, label, cam, corners, tex_fn, tooth_id, light, blur=0.0):
    """Warps one canonical surface into the photo; returns the pixels it covers."""
    h, w = label.shape
    pts, depth = cam.project(corners)
    if np.any(depth <= 1.0):
        return 0
    wpx = max(np.linalg.norm(pts[1] - pts[0]), np.linalg.norm(pts[2] - pts[3]))
    hpx = max(np.linalg.norm(pts[3] - pts[0]), np.linalg.norm(pts[2] - pts[1]))
    if wpx < 2 or hpx < 2:
        return 0
    tw, th = tooth_mod.texture_size(wpx, hpx)
    col, alpha = tex_fn(tw, th)
    pad = tooth_mod.PAD
    src = np.float32([[pad * tw, pad * th], [(1 - pad) * tw, pad * th],
                      [(1 - pad) * tw, (1 - pad) * th], [pad * tw, (1 - pad) * th]])
    H = cv2.getPerspectiveTransform(src, pts.astype(np.float32))
    full = cv2.perspectiveTransform(np.float32([[[0, 0], [tw, 0], [tw, th], [0, th]]]), H)[0]
    x0 = int(max(np.floor(full[:, 0].min()) - 2, 0))
    y0 = int(max(np.floor(full[:, 1].min()) - 2, 0))
    x1 = int(min(np.ceil(full[:, 0].max()) + 2, w))
    y1 = int(min(np.ceil(full[:, 1].max()) + 2, h))
    if x1 <= x0 or y1 <= y0:
        return 0
    T = np.array([[1, 0, -x0], [0, 1, -y0], [0, 0, 1]], np.float64)
    M = T @ H
    size = (x1 - x0, y1 - y0)
    # surfaces in less light turn warmer, as enamel does in the shade of the mouth
    warm = np.array([0.88, 0.96, 1.02], np.float32) + (1 - np.array([0.88, 0.96, 1.02], np.float32)) * min(light, 1.0)
    rgba = np.dstack([col * light * warm, alpha]).astype(np.float32)
    out = cv2.warpPerspective(rgba, M, size, flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT, borderValue=0)
    if blur > 0.3:
        k = int(blur * 3) * 2 + 1
        out = cv2.GaussianBlur(out, (k, k), blur)
    a = out[..., 3]
    region = img[y0:y1, x0:x1]
    region *= (1 - a[..., None])
    region += out[..., :3] * a[..., None]
    hit = a > 0.5
    label[y0:y1, x0:x1][hit] = tooth_id
    return int(hit.sum())


# Share of its angle away from the camera by which a side tooth's face is turned back:
# the rounded crowns of premolars show more than their flat facial square would.
TURN = {"canine": 0.05, "premolar": 0.17, "molar": 0.08}


def turned_to_camera(corners, normal, eye, share):
    """The quad rotated about the vertical through its centre, `share` of the way to facing the eye."""
    if share <= 0:
        return corners
    centre = corners.mean(0)
    to_eye = eye - centre
    a_n = np.arctan2(normal[0], normal[2])
    a_e = np.arctan2(to_eye[0], to_eye[2])
    turn = (a_e - a_n + np.pi) % (2 * np.pi) - np.pi
    ang = share * turn
    c, s = np.cos(ang), np.sin(ang)
    rot = np.array([[c, 0, s], [0, 1, 0], [-s, 0, c]])
    return (corners - centre) @ rot.T + centre


def surface_light(cam, corners, normal, ref_dist, flash=1.0):
    centre = corners.mean(0)
    to_cam = cam.eye - centre
    dist = np.linalg.norm(to_cam)
    cos = float(np.dot(normal, to_cam / dist))
    return cos, flash * (0.62 + 0.38 * max(cos, 0.0) ** 0.8) * min((ref_dist / dist) ** 2, 1.15)


def draw_teeth(img, label, cam, teeth, surfaces, ref_dist, first_id=1, min_cos=0.12, focus=None, dof=0.0):
    """Draws the teeth back to front; returns {id: tooth} and {id: drawn pixels}."""
    order = sorted(teeth, key=lambda t: (not t["upper"] if surfaces == "lower-first" else 0,
                                         -np.linalg.norm(t["facial"].mean(0) - cam.eye)))
    if surfaces == "lower-first":
        surfaces = ("facial",)
        order = sorted(teeth, key=lambda t: (t["upper"], -np.linalg.norm(t["facial"].mean(0) - cam.eye)))
    ids, drawn = {}, {}
    for n, t in enumerate(order):
        tid = first_id + n
        ids[tid] = t
        total = 0
        for surf in ("occlusal", "facial"):
            if surf not in surfaces:
                continue
            corners = t[surf]
            normal = facial_normal(t) if surf == "facial" else occlusal_normal(t)
            if surf == "facial":
                corners = turned_to_camera(corners, normal, cam.eye, TURN.get(t["kind"], 0.0))
                normal = facial_normal({"facial": corners, "out": t["out"]})
            cos, light = surface_light(cam, corners, normal, ref_dist)
            if cos < min_cos:
                continue
            blur = 0.0
            if focus is not None:
                blur = dof * abs(np.linalg.norm(corners.mean(0) - cam.eye) - focus)
            trng = np.random.default_rng([t["seed"], 0 if surf == "facial" else 1])
            if surf == "facial":
                fn = (lambda tw, th, t=t, r=trng: tooth_mod.facial_texture(
                    r, t["kind"], tw, th, t["shade"], t["outline_f"], t.get("translucency", 1.0)))
            else:
                fn = (lambda tw, th, t=t, r=trng: tooth_mod.occlusal_texture(
                    r, t["kind"], tw, th, t["shade"], t["outline_o"], t.get("filling")))
            total += draw_surface(img, label, cam, corners, fn, tid, light, blur)
        drawn[tid] = total
    return ids, drawn


def gum_strip(cam, arch, teeth, upper, height, shape, extra=30.0, ds=0.5, rows=20, ridge_keys=(), smooth_px=3.0):
    """Rasterises the gum band along one arch into coverage, height-above-margin and depth maps."""
    h, w = shape
    cov = np.zeros((h, w), np.uint8)
    hm = np.zeros((h, w), np.float32)
    dep = np.zeros((h, w), np.float32)
    mine = [t for t in teeth if t["upper"] == upper]
    if not mine:
        return cov.astype(np.float32), hm, dep, np.zeros_like(hm)
    # margin level and cervical apex level along the arch
    knots_s, knots_pap, knots_cerv, knots_out = [], [], [], []
    for t in mine:
        a, b = t["range"]
        sd = t["side"]
        pap = t["edge_y"] + (t["cerv_y"] - t["edge_y"]) * (1 - t["papilla"])
        for s in (a, b):
            knots_s.append(sd * s)
            knots_pap.append(pap)
            knots_cerv.append(t["cerv_y"])
        mid = sd * (a + b) / 2
        knots_s.append(mid)
        knots_pap.append(pap)
        knots_cerv.append(t["cerv_y"])
    order = np.argsort(knots_s)
    ks = np.asarray(knots_s)[order]
    kp = np.asarray(knots_pap)[order]
    kc = np.asarray(knots_cerv)[order]
    s_max = max(abs(ks[0]), abs(ks[-1])) + extra
    ss = np.arange(-s_max, s_max + ds, ds)
    pap = np.interp(ss, ks, kp)
    cerv = np.interp(ss, ks, kc)
    # toothless ridge where a tooth is missing: gum comes down close to the biting level
    for key, s_from, s_to, level in ridge_keys:
        lo, hi = min(s_from, s_to), max(s_from, s_to)
        t = np.clip(np.minimum(ss - lo, hi - ss) / 1.8, 0.0, 1.0)
        dip = smoothstep(0.0, 1.0, t)
        pap = pap + (level - pap) * dip
    sgn = -1.0 if upper else 1.0
    # over each root the gum bulges a little; between the roots it dips
    root_s = np.zeros_like(ss)
    for t in mine:
        a, b = t["range"]
        u = (np.abs(ss) - a) / max(b - a, 1e-6)
        on = (u >= 0) & (u <= 1) & (np.sign(ss) == t["side"])
        root_s[on] = np.sin(np.pi * u[on]) ** 2
    base = arch.point(ss)
    end_fade = smoothstep(0.0, extra + 1.5, s_max - np.abs(ss))
    fade = np.zeros((h, w), np.float32)
    # rows from the papilla level towards the vestibule
    levels = np.linspace(0.0, 1.0, rows + 1)
    k = max(int(8.0 / ds), 1)
    padded = np.concatenate([np.full(k, cerv[0]), cerv, np.full(k, cerv[-1])])
    top = np.convolve(padded, np.ones(2 * k + 1) / (2 * k + 1), mode="same")[k:-k] + sgn * height
    quads = []
    for i in range(len(ss) - 1):
        for j in range(rows):
            ya0 = pap[i] + (top[i] - pap[i]) * levels[j]
            ya1 = pap[i] + (top[i] - pap[i]) * levels[j + 1]
            yb0 = pap[i + 1] + (top[i + 1] - pap[i + 1]) * levels[j]
            yb1 = pap[i + 1] + (top[i + 1] - pap[i + 1]) * levels[j + 1]
            recede = 0.12  # the gum surface slopes inwards towards the vestibule
            pa0 = base[i].copy(); pa0[1] = ya0; pa0 += _inward(base, i, upper) * (recede * levels[j] * height)
            pa1 = base[i].copy(); pa1[1] = ya1; pa1 += _inward(base, i, upper) * (recede * levels[j + 1] * height)
            pb0 = base[i + 1].copy(); pb0[1] = yb0; pb0 += _inward(base, i + 1, upper) * (recede * levels[j] * height)
            pb1 = base[i + 1].copy(); pb1[1] = yb1; pb1 += _inward(base, i + 1, upper) * (recede * levels[j + 1] * height)
            quad = np.array([pa0, pb0, pb1, pa1])
            p, z = cam.project(quad)
            if np.any(z <= 1.0):
                continue
            above = sgn * (((ya0 + yb0) / 2) - (cerv[i] + cerv[i + 1]) / 2)
            bulge = float(root_s[i]) * float(np.exp(-levels[j] * height / 9.0))
            quads.append((float(z.mean()), np.round(p * 4).astype(np.int32), float(above), float(end_fade[i]), bulge))
    # far side first, so that the near gum covers the far one where they overlap in the photo
    quads.sort(key=lambda q: -q[0])
    root = np.zeros((h, w), np.float32)
    for depth, ip, above, fading, bulge in quads:
        cv2.fillConvexPoly(root, ip, bulge, shift=2)
        cv2.fillConvexPoly(cov, ip, 255, shift=2)
        cv2.fillConvexPoly(fade, ip, fading, shift=2)
        cv2.fillConvexPoly(hm, ip, above, shift=2)
        cv2.fillConvexPoly(dep, ip, depth, shift=2)
    covf = cv2.GaussianBlur(cov.astype(np.float32) / 255.0, (3, 3), 0.7)
    fade = cv2.GaussianBlur(fade, (0, 0), smooth_px)
    covf *= np.clip(fade / np.maximum(covf, 1e-3), 0, 1)
    hm = cv2.GaussianBlur(hm, (0, 0), smooth_px)
    dep = cv2.GaussianBlur(dep, (0, 0), smooth_px * 2)
    root = cv2.GaussianBlur(root, (0, 0), smooth_px * 2)
    return covf, hm, dep, root


def _inward(base, i, upper):
    """Horizontal unit vector at arch sample i pointing into the arch (towards the palate or tongue)."""
    j = min(i + 1, len(base) - 1)
    k = max(i - 1, 0)
    tan = base[j] - base[k]
    tan[1] = 0
    n = np.linalg.norm(tan)
    if n < 1e-9:
        return np.zeros(3)
    return np.cross(tan / n, [0.0, 1.0, 0.0])


def gum_colour(rng, cov, hm, dep, ref_dist, px_per_mm, palette=None, root=None):
    """Colour of gums from height above the gum line: firm pink gingiva, then red mucosa."""
    h, w = cov.shape
    p = palette or {}
    attached = np.array(p.get("attached", (0.52, 0.54, 0.90)), np.float32)  # BGR
    marginal = np.array(p.get("marginal", (0.46, 0.44, 0.86)), np.float32)
    mucosa = np.array(p.get("mucosa", (0.36, 0.30, 0.74)), np.float32)
    vessel = np.array((0.22, 0.16, 0.55), np.float32)
    mm = max(px_per_mm, 1.0)
    mgj = 3.6 + 1.0 * noise(rng, h, w, 12 * mm)
    t_muc = smoothstep(-1.0, 3.0, hm - mgj)
    t_marg = 1.0 - smoothstep(-0.5, 1.2, hm)
    col = attached[None, None] * np.ones((h, w, 1), np.float32)
    col = col + (marginal - attached)[None, None] * t_marg[..., None]
    col = col + (mucosa - col) * t_muc[..., None]
    ves = ridges(rng, h, w, 5 * mm, 0.025) * t_muc
    col = col + (vessel - col) * (0.25 * ves)[..., None]
    stipple = noise(rng, h, w, 0.35 * mm) * (1 - t_muc)
    col = col * (1 + 0.02 * stipple + 0.05 * fbm(rng, h, w, 6 * mm, 3))[..., None]
    safe = np.where(dep > 1.0, dep, ref_dist)
    light = np.clip((ref_dist / safe) ** 2, 0.2, 1.15)
    # the gum bulges over each root: a little light and shade across the arch
    if root is not None:
        light = light * (0.88 + 0.16 * root)
    col = col * light[..., None]
    sheen = np.clip(noise(rng, h, w, 1.2 * mm, 0.8 * mm) - 2.6, 0, None) * 0.10 + np.clip(fbm(rng, h, w, 3 * mm, 3) - 1.8, 0, None) * 0.08
    col = col + sheen[..., None]
    return col
