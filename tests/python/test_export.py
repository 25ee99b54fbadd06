"""Lag times, pixels, curves, fit parameters, valid pixels, maps and settings of an export,
against the same numbers taken from the sheets' cells here."""

import math
import sys

import numpy
import pytest

import velmora
from xlsx_fixture import write_xlsx

GROUPS = ["CF", "ACF1", "ACF2"]


def label(text):
    x, y = text.strip("() ").split(",")
    return int(x), int(y)


@pytest.fixture(scope="module")
def export(dual_export):
    return velmora.open(dual_export)


def test_lag_times(export):
    rows = export["Lag Time"].to_list()
    expected = [r[1] for r in rows if isinstance(r[1], float)][1:]
    lags = export.lag_times()
    assert lags.dtype == numpy.float64
    assert lags.tolist() == expected
    assert len(lags) == export.curves().shape[1]


@pytest.mark.parametrize("group", GROUPS)
def test_pixels_valid_and_parameters(export, group):
    cells = export[group + " - Fit Parameters"].to_list()
    header = [h.strip() for h in cells[0][1:]]
    body = cells[1:]
    pixels = export.pixels(group)
    assert pixels.dtype == numpy.int64
    assert [tuple(p) for p in pixels] == [label(r[0]) for r in body]
    assert export.valid(group).tolist() == [r[14] == 1.0 for r in body]
    frame = export.fit_parameters(group)
    assert list(frame.columns) == header
    assert list(frame.index) == [label(r[0]) for r in body]
    numpy.testing.assert_array_equal(
        frame.to_numpy(), numpy.array([r[1:] for r in body], dtype=float))


@pytest.mark.parametrize("group", GROUPS)
@pytest.mark.parametrize("kind, suffix", [("measured", ""), ("fit", " - Fit Functions"),
                                          ("sd", " - Standard Deviation"),
                                          ("residuals", " - Residuals")])
def test_curves(export, group, kind, suffix):
    sheet = export[group + suffix]
    order = {label(r[0]): i for i, r in enumerate(sheet.to_list())}
    values = sheet.to_numpy()[:, 2:]
    expected = numpy.array([values[order[tuple(p)]] for p in export.pixels(group)])
    numpy.testing.assert_array_equal(export.curves(group, kind), expected)


def test_map(export):
    cells = export["CF - Fit Parameters"].to_list()
    d = [h.strip() for h in cells[0]].index("D")
    m = export.map("D")
    assert m.values.shape == (len(m.y), len(m.x)) == (7, 9)
    assert list(m.x) == sorted(m.x) and list(m.y) == sorted(m.y)
    for r in cells[1:]:
        x, y = label(r[0])
        assert m.values[list(m.y).index(y), list(m.x).index(x)] == r[d]
    with pytest.raises(KeyError):
        export.map("no such parameter")


def test_settings(export):
    rows = export["Experimental settings"].to_list()
    settings = export.settings
    assert settings == {r[0].strip(): r[1] for r in rows}
    assert settings["Binning"] == "1 x 1"


def test_without_pandas_parameters_are_columns(export, monkeypatch):
    frame = export.fit_parameters()
    monkeypatch.setitem(sys.modules, "pandas", None)
    columns = export.fit_parameters()
    assert list(columns) == ["x", "y"] + list(frame.columns)
    assert columns["x"].tolist() == [x for x, _ in frame.index]
    numpy.testing.assert_array_equal(columns["D"], frame["D"].to_numpy())


def test_irregular_sheets(tmp_path):
    nan = math.nan
    path = write_xlsx(tmp_path / "odd.xlsx", {
        "CF - Fit Parameters": [["Coordinate", " D ", "N"],
                                ["(2, 5)", 1.5, "7"],
                                ["(0, 5)", "x", None],
                                ["(2, 5)", 2.5, 8],  # a later row replaces the pixel's values
                                ["heading"],
                                ["(4, 1)", 3.5, 9]],
        "CF": [["(0, 5)", 0, 1, 2, 3],
               ["(4, 1)", 0, "4", None, "n/a"],
               ["(9, 9)", 0, 5, 5, 5]],  # not among the fit sheet's pixels
        "Experimental settings": [["Name", "Value"], [" NA ", "1.49"], [None, "orphan"],
                                  ["Binning"]],
    })
    wb = velmora.open(path)
    assert wb.pixels().tolist() == [[2, 5], [0, 5], [4, 1]]
    frame = wb.fit_parameters()
    assert frame.loc[(2, 5), "D"] == 2.5 and frame.loc[(2, 5), "N"] == 8.0
    assert math.isnan(frame.loc[(0, 5), "D"]) and math.isnan(frame.loc[(0, 5), "N"])
    numpy.testing.assert_array_equal(wb.curves(), [[nan] * 3, [1, 2, 3], [4, nan, nan]])
    m = wb.map("D")
    assert m.x.tolist() == [0, 2, 4] and m.y.tolist() == [1, 5]
    numpy.testing.assert_array_equal(m.values, [[nan, nan, 3.5], [nan, 2.5, nan]])
    assert wb.valid().tolist() == [False, False, False]  # no column O
    assert wb.settings == {"Name": "Value", "NA": "1.49", "Binning": None}


def test_what_a_workbook_lacks(export, dual_export, tmp_path):
    with pytest.raises(ValueError, match="kinds are"):
        export.curves("CF", kind="raw")
    with pytest.raises(velmora.WorkbookError, match="ACF3 - Fit Parameters"):
        export.pixels("ACF3")
    only = velmora.open(dual_export, sheets=["CF"])
    with pytest.raises(velmora.WorkbookError, match="not among sheets=") as raised:
        only.curves("CF")
    assert raised.value.sheet == "CF - Fit Parameters"
    with pytest.raises(velmora.WorkbookError, match="Lag Time"):
        only.lag_times()
    empty = velmora.open(write_xlsx(tmp_path / "e.xlsx", {"S": [[1]]}))
    for call in (empty.lag_times, empty.pixels, empty.curves, empty.fit_parameters, empty.valid,
                 lambda: empty.map("D"), lambda: empty.settings):
        with pytest.raises(velmora.WorkbookError):
            call()


def test_curves_are_the_plotted_values(tmp_path):
    # The viewer takes a curve's values as they come, lag 0 first: an empty column B moves lag 0
    # to C, and an empty cell inside a curve closes up instead of leaving a hole.
    nan = math.nan
    path = write_xlsx(tmp_path / "gaps.xlsx", {
        "CF - Fit Parameters": [["Coordinate", "D"], ["(0, 0)", 1], ["(1, 0)", 2]],
        "CF": [["(0, 0)", None, 0, 1, None, 2],
               ["(1, 0)", 0, 5, 6, 7, 8]],
    })
    numpy.testing.assert_array_equal(velmora.open(path).curves(), [[1, 2, nan, nan],
                                                                   [5, 6, 7, 8]])


def _same(mine, theirs):
    if isinstance(mine, tuple):
        assert len(mine) == len(theirs)
        for a, b in zip(mine, theirs):
            _same(a, b)
    elif hasattr(mine, "columns"):
        import pandas
        pandas.testing.assert_frame_equal(mine, theirs)
    elif isinstance(mine, dict):
        assert mine == theirs
    else:
        numpy.testing.assert_array_equal(mine, theirs)


# What each export function needs of the workbook: given exactly these sheets it answers as with
# all of them; without any one of them it names that sheet.
NEEDS = [
    ("lag times", lambda wb: wb.lag_times(), ["Lag Time"]),
    ("pixels", lambda wb: wb.pixels("ACF2"), ["ACF2 - Fit Parameters"]),
    ("curves", lambda wb: wb.curves("ACF1", "sd"),
     ["ACF1 - Standard Deviation", "ACF1 - Fit Parameters"]),
    ("parameters", lambda wb: wb.fit_parameters(), ["CF - Fit Parameters"]),
    ("valid", lambda wb: wb.valid("ACF1"), ["ACF1 - Fit Parameters"]),
    ("CF map", lambda wb: wb.map("D"), ["CF - Fit Parameters"]),
    ("ACF2 map", lambda wb: wb.map("N", group="ACF2"), ["ACF2 - Fit Parameters"]),
    ("settings", lambda wb: wb.settings, ["Experimental settings"]),
]


@pytest.mark.parametrize("call, sheets", [(c, s) for _, c, s in NEEDS],
                         ids=[n for n, _, _ in NEEDS])
def test_export_from_named_sheets(export, dual_export, call, sheets):
    _same(call(velmora.open(dual_export, sheets=sheets)), call(export))
    for left_out in sheets:
        wb = velmora.open(dual_export, sheets=[s for s in sheets if s != left_out])
        with pytest.raises(velmora.WorkbookError, match="not among sheets=") as raised:
            call(wb)
        assert raised.value.sheet == left_out


def test_a_group_without_its_own_name(tmp_path):
    path = write_xlsx(tmp_path / "g.xlsx", {"XY - Fit Parameters": [["Coordinate", "D"],
                                                                      ["(0, 0)", 1]]})
    with pytest.raises(ValueError, match="groups are CF, ACF1 and ACF2"):
        velmora.open(path).pixels("XY")
