#!/usr/bin/env python3
"""Writes the hand-made seed inputs of the fuzz targets, next to this script.

booth/       BOOTH.QZ bytes as they are.
votefix/     two files in one input: the booth file's length as two bytes
conversion/  (little-endian), the booth file, then the user file (release
qzcheck/     1.4 for votefix, release 1.3 for conversion; for qzcheck, the
             bad booth files of the bad-input tests with a sound user file,
             and user files of both layouts that qzcheck must tell apart).

The example data of examples/ is taken in as well. Run it again after a
change to the file formats; the files it writes are committed.
"""

import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(HERE, "..", "..", "examples")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(target, name, data):
    os.makedirs(os.path.join(HERE, target), exist_ok=True)
    with open(os.path.join(HERE, target, name), "wb") as f:
        f.write(data)


def booth(id_line, short, long, lines, choices, tallies, final):
    out = [id_line, short, long] + list(lines) + [str(len(choices))]
    out += choices + [str(t) for t in tallies] + [str(final)]
    return out


def booth_file(booths, end=b"\r\n"):
    lines = [str(len(booths))]
    for b in booths:
        lines += b
    return b"".join(line.encode("latin-1") + end for line in lines)


def simple_booths(count, choices):
    return [booth(str(1000 + b), "Booth %d" % b, "Question of booth %d?" % b,
                  ("Line one", "", "Line three"),
                  ["Choice %d" % (k + 1) for k in range(choices)],
                  [k for k in range(choices)], 0)
            for b in range(count)]


def two_files(first, second):
    return struct.pack("<H", len(first)) + first + second


def header(count):
    return struct.pack("<h", count)


def name_field(name):
    raw = name if isinstance(name, bytes) else name.encode("latin-1")
    return (raw + b"\0" * 41)[:41]


def user_record(name, votes, info=b"\1\2\3\4"):
    votes = (list(votes) + [-1] * 20)[:20]
    return name_field(name) + info + struct.pack("<20h", *votes)


def old_user_record(name, ids, votes, info=b"\4\3\2\1"):
    ids = (list(ids) + [0] * 20)[:20]
    votes = (list(votes) + [-1] * 20)[:20]
    return name_field(name) + info + struct.pack("<20i", *ids) + struct.pack("<20h", *votes)


def booth_seeds():
    example = read(os.path.join(EXAMPLES, "BOOTH.QZ"))
    write("booth", "example", example)
    write("booth", "example-lf-only", example.replace(b"\r", b""))
    write("booth", "example-ctrl-z", example + b"\x1a2\r\n99\r\nnever read\r\n")
    write("booth", "example-lines-after", example + b"extra\r\nlines\r\n")
    write("booth", "empty", b"")
    write("booth", "only-two", b"2")
    # Number lines and the 20/70 cuts.
    odd = booth("4294967297", "S" * 25, "L" * 71, ("T" * 70, "a\rb", " spaced "),
                ["One", "Two", "Three", "Four"], ["32768", "  +42x", "-7", "007"], "65536")
    write("booth", "number-lines-and-cuts", booth_file([odd]))
    text = booth("2147483648", "zero\0byte", "\xff\x80 high bytes", ("", "", ""),
                 ["- 5", "+-3"], ["-", "letters"], "-32769")
    write("booth", "zero-and-high-bytes-no-final-lf", booth_file([text])[:-2])
    write("booth", "full-table", booth_file(simple_booths(20, 20)))
    write("booth", "count-21", b"21\r\n")
    write("booth", "count-negative", b"-1\r\n")
    write("booth", "count-65535", b"65535\r\n")
    bad_choices = simple_booths(2, 2)
    bad_choices[1][6] = "21"
    write("booth", "choice-count-21", booth_file(bad_choices))
    bad_choices[1][6] = "-3"
    write("booth", "choice-count-negative", booth_file(bad_choices))
    bad_choices[1][6] = "three"
    write("booth", "choice-count-not-a-number", booth_file(bad_choices))
    write("booth", "count-not-a-number", b"two\r\n")
    # The file ends where a choice count belongs: a missing line reads as 0.
    write("booth", "ends-before-choice-count", booth_file(simple_booths(1, 0))[:-8])


def votefix_seeds():
    booths = read(os.path.join(EXAMPLES, "BOOTH.QZ"))
    users = read(os.path.join(EXAMPLES, "USER.QZ"))
    write("votefix", "example", two_files(booths, users))

    three = booth_file(simple_booths(3, 3))
    rng = random.Random(14)
    records = [user_record("User %d" % u,
                           [rng.choice([-2, -1, 0, 1, 2, 3, 32767]) for _ in range(20)])
               for u in range(100)]
    # 100 records cross the passes' batches of 96.
    write("votefix", "hundred-users-trailing-bytes",
          two_files(three, header(100) + b"".join(records) + b"tail"))
    write("votefix", "no-users-old-tallies", two_files(three, header(0)))
    write("votefix", "negative-count", two_files(three, header(-1) + records[0]))
    write("votefix", "empty-user-file", two_files(three, b""))
    write("votefix", "one-byte-user-file", two_files(three, b"\x01"))
    write("votefix", "fewer-records-than-announced",
          two_files(three, header(3) + records[0] + records[1]))
    write("votefix", "no-booths", two_files(b"0\r\n", header(2) + records[0] + records[1]))
    name_41 = user_record(b"N" * 41, [0, 1, 2])
    write("votefix", "zero-choices-and-full-name",
          two_files(booth_file([booth("5", "s", "l", ("", "", ""), [], [], 1)]),
                    header(1) + name_41))


def conversion_seeds():
    booths = read(os.path.join(EXAMPLES, "release-1.3", "BOOTH.QZ"))
    users = read(os.path.join(EXAMPLES, "release-1.3", "USER.QZ"))
    write("conversion", "example", two_files(booths, users))
    write("conversion", "release-1.4-file", two_files(booths, read(os.path.join(EXAMPLES, "USER.QZ"))))

    seven_nine = booth_file([booth("7", "a", "", ("", "", ""), ["x", "y", "z"], [0, 0, 0], 0),
                             booth("9", "b", "", ("", "", ""), ["x", "y"], [0, 0], 0)])
    kept = old_user_record("Kept", [7, 9, 7], [1, 0, 2])
    moved = old_user_record("Moved", [9, 7], [1, 0])
    write("conversion", "ids-seven-nine", two_files(seven_nine, header(2) + kept + moved))

    rng = random.Random(13)
    ids = [1000 + b for b in range(20)]
    records = []
    for u in range(70):
        name = b"X" * 41 if u % 7 == 0 else b"User %d\0junk after" % u
        records.append(old_user_record(
            name, [i if rng.random() < 0.7 else i + 1 for i in ids],
            [rng.choice([-2, -1, 0, 1, 5, 40]) for _ in range(20)]))
    # 70 records cross the conversion's batches of 64.
    write("conversion", "seventy-users", two_files(booth_file(simple_booths(20, 3)),
                                                   header(70) + b"".join(records) + b"tail"))
    write("conversion", "empty-user-file", two_files(seven_nine, b""))
    write("conversion", "negative-count", two_files(seven_nine, header(-2) + kept))
    write("conversion", "fewer-records-than-announced", two_files(seven_nine, header(2) + kept))


def qzcheck_seeds():
    booths = booth_file(simple_booths(2, 3))
    users = header(2) + user_record("Ann", [1, 0]) + user_record("Bob", [2, 7, 5])
    defects = {
        "booth-count-negative": b"-1\r\n" + booths[3:],
        "booth-count-21": booth_file(simple_booths(21, 2)),
        "booth-count-65535": b"65535\r\n" + booths[3:],
        "booth-file-empty": b"",
        "booth-file-cut-to-40-bytes": booths[:40],
        "booth-file-ends-inside-the-tallies": booths[:booths.rfind(b"\r\n1\r\n2\r\n") + 2],
        "booth-file-without-final-value": booths[:booths.rfind(b"\r\n0\r\n") + 2],
        "booth-file-ctrl-z-before-final-value":
            booths[:booths.rfind(b"\r\n0\r\n") + 2] + b"\x1a0\r\n",
        "booth-file-of-random-bytes": bytes(random.Random(4).randrange(256) for _ in range(600)),
    }
    for name, defect in defects.items():
        write("qzcheck", name, two_files(defect, users))
    choice = simple_booths(2, 3)
    for value in ("-1", "21", "65535"):
        choice[1][6] = value
        write("qzcheck", "choice-count-" + value, two_files(booth_file(choice), users))
    old = header(2) + old_user_record("Ann", [1000, 1001], [1, 0]) + old_user_record(
        "Bob", [1001, 1000], [2, 1])
    write("qzcheck", "release-1.3-exactly", two_files(booths, old))
    write("qzcheck", "release-1.3-and-a-byte", two_files(booths, old + b"x"))
    write("qzcheck", "lf-line-ends-and-lines-after", two_files(
        booth_file(simple_booths(2, 3), b"\n") + b"after\n", users))


if __name__ == "__main__":
    booth_seeds()
    votefix_seeds()
    conversion_seeds()
    qzcheck_seeds()
