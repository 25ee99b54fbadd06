"""velmora-correlate --out: the workbook a stack is saved as opens like an export and holds
exactly what the same run writes as CSV (whose numbers are exact); a target in a missing folder is
refused before anything is correlated or written."""

import subprocess

import numpy as np
import pytest

import velmora
from test_stack_reference import correlate_tool, read_csv, write_stack

# Half a unit of the 16th digit, then the rounding to the nearest double.
DIGITS16 = 5e-16 + 2.0 ** -53


def test_saved_workbook_holds_what_the_csv_holds(sample_tool, tmp_path):
    tif = tmp_path / "simulated.tif"
    subprocess.run([sample_tool, "--stack", "--width", "5", "--height", "4", "--frames", "3000",
                    "--seed", "2", str(tif)], check=True, stdout=subprocess.DEVNULL)
    csv_path, xlsx = tmp_path / "run.csv", tmp_path / "run.xlsx"
    subprocess.run([correlate_tool(), str(tif), "--bleach", "polynomial", "--out", str(xlsx),
                    "--out-csv", str(csv_path)], check=True)
    lags, rows = read_csv(csv_path)
    book = velmora.open(str(xlsx))
    lag_sheet = book["Lag Time"].to_numpy()
    np.testing.assert_allclose(lag_sheet[1:, 2], np.diff(lags, prepend=0.0).clip(min=1.0),
                               rtol=0)
    assert book.settings["Frame time"] == "0.001"
    for sheet in ("CF", "CF - Standard Deviation"):
        cells = book[sheet].to_list()
        assert len(cells) == 20
        for row in cells:
            x, y = (int(v) for v in row[0].strip("()").split(","))
            np.testing.assert_allclose(np.array(row[1:], dtype=float), rows[(sheet, x, y)],
                                       rtol=DIGITS16, atol=0)
            np.testing.assert_array_equal(np.array(row[1:], dtype=float), rows[(sheet, x, y)])


def test_missing_folder_is_refused(tmp_path):
    target = tmp_path / "missing" / "run.xlsx"
    done = subprocess.run([correlate_tool(), str(tmp_path / "no.tif"), "--out", str(target)],
                          capture_output=True, text=True)
    assert done.returncode == 1
    assert str(target) in done.stderr and "No such file or directory" in done.stderr
    assert not (tmp_path / "missing").exists()


def test_optics_options_reach_the_settings(tmp_path):
    """The optics given on the command line are the settings the derived parameters and fits
    read, one wavelength and PSF factor per colour."""
    tif, xlsx = tmp_path / "two colours.tif", tmp_path / "optics.xlsx"
    write_stack(tif, np.random.default_rng(4).poisson(100, size=(3000, 2, 4)))
    subprocess.run([correlate_tool(), str(tif), "--frame-time", "0.001",
                    "--channels", "lr", "--pixel-size", "24", "--magnification", "100",
                    "--na", "1.49", "--wavelength", "515,600", "--sigma", "0.8,0.85",
                    "--out", str(xlsx)], check=True)
    settings = velmora.open(str(xlsx)).settings
    given = {"Pixel size": "24", "Magnification": "100", "NA": "1.49",
             "Emission wavelength 1": "515", "Emission wavelength 2": "600",
             "Lateral PSF (xy) 1": "0.8", "Lateral PSF (xy) 2": "0.85"}
    assert {k: settings.get(k) for k in given} == given


@pytest.mark.parametrize("option, value", [
    ("--na", "0"), ("--pixel-size", "-24"), ("--magnification", "nan"), ("--wavelength", "515,0"),
    ("--sigma", "inf"), ("--wavelength", "515,600,700"),
])
def test_optics_that_are_no_lengths_are_refused(tmp_path, option, value):
    done = subprocess.run([correlate_tool(), str(tmp_path / "any.tif"), option, value,
                           "--out", str(tmp_path / "out.xlsx")], capture_output=True, text=True)
    assert done.returncode == 2 and option in done.stderr, done.stderr
    assert not (tmp_path / "out.xlsx").exists()


def test_more_threads_than_cpus_run_on_the_cpus(tmp_path):
    """A thread count far beyond the CPUs is held at the CPUs: the run neither starts a thread
    per asked one (memory, time) nor gives other numbers."""
    tif = tmp_path / "stack.tif"
    write_stack(tif, np.random.default_rng(5).poisson(100, size=(3000, 3, 4)))
    out = {}
    for threads in ("0", "1000000"):
        csv_path = tmp_path / (threads + ".csv")
        subprocess.run([correlate_tool(), str(tif), "--frame-time", "0.001", "--threads", threads,
                        "--out-csv", str(csv_path)], check=True, timeout=30)
        out[threads] = read_csv(csv_path)[1]
    assert out["0"].keys() == out["1000000"].keys()
    for key, values in out["0"].items():
        np.testing.assert_array_equal(values, out["1000000"][key])
    wb = velmora.correlate(tif, frame_time=0.001, threads=10**6)
    np.testing.assert_array_equal(wb.curves(), velmora.correlate(tif, frame_time=0.001).curves())


@pytest.mark.parametrize("frame_time", ["0.0000125", "2.5e-7", "0.001", "0.0333"])
def test_simulated_stack_records_its_frame_time_exactly(sample_tool, tmp_path, frame_time):
    tif = tmp_path / "simulated.tif"
    subprocess.run([sample_tool, "--stack", "--width", "3", "--height", "2", "--frames", "2200",
                    "--frame-time", frame_time, str(tif)], check=True, stdout=subprocess.DEVNULL)
    wb = velmora.correlate(tif, bleach="none")
    assert float(wb.settings["Frame time"]) == float(frame_time)
    assert wb.lag_times()[0] == float(frame_time)


def test_ctrl_c_leaves_no_file_behind(tmp_path):
    """Ctrl-C while the workbook is written stops velmora-correlate with status 130, and neither
    the target nor a temporary file is left."""
    import os
    import signal
    import time
    tif, target, tmp = tmp_path / "wide.tif", tmp_path / "wide.xlsx", tmp_path / "tmp"
    tmp.mkdir()
    write_stack(tif, np.random.default_rng(6).poisson(100, size=(2200, 64, 64)))
    env = dict(os.environ, TMPDIR=str(tmp))
    command = [correlate_tool(), str(tif), "--frame-time", "0.001", "--out", str(target)]
    start = time.monotonic()
    subprocess.run(command, check=True, env=env)
    whole = time.monotonic() - start
    target.unlink()
    run = subprocess.Popen(command, env=env)
    time.sleep(whole * 0.6)  # the correlation takes a fraction of that: the save is running
    run.send_signal(signal.SIGINT)
    assert run.wait(timeout=30) == 130
    assert not target.exists() and list(tmp.iterdir()) == []


def test_progress_line_on_a_terminal_runs_through_the_save(tmp_path):
    """On a terminal the progress line counts the correlation and then the save to 100 %; off
    one, standard error stays empty."""
    import os
    import pty
    tif = tmp_path / "stack.tif"
    write_stack(tif, np.random.default_rng(7).poisson(100, size=(2200, 8, 8)))
    command = [correlate_tool(), str(tif), "--frame-time", "0.001", "--out",
               str(tmp_path / "out.xlsx")]
    leader, follower = pty.openpty()
    run = subprocess.Popen(command, stderr=follower)
    os.close(follower)
    seen = b""
    while True:
        try:
            chunk = os.read(leader, 4096)
        except OSError:  # the terminal closes with the program
            break
        if not chunk:
            break
        seen += chunk
    os.close(leader)
    assert run.wait(timeout=30) == 0
    lines = seen.decode().replace("\r\n", "\n").replace("\r", "\n").split("\n")
    assert "correlating 100%" in lines and "saving      100%" in lines, lines
    assert lines.index("correlating 100%") < lines.index("saving      100%")
    quiet = subprocess.run(command, capture_output=True, text=True, check=True)
    assert quiet.stderr == ""
