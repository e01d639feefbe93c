#pragma once

#include "run_program.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

// Runs of the built programs under strace, which logs the calls a test names,
// fails or delays them on request (-e inject=...), and so holds a run at one
// call while the test acts. strace traces the build machine's programs only,
// so a Windows build has none (STRACE_PATH is then undefined); on any other
// system the suite is not configured without it.
#if !defined(_WIN32) && !defined(STRACE_PATH)
#error "the tests need strace here: configure them where it is installed"
#endif

// Whether strace can trace a process here, found out once; where it cannot
// (ptrace refused, say), a failure that gives strace's own words.
::testing::AssertionResult strace_traces();

// Opens a test that needs strace: where strace cannot trace, the test fails
// rather than passing with nothing traced; a Windows build skips it.
#ifdef STRACE_PATH
#define REQUIRE_STRACE() ASSERT_TRUE(strace_traces())
#else
#define REQUIRE_STRACE() GTEST_SKIP() << "strace traces the build machine's programs only"
#endif

// `options` for a run under strace with `strace_options` (the calls and paths
// to trace, the faults or delays to inject, and -f, -qq or -y as a test
// needs them), its log written to `log` ("/dev/null" keeps none), and
// without LeakSanitizer, which cannot run under a tracer: a sanitizer build
// would otherwise fail every traced run. Throws std::logic_error in a build
// without strace.
RunOptions under_strace(RunOptions options, const std::string& log,
                        const std::vector<std::string>& strace_options);

// strace's options that trace the calls on each of `names` in `directory`,
// both as the calls name them (relative) and as a descriptor's path resolves
// (absolute); "." is the directory itself.
std::vector<std::string> traced_paths(const std::string& directory,
                                      const std::vector<std::string>& names);

// Standard error without strace's own notes (how it resolved each relative
// -P path), which are not the program's output.
std::string without_strace_notes(const std::string& err);

// What strace has written to `log` so far; empty before it wrote anything.
std::string read_trace(const std::string& log);

// Runs `program` in `directory` under strace (see under_strace) and waits
// for it. Standard error is without strace's notes.
RunResult run_traced(Program program, const std::string& directory, const std::string& log,
                     const std::vector<std::string>& strace_options,
                     const RunOptions& options = {});

// A run under strace (-qq) in the background. With a delay injected at one
// system call strace holds the program there, so that a test can act
// meanwhile: start a second run, or change the directory under it. strace
// writes a call to its log as the call begins, before the delay, so the log
// tells when the program has got there.
class TracedRun {
public:
    TracedRun(Program program, const std::string& directory,
              const std::vector<std::string>& strace_options, const std::string& log,
              const RunOptions& options);
    // Any other program, such as a shell that a test compares the programs
    // with.
    TracedRun(const std::string& executable, const std::string& directory,
              const std::vector<std::string>& strace_options, const std::string& log,
              const RunOptions& options);

    // True once the log holds `text` `occurrences` times; false when
    // `timeout` passed first or the run ended without them.
    bool wait_for_trace(const std::string& text, int occurrences = 1,
                        std::chrono::milliseconds timeout = std::chrono::seconds(30));

    bool finished() const;

    // Waits for the end of the run. Standard error is without strace's notes.
    RunResult result();

private:
    std::string log_;
    std::future<RunResult> run_;
};
