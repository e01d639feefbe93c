/*
 * Runs programs under strace, either to completion or on a background thread, and reads what
 * strace logged. Both ways build their command line through under_strace and pass the program's
 * standard error through without_strace_notes. A TracedRun shares two things with its thread: the
 * log file, which is polled for text while the run goes on, and a future that delivers the result.
 * Polling has to come before result(), which uses the future up.
 */
#include "traced_run.hpp"

#include "scratch_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

#ifdef STRACE_PATH
// The environment entry that turns LeakSanitizer off, keeping the rest of
// the sanitizer's options.
std::string leak_checker_off()
{
    // The setting goes last because a later sanitizer option overrides an earlier one:
    // "detect_leaks=1" becomes "detect_leaks=1:detect_leaks=0".
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string value = asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "";
    return "ASAN_OPTIONS=" + value + "detect_leaks=0";
}
#endif

// Overlapping matches count, since each search resumes one character after the last hit: "aa"
// occurs twice in "aaa".
int count_of(const std::string& log, const std::string& text)
{
    int count = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        ++count;
    return count;
}

} // namespace

std::string read_trace(const std::string& log)
{
    // A log that cannot be opened reads as empty text, so polling may begin before strace has
    // created it.
    std::ifstream in(log, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

::testing::AssertionResult strace_traces()
{
#ifdef STRACE_PATH
    static const RunResult probe = [] {
        ScratchDir dir;
        RunOptions options;
        options.no_terminal = true;
        return run_program("true", dir.path(), under_strace(options, "/dev/null", {}));
    }();
    if (probe.status == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << STRACE_PATH << " cannot trace a program here (exit status " << probe.status
           << ", signal " << probe.signal << "): " << probe.err;
#else
    return ::testing::AssertionFailure() << "this build of the tests found no strace";
#endif
}

RunOptions under_strace(RunOptions options, const std::string& log,
                        const std::vector<std::string>& strace_options)
{
#ifdef STRACE_PATH
    // Replaces any prefix already in `options`, whereas the environment entry is added to those
    // present.
    options.prefix = {STRACE_PATH, "-o", log};
    options.prefix.insert(options.prefix.end(), strace_options.begin(), strace_options.end());
    options.env.push_back(leak_checker_off());
    return options;
#else
    (void)options;
    (void)log;
    (void)strace_options;
    throw std::logic_error("this build of the tests found no strace");
#endif
}

std::vector<std::string> traced_paths(const std::string& directory,
                                      const std::vector<std::string>& names)
{
    std::vector<std::string> options;
    for (const std::string& name : names) {
        std::string absolute = directory;
        // For directory "/d", the name "a" gives -P a -P /d/a, and "." gives -P . -P /d rather
        // than "/d/.".
        if (name != ".")
            absolute.append("/").append(name);
        options.insert(options.end(), {"-P", name, "-P", absolute});
    }
    return options;
}

std::string without_strace_notes(const std::string& err)
{
#ifdef STRACE_PATH
    std::istringstream lines(err);
    std::string line, kept;
    const std::string note = std::string(STRACE_PATH) + ": Requested path \"";
    while (std::getline(lines, line))
        if (line.rfind(note, 0) != 0)
            kept += line + "\n";
    // getline hides whether the last line had a line end, and the loop adds one to every kept
    // line. So "a\nb" is gathered as "a\nb\n" and loses the extra one here.
    if (!err.empty() && err.back() != '\n' && !kept.empty())
        kept.pop_back();
    return kept;
#else
    return err;
#endif
}

RunResult run_traced(Program program, const std::string& directory, const std::string& log,
                     const std::vector<std::string>& strace_options, const RunOptions& options)
{
    RunResult result = run_program(program, directory, under_strace(options, log, strace_options));
    result.err = without_strace_notes(result.err);
    return result;
}

TracedRun::TracedRun(Program program, const std::string& directory,
                     const std::vector<std::string>& strace_options, const std::string& log,
                     const RunOptions& options)
    : TracedRun(std::string(program_path(program)), directory, strace_options, log, options)
{}

TracedRun::TracedRun(const std::string& executable, const std::string& directory,
                     const std::vector<std::string>& strace_options, const std::string& log,
                     const RunOptions& options)
    : log_(log)
{
    std::vector<std::string> quiet = {"-qq"};
    quiet.insert(quiet.end(), strace_options.begin(), strace_options.end());
    // Built on the caller's thread, so a std::logic_error leaves the constructor instead of
    // waiting in the future.
    RunOptions traced = under_strace(options, log, quiet);
    // The captures are copies because the thread outlives the constructor's reference parameters.
    // A future from std::async blocks in its destructor, so destroying a TracedRun waits for the
    // run to end.
    run_ = std::async(std::launch::async, [executable, directory, traced] {
        RunResult result = run_program(executable, directory, traced);
        result.err = without_strace_notes(result.err);
        return result;
    });
}

bool TracedRun::wait_for_trace(const std::string& text, int occurrences,
                               std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Looked at before the log: a run that has ended has written all of it.
        bool ended = finished();
        if (count_of(read_trace(log_), text) >= occurrences)
            return true;
        // Tested after the log, so even a zero timeout looks at it once.
        if (ended || std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool TracedRun::finished() const
{
    // A zero wait only polls. It needs a valid future, so neither this nor wait_for_trace may be
    // called after result().
    return run_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

RunResult TracedRun::result()
{
    // get() empties the future, so this works once; an exception thrown in the background run is
    // rethrown here.
    return run_.get();
}
