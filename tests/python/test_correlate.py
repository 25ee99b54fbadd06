"""velmora.correlate: a TIFF stack correlated into the Workbook velmora.open gives, read as an
export (the same numbers velmora-correlate writes, the fit, the maps), saved in the exports'
layout and read back exactly; the physics of a simulated bleaching stack; bad stacks, each
refused naming the file and the page, or marked per pixel; Ctrl-C."""

import os
import signal
import struct
import subprocess
import threading
import time
import zlib

import numpy as np
import pytest

import velmora
from test_stack_reference import correlate_tool, write_stack

OPTICS = dict(pixel_size=24, magnification=100, na=1.49, wavelength=515, sigma=0.8)


def noise(frames, h, w, seed=1, level=100):
    return np.random.default_rng(seed).poisson(level, size=(frames, h, w)).astype("<u2")


def write_pages(path, pages, compression=None):
    """A classic little-endian TIFF of one uncompressed page per array (8- or 16-bit, of any
    size each); ``compression`` maps a page's index to the Compression tag it claims."""
    compression = compression or {}
    data = bytearray(b"II*\0" + struct.pack("<I", 8))
    entries = 9
    for i, page in enumerate(pages):
        page = np.ascontiguousarray(page)
        h, w = page.shape
        raw = page.astype("<u2" if page.dtype.itemsize == 2 else "u1").tobytes()
        if compression.get(i) == 8:  # Adobe deflate, which libtiff decodes
            raw = zlib.compress(raw)
        ifd_at = len(data)
        pixels_at = ifd_at + 2 + entries * 12 + 4
        following = pixels_at + len(raw) if i + 1 < len(pages) else 0
        tags = [(256, 4, w), (257, 4, h), (258, 3, 8 * page.dtype.itemsize),
                (259, 3, compression.get(i, 1)), (262, 3, 1), (273, 4, pixels_at), (277, 3, 1),
                (278, 4, h), (279, 4, len(raw))]
        data += struct.pack("<H", entries)
        for tag, kind, value in tags:
            data += struct.pack("<HHII", tag, kind, 1, value) if kind == 4 else \
                struct.pack("<HHIHH", tag, kind, 1, value, 0)
        data += struct.pack("<I", following)
        data += raw
    path.write_bytes(bytes(data))


@pytest.fixture
def small_stack(tmp_path):
    path = tmp_path / "small.tif"
    write_stack(path, noise(3000, 3, 4))
    return path


def test_workbook_holds_what_the_tool_computes(small_stack, tmp_path):
    """The same settings through velmora-correlate's CSV (every number in full) and through
    velmora.correlate: the lag axis, every pixel's curve and SD, N&B, the settings."""
    out = tmp_path / "run.csv"
    subprocess.run([correlate_tool(), str(small_stack), "--frame-time", "0.002", "--bleach",
                    "polynomial", "--order", "3", "--binning", "2", "--overlap",
                    "--out-csv", str(out)], check=True)
    rows = {}
    settings = {}
    for line in out.read_text().splitlines():
        kind, x, y, *values = line.split(",")
        if kind == "setting":
            settings[x] = ",".join([y] + values)
        else:
            rows[(kind, x, y)] = np.array(values, dtype=float)
    wb = velmora.correlate(small_stack, frame_time=0.002, order=3, binning=2, overlap=True)
    assert wb.path == str(small_stack)
    assert wb.sheet_names == [] and "CF" not in wb
    np.testing.assert_array_equal(wb.lag_times(), rows[("lag_time", "", "")][1:])
    pixels = wb.pixels()
    assert [tuple(p) for p in pixels] == [(x, y) for y in range(2) for x in range(3)]
    for kind, sheet in (("measured", "CF"), ("sd", "CF - Standard Deviation")):
        curves = wb.curves(kind=kind)
        for (x, y), curve in zip(pixels, curves):
            np.testing.assert_array_equal(curve, rows[(sheet, str(x), str(y))][1:])
    assert wb.valid().all()
    number = wb.map("Number")
    assert list(number.x) == [0, 1, 2] and list(number.y) == [0, 1]
    for (x, y) in pixels:
        assert number.values[y, x] == rows[("number", str(x), str(y))][0]
        assert wb.map("Intensity: Mean").values[y, x] == rows[("intensity", str(x), str(y))][0]
    got = wb.settings
    assert got.pop("Parameter Name") == "Parameter Value"
    assert got == settings


def test_fitted_and_saved_workbook_reads_back_exactly(small_stack, tmp_path):
    wb = velmora.correlate(small_stack, frame_time=0.001, **OPTICS)
    frame = wb.fit(components=1)
    target = tmp_path / "saved.xlsx"
    wb.save(target, fit=frame.attrs["table"])
    back = velmora.open(target)
    assert back.sheet_names == ["Experimental settings", "Lag Time", "CF",
                                "CF - Standard Deviation", "CF - Fit Parameters", "N&B"]
    np.testing.assert_array_equal(back.lag_times(), wb.lag_times())
    for kind in ("measured", "sd"):
        np.testing.assert_array_equal(back.curves(kind=kind), wb.curves(kind=kind))
    np.testing.assert_array_equal(back.pixels(), wb.pixels())
    np.testing.assert_array_equal(back.valid(), frame["converged"].to_numpy())
    for name in ("D", "N", "reduced Chi2"):
        np.testing.assert_array_equal(back.fit_parameters()[name].to_numpy(),
                                      frame[name].to_numpy())
    np.testing.assert_array_equal(back.map("Brightness").values, wb.map("Brightness").values)
    assert back.settings == wb.settings
    # The lag-0 values, which no view draws, are in column B as in the exports.
    assert np.isfinite(back["CF"].to_numpy()[:, 1]).all()


def test_save_refusals(small_stack, tmp_path):
    wb = velmora.correlate(small_stack, frame_time=0.001)
    wb.save(tmp_path / "plain.xlsx")
    opened = velmora.open(tmp_path / "plain.xlsx")
    with pytest.raises(ValueError, match="read from a file"):
        opened.save(tmp_path / "again.xlsx")
    with pytest.raises(ValueError, match="Fit 1"):
        wb.save(tmp_path / "again.xlsx", fit="Fit 1")
    missing = tmp_path / "missing" / "again.xlsx"
    with pytest.raises(OSError) as raised:
        wb.save(missing)
    assert str(missing) in str(raised.value)
    assert not (tmp_path / "again.xlsx").exists() and not missing.parent.exists()


def test_bleached_simulation_fits_to_its_diffusion(sample_tool, tmp_path):
    """Particles diffusing at 1 um2/s, bleaching to a fifth over the stack: after the polynomial
    correction the median D of a one-component fit is within 5 % of it, where the uncorrected
    curves miss it by over 10 %; a second run (on other threads) gives the same numbers."""
    tif = tmp_path / "simulated.tif"
    subprocess.run([sample_tool, "--stack", "--width", "16", "--height", "16", "--frames",
                    "30000", "--density", "10", "--background", "0", "--bleach-time", "20",
                    "--seed", "1", str(tif)], check=True, stdout=subprocess.DEVNULL)
    medians = {}
    runs = []
    for bleach, threads in (("polynomial", 1), ("polynomial", 3), ("none", 2)):
        # The camera offset of the simulation is 100.
        wb = velmora.correlate(tif, bleach=bleach, background=100, threads=threads, **OPTICS)
        runs.append(wb)
        medians[bleach] = np.median(wb.fit(components=1)["D"]) * 1e12
    assert abs(medians["polynomial"] - 1.0) < 0.05, medians
    assert abs(medians["none"] - 1.0) > 0.1, medians
    first, second = runs[0], runs[1]
    for kind in ("measured", "sd"):
        np.testing.assert_array_equal(first.curves(kind=kind), second.curves(kind=kind))
    for name in ("Number", "Brightness", "Intensity: Mean", "Fit 1: D"):
        np.testing.assert_array_equal(first.map(name).values, second.map(name).values)


# Each bad stack: how it is made, the error, its kind and page (None: no single page).
def _text(path):
    path.write_text("Frame,Intensity\n1,200\n")


def _one_frame(path):
    write_pages(path, list(noise(1, 3, 4)))


def _sizes(path):
    pages = list(noise(3000, 3, 4))
    pages[2] = noise(1, 3, 5)[0]
    write_pages(path, pages)


def _types(path):
    pages = list(noise(3000, 3, 4))
    pages[1] = pages[1].astype("u1")
    write_pages(path, pages)


def _truncated(path):
    write_pages(path, list(noise(3000, 3, 4)))
    data = path.read_bytes()
    path.write_bytes(data[:-10])


def _codec(path):
    write_pages(path, list(noise(3000, 3, 4)), compression={0: 34712})


def _short(path):
    write_pages(path, list(noise(10, 3, 4)))


BAD_STACKS = {
    "not a TIFF": (_text, velmora.StackError, "not a TIFF", None),
    "one frame": (_one_frame, velmora.StackError, "not a stack", None),
    "pages of other sizes": (_sizes, velmora.StackError, "mismatch", 3),
    "pages of other types": (_types, velmora.StackError, "mismatch", 2),
    "truncated": (_truncated, velmora.StackError, "damaged", 3000),
    "a codec not read": (_codec, velmora.StackError, "unsupported", 1),
    "fewer frames than the lags need": (_short, velmora.StackError, "too few frames", None),
}


@pytest.mark.parametrize("case", BAD_STACKS)
def test_bad_stacks_name_the_file_and_the_page(tmp_path, case):
    make, error, kind, page = BAD_STACKS[case]
    path = tmp_path / "bad.tif"
    make(path)
    with pytest.raises(error) as raised:
        velmora.correlate(path, frame_time=0.001)
    e = raised.value
    assert str(path) in str(e) and e.file == str(path)
    assert e.kind == kind and e.page == page
    if page:
        assert "page {}".format(page) in str(e)


@pytest.mark.parametrize("arguments, error, text", [
    (dict(frame_time=0), ValueError, "frame time"),
    (dict(frame_time="1 ms"), ValueError, "frame_time"),
    (dict(frame_time=0.001, region=(2, 0, 4, 3)), ValueError, "region"),
    (dict(frame_time=0.001, bleach="cubic"), ValueError, "polynomial"),
    (dict(frame_time=0.001, threads=-1), ValueError, "threads"),
    (dict(frame_time=0.001, pixel_size=-24), ValueError, "pixel_size"),
    (dict(frame_time=0.001, na=0), ValueError, "na"),
    (dict(frame_time=0.001, wavelength=(515, 0)), ValueError, "wavelength"),
    (dict(frame_time=0.001, sigma=float("nan")), ValueError, "sigma"),
], ids=["frame time 0", "frame time as text", "region outside the frame", "unknown bleach",
        "negative threads", "negative pixel size", "NA 0", "a wavelength 0", "PSF factor NaN"])
def test_bad_settings_are_value_errors(small_stack, arguments, error, text):
    with pytest.raises(error, match=text):
        velmora.correlate(small_stack, **arguments)


def test_compressed_pages_read_as_plain_ones(tmp_path):
    frames = noise(3000, 3, 4)
    plain, packed = tmp_path / "plain.tif", tmp_path / "packed.tif"
    write_pages(plain, list(frames))
    write_pages(packed, list(frames), compression={i: 8 for i in range(0, 3000, 2)})
    a = velmora.correlate(plain, frame_time=0.001)
    b = velmora.correlate(packed, frame_time=0.001)
    np.testing.assert_array_equal(a.curves(), b.curves())
    np.testing.assert_array_equal(a.curves(kind="sd"), b.curves(kind="sd"))


def test_missing_stack_is_file_not_found(tmp_path):
    with pytest.raises(FileNotFoundError) as raised:
        velmora.correlate(tmp_path / "none.tif", frame_time=0.001)
    assert raised.value.filename == str(tmp_path / "none.tif")


def test_dark_and_saturated_pixels_are_marked(tmp_path):
    """A pixel zero throughout has no curve (NaN, never infinite) and no valid fit; one that
    reaches the largest 16-bit value is marked in "Intensity: Saturated"."""
    frames = noise(3000, 3, 4)
    frames[:, 0, 1] = 0
    frames[700, 2, 3] = 65535
    path = tmp_path / "marked.tif"
    write_stack(path, frames)
    wb = velmora.correlate(path, frame_time=0.001)
    curves = wb.curves()
    dark = [tuple(p) for p in wb.pixels()].index((1, 0))
    assert np.isnan(curves[dark]).all()
    assert not np.isinf(curves).any() and not np.isinf(wb.curves(kind="sd")).any()
    assert np.isfinite(np.delete(curves, dark, axis=0)).all()
    assert list(wb.valid()) == [i != dark for i in range(12)]
    assert np.isnan(wb.map("Number").values[0, 1])
    saturated = wb.map("Intensity: Saturated").values
    assert saturated[2, 3] == 1 and saturated.sum() == 1


def test_correlation_runs_off_the_lock_and_stops_on_ctrl_c(tmp_path):
    """Another thread runs while a stack is correlated; Ctrl-C stops a correlation soon after."""
    path = tmp_path / "long.tif"
    write_stack(path, noise(12000, 64, 64))
    ticks = []
    running = True

    def count():
        while running:
            ticks.append(time.monotonic())
            time.sleep(0.005)

    counter = threading.Thread(target=count)
    counter.start()
    start = time.monotonic()
    velmora.correlate(path, frame_time=0.001, threads=1)
    whole = time.monotonic() - start
    running = False
    counter.join()
    # One tick per 5 ms at most; with the lock held there would be none until the end.
    during = sum(1 for t in ticks if start < t < start + whole)
    assert during > whole / 0.005 / 4, (during, whole)
    sent = []

    def interrupt():
        time.sleep(whole / 5)
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    threading.Thread(target=interrupt).start()
    with pytest.raises(KeyboardInterrupt):
        velmora.correlate(path, frame_time=0.001, threads=1)
    assert time.monotonic() - sent[0] < max(1.0, whole / 2), whole


def test_ctrl_c_stops_a_save_and_leaves_nothing(tmp_path):
    """A large correlated stack takes seconds to save: Ctrl-C stops the save soon after, and
    no workbook is left behind."""
    path = tmp_path / "wide.tif"
    write_stack(path, noise(2200, 64, 64))
    wb = velmora.correlate(path, frame_time=0.001, bleach="none")
    target = tmp_path / "wide.xlsx"
    start = time.monotonic()
    wb.save(tmp_path / "whole.xlsx")
    whole = time.monotonic() - start
    sent = []

    def interrupt():
        time.sleep(whole / 4)
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    threading.Thread(target=interrupt).start()
    with pytest.raises(KeyboardInterrupt):
        wb.save(target)
    assert time.monotonic() - sent[0] < max(1.0, whole / 2), whole
    assert not target.exists()
