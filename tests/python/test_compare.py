"""The comparison of a study's conditions, from Python and from velmora-study --compare, against
scipy on the workbooks' medians."""

import csv
import io
import itertools
import math
import shutil
import subprocess
import sys

import numpy
import pytest
import scipy.stats

import velmora
from conftest import HOSTILE


@pytest.fixture(scope="module")
def experiment(make_sample, tmp_path_factory):
    """ctrl, drug and mut of three workbooks each, and a damaged workbook in drug."""
    root = tmp_path_factory.mktemp("compare")
    for condition, seeds in (("ctrl", (1, 2, 3)), ("drug", (11, 12, 13)), ("mut", (21, 22, 23))):
        (root / condition).mkdir()
        for k, seed in enumerate(seeds):
            name = "compare-{}-{}.xlsx".format(condition, k)
            sample = make_sample(name, "--width", "5", "--height", "4", "--seed", str(seed))
            shutil.copy(sample, root / condition / "cell{}.xlsx".format(k))
    shutil.copy(HOSTILE / "cut_in_half.xlsx", root / "drug" / "broken.xlsx")
    return root


def medians(table):
    """The conditions' workbook medians, in the order the rows first name them."""
    out = {}
    for condition, median, error in zip(table["condition"], table["median"], table["error"]):
        if isinstance(error, str) or not math.isfinite(median):
            continue
        out.setdefault(condition, []).append(median)
    return out


def holm(p):
    """Holm's step-down adjustment, in the order given."""
    order = sorted(range(len(p)), key=lambda i: p[i])
    out, running = [0.0] * len(p), 0.0
    for rank, i in enumerate(order):
        running = max(running, min(1.0, (len(p) - rank) * p[i]))
        out[i] = running
    return out


def games_howell(groups):
    """Per pair (i < j): t of group j against group i, Welch's df, p by the studentized range."""
    out = []
    for a, b in itertools.combinations([numpy.asarray(g) for g in groups], 2):
        va, vb = a.var(ddof=1) / len(a), b.var(ddof=1) / len(b)
        t = (b.mean() - a.mean()) / math.sqrt(va + vb)
        df = (va + vb) ** 2 / (va ** 2 / (len(a) - 1) + vb ** 2 / (len(b) - 1))
        out.append((t, df, scipy.stats.studentized_range.sf(math.sqrt(2) * abs(t), len(groups),
                                                            df)))
    return out


def dunn(groups):
    """Per pair (i < j): z of group j against group i and Holm's p."""
    values = numpy.concatenate([numpy.asarray(g) for g in groups])
    ranks = scipy.stats.rankdata(values)
    _, ties = numpy.unique(values, return_counts=True)
    n = len(values)
    spread = n * (n + 1) / 12 - numpy.sum(ties ** 3 - ties) / (12 * (n - 1))
    edges = numpy.cumsum([0] + [len(g) for g in groups])
    mean_rank = [ranks[edges[k]:edges[k + 1]].mean() for k in range(len(groups))]
    z = [(mean_rank[j] - mean_rank[i]) / math.sqrt(spread * (1 / len(groups[i]) +
                                                              1 / len(groups[j])))
         for i, j in itertools.combinations(range(len(groups)), 2)]
    return list(zip(z, holm([2 * scipy.stats.norm.sf(abs(v)) for v in z])))


def close(actual, expected, rel=1e-9):
    return actual == pytest.approx(expected, rel=rel, abs=1e-300)


def test_three_conditions_match_scipy(experiment):
    table = velmora.study(experiment)
    groups = medians(table)
    assert list(groups) == ["ctrl", "drug", "mut"]
    frame = velmora.compare(experiment)
    assert list(frame.columns) == ["test", "first", "second", "statistic", "df", "df2", "p",
                                   "primary"]
    by_test = {(t, f, s): row for t, f, s, row in
               zip(frame["test"], frame["first"], frame["second"], frame.itertuples())}
    kw = scipy.stats.kruskal(*groups.values())
    row = by_test[("Kruskal-Wallis H", None, None)]
    assert close(row.statistic, kw.statistic) and close(row.p, kw.pvalue)
    assert row.df == 2 and not row.primary
    assert by_test[("Welch ANOVA F", None, None)].primary

    names = list(groups)
    pairs = list(itertools.combinations(names, 2))
    for (first, second), (t, df, p) in zip(pairs, games_howell(list(groups.values()))):
        row = by_test[("Games-Howell t", first, second)]
        assert close(row.statistic, t) and close(row.df, df)
        assert close(row.p, p, rel=1e-7)
        assert row.primary
    for (first, second), (z, p) in zip(pairs, dunn(list(groups.values()))):
        row = by_test[("Dunn z, Holm-adjusted p", first, second)]
        assert close(row.statistic, z) and close(row.p, p)
        assert not row.primary

    conditions = frame.attrs["conditions"]
    assert list(conditions["condition"]) == names
    assert list(conditions["workbooks"]) == [3, 3, 3]
    ci = scipy.stats.t.interval(0.95, 2, loc=numpy.mean(groups["ctrl"]),
                                scale=scipy.stats.sem(groups["ctrl"]))
    assert close(conditions["95% CI low"][0], ci[0]) and close(conditions["95% CI high"][0], ci[1])
    left_out = frame.attrs["left out"]
    assert list(left_out["path"]) == ["drug/broken.xlsx"]
    assert list(left_out["reason"]) == ["error"]


def test_two_conditions_from_a_table_match_scipy(experiment):
    """A study table with a condition's rows taken out compares what is left, drug - ctrl."""
    table = velmora.study(experiment, parameter="N")
    table = table[table["condition"] != "mut"]
    groups = medians(table)
    frame = velmora.compare(table)
    assert list(frame["test"]) == ["Welch t", "Mann-Whitney U exact", "Hedges g", "Cliff delta"]
    assert list(frame["first"]) == ["ctrl"] * 4 and list(frame["second"]) == ["drug"] * 4
    assert list(frame["primary"]) == [True, False, False, False]
    welch = scipy.stats.ttest_ind(groups["drug"], groups["ctrl"], equal_var=False)
    assert close(frame["statistic"][0], welch.statistic) and close(frame["p"][0], welch.pvalue)
    u = scipy.stats.mannwhitneyu(groups["drug"], groups["ctrl"], alternative="two-sided",
                                 method="auto")
    assert close(frame["statistic"][1], u.statistic) and close(frame["p"][1], u.pvalue)
    # The same rows as a dict of columns, as velmora.study gives without pandas.
    columns = {name: list(table[name]) for name in table.columns}
    again = velmora.compare(columns)
    assert list(again["p"]) == pytest.approx(list(frame["p"]), nan_ok=True)


def test_cli_prints_the_comparison_in_full(study_tool, experiment):
    run = subprocess.run([study_tool, str(experiment), "--compare"], capture_output=True)
    assert run.returncode == 3  # the damaged workbook
    lines = list(csv.reader(io.StringIO(run.stdout.decode("utf-8"))))
    assert lines[0] == ["condition", "workbooks", "D mean of workbook medians", "95% CI low",
                        "95% CI high", "test", "statistic", "df", "df2", "p"]
    frame = velmora.compare(experiment)
    assert len(lines) == 1 + len(frame)
    for line, test, first, second, statistic, df, p in zip(
            lines[1:], frame["test"], frame["first"], frame["second"], frame["statistic"],
            frame["df"], frame["p"]):
        assert line[5] == (test if first is None else "{} ({} vs {})".format(test, second, first))
        # Every digit: the text reads back as the very double.
        assert float(line[6]) == statistic
        assert (line[7] == "") == math.isnan(df)
        if line[7]:
            assert float(line[7]) == df
        assert float(line[9]) == p
    conditions = frame.attrs["conditions"]
    assert [line[0] for line in lines[1:4]] == list(conditions["condition"])
    assert [float(line[2]) for line in lines[1:4]] == list(conditions["mean of medians"])


def test_without_pandas_the_tests_are_a_dict_of_columns(experiment, monkeypatch):
    """From the study's dict of numpy columns (a failed row's counts -1), the same numbers."""
    frame = velmora.compare(experiment)
    monkeypatch.setitem(sys.modules, "pandas", None)
    table = velmora.study(experiment)
    assert isinstance(table, dict) and -1 in list(table["n"])
    columns = velmora.compare(table)
    assert isinstance(columns, dict)
    assert list(columns) == list(frame.columns)
    assert columns["test"] == list(frame["test"])
    assert columns["first"] == list(frame["first"])
    assert isinstance(columns["p"], numpy.ndarray)
    assert list(columns["p"]) == list(frame["p"])
    assert columns["primary"] == list(frame["primary"])


def test_cli_names_the_workbooks_left_out(study_tool, experiment):
    """Failed workbooks have their error on standard error; those without values are named."""
    run = subprocess.run([study_tool, str(experiment / "ctrl"), "--compare", "--filter",
                          "N>=1e300"], capture_output=True)
    assert run.returncode == 0
    said = run.stderr.decode("utf-8").splitlines()
    assert said == ["velmora-study: left out of the comparison: cell{}.xlsx (no passing pixel)"
                    .format(k) for k in range(3)]
    lines = list(csv.reader(io.StringIO(run.stdout.decode("utf-8"))))
    assert len(lines) == 1
