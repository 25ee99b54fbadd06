"""The stack correlator against an independent one: with the standard normalisation and no
bleach correction every lag of every pixel equals what Debian's multipletau computes, divided by
its counts and the squared mean, wherever both bin the trace alike."""

import csv
import os
import struct
import subprocess

import numpy as np
import pytest

multipletau = pytest.importorskip("multipletau")


def correlate_tool():
    path = os.environ.get("VELMORA_CORRELATE")
    if not path:
        pytest.skip("run through ctest, which names the built velmora-correlate")
    return path


def write_stack(path, frames):
    """A classic little-endian TIFF, one uncompressed 16-bit page per frame."""
    frames = np.asarray(frames, dtype="<u2")
    n, h, w = frames.shape
    entries = 9
    ifd_size = 2 + entries * 12 + 4
    data = bytearray(b"II*\0" + struct.pack("<I", 8))
    for i in range(n):
        ifd_at = len(data)
        pixels_at = ifd_at + ifd_size
        following = pixels_at + w * h * 2 if i + 1 < n else 0
        tags = [(256, 4, w), (257, 4, h), (258, 3, 16), (259, 3, 1), (262, 3, 1),
                (273, 4, pixels_at), (277, 3, 1), (278, 4, h), (279, 4, w * h * 2)]
        data += struct.pack("<H", entries)
        for tag, kind, value in tags:
            data += struct.pack("<HHII", tag, kind, 1, value) if kind == 4 else \
                struct.pack("<HHIHH", tag, kind, 1, value, 0)
        data += struct.pack("<I", following)
        data += frames[i].tobytes()
    path.write_bytes(bytes(data))


def read_csv(path):
    rows = {}
    lags = None
    with open(path, newline="") as f:
        for row in csv.reader(f):
            if row[0] == "lag_frames":
                lags = np.array([float(v) for v in row[3:]])
            elif row[0] in ("CF", "CF - Standard Deviation"):
                rows[(row[0], int(row[1]), int(row[2]))] = np.array([float(v) for v in row[3:]])
    return lags, rows


def reference(trace, p):
    """G at every lag multipletau computes, by lag in frames."""
    mean = trace.mean()
    g, counts = multipletau.autocorrelate(trace - mean, m=p, normalize=False, ret_sum=True)
    return {int(round(lag)): value / count / mean**2
            for (lag, value), count in zip(g, counts) if count > 0}


@pytest.mark.parametrize("frames,p,q", [(3000, 16, 8), (4099, 8, 6), (2177, 16, 8)])
def test_every_lag_matches_multipletau(tmp_path, frames, p, q):
    rng = np.random.default_rng(frames)
    h, w = 3, 4
    # Correlated counts: a random walk of the brightness below Poisson noise, one offset per pixel.
    drift = np.cumsum(rng.normal(0, 1.5, size=(frames, h, w)), axis=0)
    drift -= drift.mean(axis=0)
    rates = 200 + 40 * np.arange(h * w).reshape(h, w) + 0.3 * drift
    stack = rng.poisson(np.clip(rates, 1, None))
    tif = tmp_path / "stack.tif"
    write_stack(tif, stack)
    out = tmp_path / "curves.csv"
    subprocess.run([correlate_tool(), str(tif), "--frame-time", "0.001", "--p", str(p),
                    "--q", str(q), "--normalisation", "standard", "--out-csv", str(out)],
                   check=True)
    lags, rows = read_csv(out)
    assert len(lags) == p + (q - 1) * p // 2 + 1
    compared = 0
    for y in range(h):
        for x in range(w):
            ours = rows[("CF", x, y)]
            ref = reference(stack[:, y, x].astype(float), p)
            tolerance = 1e-9 * abs(ref[1])
            for lag, value in zip(lags, ours):
                if int(lag) in ref:
                    assert value == pytest.approx(ref[int(lag)], abs=tolerance), (x, y, lag)
                    compared += 1
    # multipletau stops its last group early; all the lags before it are compared.
    assert compared >= h * w * (len(lags) - p)


def test_simulated_stack_correlates_alike_twice(sample_tool, tmp_path):
    """A stack of particles diffusing through the PSF, bleaching: the same numbers on every run
    and on any number of threads; the decay of the curve, and the bleaching's long-lag excess
    that the polynomial correction removes."""
    tif = tmp_path / "simulated.tif"
    subprocess.run([sample_tool, "--stack", "--width", "6", "--height", "5", "--frames", "8000",
                    "--bleach-time", "8", "--seed", "4", str(tif)], check=True,
                   stdout=subprocess.DEVNULL)
    runs = []
    for bleach, threads in (("polynomial", "1"), ("polynomial", "3"), ("none", "2")):
        out = tmp_path / f"{bleach}{threads}.csv"
        subprocess.run([correlate_tool(), str(tif), "--background", "100", "--bleach", bleach,
                        "--threads", threads, "--out-csv", str(out)], check=True)
        runs.append(out.read_bytes())
    assert runs[0] == runs[1]
    # The frame time comes from the stack's ImageJ description.
    assert b"setting,Frame time,0.001\n" in runs[0]
    curves = {}
    for name, text in (("corrected", runs[0]), ("plain", runs[2])):
        path = tmp_path / (name + ".csv")
        path.write_bytes(text)
        lags, rows = read_csv(path)
        curves[name] = np.median([v for (kind, _, _), v in rows.items() if kind == "CF"], axis=0)
    g = curves["corrected"]
    assert g[1] > 0.05
    assert np.all(np.diff(g[1:40]) < 0.01 * g[1])  # falls, up to noise
    assert abs(g[-8:]).max() < 0.1 * g[1]
    assert curves["plain"][-8:].mean() > 3 * abs(g[-8:].mean())
