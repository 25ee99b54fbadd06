"""Every pixel fitted again from Python: the frame, the table it adds to the workbook, the
arguments refused, and the refit against the fit the export holds."""

import csv
import os
import subprocess
import sys

import numpy
import pytest

import velmora
from xlsx_fixture import write_xlsx


@pytest.fixture(scope="module")
def physical(make_sample):
    """21 x 21 pixels whose N come through the settings' observation area, a few failed fits."""
    return make_sample("fit_physical.xlsx", "--physical", "--seed", "5")


@pytest.fixture(scope="module")
def no_na(make_sample):
    return make_sample("fit_no_na.xlsx", "--width", "4", "--height", "3", "--setting", "NA=")


def test_refit_agrees_with_the_exports_fit(physical):
    wb = velmora.open(physical)
    frame = wb.fit()
    own = wb.fit_parameters()
    valid = wb.valid()
    assert frame["converged"][valid].all()
    # G(0) - G_inf = 1 / N whatever the model's shape, so the particle numbers agree as closely
    # as the export's fit lies to its curves (about 1 %).
    n = frame["N"].to_numpy()[valid] / own["N"].to_numpy()[valid]
    assert abs(numpy.median(n) - 1) < 0.01
    assert numpy.percentile(abs(n - 1), 90) < 0.03
    # The sample's curves decay as 1 / (1 + 4 D tau / a^2), not as the pixel seen through its
    # PSF, so the pixel model finds every D larger by one factor for the whole map (1.68 for
    # these optics); pixel by pixel the two follow each other.
    d = frame["D"].to_numpy()[valid] / own["D"].to_numpy()[valid]
    assert 1.5 < numpy.median(d) < 1.9
    assert numpy.percentile(d, 95) / numpy.percentile(d, 5) < 1.15
    assert numpy.corrcoef(numpy.log(frame["D"].to_numpy()[valid]),
                          numpy.log(own["D"].to_numpy()[valid]))[0, 1] > 0.95


def test_fit_equals_scipys_least_squares_of_the_same_model(physical):
    """The optics read from the settings and the units of D meet in the same minimum scipy finds
    for the pixel model of an autocorrelation, G_inf + (f(a/s) / f(a/w))^2 / N with
    s^2 = 4 D tau + w^2, weighted by the SD sheet."""
    from scipy.optimize import least_squares
    from scipy.special import erf

    wb = velmora.open(physical)
    s = wb.settings
    a = float(s["Pixel size"]) / float(s["Magnification"])  # binning 1 x 1
    w = float(s["Lateral PSF (xy) 1"]) * float(s["Emission wavelength 1"]) / 1000 / float(s["NA"])
    tau = wb.lag_times()

    def f(p):
        return erf(p) + numpy.expm1(-p * p) / (numpy.sqrt(numpy.pi) * p)

    def model(x):
        n, d, g_inf = x
        return g_inf + (f(a / numpy.sqrt(4 * d * tau + w * w)) / f(a / w)) ** 2 / n

    chosen = [(0, 0), (7, 3), (20, 20)]
    frame = wb.fit(pixels=chosen)
    labels = [tuple(p) for p in wb.pixels()]
    curves, sd = wb.curves(), wb.curves(kind="sd")
    for pixel in chosen:
        row = labels.index(pixel)
        g, e = curves[row], sd[row]
        best = least_squares(lambda x: (model(x) - g) / e, [10, 1, 0], x_scale=[10, 1, 1e-4],
                             xtol=1e-15, ftol=1e-15, gtol=1e-15)
        n, d, g_inf = best.x
        fit = frame.loc[pixel]
        assert fit["N"] == pytest.approx(n, rel=1e-6)
        assert fit["D"] == pytest.approx(d * 1e-12, rel=1e-6)  # um2/s against the sheet's m2/s
        assert fit["G"] == pytest.approx(g_inf, rel=1e-4, abs=1e-9)
        assert fit["chi2"] == pytest.approx(2 * best.cost, rel=1e-9)


def test_frame_columns_index_and_tables(physical):
    wb = velmora.open(physical)
    frame = wb.fit()
    assert list(frame.columns) == ["N", "N SE", "D", "D SE", "G", "G SE", "chi2", "reduced Chi2",
                                   "AICc", "BIC", "dof", "iterations", "converged", "reason"]
    assert frame.index.names == ["x", "y"]
    assert [tuple(p) for p in wb.pixels()] == list(frame.index)
    assert frame["converged"].dtype == bool
    assert frame.attrs == {"table": "Fit 1", "weighted": True}
    assert frame["reason"][frame["converged"]].isna().all()
    assert (frame["D SE"][frame["converged"]] > 0).all()

    # The fit is a table of the workbook: its columns are maps like any fit parameter's.
    d = wb.map("Fit 1: D")
    labels = wb.pixels()
    column = {int(x): j for j, x in enumerate(d.x)}
    row = {int(y): i for i, y in enumerate(d.y)}
    on_map = [d.values[row[y], column[x]] for x, y in labels]
    numpy.testing.assert_array_equal(on_map, frame["D"].to_numpy())
    assert numpy.isfinite(wb.map("Fit 1: reduced Chi2").values).all()

    # A second fit is a second table; the first stays. (Pixels whose curve holds two species
    # apart: where the two merge into one D, the fit is no valid fit.)
    second = wb.fit(components=2, fixed={"G": 0}, pixels=[(1, 0), (3, 0)])
    assert second.attrs["table"] == "Fit 2"
    assert list(second.index) == [(1, 0), (3, 0)]
    assert "G" not in second.columns and {"F2", "D2 SE"} <= set(second.columns)
    numpy.testing.assert_array_equal(wb.map("Fit 1: D").values, d.values)
    not_fitted = wb.map("Fit 2: D").values
    assert numpy.isfinite(not_fitted).sum() == 2


def test_weights_optics_and_pixels_change_the_fit(physical):
    wb = velmora.open(physical)
    chosen = [(1, 1), (2, 1), (4, 4)]
    weighted = wb.fit(pixels=chosen)
    unweighted = wb.fit(pixels=chosen, weights="none")
    assert unweighted.attrs["weighted"] is False
    assert (weighted["chi2"] != unweighted["chi2"]).all()
    # A wider PSF explains the same decay with a faster D.
    a = float(wb.settings["Pixel size"]) / float(wb.settings["Magnification"])
    wider = wb.fit(pixels=chosen, optics={"a": a, "w": 2 * a})
    assert (wider["D"] > weighted["D"]).all()

    mean = wb.fit_average(pixels=chosen)
    assert list(mean.index) == ["mean"] and mean.attrs["curves"] == 3
    assert bool(mean["converged"].iloc[0])
    # The mean curve's amplitude is the mean of 1 / N.
    assert mean["N"].iloc[0] == pytest.approx(1 / (1 / weighted["N"]).mean(), rel=0.03)


def test_a_spatial_cross_correlation_fits_pixels_apart(make_sample):
    """The "CCF" setting's distance ("1 x 0": one binned pixel along x) goes into the model: the
    same curves fitted as a correlation of neighbours need fewer particles for the same
    amplitude, as only part of the first pixel's molecules reach the neighbour's view (about
    0.57 of the autocorrelation's N for these optics)."""
    options = ("--width", "3", "--height", "2", "--physical", "--invalid", "0")
    apart = velmora.open(make_sample("fit_ccf.xlsx", *options, "--setting", "CCF=1 x 0")).fit()
    same = velmora.open(make_sample("fit_acf.xlsx", *options)).fit()
    assert (apart["N"] < 0.7 * same["N"]).all()
    # A dual-colour export's channels stay autocorrelations whatever the distance of CF.
    dual = options + ("--dual",)
    channel = velmora.open(make_sample("fit_ccf_dual.xlsx", *dual, "--setting", "CCF=1 x 0"))
    alone = velmora.open(make_sample("fit_acf_dual.xlsx", *dual))
    assert channel.fit(group="ACF1")["N"].tolist() == alone.fit(group="ACF1")["N"].tolist()


def test_missing_setting_is_named_and_optics_replace_it(no_na):
    wb = velmora.open(no_na)
    with pytest.raises(ValueError, match="NA"):
        wb.fit()
    frame = wb.fit(optics={"w": 0.2})
    assert frame["converged"].any()


def test_pixels_without_a_fit_say_why(physical, tmp_path):
    """An export without an SD sheet is fitted unweighted, and says so; a curve with a text cell
    or too short to fit is a pixel without a fit and its reason, the others fitted."""
    source = velmora.open(physical)
    names = ["(0, 0)", "(1, 0)", "(2, 0)"]
    rows = [r for r in source["CF"].to_list() if r[0] in names]
    rows[1][10] = "#N/A"
    rows[2] = rows[2][:3]
    path = write_xlsx(tmp_path / "holes.xlsx", {
        "Experimental settings": source["Experimental settings"].to_list(),
        "Lag Time": source["Lag Time"].to_list(),
        "CF": rows,
        "CF - Fit Parameters": source["CF - Fit Parameters"].to_list()[:4],
    })
    wb = velmora.open(path)
    with pytest.warns(UserWarning, match="no \"CF - Standard Deviation\" sheet"):
        frame = wb.fit()
    assert frame.attrs["weighted"] is False
    assert frame["converged"].tolist() == [True, False, False]
    assert frame["reason"].tolist() == [None, "the curve has a cell that is not a number",
                                        "the curve has a cell that is not a number"]
    assert numpy.isnan(frame["D"].iloc[1]) and frame["D"].iloc[0] > 0


@pytest.mark.parametrize("arguments, message", [
    ({"weights": "poisson"}, "weights"),
    ({"components": 4}, "components"),
    ({"components": "2"}, "components"),
    ({"fixed": {"D2": 1e-12}}, "D2"),
    ({"start": {"N": "many"}}, "start N"),
    ({"bounds": {"D": (2e-12, 1e-12)}}, "D"),
    ({"bounds": {"N": 3}}, "bounds N"),
    ({"group": "ACF1"}, "ACF1 - Fit Parameters"),
    ({"group": "XY"}, "XY"),
    ({"pixels": [(99, 99)]}, "(99, 99)"),
    ({"pixels": [7]}, "pixels"),
    ({"pixels": [(1, 0), (2, 0), (1, 0)]}, "(1, 0) is given twice"),
    ({"optics": {"b": 1}}, "optics"),
    ({"optics": {"a": -1}}, "pixel side"),
    ({"optics": {"wz": 0}}, "light-sheet thickness wz"),
    ({"optics": {"q2": -1}}, "q2 and q3"),
    ({"optics": {"rx": "far"}}, "optics rx"),
])
def test_bad_arguments_raise_value_error(physical, arguments, message):
    wb = velmora.open(physical)
    with pytest.raises(ValueError, match=message.replace("(", r"\(").replace(")", r"\)")):
        wb.fit(**arguments)
    # Nothing refused leaves a table behind.
    with pytest.raises(KeyError):
        wb.map("Fit 1: N")


def run_fit(tool, *arguments, **options):
    return subprocess.run([tool, *map(str, arguments)], capture_output=True, **options)


def test_command_line_writes_the_fit_python_gives(fit_tool, physical, tmp_path):
    out, maps = tmp_path / "fit.csv", tmp_path / "maps"
    # Another locale's decimal comma must not reach the file.
    environment = dict(os.environ, LC_ALL="de_DE.UTF-8", LANG="de_DE.UTF-8")
    run = run_fit(fit_tool, physical, "--fix", "G=0", "--csv", out, "--maps", maps,
                  env=environment)
    assert run.returncode == 0, run.stderr
    with open(out, newline="") as f:
        rows = list(csv.DictReader(f))
    frame = velmora.open(physical).fit(fixed={"G": 0})
    assert list(rows[0]) == ["file", "x", "y", "N", "N SE", "D", "D SE", "chi2", "reduced Chi2",
                             "AICc", "BIC", "dof", "iterations", "converged", "reason"]
    assert [(int(r["x"]), int(r["y"])) for r in rows] == list(frame.index)
    # Full precision: every number reads back as the double Python was given.
    for name in ("N", "D SE", "reduced Chi2", "AICc"):
        assert [float(r[name]) for r in rows] == frame[name].tolist()
    assert {r["converged"] for r in rows} == {"1"} and {r["reason"] for r in rows} == {""}
    assert sorted(p.name for p in maps.iterdir()) == [
        "fit_physical_CF_fit_D.tif", "fit_physical_CF_fit_N.tif",
        "fit_physical_CF_fit_reduced_Chi2.tif"]


def test_command_line_exit_status_and_help(fit_tool, physical, no_na, tmp_path):
    help_run = run_fit(fit_tool, "--help")
    assert help_run.returncode == 0
    text = help_run.stdout.decode()
    assert text.startswith("usage: velmora-fit FILE...") and "Exit status:" in text

    # One export fitted, one missing and one without NA: the table of the first, status 3, each
    # failure named.
    run = run_fit(fit_tool, physical, tmp_path / "missing.xlsx", no_na)
    assert run.returncode == 3
    errors = run.stderr.decode()
    assert "missing.xlsx" in errors and "NA" in errors
    lines = run.stdout.decode().splitlines()
    assert len(lines) == 1 + len(velmora.open(physical).pixels())

    for arguments in ([], [physical, "--components", "4"], [physical, "--fix", "D2=1e-12"],
                      [physical, "--fix", "G"], [physical, "--bogus"], [no_na]):
        run = run_fit(fit_tool, *arguments)
        assert run.returncode == 1, arguments
        assert run.stderr.decode().startswith(("usage:", "velmora-fit: ")), arguments
        assert run.stdout == b"", arguments


def test_fit_lets_threads_run_and_ctrl_c_stops_it(make_sample):
    """On one CPU, another thread runs while the map is fitted, and Ctrl-C stops the fit in far
    less time than it takes, leaving no table behind."""
    big = make_sample("fit_interrupted.xlsx", "--width", "48", "--height", "48", "--physical")
    script = """if True:
        import os, signal, sys, threading, time
        import velmora
        wb = velmora.open(sys.argv[1])
        ticks = []
        running = True

        def count():
            while running:
                ticks.append(time.monotonic())
                time.sleep(0.005)

        counter = threading.Thread(target=count)
        start = time.monotonic()
        counter.start()
        wb.fit(components=2)
        whole = time.monotonic() - start
        running = False
        counter.join()
        during = sum(1 for t in ticks if t < start + whole)
        sent = []

        def interrupt():
            time.sleep(whole / 4)
            sent.append(time.monotonic())
            os.kill(os.getpid(), signal.SIGINT)

        threading.Thread(target=interrupt).start()
        try:
            wb.fit(components=2)
            print("fitted to the end", whole, during)
        except KeyboardInterrupt:
            after = time.monotonic() - sent[0]
            try:
                wb.map("Fit 2: D")
                table = "kept"
            except KeyError:
                table = "none"
            print("interrupted", whole, during, after, table)
    """
    run = subprocess.run(["taskset", "-c", str(min(os.sched_getaffinity(0))), sys.executable,
                          "-c", script, str(big)], capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    what, whole, during, *rest = run.stdout.split()
    assert what == "interrupted", run.stdout
    # A tick every 5 ms: the thread ran through most of the fit.
    assert int(during) > float(whole) / 0.005 / 4, run.stdout
    assert float(rest[0]) < float(whole) / 4, run.stdout
    assert rest[1] == "none", run.stdout


def test_study_fits_every_workbook_before_summarising(study_tool, make_sample, tmp_path):
    """velmora-study --fit summarises each workbook's refit as wb.fit gives it, its derived
    parameters included; a fit it cannot make is refused before any workbook is read."""
    import shutil
    folder = tmp_path / "study"
    for condition, seed in (("ctrl", "1"), ("drug", "2")):
        (folder / condition).mkdir(parents=True)
        made = make_sample("study_fit_%s.xlsx" % seed, "--width", "6", "--height", "5",
                           "--physical", "--seed", seed)
        shutil.copy(made, folder / condition / "a.xlsx")
    run = run_fit(study_tool, folder, "--fit", "components=1, fix G=0", "--parameter",
                  "Fit 1: D [um2/s]")
    assert run.returncode == 0, run.stderr
    rows = list(csv.DictReader(run.stdout.decode().splitlines()))
    assert [r["workbook"] for r in rows] == ["ctrl/a.xlsx", "drug/a.xlsx"]
    for r in rows:
        wb = velmora.open(folder / r["workbook"])
        frame = wb.fit(fixed={"G": 0})
        counted = frame["converged"].to_numpy() & wb.valid()
        d = frame["D"].to_numpy()[counted] * 1e12
        assert int(r["Fit 1: D [um2/s] n"]) == len(d)
        assert float(r["Fit 1: D [um2/s] median"]) == pytest.approx(numpy.median(d), rel=1e-12)

    for text, says in (("components=4", "give 1, 2 or 3"), ("fix D2=1", "\"D2\" is not a"),
                       ("colour", "unknown")):
        run = run_fit(study_tool, folder, "--fit", text)
        assert run.returncode == 1 and run.stdout == b""
        assert ("velmora-study: --fit: fit option \"%s\": " % text) in run.stderr.decode()
        assert says in run.stderr.decode()
    assert "--fit OPTIONS" in run_fit(study_tool, "--help").stdout.decode()

    # velmora.study gives the same table.
    table = velmora.study(folder, parameter="Fit 1: D [um2/s]", fit="components=1, fix G=0")
    assert [float(r["Fit 1: D [um2/s] median"]) for r in rows] == table["median"].tolist()
    with pytest.raises(ValueError, match="fit option \"colour\""):
        velmora.study(folder, fit="colour")


@pytest.mark.parametrize("weights", ["sd", "none"])
def test_mean_curve_fit_equals_scipys_least_squares(physical, weights):
    """The mean of the chosen curves, weighted by SD / sqrt(n) of them or not at all, fitted to
    the same minimum scipy finds for the pixel model of an autocorrelation."""
    from scipy.optimize import least_squares
    from scipy.special import erf

    wb = velmora.open(physical)
    s = wb.settings
    a = float(s["Pixel size"]) / float(s["Magnification"])
    w = float(s["Lateral PSF (xy) 1"]) * float(s["Emission wavelength 1"]) / 1000 / float(s["NA"])
    tau = wb.lag_times()

    def f(p):
        return erf(p) + numpy.expm1(-p * p) / (numpy.sqrt(numpy.pi) * p)

    def model(x):
        n, d, g_inf = x
        return g_inf + (f(a / numpy.sqrt(4 * d * tau + w * w)) / f(a / w)) ** 2 / n

    chosen = [(1, 1), (2, 1), (4, 4), (9, 2)]
    labels = [tuple(p) for p in wb.pixels()]
    curves = wb.curves()[[labels.index(p) for p in chosen]]
    g = curves.mean(axis=0)
    e = curves.std(axis=0, ddof=1) / numpy.sqrt(len(chosen)) if weights == "sd" else 1.0
    best = least_squares(lambda x: (model(x) - g) / e, [10, 1, 0], x_scale=[10, 1, 1e-4],
                         xtol=1e-15, ftol=1e-15, gtol=1e-15)
    mean = wb.fit_average(pixels=chosen, weights=weights)
    assert mean.attrs["weighted"] is (weights == "sd")
    assert mean.attrs["curves"] == len(chosen)
    n, d, g_inf = best.x
    assert mean["N"].iloc[0] == pytest.approx(n, rel=1e-6)
    assert mean["D"].iloc[0] == pytest.approx(d * 1e-12, rel=1e-6)
    assert mean["G"].iloc[0] == pytest.approx(g_inf, rel=1e-4, abs=1e-9)
    assert mean["chi2"].iloc[0] == pytest.approx(2 * best.cost, rel=1e-8)


def test_start_from_the_exports_own_fit(physical):
    """start="export" starts each pixel from the export's fit of it, where that is valid, and
    from its curve elsewhere; the minimum found is the same."""
    wb = velmora.open(physical)
    valid = wb.valid()
    assert not valid.all()
    own = wb.fit(fixed={"G": 0})
    started = wb.fit(fixed={"G": 0}, start="export")
    assert "G" not in started.columns
    for name in ("N", "D"):
        numpy.testing.assert_allclose(started[name], own[name], rtol=1e-6)
    # The start reaches the solver: the steps it takes differ where the export has a fit to
    # start from, and nowhere else.
    differ = (started["iterations"] != own["iterations"]).to_numpy()
    assert differ[valid].any() and not differ[~valid].any()
    with pytest.raises(ValueError, match="no pixel's"):
        wb.fit_average(start="export")


def test_optics_beyond_the_settings(make_sample, physical, fit_tool):
    """The separation given equals the "CCF" setting's; a light sheet far thicker than the PSF
    is the 2-D model, a thin one is not; the brightness of a second species moves its share;
    velmora-fit --optics fits as optics= does."""
    options = ("--width", "3", "--height", "2", "--physical", "--invalid", "0")
    apart = velmora.open(make_sample("fit_ccf.xlsx", *options, "--setting", "CCF=1 x 0"))
    same = velmora.open(make_sample("fit_acf.xlsx", *options))
    a = float(same.settings["Pixel size"]) / float(same.settings["Magnification"])
    assert same.fit(optics={"rx": a})["N"].tolist() == apart.fit()["N"].tolist()
    assert same.fit(optics={"rx": 0, "ry": a})["N"].tolist() == apart.fit()["N"].tolist()

    wb = velmora.open(physical)
    chosen = [(1, 1), (5, 2), (9, 9)]
    flat = wb.fit(pixels=chosen)
    thick = wb.fit(pixels=chosen, optics={"wz": 1e4})
    thin = wb.fit(pixels=chosen, optics={"wz": 0.5})
    for name in ("N", "D"):
        numpy.testing.assert_allclose(thick[name], flat[name], rtol=1e-5)
    # Leaving the sheet as well, molecules lose the correlation sooner: a slower D explains it.
    assert (thin["D"] < 0.95 * flat["D"]).all()
    one = wb.fit(pixels=chosen, components=2, fixed={"G": 0})
    bright = wb.fit(pixels=chosen, components=2, fixed={"G": 0}, optics={"q2": 3})
    assert (bright["F2"] != one["F2"]).all()

    run = run_fit(fit_tool, physical, "--optics", "wz=0.5")
    assert run.returncode == 0, run.stderr
    rows = list(csv.DictReader(run.stdout.decode().splitlines()))
    frame = wb.fit(optics={"wz": 0.5})
    assert [float(r["D"]) for r in rows] == frame["D"].tolist()
    for wrong, says in (("flow", "the optics are"), ("wz=thin", "not a number"),
                        ("w=0", "above 0")):
        run = run_fit(fit_tool, physical, "--optics", wrong)
        assert run.returncode == 1 and run.stdout == b""
        assert says in run.stderr.decode()


@pytest.mark.parametrize("options, group", [
    ((), "CF"),
    (("--dual",), "CF"),
    (("--dual",), "ACF2"),
    (("--setting", "CCF=1 x 0"), "CF"),
])
def test_refit_of_model_curves_recovers_the_truth(make_sample, options, group):
    """Curves the sample tool makes from the fit's model, with its SD as their noise: the refit
    of every pixel finds the truth the export's fit holds, D unbiased within 1 % over the map,
    its standard errors the scatter about the truth and chi2 that of the noise."""
    name = "model_%s_%s.xlsx" % ("_".join(o.replace(" ", "") for o in options), group)
    wb = velmora.open(make_sample(name, "--width", "24", "--height", "24", "--physical",
                                  "--model-curves", *options))
    frame = wb.fit(group=group)
    truth = wb.fit_parameters(group)
    valid = wb.valid(group)
    assert frame["converged"][valid].mean() > 0.99
    fitted = valid & frame["converged"].to_numpy()
    d, d_true = frame["D"].to_numpy()[fitted], truth["D"].to_numpy()[fitted]
    assert abs(numpy.mean(d / d_true) - 1) < 0.01
    assert numpy.std(d / d_true) == pytest.approx(
        numpy.sqrt(numpy.mean((frame["D SE"].to_numpy()[fitted] / d_true) ** 2)), rel=0.15)
    n = frame["N"].to_numpy()[fitted] / truth["N"].to_numpy()[fitted]
    assert abs(numpy.mean(n) - 1) < 0.01
    assert abs(frame["reduced Chi2"][fitted].mean() - 1) < 0.05


def test_a_lag_axis_that_does_not_rise_names_its_cell(fit_tool, physical, tmp_path):
    """No curve can be fitted over lags that fall back: the error names the file, the sheet and
    the cell, and the workbook keeps no table."""
    source = velmora.open(physical)
    lags = source["Lag Time"].to_list()
    numbers = [i for i, row in enumerate(lags) if isinstance(row[1], float)]
    falling = numbers[6]
    lags[falling][1] = lags[numbers[5]][1] / 2
    path = write_xlsx(tmp_path / "falling.xlsx", {
        "Experimental settings": source["Experimental settings"].to_list(),
        "Lag Time": lags,
        "CF": source["CF"].to_list(),
        "CF - Fit Parameters": source["CF - Fit Parameters"].to_list(),
    })
    wb = velmora.open(path)
    with pytest.raises(velmora.WorkbookError) as raised:
        wb.fit()
    message = str(raised.value)
    assert "falling.xlsx" in message and "Lag Time" in message and "do not rise" in message
    assert "B%d" % (falling + 1) in message
    with pytest.raises(KeyError):
        wb.map("Fit 1: N")
    run = run_fit(fit_tool, path)
    assert run.returncode == 1 and "B%d" % (falling + 1) in run.stderr.decode()
