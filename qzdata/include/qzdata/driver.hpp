#pragma once

// The frame of each program's main:
//   - any of the standard descriptors 0, 1 and 2 that is closed is opened
//     on the null device first, so that no data file can be opened under
//     one of them and receive the progress display;
//   - the arguments: --help (-h) and --version answer on standard output
//     with exit status 0, anything else is a usage error (status 2); no
//     data file is touched in either case;
//   - the output channels settled, the steps run, a Failure turned into its
//     message and exit status 1, and standard output flushed after a
//     complete run (exit status 0).
// A reader of standard output that goes away must not end a run between two
// records of a data file: the system is told to ignore it.

namespace qz {

inline constexpr int EXIT_USAGE = 2;

struct ProgramInfo {
    const char* name;
    // What the program does, a few lines for --help, each ending in "\n".
    const char* description;
};

int run_steps(int argc, char** argv, const ProgramInfo& program, void (*steps)());

} // namespace qz
