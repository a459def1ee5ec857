"""Writing a file again while arrays of it are still mapped: the Writer puts
a new file at the path, and the old one stays whole for the arrays."""
import os
import subprocess
import sys

import pytest

import kts_io

# Run in a child, so that a crash (SIGBUS on a truncated mapping) fails the
# test and not the run.
REWRITE = """
import sys
import kts_io
f = kts_io.read(sys.argv[1])
x = f[0]["Displacement"]["Node 1"]["X"]
with kts_io.Writer(sys.argv[1]) as w:
    w.create_subcase("Again")
    w.write("Displacement", "Node 1", "X", [7.0])
print(x.tolist())
"""


@pytest.mark.skipif(os.name == "nt", reason="Windows refuses to replace a mapped file")
@pytest.mark.parametrize("through_link", [False, True], ids=["file", "symlink"])
def test_rewriting_a_mapped_file(tmp_path, through_link):
    target = tmp_path / "a.kts"
    with kts_io.Writer(target) as w:
        w.create_subcase("Load")
        w.write("Displacement", "Node 1", "X", [1.0, 2.0, 3.0])
    target.chmod(0o640)
    path = target
    if through_link:
        path = tmp_path / "link.kts"
        path.symlink_to("a.kts")
    before = target.stat()
    child = subprocess.run([sys.executable, "-c", REWRITE, str(path)], capture_output=True,
                           text=True, env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert child.returncode == 0, child.stderr
    assert child.stdout.strip() == "[1.0, 2.0, 3.0]"  # the old values, whole
    after = target.stat()
    assert after.st_ino != before.st_ino and after.st_mode == before.st_mode
    assert (after.st_uid, after.st_gid) == (before.st_uid, before.st_gid)
    assert path.is_symlink() == through_link
    assert kts_io.read(path, strict=True)["Again"]["Displacement"]["Node 1"]["X"].tolist() == [7.0]
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted({"a.kts", path.name})
