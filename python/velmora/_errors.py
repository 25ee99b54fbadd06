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
