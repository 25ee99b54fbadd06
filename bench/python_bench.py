#!/usr/bin/python3
"""The Python module against its floor and against pandas with openpyxl.

    /usr/bin/python3 bench/python_bench.py [--build DIR] [--runs N] [--cache DIR] [--no-pandas]

1. velmora.open of the large export (128 x 128 pixels, 145 channels, dual colour) plus its CF
   curves as a numpy array (Workbook.curves), best of N, against the one-thread inflate floor of
   the same file that bench/export_floor measures in the same run (the floor of reader_bench).
   Goal: within 1.3. Beside it the same with sheets= naming only the sheets the curves need, the
   "CF" sheet's cells as numpy, and the memory a workbook holds when loaded whole and with sheets=.
2. The "CF" sheet of the 64 x 64 export as numpy through velmora, against pandas.read_excel with
   openpyxl (one run: it takes tens of seconds), which reads that one sheet. The like-for-like
   velmora call reads that one sheet too (sheets=["CF"]); velmora.open reading every sheet is
   shown beside it. Goal: at least 100 times faster. When python3-openpyxl is missing, this
   installs it from Debian with apt-get (through sudo when not root) and says so.

The exports are reader_bench's, made once and kept in $TMPDIR/velmora-bench (or --cache).
"""

import argparse
import os
import pathlib
import resource
import shutil
import subprocess
import sys
import time


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def held_bytes(action):
    """What the result of `action` holds in memory while it is kept: resident size with it less
    resident size before it."""
    before = resident_bytes()
    result = action()
    held = resident_bytes() - before
    del result
    return held


def export_and_floor(build, size, cache, runs):
    command = [str(build / "bench" / "export_floor"), "--runs", str(runs), size]
    if cache:
        command[1:1] = ["--cache", cache]
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    fields = dict(line.split(" ", 1) for line in out.splitlines())
    return pathlib.Path(fields["file"]), float(fields["floor"]), float(fields["floor_cpu"])


def timed(runs, action):
    """Best and median wall time and the median processor time of `action`, over `runs`."""
    walls, cpus = [], []
    for _ in range(runs):
        c0, t0 = cpu_seconds(), time.perf_counter()
        result = action()
        walls.append(time.perf_counter() - t0)
        cpus.append(cpu_seconds() - c0)
        del result
    walls.sort()
    cpus.sort()
    return walls[0], walls[len(walls) // 2], cpus[len(cpus) // 2]


def ensure_openpyxl():
    import importlib.util
    if importlib.util.find_spec("openpyxl") is not None:
        return True
    print("python3-openpyxl is missing; installing it from Debian with apt-get", flush=True)
    command = ["apt-get", "install", "-y", "-q", "--no-install-recommends", "python3-openpyxl"]
    if os.geteuid() != 0:
        if not shutil.which("sudo"):
            print("  no sudo: install python3-openpyxl as root, then run this again")
            return False
        command.insert(0, "sudo")
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    if subprocess.run(command, env=env).returncode != 0:
        return False
    importlib.invalidate_caches()
    return True


def main():
    here = pathlib.Path(__file__).resolve().parent
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=str(here.parent / "build"), help="the build folder")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--cache", help="where the exports are kept")
    parser.add_argument("--no-pandas", action="store_true", help="skip the pandas comparison")
    parser.add_argument("--whole", action="store_true",
                        help="also read every sheet of the 64 x 64 export both ways (minutes)")
    args = parser.parse_args()
    build = pathlib.Path(args.build).resolve()
    sys.path.insert(0, str(build / "python"))
    import velmora

    print("velmora", velmora.__version__, "from", pathlib.Path(velmora.__file__).parent)
    print("load average {:.2f} {:.2f} {:.2f}".format(*os.getloadavg()), flush=True)

    large, floor, floor_cpu = export_and_floor(build, "large", args.cache, args.runs)
    print("\nlarge export: {} ({:.1f} MB)".format(large.name, large.stat().st_size / 1e6))
    print("{:40s} {:>8s} {:>9s} {:>7s} {:>7s} {:>9s}".format(
        "", "best s", "median s", "cpu s", "ratio", "cpu ratio"))
    print("{:40s} {:8.3f} {:9s} {:7.3f}".format("floor (ISA-L inflate, one thread)", floor, "",
                                                floor_cpu))
    loaded = velmora.open(large)
    shape = loaded["CF"].shape
    curves_shape = loaded.curves("CF").shape
    curve_sheets = ["CF - Fit Parameters", "CF"]
    cases = [
        ("velmora.open + curves('CF')", lambda: velmora.open(large).curves("CF")),
        ("velmora.open(sheets=2) + curves('CF')",
         lambda: velmora.open(large, sheets=curve_sheets).curves("CF")),
        ("velmora.open + CF to_numpy", lambda: velmora.open(large)["CF"].to_numpy()),
        ("velmora.open(sheets=[CF]) + to_numpy",
         lambda: velmora.open(large, sheets=["CF"])["CF"].to_numpy()),
        ("CF to_numpy alone (loaded workbook)", lambda: loaded["CF"].to_numpy()),
        ("curves('CF') again (loaded workbook)", lambda: loaded.curves("CF")),
    ]
    for name, action in cases:
        best, median, cpu = timed(args.runs, action)
        # The processor time spread over this machine's two cores, against the floor's: what the
        # wall ratio would be on an idle machine (as reader_bench gives it).
        print("{:40s} {:8.3f} {:9.3f} {:7.3f} {:7.2f} {:9.2f}".format(
            name, best, median, cpu, best / floor, cpu / 2 / floor_cpu))
    loaded = None  # the workbook's memory back before the next export
    print("CF: {} x {} = {:.1f} M cells; curves {} x {}; goal: ratio within 1.3 (cpu ratio: two "
          "idle cores)".format(shape[0], shape[1], shape[0] * shape[1] / 1e6, *curves_shape))
    print("held in memory: whole workbook {:.0f} MB; sheets=[{}] {:.0f} MB".format(
        held_bytes(lambda: velmora.open(large)) / 1e6, ", ".join(curve_sheets),
        held_bytes(lambda: velmora.open(large, sheets=curve_sheets)) / 1e6))

    if args.no_pandas:
        return
    medium, _, _ = export_and_floor(build, "medium", args.cache, 1)
    print("\n64 x 64 export: {} ({:.1f} MB)".format(medium.name, medium.stat().st_size / 1e6))
    best, median, cpu = timed(args.runs,
                              lambda: velmora.open(medium, sheets=["CF"])["CF"].to_numpy())
    print("velmora.open(sheets=[CF]) + CF to_numpy: best {:.3f} s, median {:.3f} s, cpu {:.3f} s"
          .format(best, median, cpu))
    all_best, all_median, all_cpu = timed(args.runs,
                                          lambda: velmora.open(medium)["CF"].to_numpy())
    print("velmora.open (every sheet) + CF to_numpy: best {:.3f} s, median {:.3f} s, cpu {:.3f} s"
          .format(all_best, all_median, all_cpu))
    if not ensure_openpyxl():
        return
    import numpy
    import openpyxl
    import pandas
    print("pandas {} with openpyxl {}: read_excel(sheet_name='CF') once ...".format(
        pandas.__version__, openpyxl.__version__), flush=True)
    c0, t0 = cpu_seconds(), time.perf_counter()
    frame = pandas.read_excel(medium, sheet_name="CF", header=None, engine="openpyxl")
    seconds, pandas_cpu = time.perf_counter() - t0, cpu_seconds() - c0
    theirs = frame.apply(pandas.to_numeric, errors="coerce").to_numpy(dtype=float)
    ours = velmora.open(medium)["CF"].to_numpy()
    same = theirs.shape == ours.shape and numpy.array_equal(theirs, ours, equal_nan=True)
    print("pandas.read_excel: {:.1f} s, cpu {:.1f} s; same numbers: {}".format(
        seconds, pandas_cpu, same))
    print("  velmora reading that one sheet: {:.0f} times faster (goal: 100), {:.0f} times less "
          "processor time".format(seconds / best, pandas_cpu / cpu))
    print("  velmora reading every sheet:    {:.0f} times faster, {:.0f} times less processor "
          "time".format(seconds / all_best, pandas_cpu / all_cpu))
    if not args.whole:
        return

    # Every sheet both ways: what a script that reads the whole workbook pays.
    def every_sheet():
        wb = velmora.open(medium)
        return [wb[name].to_numpy() for name in wb.sheet_names]

    best, median, cpu = timed(args.runs, every_sheet)
    print("every sheet: velmora best {:.3f} s, cpu {:.3f} s; pandas.read_excel(sheet_name=None) "
          "once ...".format(best, cpu), flush=True)
    c0, t0 = cpu_seconds(), time.perf_counter()
    pandas.read_excel(medium, sheet_name=None, header=None, engine="openpyxl")
    seconds, pandas_cpu = time.perf_counter() - t0, cpu_seconds() - c0
    print("pandas.read_excel: {:.1f} s, cpu {:.1f} s; velmora {:.0f} times faster, {:.0f} times "
          "less processor time".format(seconds, pandas_cpu, seconds / best, pandas_cpu / cpu))


if __name__ == "__main__":
    main()
