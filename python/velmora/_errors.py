"""The exception the reader raises, kept apart so that the compiled part can name it."""


class WorkbookError(Exception):
    """A workbook that could not be read, or lacks what was asked of it.

    ``str(error)`` is the message the viewer shows: the file, then the sheet and cell where
    known, then the cause, e.g. ``run1.xlsx: sheet "CF", cell B7: ...``.

    Attributes:
        file: the workbook's path (``str``).
        sheet: the sheet's name, or ``None`` when the fault is not in one sheet.
        cell: the cell such as ``"B7"``, or ``None``.
        cause: the cause alone, without file, sheet and cell.
    """

    def __init__(self, message, file=None, sheet=None, cell=None, cause=None):
        """The message as ``str(error)`` shows it and its parts; ``cause`` defaults to it."""
        super().__init__(message)
        self.file = file
        self.sheet = sheet
        self.cell = cell
        self.cause = cause if cause is not None else message

    def __reduce__(self):
        """Keeps the attributes when the error is pickled, as to another process."""
        return (type(self), (str(self), self.file, self.sheet, self.cell, self.cause))


class StackError(Exception):
    """An image stack that could not be read or correlated.

    ``str(error)`` names the file, then the page (frame, from 1) where one page is at fault, then
    the cause, e.g. ``run.tif, page 3: ...``.

    Attributes:
        file: the stack's path (``str``).
        page: the page at fault (``int`` from 1), or ``None`` when no single page is.
        kind: what went wrong, one of ``"io"``, ``"not a TIFF"``, ... as a short text.
        cause: the cause alone, without file and page.
    """

    def __init__(self, message, file=None, page=None, kind=None, cause=None):
        """The message as ``str(error)`` shows it and its parts; ``cause`` defaults to it."""
        super().__init__(message)
        self.file = file
        self.page = page
        self.kind = kind
        self.cause = cause if cause is not None else message

    def __reduce__(self):
        """Keeps the attributes when the error is pickled, as to another process."""
        return (type(self), (str(self), self.file, self.page, self.kind, self.cause))
