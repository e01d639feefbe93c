/*
 * Runs one child process and measures its time, memory and ending. The run function forks, lets
 * the child set up its descriptors and directory and exec, then feeds the input, drains the
 * terminal and reaps the child, in that order. For count_writes the same path is taken with strace
 * put in front of the command, and the counts are parsed from its summary file.
 */
#include "bench_process.hpp"

#include "bench_files.hpp"
#include "shell_terminal.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <pty.h>
#include <sstream>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace bench {

namespace {

// The steady clock is not moved by changes of the system time, so differences are true durations.
double now_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Called only in the forked child, so failure ends it with _exit, which does not flush the stdio
// buffers copied from the parent. The duplicate made by dup2 lacks the close-on-exec flag and so
// survives the exec.
void redirect(int fd, const std::string& path, int flags)
{
    int opened = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (opened < 0 || ::dup2(opened, fd) < 0)
        ::_exit(125);
    ::close(opened);
}

// Rss and Anonymous of a process, from its smaps_rollup.
void read_resident_set(pid_t pid, Outcome& outcome)
{
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line; // the first names the address range, then "Rss:    1234 kB" and so on
    while (std::getline(rollup, line)) {
        std::istringstream words(line);
        std::string key;
        long value = -1;
        // Skips the address line, whose second word is no number. If the file cannot be opened,
        // the loop never runs and both figures stay -1.
        if (!(words >> key >> value))
            continue;
        if (key == "Rss:")
            outcome.exit_rss_kb = value;
        else if (key == "Anonymous:")
            outcome.exit_anonymous_kb = value;
    }
}

// Reaps the child; under ptrace, reads its memory at the exit stop first.
void reap(pid_t pid, bool traced, int& status, rusage& usage, Outcome& outcome)
{
    for (;;) {
        if (::wait4(pid, &status, 0, &usage) < 0) {
            if (errno == EINTR)
                continue;
            fail_system("wait4");
        }
        if (!traced || !WIFSTOPPED(status))
            return;
        // Any signal other than SIGTRAP is handed on by PTRACE_CONT below, so the child receives
        // it as it would untraced.
        int signal = WSTOPSIG(status);
        // An event stop carries the event number above the signal: with SIGTRAP 5 and
        // PTRACE_EVENT_EXIT 6 the shifted status is 5 + 6 * 256 = 1541. It must be tested before
        // the plain SIGTRAP, since WSTOPSIG gives 5 for both.
        if (status >> 8 == (SIGTRAP | PTRACE_EVENT_EXIT << 8)) {
            read_resident_set(pid, outcome);
            signal = 0;
        } else if (signal == SIGTRAP) { // the stop after the exec
            ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
            signal = 0;
        }
        ::ptrace(PTRACE_CONT, pid, nullptr, signal);
    }
}

} // namespace

Outcome run(const Launch& launch)
{
    // A copy, because execvp wants pointers to non-const characters. The pointers in argv lead
    // into these strings, which must not change from here on.
    std::vector<std::string> words = launch.argv;
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    int input[2] = {-1, -1};
    // With O_CLOEXEC the exec closes the child's copy of the write end; if that stayed open, the
    // child would never see the end of its input.
    if (launch.has_input && ::pipe2(input, O_CLOEXEC) != 0)
        fail_system("pipe");

    Outcome outcome;
    int master = -1;
    double start = now_seconds();
    pid_t pid;
    if (launch.terminal) {
        termios mode = shell_terminal_mode(true);
        winsize size{24, 80, 0, 0};
        pid = ::forkpty(&master, nullptr, &mode, &size);
    } else {
        pid = ::fork();
    }
    if (pid < 0)
        fail_system("fork");

    // Setup failures have statuses of their own: 124 for ptrace, 125 for a redirection, 126 for
    // the directory, 127 for the exec.
    if (pid == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        if (!launch.terminal) {
            ::setsid(); // no controlling terminal: the direct console has no screen
            if (launch.has_input) {
                ::dup2(input[0], 0);
            } else {
                redirect(0, "/dev/null", O_RDONLY);
            }
            redirect(1, launch.stdout_path, O_WRONLY | O_CREAT | O_TRUNC);
        }
        if (!launch.stderr_path.empty())
            redirect(2, launch.stderr_path, O_WRONLY | O_CREAT | O_TRUNC);
        if (::chdir(launch.directory.c_str()) != 0)
            ::_exit(126);
        // Requested last, so that the first stop the parent handles is normally the SIGTRAP of the
        // exec.
        if (launch.stop_at_exit && !launch.terminal &&
            ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            ::_exit(124);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }

    if (launch.has_input) {
        ::close(input[0]);
        ssize_t ignored = ::write(input[1], launch.input.data(), launch.input.size());
        (void)ignored;
        ::close(input[1]);
    }
    if (master >= 0) {
        char buffer[8192];
        // Must come before the reaping: a child whose terminal output nobody reads blocks once the
        // buffer is full and would never exit.
        for (;;) {
            ssize_t got = ::read(master, buffer, sizeof buffer);
            if (got > 0) {
                outcome.terminal_bytes += static_cast<std::uint64_t>(got);
                continue;
            }
            if (got < 0 && errno == EINTR)
                continue;
            break; // EIO: every descriptor of the terminal's other side is closed
        }
    }
    int status = 0;
    rusage usage{};
    // The traced argument must match the child's condition for PTRACE_TRACEME, or a mere stop
    // would be taken for the end.
    reap(pid, launch.stop_at_exit && !launch.terminal, status, usage, outcome);
    outcome.seconds = now_seconds() - start;
    if (master >= 0)
        ::close(master);
    outcome.peak_kb = usage.ru_maxrss;
    // After a signal the status stays -1: a child killed by signal 9 gives status -1 and signal 9.
    if (WIFEXITED(status)) {
        outcome.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        outcome.signal = WTERMSIG(status);
    }
    return outcome;
}

WriteCount count_writes(Launch launch, const std::string& trace_path, int expected_status)
{
    WriteCount count;
    // A trace left by an earlier run could otherwise be read as the result of this one.
    remove_if_present(trace_path);
    std::vector<std::string> prefix = {
        "strace", "-f", "-c", "-o", trace_path, "-e", "trace=write,pwrite64"};
    launch.argv.insert(launch.argv.begin(), prefix.begin(), prefix.end());
    Outcome outcome = run(launch);
    std::ifstream trace(trace_path);
    // strace ends with the status of the program it ran, so this checks the program too; 127 comes
    // from the failed exec in run.
    if (outcome.status != expected_status || !trace) {
        count.why_not = outcome.status == 127 ? "strace is not installed"
                                              : "the run under strace failed (status " +
                                                    std::to_string(outcome.status) + ")";
        return count;
    }
    std::string line;
    bool seen = false;
    while (std::getline(trace, line)) {
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string word; words >> word;)
            fields.push_back(word);
        // % time, seconds, usecs/call, calls, [errors,] syscall
        if (fields.size() < 5)
            continue;
        // The name is last and the calls are fourth whether or not the errors column is filled:
        // "60.00 0.001 2 500 write" gives 500.
        if (fields.back() == "write") {
            count.write_calls = std::atol(fields[3].c_str());
            seen = true;
        } else if (fields.back() == "pwrite64") {
            count.pwrite_calls = std::atol(fields[3].c_str());
        }
    }
    count.available = seen;
    if (!seen)
        count.why_not = "strace reported no write(2) call";
    return count;
}

} // namespace bench
