"""Procedural noise and small image helpers shared by the demo renderer.

Every function takes its random generator explicitly, so a picture depends
only on the seed it was given.
"""
import cv2
import numpy as np


def smoothstep(edge0, edge1, x):
    t = np.clip((x - edge0) / (edge1 - edge0), 0.0, 1.0)
    return t * t * (3.0 - 2.0 * t)


def noise(rng, h, w, cell_x, cell_y=None):
    """Smooth value noise with unit spread; features about cell pixels apart."""
    cell_y = cell_x if cell_y is None else cell_y
    cell_x = max(float(cell_x), 1.0)
    cell_y = max(float(cell_y), 1.0)
    gw = int(w / cell_x) + 4
    gh = int(h / cell_y) + 4
    grid = rng.standard_normal((gh, gw)).astype(np.float32)
    big = cv2.resize(grid, (int(np.ceil(gw * cell_x)), int(np.ceil(gh * cell_y))),
                     interpolation=cv2.INTER_CUBIC)
    ox = int(cell_x)
    oy = int(cell_y)
    out = big[oy:oy + h, ox:ox + w]
    std = float(out.std())
    return out / std if std > 1e-6 else out


def fbm(rng, h, w, cell, octaves=4, gain=0.5, aspect=1.0):
    """Sum of noise octaves, unit spread; aspect > 1 stretches features vertically."""
    total = np.zeros((h, w), np.float32)
    amp = 1.0
    for _ in range(octaves):
        total += amp * noise(rng, h, w, cell, cell * aspect)
        amp *= gain
        cell = max(cell / 2.0, 1.0)
    std = float(total.std())
    return total / std if std > 1e-6 else total


def ridges(rng, h, w, cell, width=0.08):
    """Thin branching lines (vessels, wrinkles): near 1 on the lines, 0 elsewhere."""
    n = noise(rng, h, w, cell) + 0.5 * noise(rng, h, w, cell / 2.3)
    return np.exp(-(n / width) ** 2).astype(np.float32)


def poly_mask(shape, points, supersample=4):
    """Anti-aliased coverage (0..1) of one polygon given in float pixel coordinates."""
    h, w = shape
    pts = np.round(np.asarray(points, np.float64) * 16.0).astype(np.int32)
    mask = np.zeros((h, w), np.uint8)
    cv2.fillPoly(mask, [pts.reshape(-1, 1, 2)], 255, lineType=cv2.LINE_AA, shift=4)
    return mask.astype(np.float32) / 255.0


def blend(dst, color, alpha):
    """dst = dst * (1 - alpha) + color * alpha, colour given per pixel or constant."""
    a = alpha[..., None]
    dst *= (1.0 - a)
    dst += np.asarray(color, np.float32) * a
    return dst


def soft(mask, sigma):
    if sigma <= 0.3:
        return mask
    k = int(sigma * 3) * 2 + 1
    return cv2.GaussianBlur(mask, (k, k), sigma)
