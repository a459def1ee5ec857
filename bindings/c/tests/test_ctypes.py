"""The C interface from Python's ctypes: the same two subcases as the C and
Fortran hosts, written through kts_writer_* and read back through kts_file_*.

KTS_IO_C_LIBRARY names the library (libkts_io_c.so) to load."""
import ctypes
import os
import struct
import subprocess
import sys
import threading

import pytest

c_double_p = ctypes.POINTER(ctypes.c_double)


@pytest.fixture(scope="module")
def lib():
    lib = ctypes.CDLL(os.environ["KTS_IO_C_LIBRARY"])
    lib.kts_writer_open.restype = ctypes.c_void_p
    lib.kts_writer_open.argtypes = [ctypes.c_char_p]
    lib.kts_writer_create_subcase_n.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t]
    lib.kts_writer_write_n.argtypes = [
        ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_size_t,
        ctypes.c_char_p, ctypes.c_size_t, c_double_p, ctypes.c_int64, ctypes.c_int64]
    lib.kts_writer_close_subcase.argtypes = [ctypes.c_void_p]
    lib.kts_writer_close.argtypes = [ctypes.c_void_p]
    lib.kts_last_error.restype = ctypes.c_char_p
    lib.kts_strerror.restype = ctypes.c_char_p
    lib.kts_strerror.argtypes = [ctypes.c_int]
    lib.kts_version.restype = ctypes.c_char_p
    lib.kts_file_open.restype = ctypes.c_void_p
    lib.kts_file_open.argtypes = [ctypes.c_char_p]
    lib.kts_file_subcase_count.argtypes = [ctypes.c_void_p]
    lib.kts_file_subcase_name.restype = ctypes.c_char_p
    lib.kts_file_subcase_name.argtypes = [ctypes.c_void_p, ctypes.c_int]
    lib.kts_file_series_count.argtypes = [ctypes.c_void_p, ctypes.c_int]
    lib.kts_file_series.argtypes = [
        ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.POINTER(ctypes.c_char_p),
        ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_char_p),
        ctypes.POINTER(c_double_p), ctypes.POINTER(ctypes.c_int64)]
    lib.kts_file_close.argtypes = [ctypes.c_void_p]
    return lib


# (subcase, datatype, request, component, rows, columns, row-major values)
SERIES = [
    ("Load 1", "Displacement", "Node 1", "X", 2, 3, [1.5, -2.0, 3.25, 4.0, 1e-300, -0.0]),
    ("Load 1", "Time", "Time", "Time", 5, 1, [0.0, 0.25, 0.5, 0.75, 1.0]),
    ("Load 2", "Temperature", "Node 1", "T", 1, 2, [293.15, 300.5]),
    ("Load 2", "Temperature", "Node 2", "T", 0, 0, []),
    ("Load 2", "Stress", "Element 7", "Sxx", 1, 1, [1.0 / 3.0]),
]


def check(lib, code):
    assert code == 0, lib.kts_last_error().decode()


def write(lib, path):
    w = lib.kts_writer_open(os.fsencode(path))
    assert w, lib.kts_last_error().decode()
    for name in ("Load 1", "Load 2"):
        raw = name.encode()
        check(lib, lib.kts_writer_create_subcase_n(w, raw, len(raw)))
    current = "Load 1"
    for subcase, datatype, request, component, rows, columns, values in SERIES:
        if subcase != current:
            check(lib, lib.kts_writer_close_subcase(w))
            current = subcase
        names = [n.encode() for n in (datatype, request, component)]
        array = (ctypes.c_double * len(values))(*values) if values else None
        check(lib, lib.kts_writer_write_n(w, names[0], len(names[0]), names[1], len(names[1]),
                                          names[2], len(names[2]),
                                          ctypes.cast(array, c_double_p), rows, columns))
    check(lib, lib.kts_writer_close(w))


def bits(values):
    return [struct.pack("<d", v) for v in values]


def test_two_subcases_round_trip(lib, tmp_path):
    path = tmp_path / "ctypes.kts"
    write(lib, path)
    f = lib.kts_file_open(os.fsencode(path))
    assert f, lib.kts_last_error().decode()
    try:
        assert lib.kts_file_subcase_count(f) == 2
        found = []
        for s in range(2):
            name = lib.kts_file_subcase_name(f, s).decode()
            for i in range(lib.kts_file_series_count(f, s)):
                d, r, c = ctypes.c_char_p(), ctypes.c_char_p(), ctypes.c_char_p()
                v, n = c_double_p(), ctypes.c_int64()
                check(lib, lib.kts_file_series(f, s, i, ctypes.byref(d), ctypes.byref(r),
                                               ctypes.byref(c), ctypes.byref(v), ctypes.byref(n)))
                found.append((name, d.value.decode(), r.value.decode(), c.value.decode(),
                              bits(v[:n.value])))
        assert found == [(s, d, r, c, bits(v)) for s, d, r, c, _, _, v in SERIES]
    finally:
        lib.kts_file_close(f)


def test_failures_are_returned(lib, tmp_path):
    assert not lib.kts_writer_open(os.fsencode(tmp_path / "no" / "such" / "dir.kts"))
    assert lib.kts_last_error_code() == 3  # KTS_E_OPEN
    assert b"Could not open output file" in lib.kts_last_error()
    assert not lib.kts_file_open(os.fsencode(tmp_path / "missing.kts"))
    assert lib.kts_last_error_code() == 3
    damaged = tmp_path / "damaged.kts"
    damaged.write_bytes(b"not a KTS file")
    assert not lib.kts_file_open(os.fsencode(damaged))
    assert lib.kts_last_error_code() == 9  # KTS_E_FORMAT
    assert lib.kts_strerror(4) == b"another writer is open in this process"
    assert lib.kts_version().count(b".") == 2


def test_last_error_is_per_thread(lib, tmp_path):
    assert lib.kts_strerror(0) == b"no error"
    assert not lib.kts_file_open(os.fsencode(tmp_path / "missing.kts"))
    seen = []
    other = threading.Thread(target=lambda: seen.append(lib.kts_last_error_code()))
    other.start()
    other.join()
    assert seen == [0]
    assert lib.kts_last_error_code() == 3


# A child process maps the file, writes it again through kts_writer_open
# and reads the mapping: a crash (SIGBUS on a truncated file) fails the test,
# not the run. The new file takes the path, the old inode stays whole.
REWRITE_MAPPED = """
import ctypes, mmap, os, sys
lib = ctypes.CDLL(os.environ["KTS_IO_C_LIBRARY"])
lib.kts_writer_open.restype = ctypes.c_void_p
lib.kts_writer_open.argtypes = [ctypes.c_char_p]
lib.kts_writer_close.argtypes = [ctypes.c_void_p]
with open(sys.argv[1], "rb") as f:
    mapped = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
w = lib.kts_writer_open(os.fsencode(sys.argv[1]))
assert w and lib.kts_writer_close(w) == 0
sys.stdout.write(mapped[:].hex())
"""


@pytest.mark.skipif(os.name == "nt", reason="Windows refuses to replace a mapped file")
def test_rewriting_a_mapped_file(lib, tmp_path):
    path = tmp_path / "mapped.kts"
    write(lib, path)
    os.chmod(path, 0o640)
    old = path.read_bytes()
    before = os.stat(path)
    child = subprocess.run([sys.executable, "-c", REWRITE_MAPPED, str(path)],
                           capture_output=True, text=True)
    assert child.returncode == 0, child.stderr
    assert bytes.fromhex(child.stdout) == old
    after = os.stat(path)
    assert after.st_ino != before.st_ino and after.st_mode == before.st_mode
    assert after.st_size == 0  # a writer closed without subcases
    assert os.listdir(tmp_path) == ["mapped.kts"]
