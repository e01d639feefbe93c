#!/usr/bin/env python3
"""Builds the Windows ZIP from a configured and built cross build and checks
what it holds: the three programs at the top, the README, the documents, the
manual pages both as their sources and as text, and the example data, each
source file byte for byte as in the tree; and that each text page is its
page as a Windows reader needs it: UTF-8 after a byte order mark, every line
ended by CR LF, no overstrikes or escapes left, at most 80 columns, with the
page's own NAME line and its sections in the page's order, and in Windows
words: its examples at a drive-letter prompt, with copy and %ERRORLEVEL%,
and no Unix path, shell variable or manual section left.

Usage: check_windows_zip.py BUILD_DIR SOURCE_DIR SCRATCH_DIR VERSION
"""

import os
import re
import shutil
import subprocess
import sys
import zipfile

PAGES = ("votefix", "userconv", "qzcheck")
FROM_THE_TREE = [
    "README.md",
    "docs/design.md",
    "docs/file-formats.md",
    *("docs/man/%s.1" % page for page in PAGES),
    "examples/BOOTH.QZ",
    "examples/USER.QZ",
    "examples/release-1.3/BOOTH.QZ",
    "examples/release-1.3/USER.QZ",
]
PROGRAMS = ["%s.exe" % page for page in PAGES]
TEXT_PAGES = ["docs/%s.txt" % page for page in PAGES]

# What a page says only to a Unix reader, and what a Windows one must find.
UNIX_WORDS = [
    ("a Unix path", re.compile(r"/dev/|/usr/|/srv/|\$HOME|~/")),
    ("a shell prompt or variable", re.compile(r"^ *\$ |\$saved|\$\?", re.MULTILINE)),
    ("a Unix command", re.compile(r"\b(?:cp -p|chmod|grep|sed|cmp) ")),
    ("a manual section", re.compile(r"\b(?:votefix|userconv|qzcheck|cp|mv|chattr|flock|cmp|diff|jq)"
                                    r"\(\d\)")),
]
WINDOWS_WORDS = [
    ("drive-letter prompt", re.compile(r"^ +C:\\QZ> ", re.MULTILINE)),
    ("copy made with copy", re.compile(r"^ +C:\\QZ> copy ", re.MULTILINE)),
    ("exit status read from %ERRORLEVEL%", re.compile(r"%ERRORLEVEL%")),
]


def build_zip(build, scratch, version):
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    run = subprocess.run(["cpack", "--config", os.path.join(build, "CPackConfig.cmake"),
                          "-G", "ZIP", "-B", os.path.join(scratch, "out")],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if run.returncode != 0:
        raise SystemExit(run.stdout + "FAIL: cpack could not build the ZIP")
    return os.path.join(scratch, "out", "qzutils-%s-win64.zip" % version)


def page_sections(source_text):
    """The .SH headings of a page, as the rendered page shows them."""
    return [line.split(None, 1)[1].strip('"')
            for line in source_text.splitlines() if line.startswith(".SH ")]


def page_name_line(source_text):
    """The NAME line of a page, with \\- as the rendered hyphen."""
    lines = source_text.splitlines()
    return lines[lines.index(".SH NAME") + 1].replace("\\-", "-")


def text_page_problems(name, data, source_text):
    problems = []
    if not data.startswith(b"\xef\xbb\xbf"):
        problems.append("does not start with a byte order mark")
    try:
        text = data[3:].decode("utf-8")
    except UnicodeDecodeError as error:
        return problems + ["is not UTF-8: %s" % error]
    lines = text.split("\r\n")
    if lines[-1] != "":
        problems.append("does not end in CR LF")
    lines = lines[:-1]
    bare = [n for n, line in enumerate(lines, 1) if "\n" in line or "\r" in line]
    if bare:
        problems.append("has a line end other than CR LF on lines %s" % bare[:5])
    marked = [n for n, line in enumerate(lines, 1) if re.search("[\b\x1b]", line)]
    if marked:
        problems.append("holds backspaces or escapes on lines %s" % marked[:5])
    wide = [n for n, line in enumerate(lines, 1) if len(line) > 80]
    if wide:
        problems.append("is wider than 80 columns on lines %s" % wide[:5])
    name_line = " ".join(page_name_line(source_text).split())
    shown = lines[lines.index("NAME") + 1:] if "NAME" in lines else []
    shown = " ".join(" ".join(shown[:shown.index("")] if "" in shown else shown).split())
    if shown != name_line:
        problems.append("shows the NAME line '%s', not '%s'" % (shown, name_line))
    headings = [line for line in lines if re.fullmatch(r"[A-Z][A-Z ]*[A-Z]", line)]
    if headings != page_sections(source_text):
        problems.append("has the sections %s, the page %s" % (headings, page_sections(source_text)))
    body = "\n".join(lines)
    for what, pattern in UNIX_WORDS:
        found = pattern.search(body)
        if found:
            problems.append("speaks Unix: %s, %r" % (what, found.group(0)))
    for what, pattern in WINDOWS_WORDS:
        if not pattern.search(body):
            problems.append("has no %s" % what)
    return ["%s %s" % (name, problem) for problem in problems]


def main(argv):
    if len(argv) != 5:
        raise SystemExit(__doc__)
    build, source, scratch, version = (os.path.realpath(argv[1]), os.path.realpath(argv[2]),
                                       os.path.realpath(argv[3]), argv[4])
    top = "qzutils-%s-win64/" % version
    with zipfile.ZipFile(build_zip(build, scratch, version)) as archive:
        members = {name[len(top):]: name for name in archive.namelist()
                   if name.startswith(top) and not name.endswith("/")}
        expected = sorted(FROM_THE_TREE + PROGRAMS + TEXT_PAGES)
        if sorted(members) != expected:
            raise SystemExit("FAIL: the ZIP holds %s\n      expected %s"
                             % (sorted(members), expected))
        problems = []
        for path in FROM_THE_TREE:
            with open(os.path.join(source, path), "rb") as original:
                if archive.read(members[path]) != original.read():
                    problems.append("%s differs from the tree's" % path)
        for page, path in zip(PAGES, TEXT_PAGES):
            with open(os.path.join(source, "docs", "man", page + ".1"), encoding="utf-8") as f:
                problems += text_page_problems(path, archive.read(members[path]), f.read())
        for path in PROGRAMS:
            if not archive.read(members[path]).startswith(b"MZ"):
                problems.append("%s is not a Windows program" % path)
    for problem in problems:
        print("FAIL: " + problem)
    if problems:
        return 1
    print("the ZIP holds the programs, the documents, the pages as text and the examples")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
