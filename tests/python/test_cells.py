"""Sheets as numpy arrays and as lists of cells, against what the core reader holds."""

import datetime
import math

import numpy
import pytest

import velmora
from conftest import corpus_files, inspect_json
from xlsx_fixture import Raw, write_xlsx


def _date_text(value):
    """A date cell as velmora-inspect writes it (the viewer's date text)."""
    if isinstance(value, datetime.datetime):
        if value.time() == datetime.time():
            return value.strftime("%Y-%m-%d")
        return value.strftime("%Y-%m-%d %H:%M:%S")
    if isinstance(value, datetime.time):
        return value.strftime("%H:%M:%S")
    assert isinstance(value, float), value
    return None


def _same(ours, reference):
    """Whether a to_list cell is the cell velmora-inspect --json dumped."""
    if reference is None:
        return ours is None
    if isinstance(reference, bool):
        return type(ours) is bool and ours == reference
    if isinstance(reference, (int, float)):
        return type(ours) is float and ours == reference
    if isinstance(reference, str):
        return type(ours) is str and ours == reference
    if "date" in reference:
        text = _date_text(ours)
        if text is None:  # a serial shown as a number
            return ours == float(reference["date"])
        # The phantom 1900-02-29 has no calendar date; it comes as the 28th.
        return text == reference["date"] or (reference["date"].startswith("1900-02-29") and
                                             text == reference["date"].replace("-29", "-28", 1))
    special = reference["number"]
    return type(ours) is float and (math.isnan(ours) if special == "nan" else
                                    ours == float(special))


def _to_number(cell):
    """The program's number conversion for a to_list cell, as to_numpy must apply it."""
    if type(cell) is bool:
        return float(cell)
    if type(cell) is float:
        return cell
    return None  # text is checked apart, dates, None


def _check_like_inspect(wb, dump):
    names = [s["name"] for s in dump["sheets"]]
    assert wb.sheet_names == names
    for expected in dump["sheets"]:
        sheet = wb[expected["name"]]
        rows = sheet.to_list()
        width = len(expected["rows"][0]) if expected["rows"] else 0
        assert sheet.shape == (len(expected["rows"]), width)
        assert len(rows) == len(expected["rows"])
        for r, (ours, theirs) in enumerate(zip(rows, expected["rows"])):
            assert len(ours) == len(theirs)
            for c, (a, b) in enumerate(zip(ours, theirs)):
                assert _same(a, b), "sheet {!r} row {} column {}: {!r} vs {!r}".format(
                    expected["name"], r + 1, c + 1, a, b)
        array = sheet.to_numpy()
        assert array.dtype == numpy.float64 and array.shape == sheet.shape
        for r, row in enumerate(rows):
            for c, cell in enumerate(row):
                want = _to_number(cell)
                if want is not None:
                    got = array[r, c]
                    assert got == want or (math.isnan(want) and math.isnan(got))
                elif not isinstance(cell, str):
                    assert math.isnan(array[r, c])


@pytest.mark.parametrize("path", corpus_files(), ids=lambda p: p.name)
def test_corpus_reads_as_the_core_reader(path, inspect_tool):
    status, dump = inspect_json(inspect_tool, path)
    if status == "error":
        if "too many to print as JSON" in dump:
            pytest.skip("checked by test_a_stretched_range_is_refused_not_allocated")
        with pytest.raises(velmora.WorkbookError) as error:
            velmora.open(path)
        assert str(error.value) == dump
        return
    _check_like_inspect(velmora.open(path), dump)


def test_generated_export_reads_as_the_core_reader(dual_export, inspect_tool):
    status, dump = inspect_json(inspect_tool, dual_export)
    assert status == "ok"
    wb = velmora.open(dual_export)
    _check_like_inspect(wb, dump)
    # One row per pixel: column A holds the label, B onward the curve's numbers.
    cf = wb["CF"].to_numpy()
    assert cf.shape == (9 * 7, len(dump["sheets"][2]["rows"][0]))
    assert numpy.isnan(cf[:, 0]).all()
    assert not numpy.isnan(cf[:, 1:]).any()


def test_a_stretched_range_is_refused_not_allocated():
    # Formatting-only cells stretch this sheet to XFD1048576, 17 billion cells.
    wb = velmora.open(corpus_files()[0].parent / "issue_174.xlsx")
    stretched = [wb[n] for n in wb.sheet_names if wb[n].shape[0] * wb[n].shape[1] > 1e10]
    assert stretched
    with pytest.raises(MemoryError, match="XFD1048576"):
        stretched[0].to_numpy()
    with pytest.raises(MemoryError, match="XFD1048576"):
        stretched[0].to_list()


NAN = float("nan")

# (cell as written, to_list value, to_numpy value)
CELLS = [
    (1.5, 1.5, 1.5),
    (-0.0, -0.0, -0.0),
    (1e-300, 1e-300, 1e-300),
    (Raw("n", "nan"), NAN, NAN),
    (Raw("n", "1e400"), math.inf, math.inf),
    # Numbers are doubles, as in every spreadsheet: 2**64 + 1 is not kept exactly.
    (Raw("n", "18446744073709551617"), 18446744073709551616.0, 18446744073709551616.0),
    (True, True, 1.0),
    (False, False, 0.0),
    ("2.5", "2.5", 2.5),
    (" -1e-6 ", " -1e-6 ", -1e-6),
    ("1_000", "1_000", 1000.0),
    ("-INF", "-INF", -math.inf),
    ("0x10", "0x10", NAN),
    ("2,5", "2,5", NAN),
    ("", "", NAN),
    ("   ", "   ", NAN),
    ("(3, 4)", "(3, 4)", NAN),
    (Raw("f", "SUM(A1:A2)"), "=SUM(A1:A2)", NAN),
    (Raw("e", "#N/A"), "#N/A", NAN),
    (Raw("e", "#DIV/0!"), "#DIV/0!", NAN),
    (Raw("d", "2024-03-01T12:30:15"), datetime.datetime(2024, 3, 1, 12, 30, 15), NAN),
    (Raw("date", "45352"), datetime.datetime(2024, 3, 1), NAN),
    (Raw("date", "45352.75"), datetime.datetime(2024, 3, 1, 18), NAN),
    (Raw("date", "0.5"), datetime.time(12), NAN),
    (Raw("date", "60"), datetime.datetime(1900, 2, 28), NAN),
    (Raw("date", "61"), datetime.datetime(1900, 3, 1), NAN),
    (Raw("date", "-1"), -1.0, NAN),
    (Raw("styled", ""), None, NAN),
    (None, None, NAN),
]


def _equal(a, b):
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a):
        return math.isnan(b)
    return type(a) is type(b) and a == b and (not isinstance(a, float) or
                                              math.copysign(1, a) == math.copysign(1, b))


@pytest.fixture(scope="module")
def cells_workbook(tmp_path_factory):
    # One row per case, the cell in column B after a label, so that an empty cell still has a
    # used column to sit in.
    rows = [["case {}".format(i), cell, "end"] for i, (cell, _, _) in enumerate(CELLS)]
    path = tmp_path_factory.mktemp("cells") / "cells.xlsx"
    return velmora.open(write_xlsx(path, {"S": rows}))


@pytest.mark.parametrize("index", range(len(CELLS)), ids=lambda i: repr(CELLS[i][0]))
def test_cell_kinds(cells_workbook, index):
    _, as_list, as_number = CELLS[index]
    sheet = cells_workbook["S"]
    assert _equal(sheet.to_list()[index][1], as_list)
    assert _equal(float(sheet.to_numpy()[index, 1]), as_number)


def test_dates_follow_the_1904_system(tmp_path):
    rows = [[Raw("date", "0")], [Raw("date", "45352")], [Raw("d", "2024-03-01")]]
    wb = velmora.open(write_xlsx(tmp_path / "d.xlsx", {"S": rows}, date1904=True))
    assert wb.date1904
    assert wb["S"].to_list() == [[datetime.time(0)],  # serial 0 is a time of day alone
                                 [datetime.datetime(2028, 3, 2)],
                                 [datetime.datetime(2024, 3, 1)]]


def test_shape_dtype_and_layout(tmp_path):
    rows = [[1, None, 3], None, [None, "x"]]
    wb = velmora.open(write_xlsx(tmp_path / "s.xlsx", {"S": rows, "Empty": []}))
    a = wb["S"].to_numpy()
    assert wb["S"].shape == a.shape == (3, 3)
    assert a.dtype == numpy.float64 and a.flags["C_CONTIGUOUS"] and a.flags["WRITEABLE"]
    numpy.testing.assert_array_equal(a, [[1, NAN, 3], [NAN] * 3, [NAN] * 3])
    assert wb["S"].to_list() == [[1.0, None, 3.0], [None] * 3, [None, "x", None]]
    assert wb["Empty"].shape == (0, 0)
    assert wb["Empty"].to_numpy().shape == (0, 0)
    assert wb["Empty"].to_list() == []


def test_sheets_outlive_their_workbook(dual_export):
    sheet = velmora.open(dual_export)["Lag Time"]
    import gc
    gc.collect()
    assert sheet.to_numpy().shape == sheet.shape
    assert sheet.name == "Lag Time"


def test_workbook_as_a_mapping_of_sheets(dual_export):
    wb = velmora.open(dual_export)
    assert wb.path == str(dual_export)
    assert list(wb) == wb.sheet_names and len(wb) == len(wb.sheet_names) == 17
    assert "CF" in wb and "cf" not in wb and 3 not in wb
    for bad in ("cf", "CF ", "No such sheet", 0):
        with pytest.raises(KeyError):
            wb[bad]
    assert "17 sheets" in repr(wb) and "'CF'" in repr(wb["CF"])


@pytest.mark.parametrize("sheets, names", [
    (None, None),
    ("CF", ["CF"]),
    (["CF - Fit Parameters", "Lag Time"], ["Lag Time", "CF - Fit Parameters"]),
    ([], []),
])
def test_only_named_sheets(dual_export, sheets, names):
    wb = velmora.open(dual_export, sheets=sheets)
    everything = velmora.open(dual_export)
    if names is None:
        names = everything.sheet_names
    assert wb.sheet_names == names  # in the workbook's order
    for name in everything.sheet_names:
        if name in names:
            numpy.testing.assert_array_equal(wb[name].to_numpy(), everything[name].to_numpy())
        else:
            with pytest.raises(KeyError):
                wb[name]


def test_naming_a_missing_sheet_is_an_error_of_the_file(dual_export):
    with pytest.raises(velmora.WorkbookError) as error:
        velmora.open(dual_export, sheets=["CF", "Nope"])
    assert error.value.file == str(dual_export)
    assert error.value.sheet == "Nope"
    with pytest.raises(TypeError):
        velmora.open(dual_export, sheets=[1])
