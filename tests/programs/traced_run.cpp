/*
 * Runs a program under strace on a background thread and follows it through the log that strace
 * writes. The constructor starts the run, wait_for_trace polls the log meanwhile, and result hands
 * over the outcome. As result uses up the future, call it once and last: finished and
 * wait_for_trace need the future still valid.
 */
#include "traced_run.hpp"

#ifdef STRACE_PATH

#include "scratch_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// The leak checker cannot run under a tracer.
std::string asan_options_without_leaks()
{
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string value = asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "";
    return "ASAN_OPTIONS=" + value + "detect_leaks=0";
}

// strace tells on standard error how it resolved each relative -P path;
// that is not the program's output.
std::string without_strace_notes(const std::string& err)
{
    std::istringstream lines(err);
    std::string line, kept;
    const std::string note = std::string(STRACE_PATH) + ": Requested path \"";
    while (std::getline(lines, line))
        if (line.rfind(note, 0) != 0)
            kept += line + "\n";
    // getline hides whether the last line ended in a newline, so the one added above is taken off
    // again.
    if (!err.empty() && err.back() != '\n' && !kept.empty())
        kept.pop_back();
    return kept;
}

std::string read_if_there(const std::string& path)
{
    // A log that strace has not created yet reads as empty and so counts no matches.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

int count_of(const std::string& log, const std::string& text)
{
    int count = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        ++count;
    return count;
}

} // namespace

TracedRun::TracedRun(const std::string& program, const std::string& directory,
                     const std::vector<std::string>& strace_options, const std::string& log,
                     RunOptions options)
    : log_(log)
{
    options.prefix = {STRACE_PATH, "-qq", "-o", log};
    options.prefix.insert(options.prefix.end(), strace_options.begin(), strace_options.end());
    options.env.push_back(asan_options_without_leaks());
    // Captured by copy, as the thread outlives the constructor's arguments. Destroying the future
    // of std::async waits for the run to end.
    run_ = std::async(std::launch::async, [program, directory, options] {
        RunResult result = run_program(program, directory, options);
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
        if (count_of(read_if_there(log_), text) >= occurrences)
            return true;
        // Tested after the log, so even a zero timeout gets one look at it.
        if (ended || std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool TracedRun::finished() const
{
    return run_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

RunResult TracedRun::result()
{
    return run_.get();
}

bool strace_can_trace()
{
    ScratchDir dir;
    RunOptions options;
    options.no_terminal = true;
    options.prefix = {STRACE_PATH, "-o", "/dev/null"};
    // strace passes on the exit status of the program it traces, so 0 means that the tracing
    // worked.
    return run_program("true", dir.path(), options).status == 0;
}

#endif
