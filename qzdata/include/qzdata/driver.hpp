#pragma once

// The frame of each program's main: the output channels settled, the steps
// run, a Failure turned into its message and exit status 1, and standard
// output flushed after a complete run (exit status 0). SIGPIPE is ignored:
// a reader of standard output that goes away must not end a run between
// two records of a data file.

namespace qz {

int run_steps(void (*steps)());

} // namespace qz
