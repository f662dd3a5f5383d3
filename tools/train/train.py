#!/usr/bin/python3
"""Trains the segmentation model (--kind seg) or the rectangle model (--kind roi) in
resumable chunks: every epoch ends with a checkpoint in the run folder, and a restart
with the same arguments continues from the newest one."""
import argparse
import glob
import math
import os
import time

import numpy as np
import torch
import torch.nn.functional as F

import data
from qlnnet import ROI_SUPPRESSION, ROI_THRESHOLD, exportModel
import pseudolabel
from teacher import TeacherNet, loadAny, makeNet, weightCount


class SegStream(torch.utils.data.IterableDataset):
    def __init__(self, seed, epoch, render_share=0.0, body_rule="eroded", geometry="full", augment=True, subset=0,
                 phone_share=0.5, pseudo="", colour="normal"):
        self.seed, self.epoch, self.render_share, self.body_rule = seed, epoch, render_share, body_rule
        self.geometry, self.augment, self.subset, self.phone_share = geometry, augment, subset, phone_share
        self.pseudo, self.colour = pseudo, colour

    def __iter__(self):
        info = torch.utils.data.get_worker_info()
        wid = info.id if info else 0
        rng = np.random.RandomState((self.seed * 1000 + self.epoch * 16 + wid) % (2 ** 31))
        sources = ("phone", "clinic", "render") if self.render_share > 0 else ("phone", "clinic")
        sets = {s: data.Photos(s) for s in sources}
        pool = {}
        for s, p in sets.items():
            tr, _ = data.split(p.meta, s)
            pool[s] = [k for k in tr if s != "clinic" or p.meta[k]["teeth"] >= data.MIN_TEETH_SEG]
            if self.subset:
                pool[s] = pool[s][: self.subset]
        # The incompletely labelled clinic photos join the clinic photos with the teacher's
        # teeth added to their labels (pseudolabel.py); entries >= PSEUDO index those maps.
        labels = {s: p.lab for s, p in sets.items()}
        if self.pseudo:
            maps, listing = pseudolabel.load(self.pseudo)
            pool["clinic"] = pool["clinic"] + [PSEUDO + j for j in range(len(listing))]
            photo_of = [e["index"] for e in listing]
        while True:
            if self.render_share > 0 and rng.rand() < self.render_share:
                s = "render"
            else:
                s = "phone" if rng.rand() < self.phone_share else "clinic"
            k = pool[s][rng.randint(len(pool[s]))]
            lab = labels[s][k] if k < PSEUDO else maps[k - PSEUDO]
            img = sets[s].img[k if k < PSEUDO else photo_of[k - PSEUDO]]
            x, y, valid = data.segSampleValid(img, lab, rng, self.augment, body_rule=self.body_rule,
                                              geometry=self.geometry, colour=self.colour)
            yield torch.from_numpy(x), torch.from_numpy(y), torch.from_numpy(valid)


PSEUDO = 1 << 20


BOXES = {}  # tooth boxes per photo, kept across epochs (the loader runs in this process)


class RoiStream(torch.utils.data.IterableDataset):
    def __init__(self, seed, epoch, phone_share=0.5):
        self.seed, self.epoch, self.phone_share = seed, epoch, phone_share

    def __iter__(self):
        info = torch.utils.data.get_worker_info()
        wid = info.id if info else 0
        rng = np.random.RandomState((self.seed * 1000 + self.epoch * 16 + wid) % (2 ** 31))
        sets = {s: data.Photos(s) for s in ("phone", "clinic")}
        pool = {s: data.split(p.meta, s)[0] for s, p in sets.items()}
        boxes = BOXES
        while True:
            s = "phone" if rng.rand() < self.phone_share else "clinic"
            k = pool[s][rng.randint(len(pool[s]))]
            if (s, k) not in boxes:
                boxes[(s, k)] = [b for b in data.toothBoxes(np.asarray(sets[s].lab[k]))
                                 if b[3] - b[1] >= 8 and b[4] - b[2] >= 8 and b[5] >= 60]
            bl = boxes[(s, k)]
            if not bl:
                continue
            b = bl[rng.randint(len(bl))]
            full = s == "phone" or sets[s].meta[k]["teeth"] >= data.MIN_TEETH_SEG
            x, y, w = data.roiSample(sets[s].img[k], sets[s].lab[k], b, rng, True, full)
            yield torch.from_numpy(x), torch.from_numpy(y), torch.from_numpy(w)


# The decoder keeps a cell when its foreground probability exceeds 0.65 and its body
# probability exceeds 0.55; weighting positives by t / (1 - t) moves the trained
# probability so that those thresholds fall where the true probability is one half.
FG_POS_WEIGHT = 0.65 / 0.35
BODY_POS_WEIGHT = 0.55 / 0.45
RING_WEIGHT = 3.0  # tooth cells outside the body: the gaps that keep touching teeth apart
CENTRE_POS_WEIGHT = 3.0  # a centre peak must rise above 0.5 to seed a tooth


def segLoss(out, tgt, ring_weight=RING_WEIGHT, centre_weight=CENTRE_POS_WEIGHT, valid=None):
    """The label loss; cells where valid is 0 (unsure cells of pseudo-labelled photos) are left out."""
    if valid is None:
        valid = torch.ones_like(tgt[:, 0])
    cells = valid.sum().clamp(min=1)
    bce = lambda o, t, w: (F.binary_cross_entropy_with_logits(o, t, pos_weight=torch.tensor(w), reduction="none")
                           * valid)
    fg = tgt[:, 0]
    l0 = bce(out[:, 0], fg, FG_POS_WEIGHT).sum() / cells
    ring = fg * (1 - tgt[:, 1])
    l1 = (bce(out[:, 1], tgt[:, 1], BODY_POS_WEIGHT) * (1 + (ring_weight - 1) * ring)).sum() / cells
    l2 = bce(out[:, 2], tgt[:, 2], centre_weight).sum() / cells
    d = F.smooth_l1_loss(out[:, 3:5] * 96, tgt[:, 3:5] * 96, reduction="none").sum(1)
    l3 = (d * fg).sum() / fg.sum().clamp(min=1)
    return l0 + l1 + l2 + 0.1 * l3, [l0.item(), l1.item(), l2.item(), l3.item()]


def distillLoss(out, ref, roi=False):
    """The loss against the teacher's maps ref on the same samples: binary cross-entropy
    against its probabilities on the maps the decoders read (segmentation 0-2, rectangle
    model 0 and 2), and for segmentation the smooth L1 (in cells) on its offsets where it
    sees a tooth."""
    chans = [0, 2] if roi else [0, 1, 2]
    lb = F.binary_cross_entropy_with_logits(out[:, chans], torch.sigmoid(ref[:, chans]))
    if roi:
        return lb, [lb.item()]
    seen = (ref[:, 0] > 0).float()
    d = F.smooth_l1_loss(out[:, 3:5] * 96, ref[:, 3:5] * 96, reduction="none").sum(1)
    lo = (d * seen).sum() / seen.sum().clamp(min=1)
    return lb + 0.1 * lo, [lb.item(), lo.item()]


def roiLoss(out, tgt, wts, pos_weight=1.0, iou_weight=0.0):
    # The normal policy keeps a cell at logit -0.25 and above; a positive weight of
    # exp(-0.25) puts that logit where the true probability is one half.
    l0 = F.binary_cross_entropy_with_logits(out[:, 0], tgt[:, 0], pos_weight=torch.tensor(pos_weight))
    l2 = (F.binary_cross_entropy_with_logits(out[:, 2], tgt[:, 1], reduction="none").mean((1, 2)) * wts[:, 1]).sum() \
        / wts[:, 1].sum().clamp(min=1)
    # Channels the program does not read are held near zero so they stay harmless.
    l_rest = (out[:, [1, 3, 4]] ** 2).mean() * 0.01
    # Soft IoU of the logit the normal policy thresholds, centred on its threshold: the
    # score users see, not a per-cell average.
    lj = torch.zeros(())
    if iou_weight > 0:
        p = torch.sigmoid(out[:, 0] - ROI_SUPPRESSION * F.relu(out[:, 2]) - ROI_THRESHOLD)
        t = tgt[:, 0]
        inter = (p * t).sum((1, 2))
        lj = (1 - inter / (p.sum((1, 2)) + t.sum((1, 2)) - inter).clamp(min=1e-6)).mean()
    return l0 + 0.5 * l2 + l_rest + iou_weight * lj, [l0.item(), l2.item(), lj.item()]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kind", choices=["seg", "roi"], required=True)
    ap.add_argument("--run", required=True, help="run folder under runs/")
    ap.add_argument("--epochs", type=int, default=60, help="planned total (sets the schedule)")
    ap.add_argument("--stop", type=int, default=0, help="stop after this epoch (0 = at the end)")
    ap.add_argument("--steps", type=int, default=50, help="batches per epoch")
    ap.add_argument("--batch", type=int, default=32)
    ap.add_argument("--lr", type=float, default=3e-3)
    ap.add_argument("--threads", type=int, default=6)
    ap.add_argument("--workers", type=int, default=1)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--init", default="", help="start from these weights (a checkpoint)")
    ap.add_argument("--until", default="", help="UTC time HH:MM: the schedule runs out then, whatever the epoch speed")
    ap.add_argument("--render-share", type=float, default=0.0,
                    help="share of segmentation samples drawn from the rendered photos (build_renders.py)")
    ap.add_argument("--roi-pos-weight", type=float, default=1.0,
                    help="positive weight of the rectangle model's tooth channel (exp(-0.25) = 0.7788)")
    ap.add_argument("--body", choices=data.BODY_RULES, default="eroded",
                    help="target of the body channel (data.segTargets)")
    ap.add_argument("--geometry", choices=sorted(data.GEOMETRY), default="full",
                    help="strength of the segmentation model's geometric augmentation")
    ap.add_argument("--no-augment", action="store_true",
                    help="segmentation samples exactly as the program sees the photos (capacity checks)")
    ap.add_argument("--subset", type=int, default=0,
                    help="train on the first N training photos of each source only (capacity checks)")
    ap.add_argument("--ring-weight", type=float, default=RING_WEIGHT,
                    help="loss weight of tooth cells outside the body (the gaps between touching teeth)")
    ap.add_argument("--centre-weight", type=float, default=CENTRE_POS_WEIGHT,
                    help="positive weight of the centre map's loss")
    ap.add_argument("--phone-share", type=float, default=0.5,
                    help="share of phone photos among the real photos drawn (the rest clinic)")
    ap.add_argument("--iou-weight", type=float, default=0.0,
                    help="weight of a soft-IoU term on the rectangle model's tooth mask")
    ap.add_argument("--norm", action="store_true", help="batch normalisation while training, folded at export")
    ap.add_argument("--net", choices=["program", "teacher"], default="program",
                    help="the program's network (exported every epoch) or the large teacher (teacher.py)")
    ap.add_argument("--teacher", default="", help="distil from this teacher checkpoint, run on the same samples")
    ap.add_argument("--distill-weight", type=float, default=1.0, help="weight of the loss against the teacher")
    ap.add_argument("--pseudo", default="",
                    help="add the incompletely labelled clinic photos with these pseudo-labels (pseudolabel.py --out)")
    ap.add_argument("--colour", choices=["normal", "strong"], default="normal",
                    help="strong: extra colour changes on segmentation samples (with --teacher)")
    a = ap.parse_args()
    if a.subset < 0 or a.ring_weight <= 0 or a.centre_weight <= 0:
        ap.error("--subset must not be negative and --ring-weight and --centre-weight must be positive")
    if not 0 <= a.phone_share <= 1 or a.iou_weight < 0:
        ap.error("--phone-share must lie in 0..1 and --iou-weight must not be negative")
    if a.distill_weight < 0 or (a.teacher and a.net == "teacher"):
        ap.error("--distill-weight must not be negative, and a teacher is distilled into the program's network")
    torch.set_num_threads(a.threads)
    torch.manual_seed(a.seed)
    run = os.path.join(data.RUNS, a.run)
    os.makedirs(run, exist_ok=True)
    arch = TeacherNet(roi=a.kind == "roi").arch() if a.net == "teacher" else None
    ckpts = sorted(glob.glob(os.path.join(run, "ckpt-*.pt")))
    if ckpts:
        arch = torch.load(ckpts[-1]).get("arch", arch)  # a run keeps the network it started with
    net = makeNet(arch, roi=a.kind == "roi", norm=a.norm)
    print("network %s, %d weights" % (arch or "program", weightCount(net)), flush=True)
    opt = torch.optim.AdamW(net.parameters(), lr=a.lr, weight_decay=1e-4)
    start = 0
    progress0 = 0.0
    if ckpts:
        st = torch.load(ckpts[-1])
        net.load_state_dict(st["net"]); opt.load_state_dict(st["opt"]); start = st["epoch"]
        progress0 = st.get("progress", start / a.epochs)
        print("resumed from", ckpts[-1], flush=True)
    elif a.init:
        # a checkpoint, or a weight file (the shipped weights)
        net.load_state_dict(loadAny(a.init, a.kind == "roi").state_dict() if a.init.endswith(".bin")
                            else torch.load(a.init)["net"])
    ref_net = loadAny(a.teacher, roi=a.kind == "roi") if a.teacher else None
    total = a.epochs * a.steps
    stop = a.stop or a.epochs
    t_start, t_end = time.time(), None
    if a.until:
        import datetime
        now = datetime.datetime.utcnow()
        hh, mm = (int(v) for v in a.until.split(":"))
        end = now.replace(hour=hh, minute=mm, second=0, microsecond=0)
        if end <= now:  # a time already past today is tomorrow's: a run across midnight
            end += datetime.timedelta(days=1)
        t_end = t_start + (end - now).total_seconds()
        stop = 10 ** 6

    def progress(g):
        if t_end is None:
            return min(1.0, g / total)
        return min(1.0, progress0 + (1 - progress0) * (time.time() - t_start) / max(1.0, t_end - t_start))

    for epoch in range(start, stop):
        if t_end is not None and time.time() >= t_end:
            break
        if a.kind == "seg":
            ds = SegStream(a.seed, epoch, a.render_share, a.body, a.geometry, not a.no_augment, a.subset,
                           a.phone_share, a.pseudo, a.colour)
        else:
            ds = RoiStream(a.seed, epoch, a.phone_share)
        dl = torch.utils.data.DataLoader(ds, batch_size=a.batch, num_workers=a.workers,
                                         persistent_workers=False)
        it = iter(dl)
        t0 = time.time()
        net.train()
        acc = None
        for step in range(a.steps):
            g = epoch * a.steps + step
            warm = min(1.0, (g + 1) / 100)
            p = progress(g)
            lr = a.lr * warm * 0.5 * (1 + math.cos(math.pi * p))
            for pg in opt.param_groups:
                pg["lr"] = lr
            batch = next(it)
            out = net(batch[0])
            if a.kind == "seg":
                loss, parts = segLoss(out, batch[1], a.ring_weight, a.centre_weight, batch[2])
            else:
                loss, parts = roiLoss(out, batch[1], batch[2], a.roi_pos_weight, a.iou_weight)
            if ref_net is not None:
                with torch.no_grad():
                    ref = ref_net(batch[0])
                dl_, dparts = distillLoss(out, ref, roi=a.kind == "roi")
                loss = loss + a.distill_weight * dl_
                parts = parts + dparts
            opt.zero_grad()
            loss.backward()
            opt.step()
            acc = np.array(parts) if acc is None else acc + parts
        del it, dl
        dt = time.time() - t0
        print("epoch %d  %.1fs  lr %.2e  loss %s" % (epoch + 1, dt, lr,
              " ".join("%.4f" % v for v in acc / a.steps)), flush=True)
        path = os.path.join(run, "ckpt-%04d.pt" % (epoch + 1))
        torch.save({"net": net.state_dict(), "opt": opt.state_dict(), "epoch": epoch + 1, "arch": arch,
                    "progress": progress((epoch + 1) * a.steps)}, path + ".tmp")
        os.replace(path + ".tmp", path)
        net.eval()
        if arch is None:  # the teacher has no weight file: it only runs here
            exportModel(net, os.path.join(run, "model.bin"))
        if t_end is not None and progress((epoch + 1) * a.steps) >= 1.0:
            break
        for old in sorted(glob.glob(os.path.join(run, "ckpt-*.pt")))[:-3]:
            if (int(old[-7:-3]) % 10) != 0:
                os.remove(old)


if __name__ == "__main__":
    main()
