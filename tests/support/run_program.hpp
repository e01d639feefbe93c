#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>
#ifndef _WIN32
#include <termios.h>
#endif

// Runs a built program in a directory and collects what it wrote on each
// channel. By default the program has a controlling terminal (a
// pseudo-terminal) while standard input, output and error are pipes; each
// channel can be put on the terminal instead, or the terminal left out.
// On Windows there is no terminal to give it: the program runs without a
// console, as with no_terminal, and the terminal's options are refused.
struct RunOptions {
    std::vector<std::string> args;
    std::string input; // standard input, when it is not the terminal
    bool stdin_terminal = false;
    bool stdout_terminal = false;
    bool stderr_terminal = false;
    // Where standard output goes when it is not the terminal: the pipe that
    // RunResult::out collects, the full device (every write fails for want
    // of room, as on a full disk), or nowhere: closed, as a shell's ">&-"
    // leaves it. Only a pipe is had on Windows.
    enum class Output { pipe, full_device, closed };
    Output stdout_to = Output::pipe;
    bool no_terminal = false; // a new session with no controlling terminal
    // The terminal passes output bytes through unchanged unless this is set.
    bool terminal_output_processing = false;
    // Typed on the terminal once `wait_for` has appeared on it and the
    // program has put the terminal out of line mode.
    std::string keys;
    std::string wait_for;
    // Typed `later_delay_ms` after `keys`, as the rest of a function key's
    // sequence reaches a program a little after its first byte; typed even
    // when the program has ended by then.
    std::string later_keys;
    int later_delay_ms = 30;
    // Called once the program awaits its keys (see `wait_for`), before they
    // are typed, with the terminal's master side: a test acts on the waiting
    // program here, and may type nothing after it.
    std::function<void(int master)> while_waiting;
    // The program runs as a shell runs a job: in a process group of its own
    // that is the terminal's foreground group, under a parent that waits for
    // it, stops included, and ends with its status. Without that parent the
    // program leads the terminal's session, its group is orphaned, and the
    // system discards a stop signal (SIGTSTP, SIGTTIN) sent to it.
    bool job_control = false;
    // Keeps the terminal open after the program ends, to read back its mode
    // and whatever input nobody read (RunResult::mode_* and unread_input).
    bool inspect_terminal = false;
    // The program starts with every signal at its default action and none
    // blocked, except these, which it starts with ignored, as a parent such
    // as nohup leaves them (refused on Windows).
    std::vector<int> ignored_signals;
    // No core file from a signal that ends the program with a core dump.
    bool no_core_file = false;
    std::vector<std::string> prefix; // a command to run the program under, such as strace
    std::vector<std::string> env;    // NAME=VALUE added to the environment, replacing NAME
    int timeout_seconds = 60;
};

struct RunResult {
    int status = -1;      // exit status, or -1 when ended by a signal
    int signal = 0;       // the signal that ended it
    std::string out;      // standard output (when a pipe)
    std::string err;      // standard error (when a pipe)
    std::string terminal; // everything that reached the terminal
    bool timed_out = false;
    // With RunOptions::inspect_terminal: the terminal's mode as the program
    // found it and as it left it, and the input left on it unread.
#ifndef _WIN32
    termios mode_before{};
    termios mode_after{};
#endif
    std::string unread_input;
    // How long after `keys` the later keys were typed, in milliseconds; -1
    // when they were not.
    long later_keys_after_ms = -1;
};

RunResult run_program(const std::string& program, const std::string& directory,
                      const RunOptions& options = {});

// Options for a run without a terminal, so that the console messages reach
// standard error: `args`, and `input` on standard input (userconv's answer).
inline RunOptions quiet(std::vector<std::string> args = {}, std::string input = "")
{
    RunOptions options;
    options.no_terminal = true;
    options.args = std::move(args);
    options.input = std::move(input);
    return options;
}

// A message without the line end after it (LF CR on the console, CR LF
// elsewhere).
inline std::string without_line_end(std::string message)
{
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    return message;
}

// The built programs, for tests that run several of them on the same data.
enum class Program { votefix, userconv, qzcheck };

inline const char* program_name(Program program)
{
    switch (program) {
    case Program::votefix: return "votefix";
    case Program::userconv: return "userconv";
    case Program::qzcheck: return "qzcheck";
    }
    return "?";
}

// The data file the program replaces: BOOTH.QZ for votefix, USER.QZ for
// userconv.
inline const char* replaced_name(Program program)
{
    return program == Program::votefix ? "BOOTH.QZ" : "USER.QZ";
}

// The built program's file.
inline const char* program_path(Program program)
{
    switch (program) {
    case Program::votefix: return VOTEFIX_PATH;
    case Program::userconv: return USERCONV_PATH;
    case Program::qzcheck: return QZCHECK_PATH;
    }
    return "?";
}

// Its name, in a test's messages and in GoogleTest's.
inline void PrintTo(Program program, std::ostream* out)
{
    *out << program_name(program);
}

inline RunResult run_program(Program program, const std::string& directory,
                             const RunOptions& options = {})
{
    return run_program(program_path(program), directory, options);
}

inline RunResult run_votefix(const std::string& directory, const RunOptions& options = {})
{
    return run_program(VOTEFIX_PATH, directory, options);
}

inline RunResult run_userconv(const std::string& directory, const RunOptions& options = {})
{
    return run_program(USERCONV_PATH, directory, options);
}

inline RunResult run_qzcheck(const std::string& directory, const RunOptions& options = {})
{
    return run_program(QZCHECK_PATH, directory, options);
}
