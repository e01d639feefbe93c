#!/usr/bin/env python3
"""Checks the hex dumps of docs/file-formats.md against real bytes.

Each dump is a fenced block right after a comment of one of these forms:

  <!-- hex: FILE OFFSET LENGTH -->   LENGTH bytes of FILE from OFFSET; FILE is
                                     a path below the source directory, or
                                     converted/USER.QZ: the USER.QZ that the
                                     built userconv makes of
                                     examples/release-1.3
  <!-- hex: input NAME -->           bytes that the document gives itself
  <!-- hex: votefix-output NAME -->  the BOOTH.QZ that the built votefix
                                     writes for the input NAME, with an
                                     empty USER.QZ beside it

Every dump must also be exactly what `xxd` prints for its bytes (offsets,
groups of two bytes, the text column), so that a reader can compare it with
their own xxd output.

Usage: check_file_formats.py SOURCE_DIR VOTEFIX USERCONV SCRATCH_DIR
"""

import os
import re
import shutil
import subprocess
import sys

MARK = re.compile(r"<!-- hex: (.*?) -->\n```\n(.*?)```\n", re.DOTALL)


def xxd(data, offset=0):
    """The lines that xxd -s OFFSET prints for `data`."""
    lines = []
    for start in range(0, len(data), 16):
        chunk = data[start:start + 16]
        groups = [chunk[i:i + 2].hex() for i in range(0, len(chunk), 2)]
        hex_part = " ".join(groups).ljust(39)
        text = "".join(chr(b) if 0x20 <= b < 0x7F else "." for b in chunk)
        lines.append("%08x: %s  %s" % (offset + start, hex_part, text))
    return "\n".join(lines) + "\n"


def parse_dump(text):
    """(first offset, bytes) of a dump in xxd's format."""
    data = bytearray()
    first = None
    for line in text.splitlines():
        m = re.match(r"([0-9a-f]{8}): ((?:[0-9a-f]{2,4} ?)+)", line)
        if not m:
            raise ValueError("not an xxd line: %r" % line)
        if first is None:
            first = int(m.group(1), 16)
        data += bytes.fromhex(m.group(2).replace(" ", ""))
    return first or 0, bytes(data)


def run_votefix(votefix, scratch, booth_bytes):
    directory = os.path.join(scratch, "votefix")
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    with open(os.path.join(directory, "BOOTH.QZ"), "wb") as f:
        f.write(booth_bytes)
    open(os.path.join(directory, "USER.QZ"), "wb").close()
    result = subprocess.run([votefix], cwd=directory, stdin=subprocess.DEVNULL,
                            capture_output=True, timeout=60)
    if result.returncode != 0:
        raise RuntimeError("votefix ended with %d: %r" % (result.returncode, result.stderr))
    with open(os.path.join(directory, "BOOTH.QZ"), "rb") as f:
        return f.read()


def converted_directory(source_dir, userconv, scratch):
    directory = os.path.join(scratch, "converted")
    shutil.rmtree(directory, ignore_errors=True)
    shutil.copytree(os.path.join(source_dir, "examples", "release-1.3"), directory)
    result = subprocess.run([userconv], cwd=directory, input=b"y",
                            capture_output=True, timeout=60, start_new_session=True)
    if result.returncode != 0:
        raise RuntimeError("userconv ended with %d: %r" % (result.returncode, result.stderr))
    return directory


def main(argv):
    if len(argv) != 5:
        print(__doc__)
        return 2
    source_dir, votefix, userconv, scratch = argv[1:]
    os.makedirs(scratch, exist_ok=True)
    with open(os.path.join(source_dir, "docs", "file-formats.md"), encoding="utf-8") as f:
        document = f.read()
    inputs = {}
    converted = None
    problems = 0
    dumps = MARK.findall(document)
    for what, dump in dumps:
        offset, shown = parse_dump(dump)
        words = what.split()
        if words[0] == "input":
            expected, expected_offset = shown, 0
            inputs[words[1]] = shown
        elif words[0] == "votefix-output":
            expected, expected_offset = run_votefix(votefix, scratch, inputs[words[1]]), 0
        else:
            path, start, length = words[0], int(words[1]), int(words[2])
            if path.startswith("converted/"):
                if converted is None:
                    converted = converted_directory(source_dir, userconv, scratch)
                full = os.path.join(converted, path.split("/", 1)[1])
            else:
                full = os.path.join(source_dir, path)
            with open(full, "rb") as f:
                f.seek(start)
                expected, expected_offset = f.read(length), start
            if len(expected) != length:
                print("%s: holds fewer than %d bytes from %d" % (path, length, start))
                problems += 1
                continue
        right = xxd(expected, expected_offset)
        if dump != right:
            print("the dump of %s does not match the bytes; it should read:\n%s" % (what, right))
            problems += 1
    if len(dumps) == 0:
        print("no hex dumps found")
        return 1
    print("%d hex dumps checked, %d wrong" % (len(dumps), problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
