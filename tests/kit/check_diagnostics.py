#!/usr/bin/env python3
"""Checks that the DIAGNOSTICS section of a program's manual page lists
exactly the messages that the program can write, each on its channel.

What counts as a message of the program: the words of every row of the one
table of problems (qzdata/problems/problems.def) that names the program, on
the row's channel (a row's fields, {file} {line} ..., stand for any text);
and a text that it writes on standard output itself: the caption of
spinner_begin("...") or the trailer of spinner_end("..."), a text that
out.write("...") or standard_output().write("...") writes, or the caption
format that snprintf(caption, ...) builds (printf conversions stand for any
text), in the program's own directory or in a function of qzdata/ (and, for
a program that links the pass libraries of the others, of their sources but
main.cpp) that the program can reach through the calls of its own code.
Texts made only of line ends and blanks are layout, not messages. Line ends
and blanks at either end of a message are left out of the comparison.

What counts as a message on the page: every tag line of a .TP or .TQ item
in the DIAGNOSTICS section, under a .SS heading that names the channel
("standard output", "standard error" or "console"). Italic text in a tag
(\\fI...\\fB) is a placeholder and must stand where the code has a field or
a conversion.

Each row of the program, and each of its own texts, must appear on the page
under its channel, and each message of the page must be a row or a text of
the program on that channel.

Usage: check_diagnostics.py SOURCE_DIR PROGRAM PAGE
       check_diagnostics.py --self-test SOURCE_DIR
"""

import os
import re
import sys

CHANNELS = ("standard output", "standard error", "console")
PLACEHOLDER = "\x00"

# ---------------------------------------------------------------- the code


def strip_comments(text):
    """Blanks out comments, keeping string and character literals."""
    out = []
    i = 0
    n = len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            i = n if j < 0 else j + 2
            out.append(" ")
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


TOKEN = re.compile(r"""
    (?P<string>"(?:\\.|[^"\\])*")
  | (?P<char>'(?:\\.|[^'\\])*')
  | (?P<name>[A-Za-z_]\w*(?:::[A-Za-z_]\w*)*)
  | (?P<number>\d[\w.]*)
  | (?P<space>\s+)
  | (?P<punct>::|->|.)
""", re.VERBOSE | re.DOTALL)


def decode_literal(body):
    """The bytes of a C++ string literal body, as a str of code points < 256."""
    out = []
    i = 0
    while i < len(body):
        c = body[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        e = body[i + 1]
        if e == "x":
            m = re.match(r"[0-9A-Fa-f]+", body[i + 2:])
            out.append(chr(int(m.group(0), 16)))
            i += 2 + len(m.group(0))
            continue
        if e in "uU":
            # A universal character name, in the UTF-8 bytes it stands for.
            digits = 4 if e == "u" else 8
            character = chr(int(body[i + 2:i + 2 + digits], 16))
            out.extend(chr(b) for b in character.encode("utf-8"))
            i += 2 + digits
            continue
        simple = {"n": "\n", "r": "\r", "t": "\t", "\\": "\\", '"': '"', "'": "'",
                  "0": "\0", "a": "\a", "b": "\b", "f": "\f", "v": "\v"}
        out.append(simple[e])
        i += 2
    return "".join(out)


def tokens_of(text):
    result = []
    for m in TOKEN.finditer(strip_comments(text)):
        kind = m.lastgroup
        if kind == "space":
            continue
        value = m.group(kind)
        if kind == "string":
            value = decode_literal(value[1:-1])
            if result and result[-1][0] == "string":  # adjacent literals join
                result[-1] = ("string", result[-1][1] + value)
                continue
        result.append((kind, value))
    return result


class Call:
    def __init__(self, name, receiver):
        self.name = name          # last component of the called name
        self.receiver = receiver  # the tokens before ".name", as text
        self.argument = 0
        self.first_argument = []


def short_name(name):
    return name.split("::")[-1]


def scan(text):
    """Yields, for one source file, the functions it defines as
    (name, called names, messages), a message being (channel, text)."""
    toks = tokens_of(text)
    functions = {}
    scopes = []     # "namespace", "class", "function" or "block" per open brace
    current = None  # the outermost function being read
    calls = []      # open parentheses: a Call, or None for a plain group
    pending_name = None
    for index, (kind, value) in enumerate(toks):
        previous = toks[index - 1] if index > 0 else ("", "")
        if kind == "name" and value in ("namespace", "class", "struct", "enum", "union"):
            pending_name = value
        if value == "(" and kind == "punct":
            if previous[0] == "name":
                receiver = ""
                if index >= 2 and toks[index - 2][1] in (".", "->"):
                    j = index - 3
                    receiver = toks[j][1] if j >= 0 else ""
                    if receiver == ")" and j >= 2 and toks[j - 1][1] == "(":
                        receiver = toks[j - 2][1] + "()"
                call = Call(short_name(previous[1]), receiver)
                calls.append(call)
                if current is not None:
                    functions[current][0].add(call.name)
            else:
                calls.append(None)
            continue
        if value == ")" and kind == "punct":
            if calls:
                calls.pop()
            continue
        if value == "," and kind == "punct" and calls and calls[-1] is not None:
            calls[-1].argument += 1
            continue
        if value == "{" and kind == "punct":
            if pending_name in ("namespace",):
                scopes.append("namespace")
            elif pending_name in ("class", "struct", "enum", "union"):
                scopes.append("class")
            elif current is None and not calls and "function" not in scopes:
                name = function_name(toks, index)
                if name is not None:
                    current = name
                    functions.setdefault(current, (set(), []))
                    scopes.append("function")
                else:
                    scopes.append("block")
            else:
                scopes.append("block")
            pending_name = None
            continue
        if value == "}" and kind == "punct":
            if scopes:
                kind_closed = scopes.pop()
                if kind_closed == "function" and "function" not in scopes:
                    current = None
            continue
        if value == ";" and kind == "punct":
            pending_name = None
            continue
        if calls and calls[-1] is not None and calls[-1].argument == 0:
            calls[-1].first_argument.append(value)
        if kind == "string" and current is not None and calls and calls[-1] is not None:
            channel = channel_of(calls[-1])
            if channel is not None and message_text(value):
                functions[current][1].append((channel, value))
    return functions


def function_name(toks, brace):
    """The name of the function whose body opens at toks[brace], or None."""
    j = brace - 1
    while j >= 0 and toks[j][1] in ("const", "noexcept", "override", "final"):
        j -= 1
    if j < 0 or toks[j][1] != ")":
        return None
    depth = 0
    while j >= 0:
        if toks[j][1] == ")":
            depth += 1
        elif toks[j][1] == "(":
            depth -= 1
            if depth == 0:
                break
        j -= 1
    if j <= 0 or toks[j - 1][0] != "name":
        return None
    name = toks[j - 1][1]
    if name in ("if", "for", "while", "switch", "catch"):
        return None
    return name


def channel_of(call):
    """The channel on which a literal argument of `call` is written, or None:
    the texts that a program writes on standard output itself."""
    if call.name in ("spinner_begin", "spinner_end") and call.argument == 0:
        return "standard output"
    if call.name == "write" and call.argument == 0 and call.receiver in ("out", "standard_output()"):
        return "standard output"
    if call.name == "snprintf" and call.argument == 2 and call.first_argument == ["caption"]:
        return "standard output"
    return None


def message_text(text):
    return text.strip("\r\n ")


TABLE_ROW = re.compile(r"""^PROBLEM\(\s*(?P<code>\w+)\s*,\s*(?P<channel>\w+)\s*,
                           \s*(?P<programs>[A-Z_ |]+?)\s*,\s*(?P<words>(?:"(?:\\.|[^"\\])*"\s*)+)\)""",
                       re.VERBOSE | re.MULTILINE)
TABLE_CHANNELS = {"standard_output": "standard output", "standard_error": "standard error",
                  "console": "console"}


def table_rows(source_dir):
    """The rows of the table of problems: (code, channel, programs, words)."""
    path = os.path.join(source_dir, "qzdata", "problems", "problems.def")
    with open(path, encoding="latin-1") as f:
        text = strip_comments(f.read())
    rows = []
    for m in TABLE_ROW.finditer(text):
        words = "".join(decode_literal(part[1:-1])
                        for part in re.findall(r'"(?:\\.|[^"\\])*"', m.group("words")))
        programs = {name.strip().lower() for name in m.group("programs").split("|")}
        rows.append((m.group("code"), TABLE_CHANNELS[m.group("channel")], programs, words))
    return rows


# The programs that ask the checks of others: what they reach through the
# others' code is the others' own, listed on the others' pages.
LINKED_PASSES = {"qzcheck": ("votefix", "userconv")}


def program_messages(source_dir, program):
    """The set of (channel, text) that `program` can write."""
    library = {}
    sources = sorted(os.path.join(folder, name)
                     for folder, _, names in os.walk(os.path.join(source_dir, "qzdata"))
                     for name in names)
    others = set()
    for other in LINKED_PASSES.get(program, ()):
        for name in sorted(os.listdir(os.path.join(source_dir, other))):
            if name != "main.cpp" and name.endswith(".cpp"):
                with open(os.path.join(source_dir, other, name), encoding="latin-1") as f:
                    others.update(short_name(function) for function in scan(f.read()))
    for path in sources:
        if path.endswith(".cpp") or path.endswith(".hpp"):
            with open(path, encoding="latin-1") as f:
                for function, (called, messages) in scan(f.read()).items():
                    entry = library.setdefault(short_name(function), (set(), []))
                    entry[0].update(called)
                    entry[1].extend(messages)

    messages = []
    reached = set()
    todo = []
    program_dir = os.path.join(source_dir, program)
    for name in sorted(os.listdir(program_dir)):
        if name.endswith(".cpp"):
            with open(os.path.join(program_dir, name), encoding="latin-1") as f:
                for called, found in scan(f.read()).values():
                    messages.extend(found)
                    todo.extend(called)
    while todo:
        name = todo.pop()
        if name in reached or name in others or name not in library:
            continue
        reached.add(name)
        called, found = library[name]
        messages.extend(found)
        todo.extend(called)
    for code, channel, programs, words in table_rows(source_dir):
        if program in programs:
            messages.append((channel, words))
            ROW_CODES[(channel, message_text(words))] = code
    return {(channel, message_text(text)) for channel, text in messages}


# The code of the table's row for each (channel, text) of a row, for the
# problems found.
ROW_CODES = {}


# ---------------------------------------------------------------- the page

ROFF_ESCAPES = [
    ("\\(ss", "\xe1"),  # the sharp s that the PC text screen draws for byte 0xE1
    ("\\(aq", "'"),
    ("\\-", "-"),
    ("\\e", "\\"),
    ("\\&", ""),
    ("\\ ", " "),
]


def page_text(line):
    """The text of one roff tag line, italic parts as placeholders."""
    line = re.sub(r"\\fI.*?(?=\\f[BRP]|$)", PLACEHOLDER, line)
    line = re.sub(r"\\f[BRP]", "", line)
    for escape, text in ROFF_ESCAPES:
        line = line.replace(escape, text)
    if "\\" in line:
        raise ValueError("unknown roff escape in message: " + line)
    return message_text(line)


def page_messages(page):
    """The set of (channel, text) in the DIAGNOSTICS section of a page."""
    result = set()
    in_section = False
    channel = None
    take_next = False
    for line in page.splitlines():
        if line.startswith(".SH"):
            in_section = line.split(None, 1)[1].strip('"') == "DIAGNOSTICS"
            channel = None
            continue
        if not in_section:
            continue
        if line.startswith(".SS"):
            title = line.lower()
            channel = next((c for c in CHANNELS if c in title), None)
            if channel is None:
                raise ValueError("DIAGNOSTICS subsection names no channel: " + line)
            continue
        if line in (".TP", ".TQ"):
            take_next = True
            continue
        if take_next:
            take_next = False
            if channel is None:
                raise ValueError("message outside a channel's subsection: " + line)
            result.add((channel, page_text(line)))
    return result


# ---------------------------------------------------------------- comparing

CONVERSION = re.compile(r"%(?:%|[-+ #0]*\d*(?:\.\d+)?(?:hh|h|ll|l|z|j|t)?[diouxXcsp])"
                        r"|\{[A-Za-z_]+\}")


def code_pattern(text):
    parts = []
    last = 0
    for m in CONVERSION.finditer(text):
        parts.append(re.escape(text[last:m.start()]))
        parts.append("%" if m.group(0) == "%%" else ".+?")
        last = m.end()
    parts.append(re.escape(text[last:]))
    return re.compile("".join(parts), re.DOTALL)


def compare(code, page):
    """The list of problems; empty when the page and the code agree."""
    problems = []
    patterns = [(channel, code_pattern(text), text) for channel, text in code]
    for channel, pattern, text in sorted(patterns, key=lambda p: (p[0], p[2])):
        if not any(c == channel and pattern.fullmatch(t) for c, t in page):
            origin = ROW_CODES.get((channel, text))
            where = "row %s of the table" % origin if origin else "in the code"
            problems.append("%s, missing on the page (%s): %r" % (where, channel, text))
    for channel, text in sorted(page):
        if not any(c == channel and p.fullmatch(text) for c, p, _ in patterns):
            shown = text.replace(PLACEHOLDER, "<...>")
            problems.append("on the page, not in the code (%s): %r" % (channel, shown))
    return problems


def check(source_dir, program, page_path):
    with open(page_path, encoding="latin-1") as f:
        page = page_messages(f.read())
    code = program_messages(source_dir, program)
    if not code or not page:
        print("no messages found (code: %d, page: %d)" % (len(code), len(page)))
        return 1
    problems = compare(code, page)
    for problem in problems:
        print(problem)
    if problems:
        print("A message of the code and its entry in DIAGNOSTICS of %s must change together."
              % os.path.basename(page_path))
    print("%s: %d messages in the code, %d on the page, %d problems"
          % (program, len(code), len(page), len(problems)))
    return 1 if problems else 0


def self_test(source_dir):
    """Each kind of disagreement must be found; the real pages must agree."""
    failures = 0
    for program in ("votefix", "userconv"):
        path = os.path.join(source_dir, "docs", "man", program + ".1")
        with open(path, encoding="latin-1") as f:
            text = f.read()
        code = program_messages(source_dir, program)
        if compare(code, page_messages(text)):
            print("%s: the page and the code disagree already" % program)
            failures += 1
            continue
        lines = text.splitlines()
        tags = [i + 1 for i, line in enumerate(lines) if line in (".TP", ".TQ")
                and i + 1 < len(lines)]
        section = [i for i in tags if i > lines.index(".SH DIAGNOSTICS")
                   and i < next(j for j, line in enumerate(lines)
                                if line.startswith(".SH") and j > lines.index(".SH DIAGNOSTICS"))]
        first_error = next(i for i in section if "could not" in lines[i]
                           and ("\\fBUSER" in lines[i] or "\\fBBOOTH" in lines[i]))
        mutations = {
            "a message dropped from the page":
                lines[:first_error - 1] + lines[first_error + 1:],
            "a word of a message changed":
                lines[:first_error] + [lines[first_error].replace("could not", "cannot", 1)]
                + lines[first_error + 1:],
            "a placeholder where the code has fixed text":
                lines[:first_error] + [lines[first_error].replace("\\fBUSER", "\\fIUSER", 1)
                                       .replace("\\fBBOOTH", "\\fIBOOTH", 1)]
                + lines[first_error + 1:],
            "a message under the wrong channel":
                [line.replace('.SS "On standard error"', '.SS "On standard output"')
                 for line in lines],
            "a message the code does not write":
                lines[:first_error] + [lines[first_error], ".TQ", "\\fBNo such message.\\fR"]
                + lines[first_error + 1:],
        }
        for what, mutated in mutations.items():
            if not compare(code, page_messages("\n".join(mutated))):
                print("%s: not found: %s" % (program, what))
                failures += 1
        fewer = set(sorted(code)[1:])
        if not compare(fewer, page_messages(text)):
            print("%s: not found: a page message that the code no longer writes" % program)
            failures += 1
    # The extraction itself, on a small source of known messages.
    sample = r'''
namespace qz {
namespace {
void helper(OutputChannel& out) { spinner_begin("Helper %s [ ]", out); }
void unused() { standard_output().write("Never reached.\n"); }
}
void entry(OutputChannel& out) {
    out.write("Shown " "joined\xE1.\n"); // "not this"
    replacement_.write("File bytes", 10);
    if (true) { helper(out); }
}
}
'''
    found = scan(sample)
    expected = {"helper": {("standard output", "Helper %s [ ]")},
                "unused": {("standard output", "Never reached.\n")},
                "entry": {("standard output", "Shown joined\xe1.\n")}}
    for name, messages in expected.items():
        if name not in found or set(found[name][1]) != messages:
            print("extraction of %s gave %r" % (name, found.get(name)))
            failures += 1
    if "helper" not in found.get("entry", (set(),))[0]:
        print("the call from entry to helper was not seen")
        failures += 1
    print("self-test: %d failures" % failures)
    return 1 if failures else 0


def main(argv):
    if len(argv) == 3 and argv[1] == "--self-test":
        return self_test(argv[2])
    if len(argv) != 4:
        print(__doc__)
        return 2
    return check(argv[1], argv[2], argv[3])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
