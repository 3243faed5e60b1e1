"""The binding's declarations against the public header, and how the library is found."""

import ctypes
import enum
import inspect
import os
import re
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import tobremak
from tobremak import _blocks, _native
from tobremak.errors import Status, TobremakError, TobremakMemoryError, check

HEADER = Path(__file__).resolve().parents[2] / "include" / "tobremak.h"


def header_text():
    text = HEADER.read_text()
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return text


def c_type(declaration):
    """The ctypes type of a C type written in the header."""
    declaration = " ".join(declaration.replace("const ", "").split())
    pointer = declaration.endswith("*")
    base = declaration.rstrip("* ").strip()
    simple = {"int": ctypes.c_int, "double": ctypes.c_double, "unsigned int": ctypes.c_uint,
              "TOBREMA_FIRRoutine": _native.TOBREMA_FIRRoutine}
    if base == "char" and pointer:
        return ctypes.c_char_p
    if base == "void" and not pointer:
        return None
    kind = simple.get(base) or getattr(_native, base)
    return ctypes.POINTER(kind) if pointer else kind


def test_records_have_the_headers_fields_in_order():
    records = re.findall(r"typedef struct (\w+) \{(.*?)\} \1;", header_text(), flags=re.S)
    assert {name for name, _ in records} == {
        "TOBREMA_FIR", "TOBREMA_EQUCh", "TOBREMA_FHT", "TOBREMA_Osc", "TOBREMA_PulserState",
        "TOBREMA_Fade"}
    for name, body in records:
        expected = []
        for field in filter(None, (line.strip() for line in body.split(";"))):
            match = re.fullmatch(r"(.+?)\s*\b(\w+)(?:\[(\d+)\])?", field)
            declared, field_name, items = match.groups()
            kind = c_type(declared)
            expected.append((field_name, kind * int(items) if items else kind))
        fields = getattr(_native, name)._fields_
        assert [field for field, _ in fields] == [field for field, _ in expected], name
        for (field, actual), (_, wanted) in zip(fields, expected):
            assert actual == wanted or (ctypes.sizeof(actual) == ctypes.sizeof(wanted)
                                        and actual._type_ == wanted._type_), (name, field)


def test_prototypes_match_the_header():
    declared = re.findall(r"TOBREMA_API\s+([^;(]*?)\s*\b(TOBREMA_\w+)\(([^)]*)\);",
                          header_text())
    assert {name for _, name, _ in declared} == set(_native.PROTOTYPES)
    for result, name, parameters in declared:
        wanted_arguments = [] if parameters.strip() == "void" else [
            c_type(re.sub(r"\b\w+$", "", parameter.strip()))
            for parameter in parameters.split(",")]
        wanted_result = c_type(result)
        got_result, got_arguments = _native.PROTOTYPES[name]
        assert got_result == wanted_result, name
        assert got_arguments == wanted_arguments, name


def test_version():
    assert tobremak.version() == "1.0.0"
    assert tobremak.__version__ == "1.0.0"


def test_library_path_from_the_environment_is_the_only_one_tried():
    environment = dict(os.environ, TOBREMAK_LIBRARY="/nonexistent/libtobremak.so")
    result = subprocess.run([sys.executable, "-c", "import tobremak"], env=environment,
                            capture_output=True, text=True)
    assert result.returncode != 0
    assert "ImportError" in result.stderr
    assert "/nonexistent/libtobremak.so" in result.stderr
    assert "TOBREMAK_LIBRARY" in result.stderr


PACKAGE_DIR = Path(tobremak.__file__).resolve().parents[1]


def import_in_fresh_process(code, cwd, *options):
    """Runs code after putting the package's directory first on sys.path, with no variable that
    could point at the library."""
    environment = {key: value for key, value in os.environ.items()
                   if key not in ("TOBREMAK_LIBRARY", "LD_LIBRARY_PATH", "PYTHONPATH")}
    prelude = f"import sys; sys.path.insert(0, {str(PACKAGE_DIR)!r}); "
    return subprocess.run([sys.executable, *options, "-c", prelude + code], env=environment,
                          cwd=cwd, capture_output=True, text=True)


def test_a_source_checkout_finds_its_build_tree(tmp_path):
    build = PACKAGE_DIR.parent / "build"
    if not list(build.glob("*/libtobremak.so.1")):
        pytest.skip("the library was not built in this checkout's build/ directory")
    # The system's search, which runs ldconfig, is left alone once a build tree's library loads.
    result = import_in_fresh_process("import sys, tobremak; print(tobremak.library_path); "
                                     "print('ctypes.util' in sys.modules)", tmp_path)
    assert result.returncode == 0, result.stderr
    found, searched = result.stdout.split()
    assert Path(found).resolve().is_relative_to(build.resolve())
    assert searched == "False"


def test_a_python_without_numpy_is_told_to_install_it(tmp_path):
    # -S leaves out the site directories, and NumPy with them.
    result = import_in_fresh_process("import tobremak", tmp_path, "-S")
    if "ModuleNotFoundError: No module named 'numpy'" not in result.stderr:
        pytest.skip("NumPy is importable without the site directories")
    assert "ImportError: tobremak needs NumPy" in result.stderr
    assert "python3-numpy" in result.stderr and "pip install numpy" in result.stderr


def test_status_codes_become_exceptions():
    check(Status.OK, lambda code: None)
    with pytest.raises(TobremakError) as caught:
        check(7, lambda code: ("length", "out of range: must be at least 2, got 1"))
    assert caught.value.status is Status.ERR_LENGTH
    assert caught.value.parameter == "length"
    assert str(caught.value) == "length out of range: must be at least 2, got 1"
    assert isinstance(caught.value, ValueError)

    with pytest.raises(MemoryError) as caught:
        check(11, lambda code: None)
    assert isinstance(caught.value, TobremakMemoryError)
    assert caught.value.status is Status.ERR_NO_MEMORY

    with pytest.raises(TobremakError, match="unexpected status 42"):
        check(42, lambda code: None)


def public_members(name, value):
    """(qualified name, object) of a public name of the package and of its public attributes
    that the package itself defines (not those inherited from Python or NumPy)."""
    yield name, value
    if not inspect.isclass(value) or issubclass(value, enum.Enum):
        return
    seen = set()
    for owner in inspect.getmro(value):
        if not owner.__module__.startswith("tobremak"):
            continue
        for attribute, member in vars(owner).items():
            if attribute.startswith("_") or attribute in seen:
                continue
            seen.add(attribute)
            if isinstance(member, (classmethod, staticmethod)):
                member = member.__func__
            yield f"{name}.{attribute}", member


def test_every_public_name_has_a_docstring():
    missing = []
    for name in tobremak.__all__:
        value = getattr(tobremak, name)
        if isinstance(value, str):
            continue
        for qualified, member in public_members(name, value):
            doc = getattr(member, "__doc__", None)
            if not (doc and doc.strip()):
                missing.append(qualified)
    assert missing == []
    # help(tobremak) leads to the guide.
    assert "python/README.md" in tobremak.__doc__


def test_the_fast_read_agrees_with_numpy():
    arrays = [np.empty(5), np.arange(12.0)[3:], np.ones((3, 4))[1:, ::2],
              np.empty(7, np.float32), np.zeros(0)]
    for array in arrays:
        assert _blocks.data_pointer(array) == array.ctypes.data


BLOCK_TESTS = ["test_arrays.py", "test_fir.py", "test_eq.py", "test_envelope.py",
               "test_spectrum.py", "test_generators.py", "test_utilities.py", "test_functions.py"]


def test_the_block_tests_pass_with_the_fast_read_switched_off():
    if os.environ.get("TOBREMAK_FAST_READ") == "0":
        assert _blocks.DATA_OFFSET is None
        return
    tests = Path(__file__).resolve().parent
    environment = dict(os.environ, TOBREMAK_FAST_READ="0")
    probe = subprocess.run([sys.executable, "-c", "from tobremak import _blocks; "
                            "print(_blocks.DATA_OFFSET)"], env=environment, cwd=tests.parent,
                           capture_output=True, text=True)
    assert probe.stdout.strip() == "None", probe.stderr
    result = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider",
                             *BLOCK_TESTS], env=environment, cwd=tests, capture_output=True,
                            text=True, timeout=300)
    assert result.returncode == 0, result.stdout[-3000:] + result.stderr[-2000:]


def test_the_guides_examples_run():
    guide = (Path(__file__).resolve().parents[1] / "README.md").read_text()
    code = "\n".join(re.findall(r"```python\n(.*?)```", guide, flags=re.S))
    assert "tobremak.lowpass" in code
    namespace = {}
    exec(compile(code, "python/README.md", "exec"), namespace)
    assert namespace["low"].shape == namespace["x"].shape
    assert namespace["y"].shape == (48000, 2)


def test_the_guides_error_message_is_the_one_raised():
    guide = (Path(__file__).resolve().parents[1] / "README.md").read_text()
    with pytest.raises(TobremakError) as caught:
        tobremak.FIRFilter.lowpass(8000.0, 11, 5000.0)
    assert f"`{caught.value}`" in " ".join(guide.split())
