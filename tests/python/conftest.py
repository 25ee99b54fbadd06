"""What the tests of the Python module share: the built tools, the committed workbooks and
exports generated once per run."""

import json
import os
import pathlib
import subprocess

import pytest

SOURCE_DIR = pathlib.Path(os.environ.get("VELMORA_SOURCE_DIR",
                                         pathlib.Path(__file__).resolve().parents[2]))
CORPUS = SOURCE_DIR / "tests" / "data" / "xlsx-corpus" / "files"
HOSTILE = SOURCE_DIR / "tests" / "data" / "reader"


def _tool(name):
    """The built velmora-<name>, which ctest names in $VELMORA_<NAME>."""
    path = os.environ.get("VELMORA_" + name.upper())
    if not path:
        pytest.skip("run through ctest, which names the built velmora-" + name)
    return path


@pytest.fixture(scope="session")
def inspect_tool():
    return _tool("inspect")


@pytest.fixture(scope="session")
def study_tool():
    return _tool("study")


@pytest.fixture(scope="session")
def fit_tool():
    return _tool("fit")


@pytest.fixture(scope="session")
def sample_tool():
    return _tool("sample")


def corpus_files():
    files = sorted(p for p in CORPUS.iterdir() if p.suffix in (".xlsx", ".xlsm"))
    assert files, "the conformance corpus is missing: " + str(CORPUS)
    return files


def hostile_files():
    files = sorted(p for p in HOSTILE.iterdir() if p.suffix in (".xlsx", ".xlsm"))
    assert files, "the damaged workbooks are missing: " + str(HOSTILE)
    return files


def inspect_json(tool, path):
    """What velmora-inspect --json prints for ``path``: ("ok", dump) or ("error", message)."""
    run = subprocess.run([tool, "--json", str(path)], capture_output=True)
    if run.returncode == 0:
        return "ok", json.loads(run.stdout)
    message = run.stderr.decode("utf-8", "replace").rstrip("\n")
    prefix = "velmora-inspect: "
    assert message.startswith(prefix), message
    return "error", message[len(prefix):]


@pytest.fixture(scope="session")
def make_sample(sample_tool, tmp_path_factory):
    """make_sample(name, *options) writes an export with velmora-sample once per run."""
    folder = tmp_path_factory.mktemp("samples")
    made = {}

    def make(name, *options):
        if name not in made:
            path = folder / name
            subprocess.run([sample_tool, *options, str(path)], check=True,
                           stdout=subprocess.DEVNULL)
            made[name] = path
        return made[name]

    return make


@pytest.fixture(scope="session")
def dual_export(make_sample):
    """A small dual-colour export: 9 x 7 pixels, a tenth of them failed fits, full precision."""
    return make_sample("dual.xlsx", "--width", "9", "--height", "7", "--dual", "--seed", "3",
                       "--invalid", "0.1")
