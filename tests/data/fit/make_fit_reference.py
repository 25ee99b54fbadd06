#!/usr/bin/python3
"""Fixed synthetic camera-FCS curves and their weighted least-squares fits by scipy.

Run once with Debian's interpreter (python3-scipy); fit_reference.json is what it writes, and
the fit tests read it. The model is written out here anew, with its own analytic Jacobian, so that
the reference shares no code with the program it checks.

    /usr/bin/python3 tests/data/fit/make_fit_reference.py > tests/data/fit/fit_reference.json
"""
import json
import sys

import numpy as np
import scipy
from scipy.optimize import least_squares
from scipy.special import erf

NAMES = ["N", "D", "vx", "vy", "G", "F2", "D2", "F3", "D3", "FTrip", "TTrip"]
SQRT_PI = np.sqrt(np.pi)


def lag_axis():
    """A multiple-tau axis of 72 lags: 16 of 1 ms from lag 0, then 7 levels of 8 doubling."""
    dt = 1e-3
    tau = [k * dt for k in range(16)]
    t, step = tau[-1], dt
    for _ in range(7):
        step *= 2
        for _ in range(8):
            t += step
            tau.append(t)
    return np.array(tau)


def overlap(u, s, a):
    """g(u; s) per axis with dg/du and dg/ds."""
    xp, x0, xm = (a + u) / s, u / s, (a - u) / s
    ep, e0, em = np.exp(-xp**2), np.exp(-x0**2), np.exp(-xm**2)
    fp, f0, fm = erf(xp), erf(x0), erf(xm)
    g = ((a + u) * fp - 2 * u * f0 + (a - u) * fm + s / SQRT_PI * (ep - 2 * e0 + em)) / (2 * a * a)
    dg_du = (fp - 2 * f0 - fm) / (2 * a * a)
    dg_ds = (ep - 2 * e0 + em) / (2 * a * a * SQRT_PI)
    return g, dg_du, dg_ds


def area(a, w):
    x = a / w
    return a * a / (erf(x) + np.expm1(-x * x) / (x * SQRT_PI)) ** 2


def model(m, p, tau):
    """G(tau) and dG/dp (len(tau) x 11) for all 11 parameters."""
    a, w = m["a"], m["w"]
    nc = m["components"]
    n, g_inf = p[0], p[4]
    vx, vy = (p[2], p[3]) if m["flow"] else (0.0, 0.0)
    f2 = p[5] if nc >= 2 else 0.0
    f3 = p[7] if nc >= 3 else 0.0
    ft, tt = (p[9], p[10]) if m["triplet"] else (0.0, 1.0)
    d = [p[1], p[6], p[8]]
    q = [1.0, m["q2"], m["q3"]]
    rho = [1 - f2 - f3, f2, f3]
    big_q = sum(rho[i] * q[i] for i in range(nc))
    e = np.exp(-tau / tt)
    trip = 1 + ft / (1 - ft) * e
    ux, uy = m["rx"] - vx * tau, m["ry"] - vy * tau
    total = np.zeros_like(tau)
    dd = [np.zeros_like(tau) for _ in range(3)]
    dvx, dvy = np.zeros_like(tau), np.zeros_like(tau)
    term = [np.zeros_like(tau) for _ in range(3)]
    for i in range(nc):
        s = np.sqrt(4 * d[i] * tau + w * w)
        gx, gxu, gxs = overlap(ux, s, a)
        gy, gyu, gys = overlap(uy, s, a)
        if m["three_d"]:
            b = 1 + 4 * d[i] * tau / m["wz"] ** 2
            z = b**-0.5
            dz = -0.5 * b**-1.5 * 4 * tau / m["wz"] ** 2
        else:
            z, dz = np.ones_like(tau), np.zeros_like(tau)
        c = rho[i] * q[i] ** 2
        term[i] = gx * gy * z
        total += c * term[i]
        ds = 2 * tau / s
        dd[i] = c * ((gxs * gy + gx * gys) * z * ds + gx * gy * dz)
        dvx += c * gxu * (-tau) * gy * z
        dvy += c * gx * gyu * (-tau) * z
    scale = area(a, w) / (n * big_q**2)
    amp = scale * trip
    value = g_inf + amp * total
    jac = np.zeros((len(tau), 11))
    jac[:, 0] = -amp * total / n
    jac[:, 4] = 1.0
    for i, col in zip(range(nc), [1, 6, 8]):
        jac[:, col] = amp * dd[i]
    if m["flow"]:
        jac[:, 2], jac[:, 3] = amp * dvx, amp * dvy
    if nc >= 2:
        jac[:, 5] = amp * (q[1] ** 2 * term[1] - term[0] - 2 * total * (q[1] - 1) / big_q)
    if nc >= 3:
        jac[:, 7] = amp * (q[2] ** 2 * term[2] - term[0] - 2 * total * (q[2] - 1) / big_q)
    if m["triplet"]:
        jac[:, 9] = scale * e / (1 - ft) ** 2 * total
        jac[:, 10] = scale * ft / (1 - ft) * e * tau / tt**2 * total
    return value, jac


OWN_BOUNDS = {"N": (1e-12, np.inf), "D": (1e-12, np.inf), "D2": (1e-12, np.inf),
              "D3": (1e-12, np.inf), "F2": (0, 1), "F3": (0, 1), "FTrip": (0, 1 - 1e-9),
              "TTrip": (1e-15, np.inf)}


def make_case(name, m, truth, free, fixed, weighted, seed, start_factor):
    tau_all = lag_axis()
    rng = np.random.default_rng(seed)
    p = np.array([truth.get(k, 0.0) for k in NAMES])
    for k, v in {"D2": 1.0, "D3": 1.0, "TTrip": 1.0}.items():
        if k not in truth:
            p[NAMES.index(k)] = v
    clean, _ = model(m, p, tau_all)
    sd = 0.02 * clean[1] * np.where(tau_all > 0, tau_all / tau_all[1], 1.0) ** -0.3
    g = clean + rng.normal(0.0, 1.0, len(tau_all)) * sd
    fit = slice(1, None)  # lag 0 is never fitted
    tau, y, s = tau_all[fit], g[fit], sd[fit] if weighted else np.ones(len(tau_all) - 1)
    idx = [NAMES.index(k) for k in free]
    for k, v in fixed.items():
        p[NAMES.index(k)] = v

    def full(x):
        q = p.copy()
        q[idx] = x
        return q

    def residuals(x):
        return (model(m, full(x), tau)[0] - y) / s

    def jacobian(x):
        return model(m, full(x), tau)[1][:, idx] / s[:, None]

    x0 = np.array([truth[k] * start_factor.get(k, 1.1) for k in free])
    # The analytic Jacobian against central differences, before trusting it.
    for j in range(len(idx)):
        h = 1e-6 * max(abs(x0[j]), 1e-3)
        e = np.zeros(len(idx))
        e[j] = h
        fd = (residuals(x0 + e) - residuals(x0 - e)) / (2 * h)
        an = jacobian(x0)[:, j]
        assert np.max(np.abs(fd - an)) <= 1e-5 * np.max(np.abs(an)), (name, free[j])
    lower = [OWN_BOUNDS.get(k, (-np.inf, np.inf))[0] for k in free]
    upper = [OWN_BOUNDS.get(k, (-np.inf, np.inf))[1] for k in free]
    r = least_squares(residuals, x0, jac=jacobian, bounds=(lower, upper), method="trf",
                      x_scale="jac", ftol=1e-15, xtol=1e-15, gtol=1e-15, max_nfev=10000)
    assert r.success, (name, r.message)
    if np.all((r.x > lower) & (r.x < upper)):
        # No bound holds the minimum: MINPACK's Levenberg-Marquardt polishes it, so that a
        # parameter the curve fixes only loosely is known to more digits than the test asks.
        r = least_squares(residuals, r.x, jac=jacobian, method="lm", x_scale="jac", ftol=1e-15,
                          xtol=1e-15, gtol=1e-15, max_nfev=10000)
        assert r.success, (name, r.message)
    chi2 = float(np.sum(r.fun**2))
    dof = len(tau) - len(idx)
    jj = jacobian(r.x)
    cov = np.linalg.inv(jj.T @ jj) * (1.0 if weighted else chi2 / dof)
    return {
        "name": name,
        "model": m,
        "free": free,
        "fixed": fixed,
        "truth": truth,
        "tau": tau_all.tolist(),
        "g": g.tolist(),
        "sd": sd.tolist() if weighted else None,
        "value": dict(zip(free, r.x.tolist())),
        "error": dict(zip(free, np.sqrt(np.diag(cov)).tolist())),
        "chi2": chi2,
        "nfev": int(r.nfev),
    }


def main():
    optics = {"a": 0.24, "w": 0.26, "wz": 0.0, "rx": 0.0, "ry": 0.0, "q2": 1.0, "q3": 1.0}
    base = {"components": 1, "flow": False, "triplet": False, "three_d": False}
    cases = [
        make_case("one component, weighted", {**base, **optics},
                  {"N": 5.0, "D": 2.0, "G": 0.001}, ["N", "D", "G"], {}, True, 1, {}),
        make_case("one component, unweighted", {**base, **optics},
                  {"N": 5.0, "D": 2.0, "G": 0.001}, ["N", "D", "G"], {}, False, 2, {}),
        make_case("two components", {**base, **optics, "components": 2},
                  {"N": 3.0, "D": 10.0, "G": 0.002, "F2": 0.4, "D2": 0.3},
                  ["N", "D", "G", "F2", "D2"], {}, True, 3, {"D": 1.3, "D2": 0.8}),
        make_case("two components, brighter second", {**base, **optics, "components": 2,
                                                      "q2": 2.0},
                  {"N": 3.0, "D": 10.0, "G": -0.001, "F2": 0.3, "D2": 0.3},
                  ["N", "D", "G", "F2", "D2"], {}, True, 4, {"D": 1.3, "D2": 0.8}),
        make_case("flow, spatial cross-correlation", {**base, **optics, "flow": True,
                                                      "rx": 0.24},
                  {"N": 8.0, "D": 1.0, "G": 0.002, "vx": 0.5},
                  ["N", "D", "G", "vx"], {"vy": 0.0}, True, 5, {}),
        make_case("triplet, three dimensions", {**base, **optics, "triplet": True,
                                                "three_d": True, "wz": 0.8},
                  {"N": 4.0, "D": 1.5, "FTrip": 0.3, "TTrip": 4e-3},
                  ["N", "D", "FTrip", "TTrip"], {"G": 0.0}, True, 6, {}),
    ]
    json.dump({"generator": "make_fit_reference.py", "scipy": scipy.__version__,
               "numpy": np.__version__, "cases": cases}, sys.stdout, indent=1)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
