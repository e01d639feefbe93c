#pragma once

#include "qzdata/problems/finding.hpp"

// The drivers layer, the highest of the library: the frame of every main
// (its arguments and exit status), the step runner (step_runner.hpp) and the
// writing of a finding on its channel (report.hpp). It alone turns a
// finding of a program into words; it may use every layer below it.
//
// The frame of each program's main:
//   - any of the standard descriptors 0, 1 and 2 that is closed is opened
//     on the null device first, so that no data file can be opened under
//     one of them and receive the progress display;
//   - the arguments: --help (-h, and where the system has it its own
//     switch for help, "/?") and --version answer on standard output with
//     exit status 0; anything else is a usage error (status 2), which names
//     the argument; no data file is touched in either case;
//   - the output channels settled, the steps run, the finding that stopped
//     them written on its channel with exit status 1 (or the program's own),
//     and standard output flushed after a complete run (exit status 0, or
//     what the steps chose).
// A reader of standard output that goes away must not end a run between two
// records of a data file: the system is told to ignore it.

namespace qz {

inline constexpr int EXIT_USAGE = 2;

struct ProgramInfo {
    const char* name;
    // What the program does, a few lines for --help, each ending in "\n".
    const char* description;
    // A program that takes arguments of its own names them here as the
    // usage line shows them, and takes them in with `take_arguments`: every
    // argument, unless the only one asks for help or the version. It returns
    // null, or what is wrong ("unrecognized argument '-x'"). Without it, any
    // other argument is a usage error.
    const char* arguments = nullptr;
    const char* (*take_arguments)(int count, char** words) = nullptr;
    // The exit status of a run that a finding stopped.
    int failure_status = 1;
};

int run_steps(int argc, char** argv, const ProgramInfo& program, Finding (*steps)());

// Whether `word` asks for help (--help, -h, and the system's own switch for
// it) or the version: an argument that stands alone, for a program's
// `take_arguments` to refuse beside others.
bool stands_alone(const char* word);

// Whether `word` is an option: it begins with '-' and is more than that
// (before "--", which ends the options).
bool is_option(const char* word);

// The directory a program works on: the one argument that is no option (and
// every word after "--"), the current directory when none is given.
class DirectoryArgument {
public:
    // Takes `word` as the directory: null, or what is wrong where one is
    // given already.
    const char* take(const char* word);
    // The directory given, or null.
    const char* given() const { return given_; }
    const char* path() const { return given_ != nullptr ? given_ : "."; }

private:
    const char* given_ = nullptr;
    char problem_[320] = {};
};

// Whether standard output was closed when the program started (it is on the
// null device now): what it writes there reaches nobody.
bool standard_output_was_closed();

// The same frame for steps that choose the exit status of a complete run.
int run_steps(int argc, char** argv, const ProgramInfo& program, int (*steps)());

} // namespace qz
