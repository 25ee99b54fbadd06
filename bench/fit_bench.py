#!/usr/bin/python3
"""The per-pixel fit against scipy on one core, pixel for pixel.

Runs bench/fit_bench (built with the benchmarks) on one CPU with --dump, which writes its
synthetic 128 x 128 map and the fits of its one-worker run, then fits pixels of the same map with
scipy.optimize.least_squares (trust-region reflective, the bounds N > 0, D > 0, the analytic
Jacobian of tests/data/fit/make_fit_reference.py) on the same CPU, and sets the time per pixel
of each against the other; it also says how far the two fits' D lie apart.

    /usr/bin/python3 bench/fit_bench.py    # --build DIR, --pixels N, --cpu K
"""
import argparse
import importlib.util
import os
import pathlib
import subprocess
import sys
import tempfile
import time

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("OMP_NUM_THREADS", "1")

import numpy as np  # noqa: E402
from scipy.optimize import least_squares  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parent.parent


def reference_model():
    path = ROOT / "tests" / "data" / "fit" / "make_fit_reference.py"
    spec = importlib.util.spec_from_file_location("make_fit_reference", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def read_dump(path):
    raw = pathlib.Path(path).read_bytes()
    lags, pixels = np.frombuffer(raw[:16], dtype=np.uint64)
    lags, pixels = int(lags), int(pixels)
    per_pixel = float(np.frombuffer(raw[16:24], dtype=np.float64)[0])
    data = np.frombuffer(raw[24:], dtype=np.float64)
    tau = data[:lags]
    at = lags
    curves = data[at:at + lags * pixels].reshape(pixels, lags)
    at += lags * pixels
    sd = data[at:at + lags * pixels].reshape(pixels, lags)
    at += lags * pixels
    fits = data[at:at + 3 * pixels].reshape(3, pixels)  # N, D, G
    return tau, curves, sd, per_pixel, fits


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=str(ROOT / "build"))
    ap.add_argument("--pixels", type=int, default=500, help="pixels scipy fits (spread over the map)")
    ap.add_argument("--cpu", type=int, default=None, help="the CPU both run on (default: the first usable)")
    args = ap.parse_args()

    cpu = args.cpu if args.cpu is not None else min(os.sched_getaffinity(0))
    os.sched_setaffinity(0, {cpu})
    bench = pathlib.Path(args.build) / "bench" / "fit_bench"
    if not bench.exists():
        sys.exit(f"{bench} is missing: build the benchmarks first")
    with tempfile.TemporaryDirectory() as tmp:
        dump = pathlib.Path(tmp) / "map.bin"
        subprocess.run(["taskset", "-c", str(cpu), str(bench), "--runs", "3", "--dump", str(dump)],
                       check=True, stdout=subprocess.DEVNULL)
        tau_all, curves, sd_all, velmora_per_pixel, fits = read_dump(dump)

    ref = reference_model()
    m = {"components": 1, "flow": False, "triplet": False, "three_d": False, "a": 0.24,
         "w": 0.26, "wz": 0.0, "rx": 0.0, "ry": 0.0, "q2": 1.0, "q3": 1.0}
    tau = tau_all[1:]
    idx = [0, 1, 4]  # N, D, G
    base = np.zeros(11)
    base[[6, 8, 10]] = 1.0
    chosen = np.linspace(0, curves.shape[0] - 1, args.pixels).astype(int)
    d_scipy = []
    t0 = time.process_time()
    w0 = time.perf_counter()
    for p in chosen:
        y, s = curves[p, 1:], sd_all[p, 1:]

        def residuals(x):
            q = base.copy()
            q[idx] = x
            return (ref.model(m, q, tau)[0] - y) / s

        def jacobian(x):
            q = base.copy()
            q[idx] = x
            return ref.model(m, q, tau)[1][:, idx] / s[:, None]

        # A start from the curve, as the program makes one: G from the last lags, N from the
        # first, D from the half-decay time.
        g0 = float(np.mean(y[-7:]))
        amp = float(np.mean(y[:3])) - g0
        half = tau[np.argmax(y - g0 <= amp / 2)]
        x0 = [1.0 / amp, m["w"] ** 2 / (4 * half), g0]
        r = least_squares(residuals, x0, jac=jacobian, bounds=([1e-12, 1e-12, -np.inf], np.inf),
                          method="trf")
        d_scipy.append(r.x[1])
    scipy_cpu = (time.process_time() - t0) / len(chosen)
    scipy_wall = (time.perf_counter() - w0) / len(chosen)
    d_scipy = np.array(d_scipy)
    d_velmora = fits[1, chosen]
    rel = np.abs(d_scipy / d_velmora - 1.0)

    print(f"one CPU ({cpu}); {len(chosen)} of {curves.shape[0]} pixels, {len(tau)} lags, one component")
    print(f"scipy least_squares (trf, analytic Jacobian): {scipy_wall * 1e6:9.1f} us per pixel "
          f"(processor {scipy_cpu * 1e6:.1f} us)")
    print(f"velmora (one worker, whole map):              {velmora_per_pixel * 1e6:9.1f} us per pixel")
    print(f"ratio: velmora {scipy_wall / velmora_per_pixel:.0f} times faster per pixel (goal 20)")
    print(f"D, scipy against velmora: median |relative difference| {np.median(rel):.1e}, "
          f"largest {np.max(rel):.1e} (scipy's default tolerances, 1e-8)")


if __name__ == "__main__":
    main()
