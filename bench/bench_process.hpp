#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Runs one measured process, a built program or the benchmark itself in
// one of its floor modes, each started, fed and reaped the same way.

namespace bench {

struct Launch {
    std::vector<std::string> argv; // the program and its arguments
    std::string directory;         // the child's current directory
    // Standard output goes to this file, truncated, while `terminal` is false.
    std::string stdout_path;
    std::string stderr_path;
    // Standard input is a pipe holding these bytes; without them it is /dev/null.
    std::string input;
    bool has_input = false;
    // Standard input, output and error on a pseudo-terminal that the parent
    // reads and discards; otherwise the child runs in a session of its own,
    // with no controlling terminal.
    bool terminal = false;
    // Stops the child under ptrace as it exits (redirected runs only) to
    // read its resident set while its memory is still mapped.
    bool stop_at_exit = false;
};

struct Outcome {
    int status = -1; // exit status, or -1 when a signal ended it
    int signal = 0;
    double seconds = 0;               // wall time from the fork to the reaping
    long peak_kb = 0;                 // ru_maxrss of the child, from wait4
    std::uint64_t terminal_bytes = 0; // what reached the pseudo-terminal
    // With stop_at_exit: the resident set and its anonymous part as the
    // process exits, counted page by page (smaps_rollup); -1 when unknown.
    long exit_rss_kb = -1;
    long exit_anonymous_kb = -1;
};

Outcome run(const Launch& launch);

// Counts the child's write(2) and pwrite64(2) calls in a run of its own
// under strace; not timed.
struct WriteCount {
    bool available = false;
    long write_calls = 0;
    long pwrite_calls = 0;
    std::string why_not; // when not available
};

WriteCount count_writes(Launch launch, const std::string& trace_path, int expected_status = 0);

} // namespace bench
