/*
 * Runs a program in a child process and collects what it writes, how it ends and what it does to a
 * terminal. The parent makes three pipes and, unless told otherwise, a pseudo-terminal; the child
 * takes that terminal as its own, lays pipes over the streams that are to go elsewhere, resets its
 * signals and executes the program. The parent then hands over the input, gathers output in a poll
 * loop that also types the keys, and at last reaps the child and reads the terminal's closing
 * state.
 */
#include "run_program.hpp"

#include "shell_terminal.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

namespace {

void must(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// Reads what is there; false once the other end is gone.
bool drain(int fd, std::string& into)
{
    char buffer[4096];
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
        into.append(buffer, static_cast<std::size_t>(got));
        return true;
    }
    // A read of 0 is the end of a pipe; a terminal's master reports EIO on Linux once its other
    // side is closed. An interrupted read counts as still open.
    return got < 0 && (errno == EINTR || errno == EAGAIN);
}

bool terminal_in_line_mode(int master)
{
    termios mode;
    return ::tcgetattr(master, &mode) != 0 || (mode.c_lflag & ICANON) != 0;
}

// In the child that leads the terminal's session: forks the job, which
// returns to run the program in its own foreground process group, while this
// process waits for it as a shell does and ends as it ended.
void start_job()
{
    // Only the job returns from this function, to go on in the child branch of run_program; the
    // waiting process ends in here.
    pid_t job = ::fork();
    if (job < 0)
        ::_exit(125);
    if (job == 0) {
        ::setpgid(0, 0);
        // A process outside the foreground group is stopped for this otherwise.
        ::signal(SIGTTOU, SIG_IGN);
        // Standard input is still the terminal, because run_program lays its pipes over the
        // streams only after start_job has returned.
        if (::tcsetpgrp(STDIN_FILENO, ::getpid()) != 0)
            ::_exit(125);
        ::signal(SIGTTOU, SIG_DFL);
        return;
    }
    for (;;) {
        int status;
        // Also returns when the job stops or continues; neither test below matches then, and the
        // loop waits again.
        pid_t waited = ::waitpid(job, &status, WUNTRACED | WCONTINUED);
        if (waited < 0 && errno == EINTR)
            continue;
        if (waited < 0)
            ::_exit(125);
        if (WIFEXITED(status))
            ::_exit(WEXITSTATUS(status));
        // Ends by the same signal, so that run_program sees the job's own end and not an exit
        // status. The _exit is reached only if the signal does not end this process.
        if (WIFSIGNALED(status)) {
            ::signal(WTERMSIG(status), SIG_DFL);
            ::raise(WTERMSIG(status));
            ::_exit(128 + WTERMSIG(status));
        }
    }
}

} // namespace

RunResult run_program(const std::string& program, const std::string& directory,
                      const RunOptions& options)
{
    if (options.stdout_to != RunOptions::Output::pipe && options.stdout_terminal &&
        !options.no_terminal)
        throw std::invalid_argument("standard output is the terminal or elsewhere, not both");
    // argv and envp hold pointers into `words` and `env_words`, so neither vector may change once
    // its pointers are taken.
    std::vector<std::string> words = options.prefix;
    words.push_back(program);
    words.insert(words.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    // An entry of options.env replaces one of the same name.
    auto name_of = [](const std::string& word) { return word.substr(0, word.find('=')); };
    std::vector<std::string> env_words;
    for (char** e = environ; *e != nullptr; ++e) {
        bool replaced = false;
        for (const auto& added : options.env)
            replaced = replaced || name_of(added) == name_of(*e);
        // With TERM=dumb in options.env an inherited TERM=xterm is left out, because name_of gives
        // TERM for both.
        if (!replaced)
            env_words.emplace_back(*e);
    }
    env_words.insert(env_words.end(), options.env.begin(), options.env.end());
    std::vector<char*> envp;
    envp.reserve(env_words.size() + 1);
    for (auto& word : env_words)
        envp.push_back(word.data());
    envp.push_back(nullptr);

    int in_pipe[2], out_pipe[2], err_pipe[2];
    // Close-on-exec keeps these descriptors from the program, which gets only the copies that dup2
    // makes without the flag. If it held the write end of its own input, it would never read the
    // end of that input.
    must(::pipe2(in_pipe, O_CLOEXEC) == 0 && ::pipe2(out_pipe, O_CLOEXEC) == 0 &&
             ::pipe2(err_pipe, O_CLOEXEC) == 0,
         "pipe");

    int master = -1;
    int held_slave = -1; // the parent's own descriptor of the terminal
    RunResult result;
    pid_t pid;
    if (options.no_terminal) {
        pid = ::fork();
    } else {
        termios mode = shell_terminal_mode(options.terminal_output_processing);
        winsize size{24, 80, 0, 0};
        int slave = -1;
        must(::openpty(&master, &slave, nullptr, &mode, &size) == 0, "openpty");
        // Read back from the terminal, so that it holds the mode as the kernel took it and can be
        // compared with mode_after.
        must(::tcgetattr(slave, &result.mode_before) == 0, "tcgetattr");
        pid = ::fork();
        if (pid == 0) {
            ::close(master);
            if (::login_tty(slave) != 0)
                ::_exit(125);
            if (options.job_control)
                start_job();
        } else if (options.inspect_terminal) {
            // While this is open the terminal keeps its mode and unread input past the program's
            // end. The master then reports no end either, so the loop below has to go by the end
            // of the child.
            held_slave = slave;
        } else {
            ::close(slave);
        }
    }
    must(pid >= 0, "fork");

    if (pid == 0) {
        if (options.no_terminal)
            ::setsid();
        if (options.no_terminal || !options.stdin_terminal)
            ::dup2(in_pipe[0], 0);
        if (options.no_terminal || !options.stdout_terminal)
            ::dup2(out_pipe[1], 1);
        if (options.stdout_to == RunOptions::Output::full_device) {
            int full = ::open("/dev/full", O_WRONLY);
            if (full < 0 || ::dup2(full, 1) < 0)
                ::_exit(125);
            if (full != 1)
                ::close(full);
        } else if (options.stdout_to == RunOptions::Output::closed) {
            ::close(1);
        }
        if (options.no_terminal || !options.stderr_terminal)
            ::dup2(err_pipe[1], 2);
        // Ignored signals and the signal mask outlive an exec, so both are set afresh; otherwise
        // the SIGPIPE that this function ignores in the test would be ignored in the program too.
        // The signals to ignore come after this loop, which would undo them.
        for (int signal_number = 1; signal_number < NSIG; ++signal_number)
            ::signal(signal_number, SIG_DFL); // fails for those that cannot be set
        for (int ignored : options.ignored_signals)
            ::signal(ignored, SIG_IGN);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (options.no_core_file) {
            rlimit core{};
            ::getrlimit(RLIMIT_CORE, &core);
            core.rlim_cur = 0;
            ::setrlimit(RLIMIT_CORE, &core);
        }
        if (::chdir(directory.c_str()) != 0)
            ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        // execve takes argv[0] as a path. A bare name, such as one from the prefix, is then looked
        // up in the PATH of this process, not in the one that envp holds.
        if (errno == ENOENT)
            ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }

    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    {
        // A program that has ended, or closed its input, before the input was
        // written makes the write fail with EPIPE; the signal that comes with
        // it would end the test. The program itself starts with SIGPIPE at its
        // default action or as the options say (see above).
        static const bool pipe_signal_ignored = ::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
        (void)pipe_signal_ignored;
        // The input is small; a program that reads none of it must not hang us.
        ::fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
        ssize_t ignored = ::write(in_pipe[1], options.input.data(), options.input.size());
        (void)ignored;
        ::close(in_pipe[1]);
    }

    bool out_open = true, err_open = true, terminal_open = master >= 0;
    bool keys_sent = options.keys.empty() && !options.while_waiting;
    bool later_pending = !options.later_keys.empty();
    // The latest possible time keeps the later keys from falling due before the first ones are
    // typed.
    auto keys_typed = std::chrono::steady_clock::time_point::max();
    auto later_due = std::chrono::steady_clock::time_point::max();
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
    int wait_status = 0;
    bool reaped = false;

    while (out_open || err_open || terminal_open || (later_pending && keys_sent)) {
        auto now = std::chrono::steady_clock::now();
        if (later_pending && keys_sent && now >= later_due) {
            ssize_t ignored = ::write(master, options.later_keys.data(), options.later_keys.size());
            (void)ignored;
            later_pending = false;
            result.later_keys_after_ms =
                static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - keys_typed)
                                      .count());
        }
        if (now > deadline) {
            ::kill(pid, SIGKILL);
            result.timed_out = true;
            break;
        }
        // Waits for both the awaited text and the end of line mode: keys typed sooner could be
        // echoed, or thrown away when the program switches the mode.
        if (!keys_sent && result.terminal.find(options.wait_for) != std::string::npos &&
            !terminal_in_line_mode(master)) {
            if (options.while_waiting)
                options.while_waiting(master);
            ssize_t ignored = ::write(master, options.keys.data(), options.keys.size());
            (void)ignored;
            keys_sent = true;
            keys_typed = std::chrono::steady_clock::now();
            later_due = keys_typed + std::chrono::milliseconds(options.later_delay_ms);
        }
        pollfd fds[3];
        int count = 0;
        if (out_open)
            fds[count++] = {out_pipe[0], POLLIN, 0};
        if (err_open)
            fds[count++] = {err_pipe[0], POLLIN, 0};
        if (terminal_open)
            fds[count++] = {master, POLLIN, 0};
        // A change of the terminal's mode does not wake poll, so until the keys are sent the loop
        // looks again every 10 ms.
        int timeout = keys_sent ? 200 : 10;
        if (later_pending && keys_sent)
            timeout = 5;
        int ready = ::poll(fds, static_cast<nfds_t>(count), timeout);
        if (ready < 0 && errno != EINTR)
            break;
        for (int i = 0; i < count; ++i) {
            // Hang-up and error are reported here without being asked for, and drain then finds
            // the end. After an interrupted poll the fields are still 0.
            if (fds[i].revents == 0)
                continue;
            if (fds[i].fd == out_pipe[0])
                out_open = drain(out_pipe[0], result.out);
            else if (fds[i].fd == err_pipe[0])
                err_open = drain(err_pipe[0], result.err);
            else
                terminal_open = drain(master, result.terminal);
        }
        // A terminal whose program has gone may not report its end at once.
        if (!reaped && ::waitpid(pid, &wait_status, WNOHANG) == pid)
            reaped = true;
        // Closes the terminal only after a poll that found nothing. Output that came since that
        // poll is taken by the reads behind the loop.
        if (reaped && terminal_open && ready == 0)
            terminal_open = false;
    }
    if (!reaped)
        ::waitpid(pid, &wait_status, 0);
    if (held_slave >= 0) {
        // The terminal outlives the program: take what it still shows, then
        // its mode, then the input that nobody read.
        pollfd terminal{master, POLLIN, 0};
        // With held_slave open, a read of an empty master would block, so 100 ms of silence count
        // as the end of the output.
        while (::poll(&terminal, 1, 100) > 0 && drain(master, result.terminal)) {
        }
        ::tcgetattr(held_slave, &result.mode_after);
        termios reading = result.mode_after;
        // In line mode an unfinished line cannot be read. With VMIN and VTIME at 0 a read returns
        // 0 at once when nothing waits, and TCSANOW keeps the pending input, which TCSAFLUSH would
        // drop.
        reading.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        reading.c_cc[VMIN] = 0;
        reading.c_cc[VTIME] = 0;
        if (::tcsetattr(held_slave, TCSANOW, &reading) == 0) {
            char buffer[256];
            ssize_t got;
            while ((got = ::read(held_slave, buffer, sizeof buffer)) > 0)
                result.unread_input.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(held_slave);
    }
    if (master >= 0) {
        while (drain(master, result.terminal)) {
        }
        ::close(master);
    }
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);

    // Under job control this is the end of the waiting process, which start_job makes the same as
    // the job's.
    if (WIFEXITED(wait_status))
        result.status = WEXITSTATUS(wait_status);
    else if (WIFSIGNALED(wait_status))
        result.signal = WTERMSIG(wait_status);
    return result;
}
