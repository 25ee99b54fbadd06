"""Workbooks opened from several threads at once give what one thread gives."""

import concurrent.futures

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
