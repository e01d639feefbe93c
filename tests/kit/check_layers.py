#!/usr/bin/env python3
"""Checks that the folders of qzdata/ are layers that hold: no file includes
a header of a layer above its own, none includes a program's header, and the
main header of each layer opens with what the layer holds.

The layers, lowest first: platform (the seam), problems (the table of
problems and the findings), formats (the data files' layouts), output (the
terminal and the output channels), files (the safe file operations) and
drivers (the frame of every main, the step runner and the writing of a
finding).

Usage: check_layers.py SOURCE_DIR
       check_layers.py --self-test SOURCE_DIR
"""

import os
import re
import sys

LAYERS = ("platform", "problems", "formats", "output", "files", "drivers")
MAIN_HEADERS = {
    "platform": "platform.hpp",
    "problems": "finding.hpp",
    "formats": "booth_file.hpp",
    "output": "output_channel.hpp",
    "files": "data_file_name.hpp",
    "drivers": "driver.hpp",
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def sources(source_dir):
    """Every source of qzdata/ as (layer, path relative to the root, text)."""
    root = os.path.join(source_dir, "qzdata")
    for folder, _, names in sorted(os.walk(root)):
        for name in sorted(names):
            if not name.endswith((".cpp", ".hpp", ".def")):
                continue
            path = os.path.join(folder, name)
            layer = os.path.relpath(path, root).split(os.sep)[0]
            with open(path, encoding="latin-1") as f:
                yield layer, os.path.relpath(path, source_dir), f.read()


def violations(files):
    """The problems of `files`, (layer, path, text) each."""
    problems = []
    known = {path for _, path, _ in files}
    for layer, path, text in files:
        if layer not in LAYERS:
            problems.append("%s: a folder that is no layer" % path)
            continue
        for included in INCLUDE.findall(text):
            parts = included.split("/")
            if parts[0] != "qzdata":
                # A header beside the file, of its own layer.
                beside = os.path.normpath(os.path.join(os.path.dirname(path), included))
                parts = beside.split(os.sep)
                if parts[0] != "qzdata" or beside not in known:
                    problems.append("%s includes %s, which is not the library's"
                                    % (path, included))
                    continue
            if parts[1] not in LAYERS or LAYERS.index(parts[1]) > LAYERS.index(layer):
                problems.append("%s (%s) includes %s, of a layer above it"
                                % (path, layer, included))
        if os.path.basename(path) == MAIN_HEADERS[layer]:
            comments = " ".join(re.findall(r"^// ?(.*)$", text, re.M)[:8])
            if ("The %s layer" % layer) not in comments:
                problems.append("%s: the main header of %s does not open with what the layer "
                                "holds" % (path, layer))
    return problems


def check(source_dir):
    files = list(sources(source_dir))
    problems = violations(files)
    for problem in problems:
        print(problem)
    print("%d files of %d layers, %d problems" % (len(files), len(LAYERS), len(problems)))
    return 1 if problems else 0


def self_test(source_dir):
    """Each kind of violation must be found; the real tree must hold."""
    failures = 0
    files = list(sources(source_dir))
    if violations(files):
        print("the tree breaks its layers already")
        failures += 1
    mutated = {
        "a layer that includes one above it":
            [("formats", "qzdata/formats/x.cpp", '#include "qzdata/files/file_rules.hpp"\n')],
        "a library file that includes a program's header":
            [("files", "qzdata/files/x.cpp", '#include "votefix_run.hpp"\n')],
        "a main header without its opening comment":
            [("output", "qzdata/output/output_channel.hpp", "#pragma once\n// Channels.\n")],
    }
    for what, extra in mutated.items():
        if not violations(extra):
            print("not found: %s" % what)
            failures += 1
    print("self-test: %d failures" % failures)
    return 1 if failures else 0


def main(argv):
    if len(argv) == 3 and argv[1] == "--self-test":
        return self_test(argv[2])
    if len(argv) != 2:
        print(__doc__)
        return 2
    return check(argv[1])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
