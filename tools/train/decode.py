"""Python port of the program's proposal decoder and of the rectangle decoder's grid
step, for fast scoring of checkpoints while training (the shipped figures come from
quillon-eval)."""
import numpy as np


def sigmoid(v):
    c = np.clip(v, -30, 30).astype(np.float64)
    e = np.exp(-c).astype(np.float32)
    return (np.float32(1) / (np.float32(1) + e)).astype(np.float32)


def roundHalfAway(v):
    return np.where(v >= 0, np.floor(np.abs(v) + 0.5), -np.floor(np.abs(v) + 0.5)).astype(np.int64)


# A centre peak seeds a tooth only above PEAK_MIN and at a squared distance of at least
# PEAK_SPACING2 cells from every seed found before it.
PEAK_MIN = 0.5
PEAK_SPACING2 = 36


def peakMap(cen):
    """True where no cell of the 5 x 5 window (inside the grid) beats the centre map by 0.00001."""
    s = cen.shape[0]
    pc = np.pad(cen, 2, constant_values=-1)
    cmax = np.max(np.stack([pc[dy:dy + s, dx:dx + s] for dy in range(5) for dx in range(5)]), 0)
    return ~(cmax > cen + np.float32(0.00001))


def proposalGrid(out, seeds_out=None):
    """Instance label per grid cell (-1 none) and a list of (instance, count, sum).
    seeds_out, when given, receives (x, y, kind) of every seed, kind "core", "peak" or
    "fallback", in instance order."""
    s = out.shape[-1]
    fg, body, cen = sigmoid(out[0]), sigmoid(out[1]), sigmoid(out[2])
    ys, xs = np.mgrid[0:s, 0:s].astype(np.float32)
    fgm = fg > np.float32(0.65)
    # Vote targets in single precision, as the program adds them; a cell whose offset is
    # not a number casts no vote.
    fx = (out[3] * np.float32(s) + xs).astype(np.float32)
    fy = (out[4] * np.float32(s) + ys).astype(np.float32)
    voting = fgm & ~np.isnan(fx) & ~np.isnan(fy)
    tx = np.clip(roundHalfAway(np.where(voting, fx, 0)), 0, s - 1)
    ty = np.clip(roundHalfAway(np.where(voting, fy, 0)), 0, s - 1)
    votes = np.zeros((s, s), np.float32)
    np.add.at(votes, (ty[voting], tx[voting]), fg[voting])
    p = np.pad(votes, 2)
    win = sum(p[dy:dy + s, dx:dx + s] for dy in range(5) for dx in range(5))
    score = (np.minimum(win, 60) * np.float32(0.012) + cen).astype(np.float32)
    peak = peakMap(cen)
    comp = -np.ones((s, s), np.int64)
    inst = -np.ones((s, s), np.int64)
    infos = []
    N = 0
    fgl, bodyl = fgm.tolist(), (body > np.float32(0.55)).tolist()
    for y0 in range(s):
        for x0 in range(s):
            if not fgl[y0][x0] or comp[y0, x0] != -1:
                continue
            k = len(infos) + 1000000
            members = [(x0, y0)]
            comp[y0, x0] = k
            i = 0
            while i < len(members):
                x, y = members[i]; i += 1
                for nx, ny in ((x - 1, y), (x + 1, y), (x, y - 1), (x, y + 1)):
                    if 0 <= nx < s and 0 <= ny < s and comp[ny, nx] == -1 and fgl[ny][nx]:
                        comp[ny, nx] = k
                        members.append((nx, ny))
            infos.append(None)
            if len(members) < 16:
                continue
            visited = set()
            seeds, kinds = [], []
            for (px, py) in members:
                if not bodyl[py][px] or (px, py) in visited:
                    continue
                core = [(px, py)]
                visited.add((px, py))
                j = 0
                while j < len(core):
                    x, y = core[j]; j += 1
                    for nx, ny in ((x - 1, y), (x + 1, y), (x, y - 1), (x, y + 1)):
                        if 0 <= nx < s and 0 <= ny < s and (nx, ny) not in visited and comp[ny, nx] == k and bodyl[ny][nx]:
                            visited.add((nx, ny))
                            core.append((nx, ny))
                if len(core) >= 12:
                    best = core[0]
                    for c in core:
                        if score[c[1], c[0]] > score[best[1], best[0]]:
                            best = c
                    seeds.append(best)
                    kinds.append("core")
            mx = np.array([m[0] for m in members]); my = np.array([m[1] for m in members])
            order = np.argsort(-score[my, mx], kind="stable")
            for o in order:
                cx, cy = int(mx[o]), int(my[o])
                if not cen[cy, cx] > PEAK_MIN:
                    continue
                if len(seeds) > 95:
                    continue
                if not peak[cy, cx]:
                    continue
                if all((cx - qx) ** 2 + (cy - qy) ** 2 >= PEAK_SPACING2 for qx, qy in seeds):
                    seeds.append((cx, cy))
                    kinds.append("peak")
            if not seeds:
                seeds.append((int(mx[order[0]]), int(my[order[0]])))
                kinds.append("fallback")
            if seeds_out is not None:
                seeds_out.extend((x, y, kd) for (x, y), kd in zip(seeds, kinds))
            # The costs in single precision throughout, term by term as the program forms them,
            # so that near ties between two seeds fall the same way.
            q = np.array(seeds, np.float32)
            fmx, fmy = mx.astype(np.float32), my.astype(np.float32)
            vx = (fmx + np.float32(s) * out[3][my, mx]).astype(np.float32)
            vy = (fmy + np.float32(s) * out[4][my, mx]).astype(np.float32)
            cost = ((fmx[:, None] - q[None, :, 0]) ** 2 + (fmy[:, None] - q[None, :, 1]) ** 2) * np.float32(0.35) \
                + ((vx[:, None] - q[None, :, 0]) ** 2 + (vy[:, None] - q[None, :, 1]) ** 2)
            assert cost.dtype == np.float32
            cost = np.where(np.isnan(cost), np.inf, cost)
            win_ = np.argmin(cost, 1)
            inst[my, mx] = N + win_
            for j in range(len(seeds)):
                sel = win_ == j
                infos_j = (N + j, int(sel.sum()), float(fg[my[sel], mx[sel]].sum()))
                infos.append(infos_j)
            N += len(seeds)
    return inst, [i for i in infos if i is not None]


def proposalMasks(out, W, H):
    """Instance masks at photo resolution (list of bool H x W arrays), as the program
    draws them back (pixel -> cell by integer division)."""
    return gridMasks(*proposalGrid(out), W, H)


def gridMasks(inst, infos, W, H):
    """The masks of proposalMasks from proposalGrid's result. Each instance is drawn only
    inside its box, whose edges are its cells' bounding box scaled to the photo with
    truncating divisions: where the photo's side is not a multiple of the grid, the pixels
    past the box's right or bottom edge that still fall in the instance's last cell column
    or row stay unset, as in the program."""
    s = inst.shape[-1]
    cy = np.minimum(np.arange(H) * s // H, s - 1)
    cx = np.minimum(np.arange(W) * s // W, s - 1)
    up = inst[cy][:, cx]
    masks = []
    for k, count, _ in sorted(infos):
        if count < 16:
            continue
        rows, cols = np.nonzero(inst == k)
        left, top = int(cols.min()) * W // s, int(rows.min()) * H // s
        right = max((int(cols.max()) + 1) * W // s, left + 1)
        bottom = max((int(rows.max()) + 1) * H // s, top + 1)
        m = np.zeros((H, W), bool)
        m[top:bottom, left:right] = up[top:bottom, left:right] == k
        if m.any():
            masks.append(m)
        if len(masks) == 96:
            break
    return masks
