"""Imaging-FCS exports (.xlsx, .xlsm) read with Velmora's own reader.

Velmora's reader loads a 128 x 128 export of 30 million cells in about a second, on every core,
holding each cell in 8 bytes. This package makes it reachable from Python::

    import velmora

    wb = velmora.open("cell1.xlsx")
    wb.sheet_names                    # ['Experimental settings', 'Lag Time', 'CF', ...]
    cf = wb["CF"].to_numpy()          # float64, rows x columns, NaN where no number
    rows = wb["Experimental settings"].to_list()   # every cell as stored
    tau, g = wb.lag_times(), wb.curves("CF")       # channels, pixels x channels
    d = wb.map("D")                   # d.values with d.x and d.y labels
    refit = wb.fit(components=1)      # every pixel fitted again; then wb.map("Fit 1: D")

    stack = velmora.correlate("cell1.tif", bleach="polynomial", binning=2)   # a Workbook too
    stack.save("cell1-b2.xlsx", fit="Fit 1")        # the exports' layout, every number exact

    table = velmora.study("experiment/", parameter="D", filter="reduced Chi2<=2")
    tests = velmora.compare(table)                  # the conditions' tests, as Compare

Errors are exceptions: :class:`WorkbookError` for a workbook that cannot be read (its message
names the file, sheet and cell as the viewer's do), :class:`OSError` (``FileNotFoundError``,
``PermissionError``, ``IsADirectoryError``) for a path that cannot be opened. A damaged file
raises; it never ends the interpreter.

Reading releases the interpreter lock, so threads can open several workbooks at once.
"""

import collections as _collections
import os as _os

from . import _core
from ._errors import StackError, WorkbookError

WorkbookError.__module__ = __name__
StackError.__module__ = __name__

__all__ = ["open", "correlate", "Workbook", "Sheet", "ParameterMap", "WorkbookError",
           "StackError", "study", "parse_filter", "compare"]
__version__ = _core.__version__


class Sheet:
    """One sheet of a :class:`Workbook`: its used range from cell A1.

    The range runs from row 1 to the last row and from column A to the last column that hold a
    cell in the file, a cell with only formatting included; a sheet without cells has the shape
    ``(0, 0)``. The sheet keeps its workbook's cells alive while it exists.
    """

    __slots__ = ("_sheet",)

    def __init__(self, core_sheet):
        """Wraps a sheet of the compiled module; get sheets by indexing a :class:`Workbook`."""
        self._sheet = core_sheet

    @property
    def name(self):
        """The sheet's name (``str``)."""
        return self._sheet.name

    @property
    def shape(self):
        """``(rows, columns)`` of the used range, the shape of :meth:`to_numpy`."""
        return self._sheet.shape

    def to_numpy(self):
        """The cells as a ``float64`` array of shape :attr:`shape`.

        Each cell converts as Velmora converts a cell wherever it needs a number: a number is
        itself, ``True``/``False`` are 1 and 0, and text that spells a number in decimal
        (``" 2.5 "``, ``"1e-6"``, ``"1_000"``, ``"nan"``, ``"-inf"``; "." as decimal point
        whatever the locale) is that number. Everything else is NaN: empty cells, other text,
        dates, formulas (their text; no value is computed) and errors.

        Raises ``MemoryError`` for a used range too large for this machine's memory (formatting
        alone can stretch a sheet to 17 billion cells).
        """
        return self._sheet.to_numpy()

    def to_list(self):
        """Every cell as stored: a list of rows, each a list of :attr:`shape` [1] values.

        - empty cell: ``None``;
        - number: ``float``. The workbook holds every number as a 64-bit double, as spreadsheet
          programs do, so a whole number beyond 2**53 comes back as the nearest double, not as
          an exact ``int``;
        - text: ``str``; a formula: its text with the leading ``"="`` (``"=SUM(A1:A3)"``), no
          computed value; an error: its text (``"#N/A"``, ``"#DIV/0!"``);
        - truth value: ``bool``;
        - date: ``datetime.datetime`` in the workbook's date system (1900 or 1904), rounded to
          the second as the viewer shows it; a time of day alone (a serial below 1) is a
          ``datetime.time``; the 1900 system's non-existent 29 February 1900 is given as the
          28th; a serial no calendar shows (negative, beyond the year 9999) stays a ``float``.

        Raises ``MemoryError`` for a used range too large for this machine's memory.
        """
        return self._sheet.to_list()

    def __repr__(self):
        """The sheet's name and shape."""
        return "<velmora.Sheet {!r} {}x{}>".format(self.name, *self.shape)


class Workbook:
    """A workbook read whole into memory by :func:`open`, or a stack :func:`correlate` made
    into one (which has no sheets, only the export functions and :meth:`save`).

    Index it by sheet name (``wb["CF"]``); ``name in wb``, ``len(wb)`` and iteration over the
    sheet names work as for a dict's keys. Nothing stays open: the file may change or go once
    the workbook is read.

    The export functions (:meth:`lag_times`, :meth:`curves`, ...) give the numbers the viewer
    shows: each part of the export is derived once, on first use, and kept with the workbook,
    also when several threads ask for it at once.
    """

    __slots__ = ("_book",)

    def __init__(self, core_workbook):
        """Wraps a workbook of the compiled module; make workbooks with :func:`open`."""
        self._book = core_workbook

    @property
    def path(self):
        """The path the workbook was read from (``str``)."""
        return self._book.path

    @property
    def sheet_names(self):
        """The names of the sheets that can be read, in the workbook's order (``list``)."""
        return self._book.sheet_names

    @property
    def date1904(self):
        """``True`` when the workbook counts dates from 1904 instead of 1900."""
        return self._book.date1904

    # What an imaging-FCS export holds. `group` is "CF", or "ACF1" / "ACF2" in dual-colour
    # exports: the sheets "<group>", "<group> - Fit Functions", ... and "<group> - Fit Parameters".

    def lag_times(self):
        """The lag times in seconds as a ``float64`` array, as the viewer plots them.

        Column B of the "Lag Time" sheet, cells that are not numbers skipped, the first (lag 0)
        left out. Index ``j`` belongs to channel ``j`` of :meth:`curves`.
        """
        return _core.export_lag_times(self._book)

    def pixels(self, group="CF"):
        """The pixels as an ``int64`` array of ``(x, y)`` labels, one row per pixel.

        The pixels of the sheet ``"<group> - Fit Parameters"`` in sheet order (a label given
        twice counts once, at its first place): the rows of :meth:`curves`, :meth:`valid` and
        :meth:`fit_parameters`. For a workbook :func:`correlate` made, the pixels of the group's
        curves, row by row, each labelled by its first camera pixel.
        """
        return _core.export_pixels(self._book, group)

    def curves(self, group="CF", kind="measured"):
        """The curves of one sheet as a ``float64`` array, pixels x channels.

        ``kind`` picks the sheet: ``"measured"`` (``"<group>"``), ``"fit"`` (``"<group> - Fit
        Functions"``), ``"sd"`` (``"<group> - Standard Deviation"``) or ``"residuals"``
        (``"<group> - Residuals"``). Rows follow :meth:`pixels` (a pixel the sheet lacks is a row
        of NaN, a pixel only the curve sheet has is left out; a label given twice keeps its last
        row). The values are those the viewer plots: a row's cells after column A in order, the
        first (lag 0) left out and empty cells passed over, so channel ``j`` matches
        :meth:`lag_times` and, in an export without gaps, is column ``j + 2`` of the sheet. Cells
        convert as in :meth:`Sheet.to_numpy` (NaN where not a number); a curve shorter than the
        longest ends in NaN.

        The sheet is decoded once per workbook; later calls return a fresh copy of it.
        """
        return _core.export_curves(self._book, group, kind)

    def fit_parameters(self, group="CF"):
        """The fit parameters of every pixel, one column per header of the fit-parameter sheet.

        For ``"CF"`` the columns are the parameters the viewer's metric list offers, in its order:
        the header names first, then any the viewer derives from them. A ``pandas.DataFrame``
        indexed by the pixel labels ``(x, y)`` when pandas is installed, otherwise a dict of numpy
        columns with ``"x"`` and ``"y"`` first. Values convert as in :meth:`Sheet.to_numpy` (NaN
        where not a number); rows follow :meth:`pixels`.
        """
        columns = _core.export_fit_parameters(self._book, group)
        try:
            import pandas
        except ImportError:
            return columns
        x, y = columns.pop("x"), columns.pop("y")
        index = pandas.MultiIndex.from_arrays([x, y], names=["x", "y"])
        return pandas.DataFrame(columns, index=index)

    def valid(self, group="CF"):
        """A ``bool`` array, per row of :meth:`pixels`: whether the pixel's fit status (column O
        of the fit-parameter sheet) is 1, as the viewer's valid pixels. For a workbook
        :func:`correlate` made: whether the pixel's curve holds numbers (one zero throughout has
        NaN curves)."""
        return _core.export_valid(self._book, group)

    def map(self, name, group="CF"):
        """The map of fit parameter ``name`` as the heatmap shows it: a :class:`ParameterMap`.

        ``values`` is a ``float64`` array, one row per distinct y label and one column per
        distinct x label, both ascending, NaN where a pixel has no number; ``x`` and ``y`` are
        the labels (``int64``). For ``"CF"``, ``name`` is any parameter
        :meth:`fit_parameters` gives, and the derived parameters the viewer offers.
        ``KeyError`` for a name the workbook does not offer; for a derived parameter it lacks a
        setting or column for, its message says which (``'"c [1/um2]" needs NA'``).
        """
        return ParameterMap(*_core.export_map(self._book, name, group))

    def fit(self, group="CF", components=1, flow=False, triplet=False, fixed=None, start=None,
            bounds=None, pixels=None, weights="sd", optics=None):
        """Fits every pixel's curve again, on every core: a ``pandas.DataFrame`` per pixel.

        The model of camera FCS (a square pixel of side a seen through a Gaussian PSF of 1/e2
        radius w) with ``components`` species (1 to 3), optionally ``flow`` (vx, vy) and a
        ``triplet`` term, by weighted least squares with bounds (N > 0, D > 0, 0 <= F <= 1, ...).
        Lag 0 is never fitted.

        Args:
            group: ``"CF"``, ``"ACF1"`` or ``"ACF2"``: the curves of the sheet ``"<group>"``.
            components, flow, triplet: the model.
            fixed: ``{name: value}`` of parameters held at a value, e.g. ``{"G": 0}``.
            start: ``{name: value}`` of start values (the default starts from the curve).
            bounds: ``{name: (low, high)}``, ``None`` for a parameter's own bound.
            pixels: the ``(x, y)`` labels of the pixels fitted; ``None`` for every pixel.
            weights: ``"sd"`` (1 / SD^2 of ``"<group> - Standard Deviation"``; unweighted, with
                a warning, where the export lacks that sheet) or ``"none"``.
            optics: what replaces or adds to the settings' optics, any of ``"a"`` (the pixel
                side, um), ``"w"`` (the PSF's 1/e2 radius, um), ``"rx"``, ``"ry"`` (the
                separation of the pixels correlated, um, instead of the "CCF" setting's),
                ``"wz"`` (a light sheet's 1/e2 half-thickness, um: the model in three
                dimensions), ``"q2"``, ``"q3"`` (the brightness of species 2 and 3 relative to
                the first, 1 by default).

        Names and units are the export's: N, D (m2/s), vx, vy (m/s), G, F2, D2, F3, D3, FTrip,
        TTrip. The frame has, per pixel ``(x, y)``, each free parameter and its standard error
        ``"<name> SE"``, ``"chi2"``, ``"reduced Chi2"``, ``"AICc"``, ``"BIC"``, ``"dof"``,
        ``"iterations"``, ``"converged"`` and ``"reason"`` (why a pixel has no fit; ``None``
        where it has). ``frame.attrs`` holds ``"table"``, ``"weighted"``.

        Each call also adds the fit to the workbook as the table ``"Fit 1"``, ``"Fit 2"``, ...
        (``frame.attrs["table"]``), whose columns are then offered as ``"Fit 1: D"`` and the
        like: ``wb.map("Fit 1: D")``.

        The fit releases the interpreter lock; Ctrl-C stops it (``KeyboardInterrupt``).

        Raises:
            ValueError: an argument the fit cannot use (a parameter the model lacks, bounds
                crossed, an unknown group or pixel, weights other than "sd" or "none"), or
                optics the settings lack (the message names the settings).
            WorkbookError: a sheet the fit needs cannot be read.
        """
        from_export = isinstance(start, str) and start == "export"
        result = _core.export_fit(self._book, *_fit_arguments(
            group, components, flow, triplet, fixed, None if from_export else start, bounds,
            pixels, weights, optics), start_from_export=from_export)
        if result["sd_missing"]:
            import warnings
            warnings.warn("{}: no \"{} - Standard Deviation\" sheet, the fit is unweighted"
                          .format(self.path, group), UserWarning, stacklevel=2)
        import pandas
        columns = dict(result["columns"])
        columns["converged"] = columns["converged"].astype(bool)
        columns["reason"] = result["reason"]
        index = pandas.MultiIndex.from_arrays([result["x"], result["y"]], names=["x", "y"])
        frame = pandas.DataFrame(columns, index=index)
        frame.attrs["table"] = result["table"]
        frame.attrs["weighted"] = result["weighted"]
        return frame

    def fit_average(self, pixels=None, group="CF", components=1, flow=False, triplet=False,
                    fixed=None, start=None, bounds=None, weights="sd", optics=None):
        """Fits the mean curve of ``pixels`` (``(x, y)`` labels; ``None`` for every pixel), its
        SD being SD / sqrt(n) of those curves; a pixel whose curve has a hole is left out.
        ``weights="none"`` fits the mean curve unweighted.

        A one-row ``pandas.DataFrame`` with the columns of :meth:`fit`, indexed ``"mean"``;
        ``frame.attrs["curves"]`` is the number of curves averaged. Nothing is added to the
        workbook. Raises as :meth:`fit`, and ``ValueError`` when no pixel has a whole curve.
        """
        if isinstance(start, str) and start == "export":
            raise ValueError('start="export": the mean curve is no pixel\'s, and the export '
                             "has no fit of it to start from")
        result = _core.export_fit_average(self._book, *_fit_arguments(
            group, components, flow, triplet, fixed, start, bounds, pixels, weights, optics))
        import pandas
        columns = {name: [value] for name, value in result["columns"].items()}
        columns["reason"] = [result["reason"]]
        frame = pandas.DataFrame(columns, index=pandas.Index(["mean"]))
        frame.attrs["weighted"] = result["weighted"]
        frame.attrs["curves"] = result["curves"]
        return frame

    def save(self, path, fit=None):
        """Writes a workbook :func:`correlate` made to ``path`` in the exports' layout.

        The sheets are "Experimental settings", "Lag Time", each group's curves ("CF"; with two
        colours also "ACF1" and "ACF2") with its "- Standard Deviation" sheet, and "N&B". ``fit``
        picks the fit set written as the fit-parameter sheet: a table of :meth:`fit` such as
        ``"Fit 1"`` for ``"CF - Fit Parameters"``, or a dict such as ``{"ACF1": "Fit 2"}`` per
        group; ``None`` writes no fit sheet. Its parameters go to the exports' columns (N, D, ...,
        "reduced Chi2"), the fit status ("valid pixels", 1 for a valid fit) to column O and the
        table's other columns after it.

        Every number reads back as the same double; NaN and the infinities, which a number cell
        cannot hold, are written as the texts ``"NaN"``, ``"Infinity"`` and ``"-Infinity"``,
        which the reader takes back as those values. The file is written whole or not at all: an
        existing file at ``path`` stays as it was when the save fails. The mean intensity
        (``"Intensity: Mean"``), which the exports' layout has no sheet for, is not written.
        The work releases the interpreter lock; Ctrl-C stops it (``KeyboardInterrupt``) and
        leaves ``path`` as it was.

        Raises:
            ValueError: the workbook was read by :func:`open` (its file holds it already), or
                ``fit`` names a table or group the workbook lacks.
            OSError: the file cannot be written (its message names it).
        """
        if not self._book.from_arrays:
            raise ValueError("{} was read from a file, which holds it already: save() writes a "
                             "workbook velmora.correlate made".format(self.path))
        if fit is None:
            fits = {}
        elif isinstance(fit, str):
            fits = {"CF": fit}
        elif isinstance(fit, dict):
            fits = {str(k): str(v) for k, v in fit.items()}
        else:
            raise ValueError("fit must be a table's name or a dict of group to table")
        _core.export_save(self._book, _os.fspath(path), fits)

    @property
    def settings(self):
        """The "Experimental settings" sheet as a dict: column A's text (blanks at the ends
        removed) to column B's value as :meth:`Sheet.to_list` gives it; rows without a name are
        left out, and a name given twice keeps its last value. A workbook :func:`correlate` made
        gives its settings as text, as its saved workbook holds them."""
        return dict(_core.export_settings(self._book))

    def __getitem__(self, name):
        """The :class:`Sheet` named ``name`` (exact, case-sensitive); ``KeyError`` if none."""
        if not isinstance(name, str):
            raise KeyError(name)
        return Sheet(self._book.sheet(name))

    def __contains__(self, name):
        """Whether a sheet of that name can be read."""
        return isinstance(name, str) and name in self._book.sheet_names

    def __iter__(self):
        """The sheet names, in order."""
        return iter(self._book.sheet_names)

    def __len__(self):
        """The number of sheets that can be read."""
        return len(self._book.sheet_names)

    def __repr__(self):
        """The workbook's path and number of sheets."""
        return "<velmora.Workbook {!r}, {} sheets>".format(self.path, len(self))


ParameterMap = _collections.namedtuple("ParameterMap", "values x y")
ParameterMap.__doc__ = """A parameter map: ``values[i, j]`` belongs to the pixel (x[j], y[i])."""


def _fit_arguments(group, components, flow, triplet, fixed, start, bounds, pixels, weights,
                   optics):
    """The arguments of :meth:`Workbook.fit` as the compiled module takes them; ValueError for
    one of the wrong kind."""
    def number(what, v):
        try:
            return float(v)
        except (TypeError, ValueError):
            raise ValueError("{}: {!r} is not a number".format(what, v)) from None

    def named(what, d):
        if d is None:
            return {}
        if not isinstance(d, dict):
            raise ValueError("{} must be a dict of parameter names".format(what))
        return d

    if weights not in ("sd", "none"):
        raise ValueError("weights must be \"sd\" or \"none\", not {!r}".format(weights))
    if isinstance(components, bool) or not isinstance(components, int):
        raise ValueError("components must be 1, 2 or 3, not {!r}".format(components))
    if not isinstance(group, str):
        raise ValueError("group must be \"CF\", \"ACF1\" or \"ACF2\"")
    fixed = {str(k): number("fixed " + str(k), v) for k, v in named("fixed", fixed).items()}
    start = {str(k): number("start " + str(k), v) for k, v in named("start", start).items()}
    limits = {}
    for k, b in named("bounds", bounds).items():
        try:
            low, high = b
        except (TypeError, ValueError):
            raise ValueError("bounds {}: give (low, high)".format(k)) from None
        limits[str(k)] = (None if low is None else number("bounds " + str(k), low),
                          None if high is None else number("bounds " + str(k), high))
    chosen = None
    if pixels is not None:
        chosen = []
        for p in pixels:
            try:
                x, y = p
                chosen.append((int(x), int(y)))
            except (TypeError, ValueError):
                raise ValueError("pixels: {!r} is not an (x, y) label".format(p)) from None
    given = {}
    if optics is not None:
        names = ("a", "w", "wz", "rx", "ry", "q2", "q3")
        if not isinstance(optics, dict) or not set(optics) <= set(names):
            raise ValueError("optics must be a dict of " + ", ".join(names) +
                             " (um; q2 and q3 relative brightness)")
        given = {k: number("optics " + k, v) for k, v in optics.items() if v is not None}
    return (group, components, bool(flow), bool(triplet), fixed, start, limits, chosen,
            weights == "sd", given)


def _sheet_list(sheets):
    """``sheets=`` as a list of names, or ``None`` for every sheet; one name may stand alone."""
    if sheets is None:
        return None
    if isinstance(sheets, str):
        return [sheets]
    names = list(sheets)
    for name in names:
        if not isinstance(name, str):
            raise TypeError("sheet names must be str, not {}".format(type(name).__name__))
    return names


def open(path, sheets=None):  # noqa: A001 - the natural name, as for io.open
    """Reads the workbook at ``path`` (``str`` or path-like) and returns a :class:`Workbook`.

    ``sheets``, a name or a list of names, reads only those sheets, which takes a fraction of
    the time and memory of the whole file: the others are not read, cannot be indexed
    (``KeyError``) and are not in :attr:`Workbook.sheet_names`. A name the workbook lacks raises
    :class:`WorkbookError`, and so does an export function that needs a sheet left out (its
    message names the sheet): :meth:`Workbook.curves` needs its curve sheet and the group's
    fit-parameter sheet, :meth:`Workbook.lag_times` "Lag Time", :attr:`Workbook.settings`
    "Experimental settings", the others the group's fit-parameter sheet.

    The file is read on every core with the interpreter lock released, so that other threads run
    meanwhile and several threads can open workbooks at once. Ctrl-C stops the read within a
    second (``KeyboardInterrupt``).

    Raises:
        FileNotFoundError, PermissionError, IsADirectoryError, NotADirectoryError: the path
            cannot be opened (all are ``OSError``).
        WorkbookError: the file is not a workbook Velmora can read (damaged, encrypted, not a
            zip package, ...), or lacks a sheet named in ``sheets``.
    """
    return Workbook(_core.open(_os.fspath(path), _sheet_list(sheets)))


def parse_filter(text):
    """``(name, min, max)`` of a filter written as text; ``None`` for a missing bound.

    The forms are ``"NAME<=VALUE"``, ``"NAME>=VALUE"`` and ``"LOW<=NAME<=HIGH"``; bounds are
    included, as in the viewer's filter, so ``"<"`` and ``">"`` alone are refused.

    >>> parse_filter("reduced Chi2<=2")
    ('reduced Chi2', None, 2.0)

    Raises ``ValueError`` for any other text.
    """
    return _core.parse_filter(text)


def _ranges(filter):  # noqa: A002
    """``filter=`` of :func:`study` as a list of ``(name, min, max)``."""
    if filter is None:
        return []
    if isinstance(filter, str):
        return [_core.parse_filter(filter)]
    if isinstance(filter, dict):
        ranges = []
        for name, bounds in filter.items():
            low, high = bounds
            ranges.append((name, None if low is None else float(low),
                           None if high is None else float(high)))
        return ranges
    return [r for item in filter for r in _ranges(item)]


def study(folder, parameter="D", group="CF", filter=None, maps=None, fit=None):  # noqa: A002
    """The study table of every workbook below ``folder``, one row per workbook.

    The numbers ``velmora-study`` prints, from the study core the viewer shares. Columns:

    - ``path``: the workbook's path below ``folder`` ("/" between folders);
    - ``condition``: the first folder below ``folder``, ``"(top)"`` for workbooks directly in it;
    - ``pixels``, ``valid pixels``, ``passing pixels``: pixel rows of the fit-parameter sheet,
      those with fit status 1, and of those the ones inside every range of the filter;
    - ``n``: the passing pixels whose ``parameter`` is a finite number;
    - ``mean``, ``median``, ``SD`` (divided by n - 1), ``IQR`` (third minus first quartile,
      linear interpolation): ``parameter`` over those n pixels;
    - ``error``: why the workbook could not be read, lacks ``parameter`` or cannot apply a
      range of the filter (``'... "c [1/um2]" ...: needs NA'``), ``None`` when it was; a folder
      below ``folder`` that cannot be read has a row of its own, its path the folder's;
    - ``map error``, with ``maps`` only: why the workbook's map was not written, ``None`` when
      it was.

    Args:
        folder: the folder searched, with every folder below it, for .xlsx and .xlsm files.
        parameter: the fit parameter as headed in the fit-parameter sheet, e.g. ``"D"``.
        group: ``"CF"``, ``"ACF1"`` or ``"ACF2"``: the sheet ``"<group> - Fit Parameters"``.
        filter: ``None``; a text such as ``"reduced Chi2<=2"`` (see :func:`parse_filter`); a
            list of such texts; or a dict ``{name: (min, max)}`` with ``None`` for no bound.
            Bounds are included. A name limits as in the viewer's filter: a header name, a
            derived parameter such as ``"D [um2/s]"``, ``"ACF1: N"`` or ``"Number"``. A name
            no workbook offers is refused; a workbook that offers it but cannot compute it (no
            NA in its settings) gets that as its error and takes part in no comparison.
        maps: a folder to write each workbook's parameter map into, as the viewer's 32-bit
            float TIFF, at ``<path below folder without extension>_<group>_<parameter>.tif``
            (with the extension where two workbooks differ only in it); derived parameters
            too.
        fit: ``None``, or a fit of every workbook's curves made before summarising, as text
            (``velmora-study --fit``): ``"components=2, fix G=0"``, the items ``components=K``,
            ``flow``, ``triplet``, ``group=G``, ``fix NAME=VALUE``, ``start NAME=VALUE``,
            ``unweighted`` and the optics ``a``, ``w``, ``wz``, ``rx``, ``ry``, ``q2``, ``q3``.
            Its table is ``"Fit 1"``: ``parameter="Fit 1: D"``; a pixel counts where its refit
            is valid. A workbook fitted without its SD sheet says so in a ``UserWarning``.

    Returns:
        A ``pandas.DataFrame`` when pandas is installed (counts a failed workbook did not reach
        are missing), otherwise a dict of columns: lists for the texts, numpy arrays for the
        numbers (``-1`` for a missing count). Rows come in the order of their paths, runs of
        digits by their value (``cell_2`` before ``cell_10``), whatever order the file system
        lists them in.

    Raises:
        FileNotFoundError, NotADirectoryError, PermissionError: ``folder`` cannot be read.
        OSError: ``maps`` cannot be made, or not one map could be written (a full disk, a
            read-only folder).
        ValueError: a filter that is not understood (a NaN bound, the lower above the upper,
            ranges of one name that contradict each other), a filter name no workbook offers
            (the message names those close to it), an unknown group, or a fit text that names
            no fit (the message quotes the item).
        KeyboardInterrupt: Ctrl-C, which stops the study within a second.
    """
    if fit is not None and not isinstance(fit, str):
        raise ValueError("fit must be a text such as \"components=2, fix G=0\"")
    rows = _core.study(_os.fspath(folder), parameter, group, _ranges(filter),
                       None if maps is None else _os.fspath(maps), fit)
    names = _core.study_columns
    if maps is None:
        names = names[:-1]
        rows = [row[:-1] for row in rows]
    columns = {name: [row[i] for row in rows] for i, name in enumerate(names)}
    try:
        import pandas
    except ImportError:
        import numpy
        for name in ("pixels", "valid pixels", "passing pixels", "n"):
            columns[name] = numpy.array([-1 if v is None else v for v in columns[name]],
                                        dtype=numpy.int64)
        for name in ("mean", "median", "SD", "IQR"):
            columns[name] = numpy.array(columns[name], dtype=numpy.float64)
        return columns
    frame = pandas.DataFrame(columns, columns=list(names))
    for name in ("pixels", "valid pixels", "passing pixels", "n"):
        frame[name] = frame[name].astype("Int64")
    for name in ("mean", "median", "SD", "IQR"):
        frame[name] = frame[name].astype("float64")
    return frame


def _study_rows(table):
    """The rows of a :func:`study` table (a DataFrame or its dict of columns) for the core."""
    def column(name):
        values = table[name]
        return list(values.tolist() if hasattr(values, "tolist") else values)

    def count(v):
        # A missing count: pandas' NA, None, or -1 in the dict of numpy columns.
        try:
            return None if v is None or v != v or v < 0 else int(v)
        except TypeError:
            return None

    def text(v):
        return v if isinstance(v, str) else None

    paths, conditions = column("path"), column("condition")
    errors, passing, used = column("error"), column("passing pixels"), column("n")
    medians = column("median")
    return [(str(p), str(c), text(e), count(k), count(n), float(m))
            for p, c, e, k, n, m in zip(paths, conditions, errors, passing, used, medians)]


def compare(source, parameter="D", group="CF", filter=None):  # noqa: A002
    """The comparison of the conditions of a study, as the viewer's Compare gives it.

    The workbook (the cell) is the unit: each condition is the list of its workbooks' medians of
    ``parameter`` over their passing pixels. Workbooks that could not be read, or have no
    passing pixel with a finite value, take no part.

    Args:
        source: a folder, read as :func:`study` reads it with ``parameter``, ``group`` and
            ``filter``; or a table :func:`study` returned, perhaps with rows taken out (every
            row it holds counts as ticked).
        parameter, group, filter: as for :func:`study`, when ``source`` is a folder.

    Returns:
        A ``pandas.DataFrame`` with one row per test, in the order the figure gives them:

        - ``test``: for two conditions ``"Welch t"``, ``"Mann-Whitney U exact"`` (or ``"...
          normal approximation"``), ``"Hedges g"``, ``"Cliff delta"``; for three or more
          ``"Kruskal-Wallis H"``, ``"Welch ANOVA F"``, then for every pair ``"Games-Howell t"``
          and ``"Dunn z, Holm-adjusted p"``;
        - ``first``, ``second``: the pair's conditions (``None`` for a test over all of them);
          every signed figure reads as ``second`` against ``first`` (``second - first``);
        - ``statistic``, ``df``, ``df2``, ``p``: NaN where a test has none; a pair's ``p`` holds
          for the family of all pairs (Games-Howell by the studentized range, Dunn by Holm);
        - ``primary``: the test to read first (Welch's t, Welch's ANOVA and Games-Howell; the
          rank tests stand beside them).

        ``frame.attrs["conditions"]`` is a DataFrame of the conditions (``condition``,
        ``workbooks``, ``mean of medians``, ``95% CI low``, ``95% CI high``) and
        ``frame.attrs["left out"]`` one of the workbooks that took no part (``path``,
        ``condition``, ``reason``: ``"error"``, ``"no passing pixel"``, ``"no finite
        value"``). Without pandas, a dict of the tests' columns.

    Raises:
        As :func:`study` for a folder; ``KeyError`` for a table without its columns.
    """
    if isinstance(source, (str, bytes)) or hasattr(source, "__fspath__"):
        source = study(source, parameter=parameter, group=group, filter=filter)
    result = _core.compare_rows(_study_rows(source))
    names = _core.compare_columns
    columns = {name: [row[i] for row in result["tests"]] for i, name in enumerate(names)}
    try:
        import pandas
    except ImportError:
        import numpy
        for name in ("statistic", "df", "df2", "p"):
            columns[name] = numpy.array(columns[name], dtype=numpy.float64)
        return columns
    frame = pandas.DataFrame(columns, columns=list(names))
    for name in ("statistic", "df", "df2", "p"):
        frame[name] = frame[name].astype("float64")
    frame["primary"] = frame["primary"].astype(bool)
    frame.attrs["conditions"] = pandas.DataFrame(result["conditions"],
                                                 columns=list(_core.condition_columns))
    frame.attrs["left out"] = pandas.DataFrame(result["left_out"],
                                               columns=list(_core.left_out_columns))
    return frame


def _pair(what, value, kind):
    """``value`` as a pair of ``kind``; ValueError naming ``what`` otherwise."""
    try:
        a, b = value
        return kind(a), kind(b)
    except (TypeError, ValueError):
        raise ValueError("{} must be a pair of numbers, not {!r}".format(what, value)) from None


def _number(what, value, kind=float):
    """``value`` as a number of ``kind`` (``None`` stays ``None``); ValueError otherwise."""
    if value is None:
        return None
    if isinstance(value, bool) or isinstance(value, (str, bytes)):
        raise ValueError("{} must be a number, not {!r}".format(what, value))
    try:
        number = kind(value)
    except (TypeError, ValueError, OverflowError):
        raise ValueError("{} must be a number, not {!r}".format(what, value)) from None
    if kind is int and number != value:
        raise ValueError("{} must be a whole number, not {!r}".format(what, value))
    return number


def _one_or_two(what, value):
    """A number for both channels or a pair (first, second); ``None`` for none."""
    if value is None:
        return None, None
    if isinstance(value, (tuple, list)):
        return _pair(what, value, float)
    v = _number(what, value)
    return v, v


def correlate(path, frame_time=None, region=None, binning=1, bleach="polynomial", order=4, p=16,
              q=8, normalisation="symmetric", ccf=(0, 0), channels=None, pixel_size=None,
              magnification=None, na=None, wavelength=None, sigma=None, overlap=False,
              background=0.0, dark=None, window=None, segments=None, first=1, last=None,
              shift=(0, 0), offset=0.0, s_factor=1.0, threads=None):
    """Correlates the TIFF image stack at ``path`` and returns it as a :class:`Workbook`.

    Each pixel (or binned pixel) of the region is correlated by the exports' multiple-tau scheme
    with the blocking SD of every lag, streamed frame by frame on every core. The workbook is
    the one :func:`open` gives for an export: :meth:`~Workbook.lag_times`,
    :meth:`~Workbook.curves` (``"CF"``, its ``"sd"``; with two colours also ``"ACF1"`` and
    ``"ACF2"``), :meth:`~Workbook.pixels`, :meth:`~Workbook.valid` (a pixel whose curve holds
    numbers: one zero throughout has NaN curves), :meth:`~Workbook.map` (``"Number"``,
    ``"Brightness"``, ``"Intensity: Mean"``, ``"Intensity: Saturated"``; after a fit ``"Fit 1:
    D"``), :meth:`~Workbook.fit`, :attr:`~Workbook.settings` (texts under the exports' names) and
    :meth:`~Workbook.save`. It has no sheets: ``wb["CF"]`` is a ``KeyError``.

    Args:
        path: the stack (one frame per page; ImageJ and OME-TIFF stacks, BigTIFF).
        frame_time: seconds per frame; ``None`` takes the file's (ImageJ ``finterval``, OME
            ``TimeIncrement``).
        region: ``(x, y, width, height)`` in camera pixels; ``None`` for the whole frame.
        binning: b x b camera pixels summed; ``overlap`` places binned pixels one camera pixel
            apart.
        bleach: ``"polynomial"`` (of ``order`` 1..8), ``"single"`` or ``"double"`` exponential,
            ``"sliding"`` (a ``window`` of frames), ``"segments"`` (so many linear
            ``segments``) or ``"none"``.
        p, q: the correlator's channels and groups.
        normalisation: ``"symmetric"`` or ``"standard"``.
        ccf: the spatial cross-correlation distance ``(dx, dy)`` in binned pixels.
        channels: two colours as the halves of each frame, ``"left-right"`` or
            ``"top-bottom"``, the second ``shift``-ed by ``(x, y)``; ``None`` for one colour.
        pixel_size (um), magnification, na, wavelength (nm), sigma (the PSF factor): the optics
            the derived parameters and fits read; ``wavelength`` and ``sigma`` one number or a
            pair for two colours.
        background: a constant per camera pixel, or ``"minimum"`` for the stack's minimum;
            ``dark``: the path of a dark stack whose per-pixel mean is taken off instead.
        first, last: the frames correlated, from 1 (``None``: the last).
        offset, s_factor: the camera's offset and S factor for N&B.
        threads: worker threads, at most the CPUs this process may use; ``None`` for all of them.

    The work releases the interpreter lock; Ctrl-C stops it (``KeyboardInterrupt``).

    Raises:
        FileNotFoundError: no file at ``path``.
        ValueError: an argument of the wrong kind, or a setting the stack cannot take (a region
            outside the frame, a frame time of 0, an odd ``p``, ...).
        StackError: a file that is not a TIFF or not a stack, damaged or cut short, pages of
            another size or type, a codec this reader lacks, fewer frames than the correlator
            needs; its message names the file and the page.
    """
    frame_time = _number("frame_time", frame_time)
    if region is not None:
        try:
            x, y, w, h = region
        except (TypeError, ValueError):
            raise ValueError("region must be (x, y, width, height), not {!r}".format(region)) \
                from None
        region = tuple(_number("region", v, int) for v in (x, y, w, h))
        if min(region) < 0:
            raise ValueError("region must not be negative: {!r}".format(region))
    if isinstance(background, str):
        if background != "minimum":
            raise ValueError("background must be a number or \"minimum\", not {!r}"
                             .format(background))
        background = None
    else:
        background = _number("background", background)
    for what, v in (("binning", binning), ("order", order), ("p", p), ("q", q),
                    ("first", first)):
        if _number(what, v, int) < 1:
            raise ValueError("{} must be 1 or more, not {!r}".format(what, v))
    lambda1, lambda2 = _one_or_two("wavelength", wavelength)
    sigma1, sigma2 = _one_or_two("sigma", sigma)
    optics = dict(pixel_size=_number("pixel_size", pixel_size),
                  magnification=_number("magnification", magnification), na=_number("na", na))
    # The settings the derived parameters and fits read: a length or ratio of 0 or below (or
    # NaN) would only show up later as maps of nonsense.
    for what, v in list(optics.items()) + [("wavelength", lambda1), ("wavelength", lambda2),
                                           ("sigma", sigma1), ("sigma", sigma2)]:
        if v is not None and not (0 < v < float("inf")):
            raise ValueError("{} must be above 0, not {!r}".format(what, v))
    threads = _number("threads", threads or 0, int)
    if threads < 0:
        raise ValueError("threads must be 0 or more (0 or None: every usable CPU), not {!r}"
                         .format(threads))
    if channels is not None and not isinstance(channels, str):
        raise ValueError("channels must be \"left-right\", \"top-bottom\" or None")
    for what, v in (("bleach", bleach), ("normalisation", normalisation)):
        if not isinstance(v, str):
            raise ValueError("{} must be a name, not {!r}".format(what, v))
    return Workbook(_core.correlate(
        _os.fspath(path), frame_time, region, int(binning), bool(overlap), background,
        None if dark is None else _os.fspath(dark), bleach, int(order),
        _number("window", window or 0, int), _number("segments", segments or 0, int), int(p),
        int(q), int(first), _number("last", last or 0, int), normalisation,
        _pair("ccf", ccf, int), channels, _pair("shift", shift, int),
        _number("offset", offset), _number("s_factor", s_factor),
        optics["pixel_size"], optics["magnification"], optics["na"], lambda1, lambda2, sigma1,
        sigma2, threads))
