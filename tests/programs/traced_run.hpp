#pragma once

#include "run_program.hpp"

#include <chrono>
#include <future>
#include <string>
#include <vector>

// A run of a built program under strace, in the background. With a delay
// injected at one system call strace holds the program there, so that a
// test can act meanwhile: start a second run, or change the directory under
// it. strace writes a call to its log as the call begins, before the delay,
// so the log tells when the program has got there.
#ifdef STRACE_PATH

class TracedRun {
public:
    // Runs `program` in `directory` under strace with `strace_options`
    // (the calls and paths to trace, a delay to inject); the trace goes to `log`.
    TracedRun(const std::string& program, const std::string& directory,
              const std::vector<std::string>& strace_options, const std::string& log,
              RunOptions options);

    // True once the log holds `text` `occurrences` times; false when
    // `timeout` passed first or the run ended without them.
    bool wait_for_trace(const std::string& text, int occurrences = 1,
                        std::chrono::milliseconds timeout = std::chrono::seconds(30));

    bool finished() const;

    // Waits for the end of the run. Standard error is without strace's own notes.
    RunResult result();

private:
    std::string log_;
    std::future<RunResult> run_;
};

// Whether strace can trace a process here (ptrace may be forbidden).
bool strace_can_trace();

#endif
