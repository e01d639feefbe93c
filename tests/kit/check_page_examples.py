#!/usr/bin/env python3
"""The examples of a manual page that run a program on the bundled example
data (a command line that names the directory `examples`) must show what
the built program writes, line for line.

Usage: check_page_examples.py SOURCE_DIR PROGRAM_DIR... -- PAGE...

Each command runs in a scratch copy of the source tree's `examples`, by the
shell, with the program directories first on PATH. A pipe into jq with a
plain path (`| jq .a.b`) is read by this script, so that jq need not be
installed.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile


def unescape(line):
    """The text that a line of an .EX block shows."""
    line = line.replace("\\-", "-").replace("\\(aq", "'").replace("\\e", "\\")
    return line.replace("\\&", "")


def examples(page):
    """(command, expected lines) for each command on the example data."""
    found = []
    block = None
    for raw in open(page, encoding="latin-1").read().splitlines():
        if raw == ".EX":
            block = []
            continue
        if raw == ".EE":
            block = None
            continue
        if block is None:
            continue
        line = unescape(raw)
        if line.startswith("$ "):
            command = line[2:]
            if re.search(r"(^|\s)examples(\s|$)", command) and "cd " not in command:
                found.append((command, []))
                block = found[-1][1]
            else:
                block = []
        else:
            block.append(line)
    return found


def run(command, directory, path):
    jq = re.fullmatch(r"(.*)\| jq (\.[A-Za-z_.]+)", command)
    shell = jq.group(1) if jq else command
    result = subprocess.run(["sh", "-c", shell], cwd=directory, capture_output=True,
                            env=dict(os.environ, PATH=path))
    text = result.stdout.decode("latin-1")
    if jq:
        value = json.loads(text)
        for key in jq.group(2).strip(".").split("."):
            value = value[key]
        text = json.dumps(value) + "\n"
    return text.replace("\r\n", "\n").splitlines()


def main(argv):
    if "--" not in argv or len(argv) < 4:
        print(__doc__.strip().splitlines()[3], file=sys.stderr)
        return 2
    split = argv.index("--")
    source, program_dirs, pages = argv[1], argv[2:split], argv[split + 1:]
    path = os.pathsep.join([os.path.abspath(d) for d in program_dirs] + [os.environ["PATH"]])
    failures = checked = 0
    for page in pages:
        for command, expected in examples(page):
            with tempfile.TemporaryDirectory() as scratch:
                shutil.copytree(os.path.join(source, "examples"),
                                os.path.join(scratch, "examples"))
                actual = run(command, scratch, path)
            checked += 1
            if actual != expected:
                failures += 1
                print("%s: $ %s" % (os.path.basename(page), command))
                print("  the page shows:", *expected, sep="\n    ")
                print("  the program writes:", *actual, sep="\n    ")
    print("%d examples checked, %d differ" % (checked, failures))
    return 1 if failures or not checked else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
