"""Refusals of kts_io.Writer and kts_io.read as exceptions."""
import errno
import gc
import os

import numpy as np
import pytest

import kts_io

TOO_LONG = "x" * 65536

# (id, datatype, request, component, values, message)
REFUSED_WRITES = [
    ("empty datatype", "", "R", "C", [1.0], "datatype name is empty"),
    ("empty request", "D", "", "C", [1.0], "request name is empty"),
    ("empty component", "D", "R", "", [1.0], "component name is empty"),
    ("long datatype", TOO_LONG, "R", "C", [1.0], "65,535"),
    ("long request in UTF-8", "D", "\u00e9" * 32768, "C", [1.0], "65536 bytes"),
    ("NUL in component", "D", "R", "C\0Y", [1.0], "NUL"),
    ("complex", "D", "R", "C", np.array([1 + 2j]), "dtype complex128"),
    ("text", "D", "R", "C", np.array(["1.0"]), "dtype <U3"),
    ("objects", "D", "R", "C", [1.0, None], "dtype object"),
    # Refused by count before any copy: a copy would take 16 GiB.
    ("2**31 values", "D", "R", "C", np.broadcast_to(0.0, (2**31,)), "2,147,483,647"),
    ("2**31 values in 2-D", "D", "R", "C", np.broadcast_to(0, (2**16, 2**15)), "2,147,483,647"),
]


def test_refused_writes_raise_value_error_and_record_nothing(tmp_path):
    path = tmp_path / "out.kts"
    with kts_io.Writer(path) as w:
        w.create_subcase("Load")
        for case, datatype, request, component, values, message in REFUSED_WRITES:
            with pytest.raises(ValueError, match=message):
                w.write(datatype, request, component, values)
        w.write("D", "R", "C", [1.0])
        w.close_subcase()
    subcase = kts_io.read(path).subcases[0]
    assert list(subcase) == ["D"] and list(subcase["D"]) == ["R"]
    assert list(subcase["D"]["R"]) == ["C"]


@pytest.mark.parametrize("name, message", [
    ("", "subcase name is empty"),
    (TOO_LONG, "65,535"),
    ("Lo\0ad", "NUL"),
])
def test_refused_subcase_names(tmp_path, name, message):
    with kts_io.Writer(tmp_path / "out.kts") as w:
        with pytest.raises(ValueError, match=message):
            w.create_subcase(name)


def test_repeated_name_whose_suffix_does_not_fit(tmp_path):
    with kts_io.Writer(tmp_path / "out.kts") as w:
        w.create_subcase("n" * 65535)
        with pytest.raises(ValueError, match="suffix"):
            w.create_subcase("n" * 65535)


def test_full_catalogue_refuses_the_next_datatype(tmp_path):
    values = np.zeros(1)
    with kts_io.Writer(tmp_path / "out.kts") as w:
        w.create_subcase("Load")
        for i in range(65536):
            w.write("D%d" % i, "R", "C", values)
        with pytest.raises(ValueError, match="65,536 datatypes"):
            w.write("one more", "R", "C", values)
        w.write("D0", "R", "C", values)  # the Writer goes on
        w.close_subcase()
    assert kts_io.read(tmp_path / "out.kts").subcases[0]["D0"]["R"]["C"].tolist() == [0.0, 0.0]


@pytest.mark.parametrize("where, error, code", [
    ("missing/out.kts", FileNotFoundError, errno.ENOENT),
    (".", IsADirectoryError, errno.EISDIR),
])
def test_file_that_cannot_be_created(tmp_path, where, error, code):
    path = tmp_path / where
    with pytest.raises(error) as caught:
        kts_io.Writer(path)
    assert caught.value.errno == code and caught.value.filename == path
    kts_io.Writer(tmp_path / "next.kts").close()  # no Writer was left alive


def test_path_errors():
    with pytest.raises(FileNotFoundError):
        kts_io.Writer("")
    with pytest.raises(ValueError, match="null byte"):
        kts_io.Writer("out\0.kts")
    with pytest.raises(TypeError):
        kts_io.Writer(3.5)


needs_dev_full = pytest.mark.skipif(not os.path.exists("/dev/full"), reason="no /dev/full")


@needs_dev_full
def test_write_error_in_close_subcase():
    w = kts_io.Writer("/dev/full")
    w.create_subcase("Load")
    w.write("D", "R", "C", np.arange(10000.0))
    with pytest.raises(OSError) as caught:
        w.close_subcase()
    assert caught.value.errno == errno.EIO and caught.value.filename == "/dev/full"
    w.close()
    kts_io.Writer(os.devnull).close()


@needs_dev_full
def test_write_error_when_a_with_block_closes():
    with pytest.raises(OSError, match="Could not write output file"):
        with kts_io.Writer("/dev/full") as w:
            w.create_subcase("Load")
            w.write("D", "R", "C", [1.0])
    assert w.closed


def test_second_live_writer(tmp_path, capfd):
    first = tmp_path / "first.kts"
    second = tmp_path / "second.kts"
    second.write_bytes(b"kept")
    w = kts_io.Writer(first)
    w.create_subcase("Load")
    with pytest.raises(RuntimeError, match="^Another Writer is already open"):
        kts_io.Writer(second)
    assert capfd.readouterr().err == ""
    assert second.read_bytes() == b"kept"  # the refused Writer touched nothing
    w.write("D", "R", "C", [1.0])  # the first one goes on
    w.close()
    assert kts_io.read(first).subcases[0]["D"]["R"]["C"].tolist() == [1.0]
    kts_io.Writer(second).close()


def test_second_writer_after_the_first_was_dropped(tmp_path):
    w = kts_io.Writer(tmp_path / "a.kts")
    with pytest.raises(RuntimeError):
        kts_io.Writer(tmp_path / "b.kts")
    del w
    gc.collect()
    kts_io.Writer(tmp_path / "b.kts").close()


@pytest.mark.parametrize("declared", [0, 1])
def test_subcase_written_without_a_declared_one(tmp_path, declared):
    with kts_io.Writer(tmp_path / "out.kts") as w:
        for i in range(declared):
            w.create_subcase("S%d" % i)
        for i in range(declared):
            w.write("D", "R", "C", [1.0])
            w.close_subcase()
        w.write("D", "R", "C", [1.0])
        with pytest.raises(RuntimeError, match="declare every subcase"):
            w.close_subcase()


def test_read_errors(tmp_path):
    with pytest.raises(FileNotFoundError):
        kts_io.read(tmp_path / "missing.kts")
    with pytest.raises(OSError, match="directory"):
        kts_io.read(tmp_path)
    (tmp_path / "text.kts").write_text("not a result file\n" * 10)
    with pytest.raises(ValueError, match="offset 0"):
        kts_io.read(tmp_path / "text.kts")
    with kts_io.Writer(tmp_path / "good.kts") as w:
        w.create_subcase("Load")
        w.write("D", "R", "C", np.arange(8.0))
    good = (tmp_path / "good.kts").read_bytes()
    (tmp_path / "cut.kts").write_bytes(good[:-5])
    with pytest.raises(ValueError, match="not a sound KTS file: offset"):
        kts_io.read(tmp_path / "cut.kts", strict=True)


def write_loads(path, declared, closed):
    """`declared` subcases "Load 1" ..., then `closed` closes, each with
    D / R / X = [k, k + 0.5] (k = 1, 2, ...)."""
    with kts_io.Writer(path) as w:
        for k in range(1, declared + 1):
            w.create_subcase("Load %d" % k)
        for k in range(1, closed + 1):
            w.write("D", "R", "X", [k, k + 0.5])
            if k <= declared:
                w.close_subcase()
            else:
                with pytest.raises(RuntimeError):
                    w.close_subcase()


def test_damaged_file_keeps_every_intact_subcase(tmp_path):
    write_loads(tmp_path / "ten.kts", 10, 10)
    good = (tmp_path / "ten.kts").read_bytes()
    offset = kts_io.read(tmp_path / "ten.kts").subcases[9].offset
    (tmp_path / "cut.kts").write_bytes(good[:offset + 30])
    with pytest.warns(kts_io.KtsDamageWarning, match=r'offset \d+: .*"Load 10".*skipped') as caught:
        f = kts_io.read(tmp_path / "cut.kts")
    assert len(caught) == 1
    assert [s.written and not s.damaged for s in f.subcases] == [True] * 9 + [False]
    assert f.subcases[8]["D"]["R"]["X"].tolist() == [9.0, 9.5]
    assert f.subcases[9].damaged and len(f.subcases[9]) == 0
    with pytest.raises(ValueError, match='offset \\d+: .*"Load 10"'):
        kts_io.read(tmp_path / "cut.kts", strict=True)
    assert issubclass(kts_io.KtsDamageWarning, UserWarning)


def test_unlisted_subcases_are_read(tmp_path, recwarn):
    write_loads(tmp_path / "more.kts", 2, 4)
    for strict in (False, True):
        with pytest.warns(kts_io.KtsUnlistedWarning, match="2 unlisted subcases"):
            f = kts_io.read(tmp_path / "more.kts", strict=strict)
        assert [s.name for s in f.subcases] == ["Load 1", "Load 2"]
        assert [s.name for s in f.unlisted_subcases] == ["", ""]
        assert [s["D"]["R"]["X"].tolist() for s in f.unlisted_subcases] == [[3, 3.5], [4, 4.5]]
        assert f.unlisted_subcases[0].offset == f.subcases[1].offset + (
            f.subcases[1].offset - f.subcases[0].offset)
    assert not [w for w in recwarn if issubclass(w.category, kts_io.KtsDamageWarning)]


# A wrong type is a short TypeError naming the argument.
TYPE_ERRORS = [
    ("Writer path", lambda w, p: kts_io.Writer(3), "path must be str, bytes or os.PathLike, not int"),
    ("subcase name", lambda w, p: w.create_subcase(b"Load"), "name must be str, not bytes"),
    ("datatype", lambda w, p: w.write(1, "R", "C", [1.0]), "datatype must be str, not int"),
    ("request", lambda w, p: w.write("D", None, "C", [1.0]), "request must be str, not NoneType"),
    ("component", lambda w, p: w.write("D", "R", 2.5, [1.0]), "component must be str, not float"),
    ("read source", lambda w, p: kts_io.read(3), "source must be str, bytes or os.PathLike"),
    ("read strict", lambda w, p: kts_io.read(p, strict="yes"), "strict must be bool, not str"),
    ("read data", lambda w, p: kts_io.read(data=3), "data must be bytes or another buffer, not int"),
    ("source and data", lambda w, p: kts_io.read(p, data=b""), "a source or data=, not both"),
]


@pytest.mark.parametrize("call, message", [c[1:] for c in TYPE_ERRORS],
                         ids=[c[0] for c in TYPE_ERRORS])
def test_wrong_types_are_short_type_errors(tmp_path, call, message):
    path = tmp_path / "out.kts"
    with kts_io.Writer(path) as w:
        with pytest.raises(TypeError) as caught:
            call(w, path)
    assert message in str(caught.value) and "\n" not in str(caught.value)


def test_bytes_are_a_path_for_read_and_writer(tmp_path):
    path = os.fsencode(tmp_path / "b\xc3\xa4.kts")
    with kts_io.Writer(path) as w:
        assert w.file_name == os.fsdecode(path)
        w.create_subcase("Load")
        w.write("D", "R", "C", [1.0])
    with kts_io.read(path) as f:
        assert f.path == path and f[0]["D"]["R"]["C"].tolist() == [1.0]
    content = open(path, "rb").read()
    assert kts_io.read(data=content)[0]["D"]["R"]["C"].tolist() == [1.0]
    assert kts_io.read(memoryview(content))[0]["D"]["R"]["C"].tolist() == [1.0]


def test_create_subcase_after_the_first_close_is_refused(tmp_path):
    with kts_io.Writer(tmp_path / "out.kts") as w:
        w.create_subcase("Load")
        w.close_subcase()  # no data: the subcase table is not written yet
        w.create_subcase("Unload")
        w.write("D", "R", "C", [1.0])
        w.close_subcase()
        with pytest.raises(RuntimeError, match="cannot declare subcase 'Late'.*before the first "
                                               "close_subcase"):
            w.create_subcase("Late")
    assert kts_io.read(tmp_path / "out.kts", strict=True).keys() == ["Load", "Unload"]


def test_warnings_point_at_the_caller_and_show_names_as_text(tmp_path):
    path = tmp_path / "two.kts"
    with kts_io.Writer(path) as w:
        for name in ("Erster", "Zweiter \u2605", "Dritter \x01"):
            w.create_subcase(name)
        for k in range(3):
            w.write("D", "R", "X", [float(k)])
            w.close_subcase()
    good = path.read_bytes()
    offsets = [s.offset for s in kts_io.read(path).subcases]
    for k, shown in ((1, '"Zweiter \u2605"'), (2, '"Dritter \\x01"')):
        (tmp_path / "cut.kts").write_bytes(good[:offsets[k] + 10])
        with pytest.warns(kts_io.KtsDamageWarning) as caught:
            kts_io.read(tmp_path / "cut.kts")
        assert caught[0].filename == __file__
        assert shown in str(caught[0].message), str(caught[0].message)
