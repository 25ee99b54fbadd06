"""The study table, from Python and from velmora-study: the same numbers, computed here again
from the fit-parameter sheets."""

import csv
import io
import math
import os
import pty
import signal
import shutil
import stat
import struct
import subprocess
import sys
import threading
import time

import numpy
import pytest

import velmora
from conftest import HOSTILE

STATUS = 14  # column O: fit status


@pytest.fixture(scope="module")
def experiment(make_sample, tmp_path_factory):
    """control/a, control/day2/b, drug/c (dual colour), top, and a damaged drug/broken."""
    root = tmp_path_factory.mktemp("experiment")
    layout = {
        "top.xlsx": ("--width", "6", "--height", "5", "--seed", "5"),
        "control/a.xlsx": ("--width", "8", "--height", "6", "--seed", "1", "--invalid", "0.2"),
        "control/day2/b.xlsx": ("--width", "7", "--height", "7", "--seed", "2"),
        "drug/c.xlsx": ("--width", "9", "--height", "4", "--seed", "4", "--dual"),
    }
    for rel, options in layout.items():
        (root / rel).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(make_sample("study-" + rel.replace("/", "-"), *options), root / rel)
    shutil.copy(HOSTILE / "cut_in_half.xlsx", root / "drug" / "broken.xlsx")
    (root / "drug" / "notes.txt").write_text("not a workbook")
    return root


def expected_row(path, parameter="D", group="CF", ranges=()):
    """The row computed from the sheet's cells, without the study code."""
    rows = velmora.open(path)[group + " - Fit Parameters"].to_list()
    header = [None if h is None else str(h).strip() for h in rows[0]]
    pixels = [r for r in rows[1:] if isinstance(r[0], str)]
    valid = [r for r in pixels if r[STATUS] == 1.0]

    def inside(r):
        for name, low, high in ranges:
            if name not in header:
                continue
            v = r[header.index(name)]
            if not isinstance(v, float) or math.isnan(v):
                return False
            if (low is not None and v < low) or (high is not None and v > high):
                return False
        return True

    passing = [r for r in valid if inside(r)]
    values = numpy.array([r[header.index(parameter)] for r in passing], dtype=float)
    values = values[numpy.isfinite(values)]
    if len(values) == 0:
        stats = [math.nan] * 4
    else:
        q1, median, q3 = numpy.percentile(values, [25, 50, 75])
        stats = [values.mean(), median, values.std(ddof=1) if len(values) > 1 else math.nan,
                 q3 - q1]
    return len(pixels), len(valid), len(passing), len(values), stats


def _close(a, b):
    if math.isnan(a) or math.isnan(b):
        return math.isnan(a) and math.isnan(b)
    return a == pytest.approx(b, rel=1e-12, abs=0)


FILTERS = [
    (None, ()),
    ("reduced Chi2<=1", (("reduced Chi2", None, 1.0),)),
    (["N>=7", "0<=D<=1e-12"], (("N", 7.0, None), ("D", 0.0, 1e-12))),
    ({"reduced Chi2": (1.1, None), "N": (None, None)},
     (("reduced Chi2", 1.1, None),)),
]


@pytest.mark.parametrize("given, ranges", FILTERS, ids=["none", "text", "list", "dict"])
def test_study_numbers(experiment, given, ranges):
    table = velmora.study(experiment, filter=given)
    assert list(table.columns) == ["path", "condition", "pixels", "valid pixels",
                                   "passing pixels", "n", "mean", "median", "SD", "IQR", "error"]
    rows = {r["path"]: r for r in table.to_dict("records")}
    assert set(rows) == {"top.xlsx", "control/a.xlsx", "control/day2/b.xlsx", "drug/c.xlsx",
                         "drug/broken.xlsx"}
    assert {p: r["condition"] for p, r in rows.items()} == {
        "top.xlsx": "(top)", "control/a.xlsx": "control", "control/day2/b.xlsx": "control",
        "drug/c.xlsx": "drug", "drug/broken.xlsx": "drug"}
    for path, row in rows.items():
        if path == "drug/broken.xlsx":
            continue
        pixels, valid, passing, n, stats = expected_row(experiment / path, ranges=ranges)
        assert (row["pixels"], row["valid pixels"], row["passing pixels"], row["n"]) == \
            (pixels, valid, passing, n), path
        got = [row["mean"], row["median"], row["SD"], row["IQR"]]
        assert all(_close(a, b) for a, b in zip(got, stats)), (path, got, stats)
        assert row["error"] is None
    if ranges:
        assert table["passing pixels"].sum() < table["valid pixels"].sum()


def test_a_failed_workbook_keeps_its_row(experiment):
    table = velmora.study(experiment)
    broken = table[table["path"] == "drug/broken.xlsx"].iloc[0]
    with pytest.raises(velmora.WorkbookError) as raised:
        velmora.open(experiment / "drug" / "broken.xlsx")
    assert broken["error"] == str(raised.value)
    assert all(broken[c] is pandas_na() for c in ("pixels", "valid pixels", "passing pixels", "n"))
    assert all(math.isnan(broken[c]) for c in ("mean", "median", "SD", "IQR"))


def pandas_na():
    import pandas
    return pandas.NA


def test_other_groups_and_parameters(experiment):
    table = velmora.study(experiment / "drug", parameter="reduced Chi2", group="ACF2")
    row = table[table["path"] == "c.xlsx"].iloc[0]
    pixels, valid, passing, n, stats = expected_row(experiment / "drug" / "c.xlsx",
                                                    parameter="reduced Chi2", group="ACF2")
    assert row["pixels"] == pixels and row["passing pixels"] == passing
    assert _close(row["median"], stats[1])
    assert row["condition"] == "(top)"
    # A single-colour export has no ACF2 sheet; an unknown parameter is an error of each row.
    single = velmora.study(experiment / "control", group="ACF2")
    assert single["error"].str.contains('no sheet named "ACF2 - Fit Parameters"').all()
    missing = velmora.study(experiment / "control", parameter="Q")
    assert missing["error"].str.contains('no fit parameter "Q"').all()
    assert (missing["pixels"] > 0).all() and missing["n"].isna().all()


def test_without_pandas_the_table_is_a_dict_of_columns(experiment, monkeypatch):
    with_pandas = velmora.study(experiment)
    monkeypatch.setitem(sys.modules, "pandas", None)
    table = velmora.study(experiment)
    assert isinstance(table, dict) and list(table) == list(with_pandas.columns)
    assert table["path"] == list(with_pandas["path"])
    assert table["pixels"].dtype == numpy.int64
    broken = table["path"].index("drug/broken.xlsx")
    assert table["pixels"][broken] == -1
    numpy.testing.assert_array_equal(table["median"], with_pandas["median"].to_numpy())


def test_study_refuses(tmp_path, experiment):
    with pytest.raises(FileNotFoundError):
        velmora.study(tmp_path / "missing")
    with pytest.raises(NotADirectoryError):
        velmora.study(experiment / "top.xlsx")
    with pytest.raises(ValueError, match="groups are CF, ACF1 and ACF2"):
        velmora.study(experiment, group="XCF")
    with pytest.raises(ValueError, match="N<2"):
        velmora.study(experiment, filter="N<2")
    empty = velmora.study(tmp_path)
    assert len(empty) == 0


@pytest.mark.parametrize("text, parsed", [
    ("reduced Chi2<=2", ("reduced Chi2", None, 2.0)),
    ("N>=0", ("N", 0.0, None)),
    ("0<=N<=50", ("N", 0.0, 50.0)),
    ("50>=N>=0", ("N", 0.0, 50.0)),
    ("  D >= 1e-12 ", ("D", 1e-12, None)),
    ("N<=-inf", ("N", None, -math.inf)),
    ("x<=1_000", ("x", None, 1000.0)),
])
def test_parse_filter(text, parsed):
    assert velmora.parse_filter(text) == parsed


BAD_FILTERS = ["N<5", "N>5", "N=5", "N==5", "N", "", "<=5", "N<=", "N<=abc", "N<=1,5",
               "N<=nan", "5<=N>=3", "9<=N<=1", "1<=<=2", "N<=1<=2<=3"]


@pytest.mark.parametrize("text", BAD_FILTERS)
def test_parse_filter_refuses(text):
    with pytest.raises(ValueError, match="filter"):
        velmora.parse_filter(text)


# --- velmora-study ---------------------------------------------------------------------------


def run_study(tool, *args):
    """The finished run, its output decoded but its line ends (CR LF in the CSV) as written."""
    run = subprocess.run([tool, *map(str, args)], capture_output=True, timeout=300)
    run.stdout, run.stderr = run.stdout.decode(), run.stderr.decode()
    return run


def read_csv(text):
    return list(csv.DictReader(io.StringIO(text, newline="")))


def test_cli_prints_the_same_table(study_tool, experiment):
    run = run_study(study_tool, experiment, "--filter", "reduced Chi2<=1", "--filter", "N>=0")
    assert run.returncode == 3  # the broken workbook
    assert "\r\n" in run.stdout
    table = velmora.study(experiment, filter=["reduced Chi2<=1", "N>=0"])
    printed = read_csv(run.stdout)
    # The Study window's Export Data: counts of a failed workbook as 0, the parameter named.
    assert list(printed[0]) == ["workbook", "condition", "included", "pixels", "valid pixels",
                                "passing pixels", "D n", "D mean", "D median", "D SD", "D IQR",
                                "error"]
    assert [r["workbook"] for r in printed] == list(table["path"])
    for line, (_, row) in zip(printed, table.iterrows()):
        assert line["condition"] == row["condition"] and line["included"] == "1"
        for name in ("pixels", "valid pixels", "passing pixels"):
            assert line[name] == ("0" if row[name] is pandas_na() else str(row[name]))
        assert line["D n"] == ("0" if row["n"] is pandas_na() else str(row["n"]))
        for name in ("mean", "median", "SD", "IQR"):
            value = math.nan if line["D " + name] == "" else float(line["D " + name])
            assert _close(value, row[name]) and (math.isnan(value) or value == row[name])
        assert line["error"] == (row["error"] or "")
    # The error also goes to standard error, naming the file; nothing else does without a
    # terminal.
    assert run.stderr.splitlines() == ["velmora-study: " + table["error"].dropna().iloc[0]]
    assert "broken.xlsx" in run.stderr


def test_cli_exit_status_and_csv_file(study_tool, experiment, tmp_path):
    out = tmp_path / "table.csv"
    run = run_study(study_tool, experiment / "control", "--csv", out, "--parameter", "N")
    assert run.returncode == 0 and run.stdout == "" and run.stderr == ""
    again = run_study(study_tool, experiment / "control", "--parameter=N")
    assert out.read_bytes().decode() == again.stdout
    assert len(read_csv(again.stdout)) == 2


@pytest.fixture(scope="module")
def many_rows(experiment, tmp_path_factory):
    """Enough workbooks that the table is far larger than a stdio buffer."""
    root = tmp_path_factory.mktemp("many")
    for i in range(120):
        shutil.copy(experiment / "top.xlsx", root / "cell_{:03d}.xlsx".format(i))
    return root


def test_cli_output_that_cannot_be_written_fails(study_tool, many_rows, tmp_path):
    # A full disk behind standard output once passed for success with an empty file.
    with open("/dev/full", "wb") as full:
        run = subprocess.run([study_tool, str(many_rows)], stdout=full, stderr=subprocess.PIPE,
                             timeout=300)
    assert run.returncode == 1
    assert b"standard output: No space left on device" in run.stderr
    for option in ("--help", "--version"):
        with open("/dev/full", "wb") as full:
            run = subprocess.run([study_tool, option], stdout=full, stderr=subprocess.PIPE)
        assert run.returncode == 1 and b"cannot write standard output" in run.stderr

    # "-" is standard output; a FIFO or a link to a device is written through, never replaced.
    table = run_study(study_tool, many_rows).stdout
    assert len(table) > 8192
    dash = run_study(study_tool, many_rows, "--csv", "-")
    assert dash.returncode == 0 and dash.stdout == table
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    # The read end is open before the tool starts; it reads until the tool has finished.
    read_end = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    got = []
    with subprocess.Popen([study_tool, str(many_rows), "--csv", str(fifo)],
                          stderr=subprocess.PIPE) as writer:
        while True:
            try:
                piece = os.read(read_end, 65536)
            except BlockingIOError:
                piece = None
            if piece:
                got.append(piece)
            elif writer.poll() is not None and piece == b"":
                break
            else:
                time.sleep(0.005)
        assert writer.returncode == 0, writer.stderr.read()
    os.close(read_end)
    assert b"".join(got).decode() == table
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode)
    nobody = run_study(study_tool, many_rows, "--csv", fifo)
    assert nobody.returncode == 1 and "no program is reading from the pipe" in nobody.stderr
    link = tmp_path / "full.csv"
    link.symlink_to("/dev/full")
    run = run_study(study_tool, many_rows, "--csv", link)
    assert run.returncode == 1 and "No space left on device" in run.stderr
    assert link.is_symlink()


def test_implausible_settings_are_said_where_their_parameters_are_used(make_sample, study_tool,
                                                                     tmp_path):
    # A magnification in the wrong unit gives numbers all the same: each use says so, naming the
    # setting and its value, and nothing fails for it.
    folder = tmp_path / "odd"
    folder.mkdir()
    shutil.copy(make_sample("odd-magnification.xlsx", "--physical", "--setting",
                            "Magnification=0.001"), folder / "odd.xlsx")
    shutil.copy(make_sample("plain-magnification.xlsx", "--physical"), folder / "plain.xlsx")
    said = "from implausible settings: Magnification = 0.001 (plausible: 1 to 1000)"
    with pytest.warns(UserWarning) as caught:
        velmora.open(folder / "odd.xlsx").map("c [1/um2]")
    assert [str(w.message) for w in caught] == ['"c [1/um2]" ' + said]
    with pytest.warns(UserWarning) as caught:
        table = velmora.study(folder, parameter="c [1/um2]")
    assert [str(w.message) for w in caught] == ['odd.xlsx: "c [1/um2]" ' + said]
    assert table["error"].isna().all()
    run = run_study(study_tool, folder, "--parameter", "c [1/um2]")
    assert run.returncode == 0
    assert run.stderr.splitlines() == ['velmora-study: warning: odd.xlsx: "c [1/um2]" ' + said]
    plain = run_study(study_tool, folder, "--parameter", "N")
    assert plain.returncode == 0 and plain.stderr == ""


@pytest.mark.parametrize("args, says", [
    ((), "no FOLDER"),
    (("{missing}",), "no such folder: {missing}"),
    (("{file}",), "not a folder: {file}"),
    (("{root}", "{root}"), "only one FOLDER"),
    (("{root}", "--colour"), "unknown option --colour"),
    (("{root}", "--group", "XCF"), "--group XCF"),
    (("{root}", "--group"), "missing value for --group"),
    (("{root}", "--parameter", ""), "--parameter needs a name"),
    (("{root}", "--filter", "N<5"), 'filter "N<5"'),
    (("{root}", "--filter", "9<=N<=1"), "lower bound is above"),
    (("{root}", "--csv", "{missing}/t.csv"), "cannot write {missing}/t.csv"),
    (("{root}", "--maps", "{file}/maps"), "cannot create the folder {file}/maps"),
    (("{root}", "--filter", "reduced chi2<=1"), '"reduced Chi2"'),
    (("{root}", "--filter", "N>=5", "--filter", "N<=2"), "contradict"),
])
def test_cli_nothing_to_be_done(study_tool, experiment, tmp_path, args, says):
    names = {"root": experiment / "control", "missing": tmp_path / "missing",
             "file": experiment / "top.xlsx"}
    run = run_study(study_tool, *(a.format(**names) for a in args))
    assert run.returncode == 1
    assert says.format(**names) in run.stderr
    assert run.stderr.startswith(("velmora-study: ", "usage: velmora-study"))
    assert run.stdout == ""


def test_cli_help_and_version(study_tool):
    run = run_study(study_tool, "--help")
    assert run.returncode == 0 and run.stdout.startswith("usage: velmora-study FOLDER")
    assert "--filter" in run.stdout and run.stderr == ""
    run = run_study(study_tool, "--version")
    assert run.returncode == 0 and run.stdout == "velmora-study {}\n".format(velmora.__version__)


def test_cli_progress_only_on_a_terminal(study_tool, experiment):
    leader, follower = pty.openpty()
    try:
        run = subprocess.run([study_tool, str(experiment / "control")], stdout=subprocess.PIPE,
                             stderr=follower, timeout=120)
        os.close(follower)
        follower = None
        shown = b""
        while True:
            try:
                chunk = os.read(leader, 4096)
            except OSError:  # the terminal is closed once everything is read
                break
            if not chunk:
                break
            shown += chunk
    finally:
        if follower is not None:
            os.close(follower)
        os.close(leader)
    assert run.returncode == 0
    assert b"[1/2]" in shown and b"[2/2]" in shown
    assert b"[1/2]" not in run.stdout


def read_float_tiff(path):
    """The rows of a little-endian, uncompressed 32-bit float TIFF, as libtiff writes it here."""
    data = path.read_bytes()
    assert data[:4] == b"II*\0"
    (ifd,) = struct.unpack("<I", data[4:8])
    (count,) = struct.unpack("<H", data[ifd:ifd + 2])
    tags = {}
    for i in range(count):
        tag, kind, n, value = struct.unpack("<HHII", data[ifd + 2 + 12 * i:ifd + 14 + 12 * i])
        tags[tag] = (kind, n, value & 0xFFFF if kind == 3 and n == 1 else value)
    width, height = tags[256][2], tags[257][2]
    assert tags[258][2] == 32 and tags[339][2] == 3 and tags[259][2] == 1
    kind, n, offsets = tags[273]
    starts = [offsets]
    if n > 1:
        fmt = "<" + ("I" if kind == 4 else "H") * n
        starts = struct.unpack(fmt, data[offsets:offsets + struct.calcsize(fmt)])
    pixels = b"".join(data[s:s + 4 * width * (height // n)] for s in starts)
    return width, height, numpy.frombuffer(pixels, dtype="<f4").reshape(height, width)


def test_cli_maps(study_tool, experiment, tmp_path):
    maps = tmp_path / "maps"
    run = run_study(study_tool, experiment, "--maps", maps, "--filter", "reduced Chi2<=1")
    assert run.returncode == 3
    written = sorted(p.relative_to(maps).as_posix() for p in maps.rglob("*.tif"))
    assert written == ["control/a_CF_D.tif", "control/day2/b_CF_D.tif", "drug/c_CF_D.tif",
                       "top_CF_D.tif"]
    # The map of control/a: columns by x label, rows by y label, NaN where the filter fails.
    rows = velmora.open(experiment / "control" / "a.xlsx")["CF - Fit Parameters"].to_list()
    header = [str(h).strip() for h in rows[0]]
    d, chi2 = header.index("D"), header.index("reduced Chi2")
    width, height, image = read_float_tiff(maps / "control" / "a_CF_D.tif")
    assert (width, height) == (8, 6)
    expected = numpy.full((6, 8), numpy.nan, dtype=numpy.float32)
    for r in rows[1:]:
        x, y = (int(v) for v in r[0].strip("()").split(","))
        if r[chi2] <= 1:
            expected[y, x] = r[d]
    numpy.testing.assert_array_equal(image, expected)


def test_python_maps_match_the_cli(experiment, tmp_path, study_tool):
    velmora.study(experiment / "drug", parameter="N", group="ACF1", maps=tmp_path / "py")
    run_study(study_tool, experiment / "drug", "--parameter", "N", "--group", "ACF1",
              "--maps", tmp_path / "cli")
    py = tmp_path / "py" / "c_ACF1_N.tif"
    assert py.read_bytes() == (tmp_path / "cli" / "c_ACF1_N.tif").read_bytes()


# --- what cannot be done is said -------------------------------------------------------------


def test_filters_that_cannot_be_applied(experiment, make_sample, tmp_path):
    with pytest.raises(ValueError, match='close: "reduced Chi2"'):
        velmora.study(experiment, filter="reduced chi2<=1")
    # A script's bounds are checked as the command line's text is.
    for bad in ({"N": (math.nan, None)}, {"N": (None, float("nan"))}, {"N": (5, 1)}):
        with pytest.raises(ValueError, match="filter"):
            velmora.study(experiment, filter=bad)
    with pytest.raises(ValueError, match="contradict"):
        velmora.study(experiment, filter=["N>=5", "N<=2"])

    # A workbook without NA cannot apply a range over c: its row says so and it is out of
    # every comparison; the other is filtered.
    shutil.copy(make_sample("physical.xlsx", "--width", "5", "--height", "4", "--physical"),
                tmp_path / "a.xlsx")
    shutil.copy(make_sample("no-na.xlsx", "--width", "5", "--height", "4", "--physical",
                            "--setting", "NA="), tmp_path / "b.xlsx")
    table = velmora.study(tmp_path, filter="c [1/um2]<=1e9")
    a, b = table.to_dict("records")
    assert a["error"] is None and a["passing pixels"] > 0
    assert "needs NA" in b["error"] and '"c [1/um2]"' in b["error"]
    assert "needs NA" in velmora.study(tmp_path, parameter="c [1/um2]")["error"][1]
    with pytest.raises(KeyError, match="needs NA"):
        velmora.open(tmp_path / "b.xlsx").map("c [1/um2]")
    with pytest.raises(KeyError):
        velmora.open(tmp_path / "b.xlsx").map("no such name")


def test_maps_of_derived_parameters_and_twin_names(study_tool, experiment, make_sample,
                                                   tmp_path):
    root = tmp_path / "twins"
    root.mkdir()
    sample = make_sample("physical.xlsx", "--width", "5", "--height", "4", "--physical")
    shutil.copy(sample, root / "x.xlsx")
    shutil.copy(sample, root / "x.xlsm")
    for parameter in ("D [um2/s]", "c [1/um2]"):
        maps = tmp_path / ("maps " + parameter.replace("/", "_"))
        run = run_study(study_tool, root, "--parameter", parameter, "--maps", maps)
        assert run.returncode == 0, run.stderr
        written = sorted(p.name for p in maps.iterdir())
        name = parameter.replace("/", "_")
        assert written == ["x.xlsm_CF_" + name + ".tif", "x.xlsx_CF_" + name + ".tif"]
        # The map holds the values whose statistics the row gives.
        width, height, image = read_float_tiff(maps / ("x.xlsx_CF_" + name + ".tif"))
        values = velmora.open(root / "x.xlsx").map(parameter).values
        assert (height, width) == values.shape
        numpy.testing.assert_array_equal(image, values.astype(numpy.float32))


def test_a_folder_that_cannot_be_read(study_tool, tmp_path, make_sample):
    """A path longer than the system takes stands for a folder that cannot be read: it cannot
    be opened even by root, who may open a folder without permissions."""
    root = tmp_path / "study"
    (root / "control").mkdir(parents=True)
    shutil.copy(make_sample("small.xlsx", "--width", "3", "--height", "2"),
                root / "control" / "a.xlsx")
    fd = os.open(root, os.O_RDONLY)
    try:
        os.mkdir("drug", dir_fd=fd)
        depth, level = 0, "n" * 200
        while len(str(root / "drug")) + depth * 201 <= os.pathconf("/", "PC_PATH_MAX"):
            here = os.open("drug/" + "/".join([level] * depth), os.O_RDONLY, dir_fd=fd) \
                if depth else os.open("drug", os.O_RDONLY, dir_fd=fd)
            os.mkdir(level, dir_fd=here)
            os.close(here)
            depth += 1
    finally:
        os.close(fd)
    run = run_study(study_tool, root)
    assert run.returncode == 3
    rows = read_csv(run.stdout)
    assert [r["workbook"].split("/")[0] for r in rows] == ["control", "drug"]
    assert rows[1]["condition"] == "drug"
    assert rows[1]["error"].startswith("cannot read the folder " + str(root / "drug"))
    assert "cannot read the folder" in run.stderr
    table = velmora.study(root)
    assert table["error"][1].startswith("cannot read the folder")
    subprocess.run(["rm", "-rf", level], cwd=root / "drug", check=True)


def test_maps_that_cannot_be_written(experiment, tmp_path):
    with pytest.raises(OSError, match="maps folder"):
        velmora.study(experiment / "control", maps=experiment / "top.xlsx" / "maps")
    # Where every map goes there is a folder, which no file replaces: nothing is written.
    maps = tmp_path / "maps"
    for rel in ("a_CF_D.tif", "day2/b_CF_D.tif"):
        (maps / rel / "in the way").mkdir(parents=True)
    with pytest.raises(OSError, match="no map could be written"):
        velmora.study(experiment / "control", maps=maps)
    # One map written: the failure of the other is in a column of its own.
    shutil.rmtree(maps / "a_CF_D.tif")
    table = velmora.study(experiment / "control", maps=maps)
    assert list(table.columns)[-2:] == ["error", "map error"]
    assert list(table["error"]) == [None, None]
    assert table["map error"][0] is None
    assert str(experiment / "control" / "day2" / "b.xlsx") in table["map error"][1]


def test_ctrl_c_interrupts_a_study(make_sample, tmp_path):
    """Ctrl-C stops the study at once: far fewer maps are written than workbooks found."""
    root = tmp_path / "many"
    root.mkdir()
    sample = make_sample("interrupted.xlsx", "--width", "12", "--height", "12")
    count = 3000
    for i in range(count):
        os.link(sample, root / "w{}.xlsx".format(i))
    maps = tmp_path / "maps"

    def interrupt():
        while not (maps.exists() and any(maps.iterdir())):
            time.sleep(0.01)
        os.kill(os.getpid(), signal.SIGINT)

    thread = threading.Thread(target=interrupt)
    thread.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            velmora.study(root, maps=maps)
    finally:
        thread.join()
    assert len(list(maps.iterdir())) < count / 2


def test_ctrl_c_interrupts_an_open(make_sample):
    """Ctrl-C stops a long read at once: on one CPU, in far less time than the read takes."""
    big = make_sample("interrupted-open.xlsx", "--width", "144", "--height", "144", "--dual")
    script = """if True:
        import os, signal, sys, threading, time
        import velmora
        start = time.monotonic()
        velmora.open(sys.argv[1])
        whole = time.monotonic() - start
        sent = []

        def interrupt():
            time.sleep(whole / 4)
            sent.append(time.monotonic())
            os.kill(os.getpid(), signal.SIGINT)

        threading.Thread(target=interrupt).start()
        try:
            velmora.open(sys.argv[1])
            print("read to the end", whole)
        except KeyboardInterrupt:
            print("interrupted", whole, time.monotonic() - sent[0])
    """
    run = subprocess.run(["taskset", "-c", str(min(os.sched_getaffinity(0))), sys.executable,
                          "-c", script, str(big)], capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    what, whole, *after = run.stdout.split()
    assert what == "interrupted", run.stdout
    assert float(after[0]) < float(whole) / 4, run.stdout
