"""Workbooks opened from several threads at once give what one thread gives."""

import concurrent.futures
import subprocess
import sys
import threading

import numpy

import velmora
from conftest import corpus_files, hostile_files


def _read(path):
    try:
        wb = velmora.open(path)
    except (velmora.WorkbookError, OSError) as error:
        return type(error).__name__, str(error)
    return wb.sheet_names, [repr(wb[n].to_list()) for n in wb.sheet_names
                            if wb[n].shape[0] * wb[n].shape[1] < 10 ** 7]


def test_four_threads_read_what_one_reads(dual_export, make_sample):
    paths = [dual_export, make_sample("single.xlsx", "--width", "12", "--height", "10")]
    paths += [p for p in corpus_files() if p.name != "issue_174.xlsx"][::7]
    paths += hostile_files()[::5]
    alone = [_read(p) for p in paths]
    for _ in range(2):
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            together = list(pool.map(_read, paths * 2))
        assert together == alone * 2


def test_arrays_from_threads(dual_export):
    reference = velmora.open(dual_export)["CF"].to_numpy()

    def cf(_):
        return velmora.open(dual_export, sheets=["CF"])["CF"].to_numpy()

    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for array in pool.map(cf, range(8)):
            numpy.testing.assert_array_equal(array, reference)


def _export_parts(wb):
    parts = [wb.lag_times(), wb.settings]
    for group in ("CF", "ACF1", "ACF2"):
        parts += [wb.pixels(group), wb.valid(group), wb.map("N", group=group).values]
        parts += [wb.curves(group, kind) for kind in ("measured", "fit", "sd", "residuals")]
        parts.append(wb.fit_parameters(group).to_numpy())
    return parts


def test_threads_share_one_workbook(dual_export):
    # Every part is derived once, by whichever thread asks first; the others must wait for it
    # and see it whole.
    expected = _export_parts(velmora.open(dual_export))
    for _ in range(3):
        shared = velmora.open(dual_export)
        start = threading.Barrier(4)

        def parts(_):
            start.wait()
            return _export_parts(shared)

        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            for got in pool.map(parts, range(4)):
                assert got[1] == expected[1]
                for a, b in zip(got[:1] + got[2:], expected[:1] + expected[2:]):
                    numpy.testing.assert_array_equal(a, b)


_FIRST_ARRAYS = """
import sys, threading
import velmora
wb = velmora.open(sys.argv[1])
start = threading.Barrier(8)
def first_array(i):
    start.wait()
    if i % 2:
        wb["CF"].to_numpy()
    else:
        wb.lag_times()
threads = [threading.Thread(target=first_array, args=(i,)) for i in range(8)]
for t in threads:
    t.start()
for t in threads:
    t.join()
print("done")
"""


def test_first_arrays_made_by_several_threads_at_once(dual_export):
    # A fresh interpreter each time: in this one, earlier tests have already made arrays. Threads
    # that make the process's first arrays together once waited on each other for ever.
    for _ in range(5):
        run = subprocess.run([sys.executable, "-c", _FIRST_ARRAYS, str(dual_export)],
                             capture_output=True, text=True, timeout=60)
        assert run.returncode == 0, run.stderr
        assert run.stdout.strip() == "done"
