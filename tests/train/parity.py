#!/usr/bin/python3
"""The trainer's side of the parity checks between tools/train and the program.

  parity.py resample IMAGE.bgra OUT.f32 X Y W H      (W = 0: the whole photo)
      writes the trainer's roiRGB / resizedRGB of a raw BGRA picture
  parity.py export KIND SEED DIR                     (KIND seg or roi)
      exports a randomly initialised network to DIR/model.bin and writes
      DIR/input.f32 (3x192x192) and DIR/output.f32 (PyTorch's 5x96x96 output)
  parity.py predict MODEL IN.f32 OUT.f32
      PyTorch's output of a weight file on a given input
  parity.py targets RULE LABELS.bgra OUT.f32           (RULE one of data.BODY_RULES)
      the segmentation targets of a label map (tooth values in the blue bytes) as the
      model output that would match them exactly (5x96x96 logits and offsets)
  parity.py pseudo FULL.bgra PARTIAL.bgra WEAK OUT.u8
      pseudo-labels of a photo labelled as PARTIAL from a teacher whose maps are the
      targets of FULL, except that tooth WEAK of FULL has a doubtful foreground
      (probability 0.73); writes the resulting label map, one byte a pixel
  parity.py graph NETWORK.bin IN.f32 OUT.f32
      PyTorch's output of a described network (qlngraph's interpreter) on a given input
  parity.py graphexport KIND SEED DIR PRECISION      (KIND seg or roi, PRECISION 16 or 32)
      a small network of the teacher's topology (residual blocks, bilinear upsampling,
      skips joined by concatenation) with random weights and random normalisation
      statistics, exported by export_network.py to DIR/network.bin + network.sha256;
      DIR/input.f32 (3x192x192), DIR/output.f32 (the interpreter on the written file) and
      DIR/teacher.f32 (the network itself, batch normalisation unfolded)
  parity.py graphrefuse DIR
      exports into DIR, over the network.bin already there, teacher-shaped networks
      whose weights cannot be stored (a NaN; a folded weight beyond the half range in
      half precision); prints each refusal, exit code 1 when one was not refused

  parity.py proposals OUT.f32 W H MASKS.u8
      the trainer's proposal masks (decode.proposalMasks) of a 5x96x96 model output for a
      W x H photo, as one byte a pixel: object k (in the decoder's order) is k + 1, 0 none
  parity.py outlines FILE W H LABELS.u8
      the trainer's label map of a reference outline file for a W x H photo (evalpy's
      demo scoring), one byte a pixel

Exit code 77 means the Python side lacks numpy or torch (the caller skips)."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "train"))
try:
    import numpy as np
except ImportError:
    sys.exit(77)


def readBgra(path):
    raw = open(path, "rb").read()
    w, h = np.frombuffer(raw, "<i4", 2)
    px = np.frombuffer(raw, np.uint8, int(w) * int(h) * 4, 8).reshape(h, w, 4)
    return px[..., [2, 1, 0, 3]]


def main():
    cmd = sys.argv[1]
    if cmd == "resample":
        from resample import resizedRGB, roiRGB
        rgba = readBgra(sys.argv[2])
        x, y, w, h = (int(v) for v in sys.argv[4:8])
        out = resizedRGB(rgba) if w == 0 else roiRGB(rgba, x, y, w, h)
        out.astype("<f4").tofile(sys.argv[3])
        return 0
    if cmd == "proposals":
        import decode
        W, H = int(sys.argv[3]), int(sys.argv[4])
        out = np.fromfile(sys.argv[2], "<f4").reshape(5, 96, 96)
        labels = np.zeros((H, W), np.uint8)
        for k, mask in enumerate(decode.proposalMasks(out, W, H)):
            labels[mask] = k + 1
        labels.tofile(sys.argv[5])
        return 0
    try:
        import torch
    except ImportError:
        return 77
    from qlnnet import Net, exportModel, importModel
    torch.set_num_threads(2)
    if cmd == "targets":
        try:
            import evalpy
        except ImportError:
            return 77
        labels = np.ascontiguousarray(readBgra(sys.argv[3])[..., 2])
        evalpy.oracleOutput(labels, sys.argv[2]).astype("<f4").tofile(sys.argv[4])
        return 0
    if cmd == "outlines":
        try:
            import evalpy
        except ImportError:
            return 77
        W, H = int(sys.argv[3]), int(sys.argv[4])
        evalpy.outlineLabels(open(sys.argv[2]).read(), W, H).tofile(sys.argv[5])
        return 0
    if cmd == "pseudo":
        try:
            import evalpy
            import pseudolabel
        except ImportError:
            return 77
        full = np.ascontiguousarray(readBgra(sys.argv[2])[..., 2])
        partial = np.ascontiguousarray(readBgra(sys.argv[3])[..., 2])
        out = evalpy.oracleOutput(full, "onesided")
        step = full.shape[0] // out.shape[1]
        out[0][(full[step // 2::step, step // 2::step] == int(sys.argv[4])) & (out[0] > 0)] = 1.0
        pseudolabel.pseudoLabels(out, partial)[0].astype(np.uint8).tofile(sys.argv[5])
        return 0
    if cmd == "export":
        kind, seed, folder = sys.argv[2], int(sys.argv[3]), sys.argv[4]
        torch.manual_seed(seed)
        net = Net(roi=kind == "roi")
        with torch.no_grad():
            for conv in net.convs:  # biases away from zero so that ReLU cuts in places
                conv.bias.uniform_(-0.2, 0.2)
        exportModel(net, os.path.join(folder, "model.bin"))
        x = torch.rand(1, 3, 192, 192, generator=torch.Generator().manual_seed(seed + 1))
        x.numpy().astype("<f4").tofile(os.path.join(folder, "input.f32"))
        with torch.no_grad():
            net(x)[0].numpy().astype("<f4").tofile(os.path.join(folder, "output.f32"))
        return 0
    if cmd == "predict":
        net = importModel(sys.argv[2])
        x = np.fromfile(sys.argv[3], "<f4").reshape(1, 3, 192, 192)
        with torch.no_grad():
            net(torch.from_numpy(x))[0].numpy().astype("<f4").tofile(sys.argv[4])
        return 0
    if cmd == "graph":
        import qlngraph
        net = qlngraph.loadGraph(sys.argv[2])
        x = np.fromfile(sys.argv[3], "<f4").reshape(1, 3, 192, 192)
        with torch.no_grad():
            net(torch.from_numpy(x))[0].numpy().astype("<f4").tofile(sys.argv[4])
        return 0
    if cmd == "graphexport":
        import export_network
        import qlngraph
        from teacher import TeacherNet
        kind, seed, folder, precision = sys.argv[2], int(sys.argv[3]), sys.argv[4], int(sys.argv[5])
        torch.manual_seed(seed)
        net = TeacherNet(roi=kind == "roi", widths=(8, 16, 24, 32, 40), depths=(1, 1, 2, 1, 1))
        gen = torch.Generator().manual_seed(seed + 1)
        norms = [m for m in net.modules() if isinstance(m, torch.nn.BatchNorm2d)]
        with torch.no_grad():
            for m in norms:  # a trained network's scales and shifts, not the identity
                m.weight.uniform_(0.5, 1.5, generator=gen)
                m.bias.uniform_(-0.3, 0.3, generator=gen)
                m.momentum = None
            net.head[1].bias.uniform_(-0.5, 0.5, generator=gen)
            net.train()  # statistics of real activations, so that the maps keep their scale
            net(torch.rand(2, 3, 192, 192, generator=gen))
            for m in norms:  # ... then moved, so that folding has a mean and a variance to fold
                m.running_var.mul_(torch.empty_like(m.running_var).uniform_(0.5, 2, generator=gen))
                m.running_mean.add_(torch.empty_like(m.running_mean).uniform_(-0.3, 0.3, generator=gen) *
                                    m.running_var.sqrt())
        net.eval()
        qlngraph.saveNetwork(export_network.teacherOps(net), net.roi, precision, folder)
        graph = qlngraph.loadGraph(os.path.join(folder, qlngraph.FILE_NAME))
        x = torch.rand(1, 3, 192, 192, generator=gen)
        x.numpy().astype("<f4").tofile(os.path.join(folder, "input.f32"))
        with torch.no_grad():
            graph(x)[0].numpy().astype("<f4").tofile(os.path.join(folder, "output.f32"))
            net(x)[0].numpy().astype("<f4").tofile(os.path.join(folder, "teacher.f32"))
        return 0
    if cmd == "graphrefuse":
        import export_network
        import qlngraph
        from teacher import TeacherNet
        folder = sys.argv[2]
        torch.manual_seed(1)
        failures = 0
        for name, precision in (("nan", 32), ("beyond half", 16)):
            net = TeacherNet(widths=(8, 16, 24, 32, 40), depths=(1, 1, 1, 1, 1)).eval()
            with torch.no_grad():
                if name == "nan":
                    net.enc[2][0].b.weight[1, 2, 0, 0] = float("nan")
                else:  # a scale whose folded weights a half cannot hold (but a float can)
                    net.dec[1].na.weight[3] = 1e6
            try:
                qlngraph.saveNetwork(export_network.teacherOps(net), False, precision, folder)
                print("%s: exported" % name)
                failures += 1
            except ValueError as e:
                print("%s: %s" % (name, e))
        return 1 if failures else 0
    print("unknown command", cmd, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
