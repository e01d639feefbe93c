#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The system calls of an strace log, read in one place so that every test
// reads a call the same way: a process id before the call (-f) set apart,
// the lines that are no call ("+++ exited", "--- SIGCHLD") left out.
struct TracedCall {
    int pid = 0;      // the process that made the call, with -f; 0 without
    std::string name; // "openat", "pwrite64", ...
    std::string line; // as strace wrote it, without the process id

    // Whether the call finished in the log (not "<unfinished ...>").
    bool returned() const;
    // What the call returned: -1 when it failed; 0 when it never returned.
    long long result() const;
    bool failed() const { return returned() && result() < 0; }
    // The argument `from_end` places before the last (0: the last one) read
    // as a number, such as a pwrite64's offset (0) and count (1).
    std::uint64_t number_argument(std::size_t from_end) const;
};

// The calls of `log_text` (what strace wrote), in order.
std::vector<TracedCall> traced_calls(const std::string& log_text);
