"""Files that cannot be read raise, and never take the interpreter down."""

import errno
import os
import pickle
import subprocess
import sys

import pytest

import velmora
from conftest import hostile_files, inspect_json


def _message(error):
    """The viewer's message rebuilt from the error's parts."""
    text = error.file + ": "
    if error.sheet is not None:
        text += 'sheet "{}"'.format(error.sheet)
        if error.cell is not None:
            text += ", cell " + error.cell
        text += ": "
    return text + error.cause


@pytest.mark.parametrize("path", hostile_files(), ids=lambda p: p.name)
def test_damaged_files_raise_as_the_viewer_reports(path, inspect_tool):
    status, message = inspect_json(inspect_tool, path)
    assert status == "error", "velmora-inspect read " + path.name
    with pytest.raises(velmora.WorkbookError) as raised:
        velmora.open(path)
    error = raised.value
    assert str(error) == message
    assert error.file == str(path)
    assert _message(error) == message
    assert isinstance(error, Exception) and not isinstance(error, OSError)


def test_errors_name_sheet_and_cell(tmp_path):
    from xlsx_fixture import write_xlsx
    path = tmp_path / "bad.xlsx"
    write_xlsx(path, {"Good": [[1]], "S": [[1, 2]]})
    # A cell beyond the last column a sheet has, in the second sheet.
    import zipfile
    with zipfile.ZipFile(path) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    parts["xl/worksheets/sheet2.xml"] = parts["xl/worksheets/sheet2.xml"].replace(
        b'r="B1"', b'r="XFE1"')
    with zipfile.ZipFile(path, "w") as z:
        for name, data in parts.items():
            z.writestr(name, data)
    with pytest.raises(velmora.WorkbookError) as raised:
        velmora.open(path)
    error = raised.value
    assert (error.file, error.sheet, error.cell) == (str(path), "S", "XFE1")
    assert error.cause and "XFE1" in error.cause
    assert str(error) == _message(error)
    # It crosses to another process whole.
    again = pickle.loads(pickle.dumps(error))
    assert (str(again), again.file, again.sheet, again.cell, again.cause) == \
        (str(error), error.file, error.sheet, error.cell, error.cause)


def test_paths_that_cannot_be_opened_raise_oserror(tmp_path):
    with pytest.raises(FileNotFoundError) as raised:
        velmora.open(tmp_path / "missing.xlsx")
    assert raised.value.errno == errno.ENOENT
    assert raised.value.filename == str(tmp_path / "missing.xlsx")
    with pytest.raises(IsADirectoryError):
        velmora.open(tmp_path)
    (tmp_path / "file").write_bytes(b"x")
    with pytest.raises(NotADirectoryError):
        velmora.open(tmp_path / "file" / "below.xlsx")


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads any file")
def test_unreadable_file_raises_permission_error(tmp_path, dual_export):
    path = tmp_path / "locked.xlsx"
    path.write_bytes(dual_export.read_bytes())
    path.chmod(0)
    with pytest.raises(PermissionError):
        velmora.open(path)


def test_a_pipe_is_refused_without_waiting(tmp_path):
    fifo = tmp_path / "pipe.xlsx"
    os.mkfifo(fifo)
    with pytest.raises(velmora.WorkbookError, match="named pipe"):
        velmora.open(fifo)


def test_file_names_that_are_not_utf8(tmp_path, dual_export):
    name = os.fsdecode(b"caf\xe9.xlsx")
    path = tmp_path / name
    path.write_bytes(dual_export.read_bytes())
    assert velmora.open(path).path == str(path)
    path.write_bytes(b"not a workbook")
    with pytest.raises(velmora.WorkbookError) as raised:
        velmora.open(path)
    assert raised.value.file == str(path)  # opens again as it is


def test_every_hostile_file_in_one_interpreter():
    # All of them one after the other in a fresh interpreter: nothing may end it.
    script = ("import sys, velmora\n"
              "for p in sys.argv[1:]:\n"
              "    try:\n"
              "        velmora.open(p)\n"
              "    except (velmora.WorkbookError, OSError):\n"
              "        pass\n"
              "print('survived')\n")
    run = subprocess.run([sys.executable, "-c", script, *map(str, hostile_files())],
                         capture_output=True, text=True, timeout=600)
    assert run.returncode == 0, run.stderr
    assert run.stdout == "survived\n"
