#!/usr/bin/env python3
"""Runs the examples of the README and of the guides against the build.

    doc_examples.py [--tool-dir DIR] [--python-module yes] DOC.md|FOLDER...

Every fenced ```sh (or bash) and ```python block of each document runs, in
the order of the document, in one folder per document: a block may use the
files an earlier one made (`kts demo demo.kts` first, then `kts dump`). A
shell block runs under `sh -e`: it passes when it exits 0, or the status its
marker names. A Python block runs in one namespace per document, in this
interpreter (which imports the build's kts_io with --python-module yes); it
passes when it raises nothing. A link to a file beside the documents that
does not exist fails the run too.

What a reader must not see goes into an HTML comment right before the fence
(blank lines between are allowed; several comments add up):

    <!-- doc-test: skip (page only: installs packages) -->
    <!-- doc-test: exit=1 -->            the block's status when it works
    <!-- doc-test: needs=pandas,chromium -->
    <!-- doc-test: setup: printf 't,v\\n0,1\\n' > run1.csv -->
    <!-- doc-test: needs=h5py setup
    kts demo run.kts
    -->

`skip` leaves a block out for good (installs, Windows, commands that build or
test the project itself). `needs` names what a block uses beyond the tool and
the module: a Python module (it must import) or a program (on PATH, `chromium`
also as `chromium-browser`); a block whose need is missing is skipped with its
name. Shell lines after `setup` run before the block, in the same folder.

Found without a marker: a Python block whose imports are missing is skipped
naming them; a shell line that calls a `kts` command this build left out
(`kts to-hdf5` without HDF5, `kts view` without node) is left out of its
block, named, and the rest of the block runs, so that the files it makes are
there for the blocks after it; a setup that calls such a command skips its
block. Without the tool every shell block is skipped, without the module
every Python block.

The work happens below a folder of its own, made fresh below TMPDIR and
removed when every block passed (kept and named otherwise). Exit status 0
when every block that ran passed, 1 when one failed, 2 for a bad marker or
usage, 77 when nothing could run (ctest's skip).
"""

import argparse
import ast
import contextlib
import importlib.util
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import traceback

kSkippedAll = 77
kBlockTimeoutSeconds = 120
kShellLanguages = {"sh", "bash", "shell"}
kPythonLanguages = {"python", "py"}
kMarkerStart = "<!-- doc-test:"
# Programs that go by more than one name.
kProgramNames = {"chromium": ("chromium", "chromium-browser")}
# `kts WORD` at the start of a command: the line, or after ; & | ( `.
kToolCommand = re.compile(r"(?:^|[;&|(`]|\$\()\s*kts\s+([a-z][a-z0-9-]*)")
kFence = re.compile(r"^(\s*)(`{3,}|~{3,})\s*([^`\s]*)")


class MarkerError(Exception):
    """A doc-test comment that cannot be read: a fault of the document."""


class Block:
    def __init__(self, path, line, language, text, marker):
        self.path = path
        self.line = line  # of the opening fence, counted from 1
        self.language = language
        self.text = text
        self.skip = marker.get("skip")
        self.exit = marker.get("exit", 0)
        self.needs = marker.get("needs", [])
        self.setup = marker.get("setup", "")

    def where(self):
        return "%s:%d (%s)" % (self.path, self.line, self.language)


def parseMarker(text, where):
    """The directives of one comment's text (after "doc-test:")."""
    first, _, rest = text.partition("\n")
    marker = {}
    words = first.split()
    while words:
        word = words.pop(0)
        if word == "skip":
            marker["skip"] = " ".join(words).strip("()") or "page only"
            words = []
        elif word.startswith("exit="):
            try:
                marker["exit"] = int(word[len("exit="):])
            except ValueError:
                raise MarkerError("%s: exit wants a number: %s" % (where, word))
        elif word.startswith("needs="):
            marker.setdefault("needs", []).extend(
                name for name in word[len("needs="):].split(",") if name)
        elif word == "setup" or word.startswith("setup:"):
            inline = " ".join([word[len("setup:"):]] + words).strip()
            marker["setup"] = (inline + "\n" + rest).strip() + "\n"
            words = []
            rest = ""
        else:
            raise MarkerError("%s: unknown doc-test directive %r" % (where, word))
    if rest.strip():
        raise MarkerError("%s: doc-test lines after the first belong to a setup" % where)
    return marker


def commentsAbove(lines, fence_index):
    """The (first, end) line ranges of the doc-test comments right above
    lines[fence_index], nearest first."""
    ranges = []
    end = fence_index
    while True:
        while end > 0 and not lines[end - 1].strip():
            end -= 1
        if end == 0 or not lines[end - 1].rstrip().endswith("-->"):
            return ranges
        start = end - 1
        while start >= 0 and "<!--" not in lines[start]:
            start -= 1
        if start < 0 or not lines[start].lstrip().startswith(kMarkerStart):
            return ranges
        ranges.append((start, end))
        end = start


def markerAbove(lines, ranges, path):
    """The directives of those comments, merged."""
    marker = {}
    for start, end in reversed(ranges):
        comment = "\n".join(lines[start:end]).strip()
        body = comment[len(kMarkerStart):-len("-->")]
        where = "%s:%d" % (path, start + 1)
        for key, value in parseMarker(body.lstrip(" "), where).items():
            if key == "needs":
                marker.setdefault("needs", []).extend(value)
            elif key == "setup":
                marker["setup"] = marker.get("setup", "") + value
            else:
                marker[key] = value
    return marker


def fences(lines):
    """(opening index, closing index, indent, language) of each fenced block."""
    index = 0
    while index < len(lines):
        opening = kFence.match(lines[index])
        if not opening:
            index += 1
            continue
        fence = opening.group(2)
        close = re.compile(r"^\s*" + re.escape(fence[0]) + "{%d,}\\s*$" % len(fence))
        end = index + 1
        while end < len(lines) and not close.match(lines[end]):
            end += 1
        yield index, end, len(opening.group(1)), opening.group(3).lower()
        index = end + 1


def readBlocks(path, shown):
    """The sh and python blocks of a Markdown file, in order."""
    with open(path, encoding="utf-8") as stream:
        lines = stream.read().split("\n")
    blocks = []
    accounted = set()  # doc-test comments above a block, and code, where one is only text
    for index, end, indent, language in fences(lines):
        accounted.update(range(index, end + 1))
        if language not in kShellLanguages | kPythonLanguages:
            continue
        ranges = commentsAbove(lines, index)
        for start, stop in ranges:
            accounted.update(range(start, stop))
        text = "\n".join(line[indent:] for line in lines[index + 1:end]) + "\n"
        kind = "sh" if language in kShellLanguages else "python"
        block = Block(shown, index + 1, kind, text, markerAbove(lines, ranges, shown))
        if kind == "python" and block.exit:
            raise MarkerError("%s: exit= is for shell blocks" % block.where())
        blocks.append(block)
    for number, line in enumerate(lines):
        if kMarkerStart in line and number not in accounted:
            raise MarkerError("%s:%d: a doc-test comment that no sh or python block follows"
                              % (shown, number + 1))
    return blocks


class Build:
    """What this build has: the tool and its commands, the Python module."""

    def __init__(self, tool_dir, python_module):
        self.tool = None
        tool_dir = os.path.abspath(tool_dir) if tool_dir else ""
        if tool_dir:
            for name in ("kts", "kts.exe"):
                if os.path.isfile(os.path.join(tool_dir, name)):
                    self.tool = os.path.join(tool_dir, name)
        self.tool_dir = tool_dir
        self.python_module = python_module and importlib.util.find_spec("kts_io") is not None
        self.commands = {}

    def hasCommand(self, name):
        if name not in self.commands:
            probe = subprocess.run([self.tool, name, "--help"], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
            self.commands[name] = probe.returncode == 0
        return self.commands[name]

    def missingCommands(self, script):
        names = []
        for line in script.split("\n"):
            for name in kToolCommand.findall(line):
                if not self.hasCommand(name) and name not in names:
                    names.append(name)
        return names


def moduleMissing(name):
    try:
        return importlib.util.find_spec(name) is None
    except (ImportError, ValueError):
        return True


def needMissing(name):
    programs = kProgramNames.get(name, (name,))
    if any(shutil.which(program) for program in programs):
        return False
    return moduleMissing(name)


def importedModules(code):
    """The modules a Python block imports, top-level names first."""
    names = []
    for node in ast.walk(ast.parse(code)):
        if isinstance(node, ast.Import):
            names.extend(alias.name for alias in node.names)
        elif isinstance(node, ast.ImportFrom) and node.module and node.level == 0:
            names.append(node.module)
    return names


def withoutCommands(script, build):
    """The script without its lines that call a command the tool lacks,
    and those commands' names."""
    kept, left_out = [], []
    continued = False
    for line in script.split("\n"):
        missing = build.missingCommands(line)
        if continued or missing:
            left_out.extend(name for name in missing if name not in left_out)
            continued = line.rstrip().endswith("\\")
            continue
        kept.append(line)
    return "\n".join(kept), left_out


class Runner:
    def __init__(self, build, work, env):
        self.build = build
        self.work = work
        self.env = env
        self.ran = 0
        self.skipped = 0
        self.failed = 0

    def report(self, block, text):
        print("%s: %s" % (block.where(), text), flush=True)

    def runShell(self, script, folder):
        return subprocess.run(["sh", "-e", "-c", script], cwd=folder, env=self.env,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=kBlockTimeoutSeconds)

    def skipReason(self, block):
        if block.language == "python" and not self.build.python_module:
            return "the kts_io Python module is not built"
        if (block.language == "sh" or block.setup) and not self.build.tool:
            return "the kts tool is not built"
        missing = [name for name in block.needs if needMissing(name)]
        if missing:
            return "needs " + ", ".join(missing)
        if block.language == "python":
            code = block.text
            missing = [name for name in importedModules(code)
                       if name.split(".")[0] != "kts_io" and moduleMissing(name)]
            if missing:
                return "needs Python modules " + ", ".join(missing)
        absent = self.build.missingCommands(block.setup)
        if absent:
            return "its setup needs kts " + ", ".join(absent) + " (not in this build)"
        return None

    def fail(self, block, text, output=""):
        self.failed += 1
        self.report(block, "FAILED: " + text)
        print("---- block\n%s---- output\n%s----" % (block.text, output), flush=True)

    def runBlock(self, block, folder, namespace):
        if block.skip:
            return  # written for the page only
        reason = self.skipReason(block)
        if reason:
            self.skipped += 1
            self.report(block, "skipped: " + reason)
            return
        if block.setup:
            result = self.runShell(block.setup, folder)
            if result.returncode != 0:
                self.fail(block, "its setup exited %d" % result.returncode,
                          result.stdout.decode(errors="replace"))
                return
        self.ran += 1
        if block.language == "sh":
            self.runShellBlock(block, folder)
        else:
            self.runPythonBlock(block, folder, namespace)

    def runShellBlock(self, block, folder):
        script, left_out = withoutCommands(block.text, self.build)
        if left_out:
            self.report(block, "left out the lines of kts " + ", ".join(left_out) +
                        " (not in this build)")
        try:
            result = self.runShell(script, folder)
        except subprocess.TimeoutExpired:
            self.fail(block, "still running after %d s" % kBlockTimeoutSeconds)
            return
        output = result.stdout.decode(errors="replace")
        if result.returncode != block.exit:
            self.fail(block, "exited %d, expected %d" % (result.returncode, block.exit), output)

    def runPythonBlock(self, block, folder, namespace):
        captured = io.StringIO()
        previous = os.getcwd()
        os.chdir(folder)
        try:
            code = compile(block.text, block.where(), "exec")
            with contextlib.redirect_stdout(captured), contextlib.redirect_stderr(captured):
                exec(code, namespace)
        except Exception as error:  # the block's own fault, whatever it is
            # The traceback from the block's frame on, without this runner's.
            frames = error.__traceback__.tb_next or error.__traceback__
            trace = "".join(traceback.format_exception(type(error), error, frames))
            self.fail(block, "raised", captured.getvalue() + trace)
        finally:
            os.chdir(previous)

    def runDocument(self, path, shown, index):
        for line, target in brokenLinks(path):
            self.failed += 1
            print("%s:%d: the link %s leads nowhere" % (shown, line, target), file=sys.stderr)
        blocks = readBlocks(path, shown)
        stem = re.sub(r"[^A-Za-z0-9_.-]", "_", shown)
        folder = os.path.join(self.work, "%02d-%s" % (index, stem))
        os.mkdir(folder)
        namespace = {"__name__": "__main__"}
        for block in blocks:
            self.runBlock(block, folder, namespace)


kLink = re.compile(r"\]\(([^)\s]+)\)")


def brokenLinks(path):
    """(line, target) of each link to a file beside the document that does
    not exist; links to the web and to headings are not followed."""
    folder = os.path.dirname(os.path.abspath(path))
    broken = []
    with open(path, encoding="utf-8") as text:
        for number, line in enumerate(text, 1):
            for target in kLink.findall(line):
                if re.match(r"[a-z]+:", target) or target.startswith("#"):
                    continue
                if not os.path.exists(os.path.join(folder, target.split("#")[0])):
                    broken.append((number, target))
    return broken


def documents(arguments, source_dir):
    """Each argument's Markdown files: the file, or a folder's *.md."""
    found = []
    for argument in arguments:
        if os.path.isdir(argument):
            found.extend(os.path.join(argument, name) for name in sorted(os.listdir(argument))
                         if name.endswith(".md"))
        else:
            found.append(argument)
    return [(path, os.path.relpath(path, source_dir) if source_dir else path)
            for path in found]


def environment(build, work):
    """The environment of the blocks: the tool first on PATH, every
    program's temporary and cache files below the work folder."""
    env = dict(os.environ)
    if build.tool_dir:
        env["PATH"] = build.tool_dir + os.pathsep + env.get("PATH", "")
    temporary = os.path.join(work, "tmp")
    os.mkdir(temporary)
    env.update({
        "TMPDIR": temporary,
        "MPLBACKEND": "Agg",
        "MPLCONFIGDIR": os.path.join(temporary, "matplotlib"),
        "DASK_CONFIG": os.path.join(temporary, "dask"),
        "XDG_CACHE_HOME": os.path.join(temporary, "cache"),
        "PYTHONDONTWRITEBYTECODE": "1",
    })
    return env


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--tool-dir", default="", help="folder of the built kts")
    parser.add_argument("--python-module", choices=("yes", "no"), default="no",
                        help="yes: this interpreter imports the built kts_io")
    parser.add_argument("--source-dir", default="", help="paths are shown relative to it")
    parser.add_argument("docs", nargs="+", help="Markdown files or folders of them")
    arguments = parser.parse_args()

    build = Build(arguments.tool_dir, arguments.python_module == "yes")
    work = tempfile.mkdtemp(prefix="kts-doc.")
    env = environment(build, work)
    # Python blocks run in this process: the same environment for them.
    os.environ.update(env)
    tempfile.tempdir = None
    sys.dont_write_bytecode = True
    runner = Runner(build, work, env)
    try:
        for index, (path, shown) in enumerate(documents(arguments.docs, arguments.source_dir)):
            runner.runDocument(path, shown, index)
    except MarkerError as error:
        print("doc_examples: %s" % error, file=sys.stderr)
        shutil.rmtree(work)
        return 2
    print("doc_examples: %d blocks ran, %d failed, %d skipped"
          % (runner.ran, runner.failed, runner.skipped))
    if runner.failed:
        print("doc_examples: files kept in %s" % work)
        return 1
    shutil.rmtree(work)
    return kSkippedAll if runner.ran == 0 and runner.skipped else 0


if __name__ == "__main__":
    sys.exit(main())
