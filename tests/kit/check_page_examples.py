#!/usr/bin/env python3
"""Every example of the README and of the manual pages must show what the
built programs write, line for line.

Usage: check_page_examples.py SOURCE_DIR PROGRAM_DIR... -- DOCUMENT...
       check_page_examples.py --self-test

An example is a command after a "$ " prompt, and what it shows is every
line after it up to the next prompt or the end of its block. A line that
holds only "\u2026" (an ellipsis) stands for one or more lines left out.

A manual page (*.1) is rendered as man renders it for a terminal, and the
commands of all its example blocks (.EX to .EE) run in order in one shell,
so that a block goes on where the one before it ended. The page says in a
comment where its examples run: "with /srv/qz a copy of examples" (or of
examples/release-1.3); that directory is a scratch copy of the tree's
example data, and HOME a scratch directory of its own.

A Markdown document (*.md: the README, the design notes) has its examples
in fenced blocks (```); each block runs in a shell of its own at the top of
a scratch tree that holds a copy of `examples/` and, as `build/votefix` and
so on, the program directories.

The shell is bash, on a pseudo-terminal (standard input, output, error
and the controlling terminal), so that each command shows what it shows an
operator at a terminal: the progress bars drawn over, the key echoed, the
messages on the terminal in their place. The program directories come
first on PATH. The programs' bytes are read as the PC text screen draws
them (code page 437) unless they are UTF-8.
"""

import fcntl
import os
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

ELLIPSIS = "\u2026"
COMMAND_MARK = b"\x1e"  # written before each command, to cut the output
SESSION_SECONDS = 120


# ---------------------------------------------------------------- documents


def page_blocks(page):
    """The example blocks of a manual page as man shows them: lists of lines."""
    with open(page, encoding="utf-8") as f:
        source = f.read()
    marked = []
    for line in source.splitlines():
        if line == ".EE":
            marked.append("\\&@@end@@")
        marked.append(line)
        if line == ".EX":
            marked.append("\\&@@example@@")
    rendered = subprocess.run(["groff", "-man", "-Tutf8", "-P-cbou", "-rLL=200n", "-ww"],
                              input="\n".join(marked) + "\n", capture_output=True,
                              text=True, encoding="utf-8", check=True).stdout
    blocks = []
    block = None
    for line in rendered.splitlines():
        if line.strip() == "@@example@@":
            block = []
        elif line.strip() == "@@end@@":
            blocks.append(dedent(block))
            block = None
        elif block is not None:
            block.append(line.rstrip())
    return source, blocks


def readme_blocks(readme):
    """The fenced blocks of a Markdown document: lists of lines."""
    blocks = []
    block = None
    with open(readme, encoding="utf-8") as f:
        for line in f.read().splitlines():
            if line.startswith("```"):
                if block is None:
                    block = []
                else:
                    blocks.append(block)
                    block = None
            elif block is not None:
                block.append(line.rstrip())
    return blocks


def dedent(lines):
    indent = min((len(line) - len(line.lstrip()) for line in lines if line.strip()), default=0)
    return [line[indent:] for line in lines]


def examples(block):
    """(command, shown lines) for each prompt of a block."""
    found = []
    for line in block:
        if line.startswith("$ "):
            found.append((line[2:], []))
        elif found:
            found[-1][1].append(line)
    return found


def page_data_directory(source):
    """(the directory the examples name, the example data copied there)."""
    comments = " ".join(line[3:].strip() for line in source.splitlines()
                        if line.startswith('.\\"'))
    m = re.search(r"with (/\S+) a copy of (examples\S*)", comments)
    if not m:
        raise SystemExit("the page says nowhere where its examples run "
                         "(a comment: with /srv/qz a copy of examples)")
    return m.group(1), m.group(2).rstrip(".,;")


# ---------------------------------------------------------------- running


def terminal_lines(data):
    """The lines that a terminal shows for the bytes written to it."""
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        text = data.decode("cp437")
    # Colours and other control sequences change how a terminal shows its
    # characters, not which.
    text = re.sub(r"\x1b\[[0-?]*[ -/]*[@-~]", "", text)
    lines = [[]]
    column = 0
    for c in text:
        line = lines[-1]
        if c == "\r":
            column = 0
        elif c == "\n":
            lines.append([" "] * column)
        elif c == "\b":
            column = max(0, column - 1)
        elif c == "\t":
            column = (column // 8 + 1) * 8
        elif c == "\a":
            pass
        else:
            while len(line) < column:
                line.append(" ")
            if column < len(line):
                line[column] = c
            else:
                line.append(c)
            column += 1
    shown = ["".join(line).rstrip() for line in lines]
    if shown and shown[-1] == "":
        shown.pop()
    return shown


def run_session(commands, directory, environment):
    """The lines each command shows, run one after the other by one bash on a
    pseudo-terminal, in `directory`."""
    script = os.path.join(directory, ".session.sh")
    # The mark between two commands keeps the exit status of the first for
    # the second's $?.
    mark = "qz_status=$?; printf '\\036'; (exit $qz_status)\n"
    with open(script, "w", encoding="utf-8") as f:
        for command in commands:
            f.write(mark + command + "\n")
        f.write(mark)
    pid, master = pty.fork()
    if pid == 0:
        try:
            os.chdir(directory)
            os.execve("/bin/bash", ["bash", "--noprofile", "--norc", script], environment)
        finally:
            os._exit(127)
    fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
    output = b""
    deadline = time.monotonic() + SESSION_SECONDS
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            os.kill(pid, signal.SIGKILL)
            output += b"\x1e(the session did not end within %d seconds)\n" % SESSION_SECONDS
            break
        ready, _, _ = select.select([master], [], [], left)
        if not ready:
            continue
        try:
            chunk = os.read(master, 65536)
        except OSError:  # the terminal is gone: every process on it has ended
            break
        if not chunk:
            break
        output += chunk
    os.close(master)
    os.waitpid(pid, 0)
    parts = output.split(COMMAND_MARK)[1:]
    return [terminal_lines(part) for part in parts[:len(commands)]] + \
        [[] for _ in range(len(commands) - len(parts[:len(commands)]))]


def line_matches(shown, written):
    if shown.endswith(ELLIPSIS):
        return written.startswith(shown[:-1]) and len(written) > len(shown) - 1
    return shown == written


def matches(shown, written):
    """Whether the lines a document shows are those written, with each line
    of a lone ellipsis standing for one or more lines."""
    if not shown:
        return not written
    if shown[0].strip() == ELLIPSIS:
        return any(matches(shown[1:], written[n:]) for n in range(1, len(written) + 1))
    return (bool(written) and line_matches(shown[0], written[0])
            and matches(shown[1:], written[1:]))


def compare(document, session, actual, replacements):
    failures = 0
    for (command, shown), written in zip(session, actual):
        for real, named in replacements:
            written = [line.replace(real, named) for line in written]
        if not matches(shown, written):
            failures += 1
            print("%s: $ %s" % (os.path.basename(document), command))
            print("  the document shows:", *shown, sep="\n    ")
            print("  the programs write:", *written, sep="\n    ")
    return failures


def environment_for(path, home):
    return {"PATH": path, "HOME": home, "TERM": "dumb", "LC_ALL": "C.UTF-8",
            "SHELL": "/bin/bash", "USER": os.environ.get("USER", "operator")}


def check_page(page, source_dir, path):
    source, blocks = page_blocks(page)
    session = [example for block in blocks for example in examples(block)]
    named, data = page_data_directory(source)
    with tempfile.TemporaryDirectory() as scratch:
        home = os.path.join(scratch, "home")
        os.makedirs(home)
        directory = os.path.join(scratch, "data")
        shutil.copytree(os.path.join(source_dir, data), directory,
                        ignore=shutil.ignore_patterns("demo.sh", "release-1.3"))
        commands = [command.replace(named, directory) for command, _ in session]
        actual = run_session(commands, home, environment_for(path, home))
        failures = compare(page, session, actual, [(directory, named), (home, "~")])
    return len(session), failures


def check_readme(readme, source_dir, program_dirs, path):
    checked = failures = 0
    for block in readme_blocks(readme):
        session = examples(block)
        if not session:
            continue
        with tempfile.TemporaryDirectory() as scratch:
            shutil.copytree(os.path.join(source_dir, "examples"),
                            os.path.join(scratch, "examples"))
            os.makedirs(os.path.join(scratch, "build"))
            for program_dir in program_dirs:
                os.symlink(program_dir, os.path.join(scratch, "build",
                                                     os.path.basename(program_dir)))
            actual = run_session([command for command, _ in session], scratch,
                                 environment_for(path, scratch))
            failures += compare(readme, session, actual, [(scratch, ".")])
        checked += len(session)
    return checked, failures


# ---------------------------------------------------------------- self-test


def self_test():
    """A changed output must be found, an ellipsis must stand for lines."""
    failures = 0
    cases = [
        (["a", "b", "c"], ["a", "b", "c"], True),
        (["a", ELLIPSIS, "c"], ["a", "b", "b", "c"], True),
        (["a", "  " + ELLIPSIS], ["a", "b"], True),
        (["a", ELLIPSIS, "c"], ["a", "c"], False),     # an ellipsis leaves out a line at least
        (["long li" + ELLIPSIS], ["long line"], True),
        (["long line" + ELLIPSIS], ["long line"], False),  # ... and a line's end at least
        (["long lime" + ELLIPSIS], ["long line and more"], False),
        (["a", "b"], ["a", "b", "c"], False),          # a line more
        (["a", "b", "c"], ["a", "b"], False),          # a line less
        (["a", "x", "c"], ["a", "b", "c"], False),     # a line changed
        ([], [], True),
    ]
    for shown, written, expected in cases:
        if matches(shown, written) != expected:
            print("matches(%r, %r) is not %r" % (shown, written, expected))
            failures += 1
    # What a terminal shows: the bar drawn over, CR LF, a key echoed on the line.
    shown = terminal_lines(b"Tidying... [ ]\b\b|\b/\bX\r\nDone.\xe1 (y/n)? \x1b[1;39my\x1b[0m\r\n")
    if shown != ["Tidying... [X]", "Done.\u00df (y/n)? y"]:
        print("terminal_lines gave %r" % shown)
        failures += 1
    with tempfile.TemporaryDirectory() as scratch:
        env = environment_for(os.environ["PATH"], scratch)
        got = run_session(["x=5; printf 'one\\r\\ntwo\\n'", "echo $x; tty -s && echo tty",
                           "printf 'no line end'; false", "echo $?"], scratch, env)
        if got != [["one", "two"], ["5", "tty"], ["no line end"], ["1"]]:
            print("run_session gave %r" % got)
            failures += 1
    print("self-test: %d failures" % failures)
    return 1 if failures else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if "--" not in argv or argv.index("--") < 3 or argv.index("--") == len(argv) - 1:
        print(__doc__.strip().splitlines()[3], file=sys.stderr)
        return 2
    split = argv.index("--")
    source, program_dirs, documents = argv[1], argv[2:split], argv[split + 1:]
    program_dirs = [os.path.abspath(d) for d in program_dirs]
    path = os.pathsep.join(program_dirs + [os.environ["PATH"]])
    total = failed = 0
    for document in documents:
        if document.endswith(".md"):
            checked, failures = check_readme(document, source, program_dirs, path)
        else:
            checked, failures = check_page(document, source, path)
        if not checked:
            print("%s: no examples found" % os.path.basename(document))
            failures += 1
        print("%s: %d examples checked, %d differ" % (os.path.basename(document), checked,
                                                       failures))
        total += checked
        failed += failures
    print("%d examples checked, %d differ" % (total, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
