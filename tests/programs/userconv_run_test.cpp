// userconv run as a whole, in scratch directories: the confirmation key on a
// terminal and from a pipe, the conversion with its backup and temporary
// files, the console messages, and votefix on the converted file.

#include "expected_files.hpp"
#include "fixtures.hpp"
#include "run_program.hpp"
#include "scratch_dir.hpp"
#include "strace_log.hpp"
#include "traced_run.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const std::string& WARNING = USERCONV_WARNING;
const std::string ABORTED = "\r\n\r\nConversion aborted.\r\n";
const std::string BACKUP_NOTICE = "\r\nBacking up old USER.QZ as USER-QZ.BAK\r\n";

// The progress line of a conversion of `users` records, and the notice after it.
std::string progress(int users)
{
    std::string line = "Processing " + std::to_string(users) + " users [ ]\b";
    for (int i = 0; i < users; ++i)
        line += spinner_tick(i);
    return line + BACKUP_NOTICE;
}

std::array<std::int32_t, 20> ids(std::initializer_list<std::int32_t> first)
{
    std::array<std::int32_t, 20> result{};
    std::copy(first.begin(), first.end(), result.begin());
    return result;
}

// Booths of ids 7 and 9. Ann voted in booths 7, 9 and 7 at slots 0 to 2:
// slot 2 lies at the booth count, so only her first two votes survive. Bob's
// ids 9 and 7 no longer stand at his slots, so none of his do.
const std::string BOOTHS = booth_file({simple_booth(7, 3), simple_booth(9, 2)});
const std::string OLD_USERS =
    old_user_file({{"Ann", {1, 2, 3, 4}, ids({7, 9, 7}), votes({1, 0, 2})},
                   {"Bob", {5, 6, 7, 8}, ids({9, 7}), votes({1, 1})}});
const std::string NEW_USERS =
    user_file({{"Ann", {1, 2, 3, 4}, votes({1, 0})}, {"Bob", {5, 6, 7, 8}, votes({})}});
const std::string BOOTHS_AFTER_VOTEFIX = [] {
    BoothSpec first = simple_booth(7, 3), second = simple_booth(9, 2);
    first.tallies = {0, 1, 0};
    second.tallies = {1, 0};
    return booth_file({first, second});
}();

using Files = std::map<std::string, std::optional<std::string>>; // none: must not exist

void write_files(const ScratchDir& dir, const Files& files)
{
    for (const auto& [name, bytes] : files)
        if (bytes)
            dir.write(name, *bytes);
}

void expect_files(const ScratchDir& dir, const Files& files)
{
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        if (bytes)
            EXPECT_EQ(dir.read(name), *bytes);
        else
            EXPECT_FALSE(dir.exists(name));
    }
}

// Every file of a run that was refused or stopped before the conversion.
Files untouched()
{
    return {{"BOOTH.QZ", BOOTHS},
            {"USER.QZ", OLD_USERS},
            {"USER-QZ.TMP", std::nullopt},
            {"USER-QZ.BAK", std::nullopt}};
}

#ifndef _WIN32
void expect_same_mode(const termios& after, const termios& before)
{
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    for (int i = 0; i < NCCS; ++i)
        EXPECT_EQ(after.c_cc[i], before.c_cc[i]) << "control character " << i;
    EXPECT_EQ(cfgetispeed(&after), cfgetispeed(&before));
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
}
#endif

// The answer key. A function key sends its first byte, then the rest of its
// sequence a moment later, as a terminal does.
struct Answer {
    const char* name;
    std::string key;
    std::string rest_of_key{};
    std::string echo; // what the console shows of it
    bool proceeds;
};

const Answer ANSWERS[] = {
    {.name = "y", .key = "y", .echo = "y", .proceeds = true},
    {.name = "Y", .key = "Y", .echo = "Y", .proceeds = true},
    {.name = "n", .key = "n", .echo = "n", .proceeds = false},
    {.name = "N", .key = "N", .echo = "N", .proceeds = false},
    {.name = "Enter", .key = "\r", .echo = "\r", .proceeds = false},
    {.name = "Escape", .key = "\x1b", .echo = "^[", .proceeds = false},
    {.name = "Blank", .key = " ", .echo = " ", .proceeds = false},
    {.name = "CtrlC", .key = "\x03", .echo = "^C", .proceeds = false},
    {.name = "CtrlD", .key = "\x04", .echo = "^D", .proceeds = false},
    {.name = "F1", .key = "\x1b", .rest_of_key = "[11~", .echo = "^[", .proceeds = false},
    {.name = "F1Application", .key = "\x1b", .rest_of_key = "OP", .echo = "^[", .proceeds = false},
    // Only the letter itself: a byte whose low seven bits spell it is another key.
    {.name = "yWithTheHighBit", .key = "\xF9", .echo = "\xF9", .proceeds = false},
    {.name = "YWithTheHighBit", .key = "\xD9", .echo = "\xD9", .proceeds = false},
    {.name = "ZeroByte", .key = std::string(1, '\0'), .echo = "^@", .proceeds = false},
};

void PrintTo(const Answer& answer, std::ostream* os)
{
    *os << answer.name;
}

std::string expected_out(const Answer& answer)
{
    return WARNING + (answer.proceeds ? "\r\n" + progress(2) : ABORTED);
}

Files expected_files(const Answer& answer)
{
    if (!answer.proceeds)
        return untouched();
    return {{"BOOTH.QZ", BOOTHS},
            {"USER.QZ", NEW_USERS},
            {"USER-QZ.TMP", std::nullopt},
            {"USER-QZ.BAK", OLD_USERS}};
}

class UserconvAnswer : public ::testing::TestWithParam<Answer> {
protected:
    // The answer (and the rest of its key) on standard input, a pipe, with a
    // controlling terminal or without one; checks what both runs share.
    RunResult answer_from_a_pipe(bool no_terminal)
    {
        const Answer& answer = GetParam();
        write_files(dir, untouched());
        RunOptions options;
        options.no_terminal = no_terminal;
        options.input = answer.key + answer.rest_of_key;
        RunResult run = run_userconv(dir.path(), options);

        EXPECT_EQ(run.status, answer.proceeds ? 0 : 1) << run.err;
        EXPECT_EQ(run.out, expected_out(answer));
        EXPECT_EQ(run.err, "");
        expect_files(dir, expected_files(answer));
        return run;
    }

    ScratchDir dir;
};

#ifndef _WIN32
// Once it has read a key's first byte, userconv waits a tenth of a second
// for the rest: a rest typed sooner after the first byte is read by then.
constexpr long REST_OF_KEY_WAIT_MS = 100;

TEST_P(UserconvAnswer, TypedOnTheTerminal)
{
    const Answer& answer = GetParam();
    write_files(dir, untouched());

    RunOptions options;
    options.stdin_terminal = true;
    options.keys = answer.key;
    options.later_keys = answer.rest_of_key;
    options.inspect_terminal = true;
    options.timeout_seconds = 20;
    RunResult run = run_userconv(dir.path(), options);

    ASSERT_FALSE(run.timed_out);
    if (!answer.rest_of_key.empty()) {
        // Had it come later, the run would show nothing of how the rest is read.
        EXPECT_GE(run.later_keys_after_ms, options.later_delay_ms) << "the rest was not typed";
        EXPECT_LT(run.later_keys_after_ms, REST_OF_KEY_WAIT_MS)
            << "the rest of the key was typed later than userconv waits for it (a machine "
               "under load?)";
    }
    EXPECT_EQ(run.status, answer.proceeds ? 0 : 1) << run.err;
    EXPECT_EQ(run.out, expected_out(answer));
    EXPECT_EQ(run.err, "");
    // Only the echo: the rest of a function key is neither echoed by the
    // terminal nor left for the shell to read.
    EXPECT_EQ(run.terminal, answer.echo);
    EXPECT_EQ(run.unread_input, "");
    expect_same_mode(run.mode_after, run.mode_before);
    expect_files(dir, expected_files(answer));
}

TEST_P(UserconvAnswer, ReadFromAPipe)
{
    EXPECT_EQ(answer_from_a_pipe(false).terminal, GetParam().echo);
}
#endif

// Without a console (always so on Windows) the echo has nowhere to go.
TEST_P(UserconvAnswer, ReadFromAPipeWithoutATerminal)
{
    EXPECT_EQ(answer_from_a_pipe(true).terminal, "");
}

INSTANTIATE_TEST_SUITE_P(Keys, UserconvAnswer, ::testing::ValuesIn(ANSWERS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UserconvRun, EndOfInputRefuses)
{
    ScratchDir dir;
    write_files(dir, untouched());
    RunResult run = run_userconv(dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, WARNING + ABORTED);
    EXPECT_EQ(run.terminal, "");
    expect_files(dir, untouched());
}

#ifndef _WIN32
// A signal sent from elsewhere (kill) while the program waits for the key.
// Each signal whose default action ends the process, by terminating it or
// with a core dump, ends the program by that signal, with the terminal in
// the mode it was found in. One that the program was started with ignored
// (nohup's SIGHUP, the SIGINT and SIGQUIT of a background job, a SIGPIPE
// that the parent ignores) stays ignored: the key typed after it is read.
// Either way no file is touched.
struct SignalAtThePrompt {
    std::string name;
    int number;
    bool ignored_from_the_start;
};

void PrintTo(const SignalAtThePrompt& signal, std::ostream* os)
{
    *os << signal.name;
}

std::vector<SignalAtThePrompt> signals_at_the_prompt()
{
    std::vector<SignalAtThePrompt> table = {
        {"SIGHUP", SIGHUP, false},
        {"SIGINT", SIGINT, false},
        {"SIGQUIT", SIGQUIT, false},
        {"SIGTERM", SIGTERM, false},
        {"SIGPIPE", SIGPIPE, false},
        {"SIGALRM", SIGALRM, false},
        {"SIGUSR1", SIGUSR1, false},
        {"SIGUSR2", SIGUSR2, false},
        {"SIGVTALRM", SIGVTALRM, false},
        {"SIGPROF", SIGPROF, false},
        {"SIGIO", SIGIO, false},
        {"SIGXCPU", SIGXCPU, false},
        {"SIGXFSZ", SIGXFSZ, false},
        {"SIGSYS", SIGSYS, false},
#ifdef SIGPWR
        {"SIGPWR", SIGPWR, false},
#endif
#ifdef SIGSTKFLT
        {"SIGSTKFLT", SIGSTKFLT, false},
#endif
        // Those whose default is a core dump.
        {"SIGABRT", SIGABRT, false},
        {"SIGBUS", SIGBUS, false},
        {"SIGFPE", SIGFPE, false},
        {"SIGILL", SIGILL, false},
        {"SIGSEGV", SIGSEGV, false},
        {"SIGTRAP", SIGTRAP, false},
        {"SIGHUP_ignored_from_the_start", SIGHUP, true},
        {"SIGINT_ignored_from_the_start", SIGINT, true},
        {"SIGQUIT_ignored_from_the_start", SIGQUIT, true},
        {"SIGPIPE_ignored_from_the_start", SIGPIPE, true},
    };
    // Every real-time signal: the range is known only at run time.
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number)
        table.push_back({"SIGRTMIN_plus_" + std::to_string(number - SIGRTMIN), number, false});
    return table;
}

class UserconvSignalAtThePrompt : public ::testing::TestWithParam<SignalAtThePrompt> {};

TEST_P(UserconvSignalAtThePrompt, LeavesTheTerminalAsItWas)
{
    const SignalAtThePrompt& c = GetParam();
    ScratchDir dir;
    write_files(dir, untouched());
    RunOptions options;
    options.stdin_terminal = true;
    options.stdout_terminal = true; // the prompt shows that the key is awaited
    options.inspect_terminal = true;
    options.wait_for = "(y/n)? ";
    options.no_core_file = true;
    options.timeout_seconds = 20;
    if (c.ignored_from_the_start) {
        options.ignored_signals = {c.number};
        options.keys = "n";
    }
    options.while_waiting = [&](int master) {
        const pid_t program = ::tcgetpgrp(master); // it leads the terminal's session
        ASSERT_GT(program, 1);
        ASSERT_EQ(::kill(program, c.number), 0);
    };
    RunResult run = run_userconv(dir.path(), options);

    ASSERT_FALSE(run.timed_out) << "the signal did not end the program";
    if (c.ignored_from_the_start) {
        EXPECT_EQ(run.status, 1) << "ended by signal " << run.signal;
        EXPECT_EQ(run.terminal, WARNING + "n" + ABORTED);
    } else {
        EXPECT_EQ(run.status, -1) << "the program ended by itself: " << run.terminal;
        EXPECT_EQ(run.signal, c.number) << "ended by another signal";
        EXPECT_EQ(run.terminal, WARNING);
    }
    expect_same_mode(run.mode_after, run.mode_before);
    expect_files(dir, untouched());
}

INSTANTIATE_TEST_SUITE_P(Signals, UserconvSignalAtThePrompt,
                         ::testing::ValuesIn(signals_at_the_prompt()),
                         [](const auto& info) { return info.param.name; });
#endif

#ifndef _WIN32
// The state letter of a process in /proc (T: stopped), or 0 once it is gone.
char process_state(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    // The name in parentheses may hold anything; the state follows the last ')'.
    std::size_t name_end = stat.rfind(')');
    return name_end == std::string::npos || name_end + 2 >= stat.size() ? '\0' : stat[name_end + 2];
}

// Polls `condition` every hundredth of a second, for up to `tries` of them.
bool eventually(const std::function<bool()>& condition, int tries = 500)
{
    for (int i = 0; i < tries; ++i) {
        if (condition())
            return true;
        ::usleep(10000);
    }
    return condition();
}

bool in_line_mode_or_echoing(const termios& mode)
{
    return (mode.c_lflag & (ICANON | ECHO)) != 0;
}

// A stop sent from elsewhere while the key is awaited (kill -TSTP, Ctrl-Z on
// another terminal, a read from the background, a change of the terminal's
// mode from the background): while the program is
// stopped, the shell has its terminal in the mode it was in; once continued,
// the program takes the terminal out of line mode again and reads its key.
class UserconvStopWhileWaiting : public ::testing::TestWithParam<int> {};

TEST_P(UserconvStopWhileWaiting, GivesTheTerminalBackUntilContinued)
{
    const int stop_signal = GetParam();
    ScratchDir dir;
    write_files(dir, untouched());
    RunOptions options;
    options.stdin_terminal = true;
    options.stdout_terminal = true;
    options.inspect_terminal = true;
    // A stop signal takes effect only in a group that a shell could continue.
    options.job_control = true;
    options.wait_for = "(y/n)? ";
    options.keys = "y";
    options.timeout_seconds = 20;

    termios while_stopped{}, once_continued{};
    bool stopped = false, continued_out_of_line_mode = false;
    options.while_waiting = [&](int master) {
        const pid_t job = ::tcgetpgrp(master); // the program leads its group
        ASSERT_GT(job, 1);
        ASSERT_NE(process_state(job), 'T');
        ASSERT_EQ(::kill(-job, stop_signal), 0);
        stopped = eventually([&] { return process_state(job) == 'T'; });
        ASSERT_EQ(::tcgetattr(master, &while_stopped), 0);
        ASSERT_EQ(::kill(-job, SIGCONT), 0);
        continued_out_of_line_mode = eventually([&] {
            termios now;
            return process_state(job) != 'T' && ::tcgetattr(master, &now) == 0 &&
                   !in_line_mode_or_echoing(now);
        });
        ASSERT_EQ(::tcgetattr(master, &once_continued), 0);
    };
    RunResult run = run_userconv(dir.path(), options);

    ASSERT_FALSE(run.timed_out);
    EXPECT_TRUE(stopped) << "the program did not stop";
    {
        SCOPED_TRACE("mode while stopped");
        expect_same_mode(while_stopped, run.mode_before);
    }
    EXPECT_TRUE(continued_out_of_line_mode)
        << "once continued, the terminal is still in line mode or echoing";
    EXPECT_FALSE(in_line_mode_or_echoing(once_continued));
    // The key typed after the stop is the answer.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.terminal, WARNING + "y" + "\r\n" + progress(2));
    EXPECT_EQ(run.unread_input, "");
    {
        SCOPED_TRACE("mode after the run");
        expect_same_mode(run.mode_after, run.mode_before);
    }
    expect_files(dir, expected_files(ANSWERS[0]));
}

std::string signal_name(int signal_number)
{
    switch (signal_number) {
    case SIGTSTP: return "SIGTSTP";
    case SIGTTIN: return "SIGTTIN";
    case SIGTTOU: return "SIGTTOU";
    }
    return std::to_string(signal_number);
}

INSTANTIATE_TEST_SUITE_P(Signals, UserconvStopWhileWaiting,
                         ::testing::Values(SIGTSTP, SIGTTIN, SIGTTOU),
                         [](const auto& info) { return signal_name(info.param); });

#endif
#ifdef STRACE_PATH
// A stop that comes once the key has been read: as the terminal's mode is
// restored, or while the handlers are being removed. strace holds userconv
// just after that call while the stop is sent; once continued, the program
// ends and leaves the terminal as it found it, not in its own raw mode.
struct StopAfterTheKey {
    const char* name;
    int stop_signal;
    const char* held_call; // traced and held at its return
    const char* held_line; // the held call's line in the trace: the first that matches
};

void PrintTo(const StopAfterTheKey& stop, std::ostream* os)
{
    *os << stop.name;
}

class UserconvStopAfterTheKey : public ::testing::TestWithParam<StopAfterTheKey> {};

bool holds(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Which of the traced calls of `call` is the first that matches `line`, in a
// run that is held nowhere: the count differs between builds (a sanitizer's
// runtime sets handlers of its own, for one).
int position_of(const char* call, const char* line)
{
    ScratchDir dir, logs;
    write_files(dir, untouched());
    const std::string log = logs.file("trace");
    RunOptions options;
    options.stdin_terminal = true;
    options.stdout_terminal = true;
    options.job_control = true;
    options.wait_for = "(y/n)? ";
    options.keys = "n";
    RunResult run = run_traced(Program::userconv, dir.path(), log,
                               {"-f", "-qq", "-e", std::string("trace=") + call}, options);
    EXPECT_EQ(run.status, 1) << run.err;
    const std::regex wanted(line);
    int position = 0;
    for (const TracedCall& traced : traced_calls(read_trace(log))) {
        if (traced.name != call)
            continue;
        ++position;
        if (std::regex_search(traced.line, wanted))
            return position;
    }
    ADD_FAILURE() << "no " << call << " call matches " << line;
    return 0;
}

TEST_P(UserconvStopAfterTheKey, LeavesTheTerminalAsItWas)
{
    REQUIRE_STRACE();
    const StopAfterTheKey& c = GetParam();
    const int when = position_of(c.held_call, c.held_line);
    ASSERT_GT(when, 0);
    ScratchDir dir, logs;
    write_files(dir, untouched());
    const std::string log = logs.file("trace");
    RunOptions options;
    options.stdin_terminal = true;
    options.stdout_terminal = true;
    options.inspect_terminal = true;
    options.job_control = true;
    options.wait_for = "(y/n)? ";
    options.timeout_seconds = 30;

    const std::string delayed = "(DELAYED)";
    const std::string stopped_by = "--- stopped by " + signal_name(c.stop_signal);
    std::string held_line, log_when_signalled;
    bool stopped = false;
    options.while_waiting = [&](int master) {
        ASSERT_EQ(::write(master, "n", 1), 1);
        // strace writes the held call's line as the call returns, then holds it.
        ASSERT_TRUE(eventually([&] { return holds(read_trace(log), delayed); }))
            << "userconv never got to the held call: " << read_trace(log);
        log_when_signalled = read_trace(log);
        std::size_t end = log_when_signalled.find(delayed);
        held_line = log_when_signalled.substr(0, end);
        held_line = held_line.substr(held_line.rfind('\n') + 1);
        const pid_t program = std::stoi(held_line); // with -f, each line starts with it
        ASSERT_GT(program, 1);
        ASSERT_EQ(::kill(program, c.stop_signal), 0);
        // Continued only once stopped: a SIGCONT would discard a stop still pending.
        stopped = eventually([&] { return holds(read_trace(log), stopped_by); }, 1000);
        ASSERT_EQ(::kill(program, SIGCONT), 0);
    };
    RunResult run = run_traced(
        Program::userconv, dir.path(), log,
        {"-f", "-qq", "-e", std::string("trace=") + c.held_call, "-e",
         std::string("inject=") + c.held_call + ":delay_exit=3000000:when=" + std::to_string(when)},
        options);

    ASSERT_FALSE(run.timed_out);
    EXPECT_TRUE(std::regex_search(held_line, std::regex(c.held_line))) << held_line;
    const std::string after_held = log_when_signalled.substr(log_when_signalled.find(delayed));
    EXPECT_EQ(after_held, delayed + "\n") << "the stop was sent after the held call went on";
    EXPECT_TRUE(stopped) << "userconv did not stop: " << read_trace(log);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.terminal, WARNING + "n" + ABORTED);
    EXPECT_EQ(run.unread_input, "");
    {
        SCOPED_TRACE("mode after the run");
        expect_same_mode(run.mode_after, run.mode_before);
    }
    expect_files(dir, untouched());
}

// The held calls: the restore of the mode (the one TCSETSF of a run), and
// the first of the handlers taken out again (SIGTSTP's default action put back).
const StopAfterTheKey STOPS_AFTER_THE_KEY[] = {
    {.name = "SIGTSTP_as_the_mode_is_restored",
     .stop_signal = SIGTSTP,
     .held_call = "ioctl",
     .held_line = R"(ioctl\(0, .*TCSETSF, )"},
    {.name = "SIGTTIN_as_the_mode_is_restored",
     .stop_signal = SIGTTIN,
     .held_call = "ioctl",
     .held_line = R"(ioctl\(0, .*TCSETSF, )"},
    {.name = "SIGTTIN_as_the_handlers_are_removed",
     .stop_signal = SIGTTIN,
     .held_call = "rt_sigaction",
     .held_line = R"(rt_sigaction\(SIGTSTP, \{sa_handler=SIG_DFL, )"},
};

INSTANTIATE_TEST_SUITE_P(Signals, UserconvStopAfterTheKey, ::testing::ValuesIn(STOPS_AFTER_THE_KEY),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

// Whole conversions, answered with y from a pipe.
struct Conversion {
    const char* name;
    Files before;
    std::vector<std::string> read_only{};
    int status;
    std::string out;       // after the warning
    std::string err{};     // a part of the line on standard error; empty: nothing there
    std::string console{}; // after the echo of the key
    Files after;
};

void PrintTo(const Conversion& conversion, std::ostream* os)
{
    *os << conversion.name;
}

class UserconvConversion : public ::testing::TestWithParam<Conversion> {
protected:
    // Runs the conversion answered with y, with a controlling terminal or
    // without one, and checks what all runs share.
    RunResult run_checked(bool no_terminal)
    {
        const Conversion& c = GetParam();
        write_files(dir, c.before);
        for (const auto& name : c.read_only)
            dir.make_read_only(name);

        RunOptions options;
        options.no_terminal = no_terminal;
        options.input = "y";
        RunResult run = run_userconv(dir.path(), options);

        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, WARNING + c.out);
        expect_files(dir, c.after);
        return run;
    }

    static void expect_error_line(const std::string& err)
    {
        const Conversion& c = GetParam();
        if (c.err.empty()) {
            EXPECT_EQ(err, "");
        } else {
            EXPECT_NE(err.find(c.err), std::string::npos) << err;
            EXPECT_EQ(err.find("\r\n"), err.size() - 2) << "one line: " << err;
        }
    }

    ScratchDir dir;
};

#ifndef _WIN32
TEST_P(UserconvConversion, FilesAfterTheRun)
{
    RunResult run = run_checked(false);
    expect_error_line(run.err);
    EXPECT_EQ(run.terminal, "y" + GetParam().console);
}
#endif

// Without a console (always so on Windows) the echo is dropped and a
// console message reaches standard error.
TEST_P(UserconvConversion, FilesAfterARunWithoutATerminal)
{
    RunResult run = run_checked(true);
    const std::string& console = GetParam().console;
    if (console.empty())
        expect_error_line(run.err);
    else
        EXPECT_EQ(run.err, console);
    EXPECT_EQ(run.terminal, "");
}

const std::string OLD_BACKUP = "an earlier backup";
const std::string STALE_TEMPORARY(2000, 'T');
const std::string TRAILING = "bytes behind the last record";

// Booth ids whose low 16 bits are those of other ids: 65543 is 7 with bit 16
// set, -1 is 65535 with the upper 16 bits set. Ann's records name 7 and
// 65535, so her votes go; Bob's name the booths' own ids, and his stay.
const std::string WIDE_ID_BOOTHS = booth_file({simple_booth(65543, 3), simple_booth(-1, 2)});
const std::string WIDE_ID_OLD_USERS =
    old_user_file({{"Ann", {1, 2, 3, 4}, ids({7, 65535}), votes({1, 0})},
                   {"Bob", {5, 6, 7, 8}, ids({65543, -1}), votes({2, 1})}});

const Conversion CONVERSIONS[] = {
    {.name = "TwoUsers",
     .before = {{"BOOTH.QZ", BOOTHS}, {"USER.QZ", OLD_USERS}},
     .status = 0,
     .out = "\r\n" + progress(2),
     .after = {{"USER.QZ", NEW_USERS}, {"USER-QZ.BAK", OLD_USERS}, {"USER-QZ.TMP", std::nullopt}}},
    {.name = "StaleTemporaryIsEmptied",
     .before = {{"BOOTH.QZ", BOOTHS}, {"USER.QZ", OLD_USERS}, {"USER-QZ.TMP", STALE_TEMPORARY}},
     .status = 0,
     .out = "\r\n" + progress(2),
     .after = {{"USER.QZ", NEW_USERS}, {"USER-QZ.BAK", OLD_USERS}, {"USER-QZ.TMP", std::nullopt}}},
    {.name = "OldBackupIsReplaced",
     .before = {{"BOOTH.QZ", BOOTHS}, {"USER.QZ", OLD_USERS}, {"USER-QZ.BAK", OLD_BACKUP}},
     .status = 0,
     .out = "\r\n" + progress(2),
     .after = {{"USER.QZ", NEW_USERS}, {"USER-QZ.BAK", OLD_USERS}, {"USER-QZ.TMP", std::nullopt}}},
    // A backup that could not make way is found before the conversion.
    {.name = "ReadOnlyBackupStopsTheRunBeforeTheConversion",
     .before = {{"BOOTH.QZ", BOOTHS}, {"USER.QZ", OLD_USERS}, {"USER-QZ.BAK", OLD_BACKUP}},
     .read_only = {"USER-QZ.BAK"},
     .status = 1,
     .out = "\r\n",
     .err =
         "USER-QZ.BAK is read-only, so it is not deleted to make way for the backup of USER.QZ; no "
         "file was changed.",
     .after = {{"USER.QZ", OLD_USERS}, {"USER-QZ.BAK", OLD_BACKUP}, {"USER-QZ.TMP", std::nullopt}}},
    {.name = "ConvertedFileGivenAgain",
     .before = {{"BOOTH.QZ", BOOTHS}, {"USER.QZ", NEW_USERS}, {"USER-QZ.BAK", OLD_USERS}},
     .status = 1,
     .out = "\r\n",
     .err = "release 1.4",
     .after = {{"USER.QZ", NEW_USERS}, {"USER-QZ.BAK", OLD_USERS}, {"USER-QZ.TMP", std::nullopt}}},
    {.name = "BoothIdsComparedInAll32Bits",
     .before = {{"BOOTH.QZ", WIDE_ID_BOOTHS}, {"USER.QZ", WIDE_ID_OLD_USERS}},
     .status = 0,
     .out = "\r\n" + progress(2),
     .after = {{"BOOTH.QZ", WIDE_ID_BOOTHS},
               {"USER.QZ", user_file({{"Ann", {1, 2, 3, 4}, votes({})},
                                      {"Bob", {5, 6, 7, 8}, votes({2, 1})}})},
               {"USER-QZ.BAK", WIDE_ID_OLD_USERS},
               {"USER-QZ.TMP", std::nullopt}}},
    {.name = "EmptyUserFile",
     .before = {{"BOOTH.QZ", BOOTHS}, {"USER.QZ", ""}},
     .status = 0,
     .out = "\r\n" + progress(0),
     .after = {{"USER.QZ", header_bytes(0)}, {"USER-QZ.BAK", ""}, {"USER-QZ.TMP", std::nullopt}}},
    {.name = "BytesBehindTheLastRecordDropped",
     .before = {{"BOOTH.QZ", BOOTHS}, {"USER.QZ", OLD_USERS + TRAILING}},
     .status = 0,
     .out = "\r\n" + progress(2),
     .after = {{"USER.QZ", NEW_USERS}, {"USER-QZ.BAK", OLD_USERS + TRAILING}}},
    {.name = "NegativeCountReadsNoRecord",
     .before = {{"BOOTH.QZ", BOOTHS}, {"USER.QZ", header_bytes(-3) + OLD_USERS.substr(2)}},
     .status = 0,
     .out = "\r\nProcessing -3 users [ ]\b" + BACKUP_NOTICE,
     .after = {{"USER.QZ", header_bytes(-3)},
               {"USER-QZ.BAK", header_bytes(-3) + OLD_USERS.substr(2)}}},
    // The console messages reach the terminal, never the redirected output.
    {.name = "MissingBoothFile",
     .before = {{"USER.QZ", OLD_USERS}},
     .status = 1,
     .out = "\r\n",
     .console = "Unable to open data file.\n\r",
     .after = {{"USER.QZ", OLD_USERS},
               {"USER-QZ.TMP", std::nullopt},
               {"USER-QZ.BAK", std::nullopt}}},
    {.name = "MissingUserFile",
     .before = {{"BOOTH.QZ", BOOTHS}},
     .status = 1,
     .out = "\r\n",
     .err = "Unable to open user file.\r\n",
     .after = {{"USER.QZ", std::nullopt},
               {"USER-QZ.TMP", std::nullopt},
               {"USER-QZ.BAK", std::nullopt}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, UserconvConversion, ::testing::ValuesIn(CONVERSIONS),
                         [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32
// Run as root (for the voting account, say), the new USER.QZ keeps the old
// one's owner, group and permission bits exactly, bits that the umask would
// clear included: the voting program must still be able to write it.
struct Attributes {
    const char* name;
    uid_t owner;
    gid_t group;
    mode_t mode;
};

void PrintTo(const Attributes& attributes, std::ostream* os)
{
    *os << attributes.name;
}

class UserconvKeepsAttributes : public ::testing::TestWithParam<Attributes> {};

TEST_P(UserconvKeepsAttributes, OfTheOldUserFile)
{
    const Attributes& a = GetParam();
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give USER.QZ to another owner";
    ScratchDir dir;
    write_files(dir, untouched());
    ASSERT_EQ(::chown(dir.file("USER.QZ").c_str(), a.owner, a.group), 0);
    ASSERT_EQ(::chmod(dir.file("USER.QZ").c_str(), a.mode), 0);

    RunOptions options;
    options.input = "y";
    RunResult run = run_userconv(dir.path(), options);
    ASSERT_EQ(run.status, 0) << run.err;
    expect_files(dir, expected_files(ANSWERS[0]));
    for (const char* name : {"USER.QZ", "USER-QZ.BAK"}) {
        SCOPED_TRACE(name);
        struct stat status;
        ASSERT_EQ(::stat(dir.file(name).c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, a.owner);
        EXPECT_EQ(status.st_gid, a.group);
        EXPECT_EQ(status.st_mode & 07777, a.mode);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, UserconvKeepsAttributes,
                         ::testing::Values(Attributes{"VotingAccount0640", 1000, 1000, 0640},
                                           Attributes{"VotingGroup0660", 0, 1000, 0660},
                                           Attributes{"OwnerOnly0600", 1000, 1000, 0600},
                                           Attributes{"WritableByAll0666", 1000, 1000, 0666}),
                         [](const auto& info) { return std::string(info.param.name); });

// Something under the temporary name that no run of userconv left there
// writable: a directory, or a file without write bits. It is kept as it is,
// and the run refuses before it converts anything.
enum class Stale { empty_directory, directory_with_a_file, read_only_file, owner_read_only_file };

struct StaleTemporary {
    const char* name;
    Stale kind;
};

void PrintTo(const StaleTemporary& stale, std::ostream* os)
{
    *os << stale.name;
}

class UserconvKeepsStaleTemporary : public ::testing::TestWithParam<StaleTemporary> {};

TEST_P(UserconvKeepsStaleTemporary, AndRefuses)
{
    const StaleTemporary& c = GetParam();
    ScratchDir dir;
    write_files(dir, untouched());
    const std::string temporary = dir.file("USER-QZ.TMP");
    const bool directory =
        c.kind == Stale::empty_directory || c.kind == Stale::directory_with_a_file;
    const mode_t mode = c.kind == Stale::owner_read_only_file ? 0400 : directory ? 0755 : 0444;
    if (directory) {
        ASSERT_EQ(::mkdir(temporary.c_str(), mode), 0);
        if (c.kind == Stale::directory_with_a_file)
            dir.write("USER-QZ.TMP/notes", "kept");
    } else {
        dir.write("USER-QZ.TMP", STALE_TEMPORARY);
        ASSERT_EQ(::chmod(temporary.c_str(), mode), 0);
    }

    RunOptions options;
    options.input = "y";
    RunResult run = run_userconv(dir.path(), options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Unable to open temporary user file.\r\n");
    EXPECT_EQ(run.out, WARNING + "\r\n");
    EXPECT_EQ(run.terminal, "y");
    expect_files(dir,
                 {{"BOOTH.QZ", BOOTHS}, {"USER.QZ", OLD_USERS}, {"USER-QZ.BAK", std::nullopt}});

    struct stat status;
    ASSERT_EQ(::lstat(temporary.c_str(), &status), 0) << "USER-QZ.TMP was removed";
    EXPECT_EQ(status.st_mode & 07777, mode);
    if (directory) {
        EXPECT_TRUE(S_ISDIR(status.st_mode));
        if (c.kind == Stale::directory_with_a_file) {
            EXPECT_EQ(dir.read("USER-QZ.TMP/notes"), "kept");
        }
    } else {
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_EQ(dir.read("USER-QZ.TMP"), STALE_TEMPORARY);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, UserconvKeepsStaleTemporary,
    ::testing::Values(StaleTemporary{"EmptyDirectory", Stale::empty_directory},
                      StaleTemporary{"DirectoryWithAFile", Stale::directory_with_a_file},
                      StaleTemporary{"ReadOnlyFile", Stale::read_only_file},
                      StaleTemporary{"ReadableByTheOwnerOnly", Stale::owner_read_only_file}),
    [](const auto& info) { return std::string(info.param.name); });

// A stale USER-QZ.TMP that is a symbolic link is replaced as the link it is:
// the file it leads to is never written.
TEST(UserconvRun, StaleTemporaryLinkIsReplacedNotFollowed)
{
    ScratchDir dir, elsewhere;
    write_files(dir, untouched());
    elsewhere.write("victim", "not a user file");
    ASSERT_EQ(::symlink(elsewhere.file("victim").c_str(), dir.file("USER-QZ.TMP").c_str()), 0);

    RunOptions options;
    options.input = "y";
    RunResult run = run_userconv(dir.path(), options);
    ASSERT_EQ(run.status, 0) << run.err;
    expect_files(dir, expected_files(ANSWERS[0]));
    EXPECT_EQ(elsewhere.read("victim"), "not a user file");
}

// userconv takes the data directory's lock exclusive: another holder of it,
// even a shared one such as a qzcheck that looks at the files, keeps the run
// out before it asks anything.
TEST(UserconvRun, RefusesWhileAnotherHoldsTheDirectoryLockShared)
{
    ScratchDir dir;
    write_files(dir, untouched());
    const int lock = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_SH | LOCK_NB), 0);
    RunOptions options;
    options.no_terminal = true;
    options.input = "y";
    RunResult run = run_userconv(dir.path(), options);
    ::close(lock);

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "The data directory is in use: another run of votefix, userconv or "
                       "qzcheck, or another program, holds its lock; no file was changed.\r\n");
    EXPECT_EQ(run.out, "");
    expect_files(dir, untouched());
}

// A USER-QZ.TMP that stands under the name after the stale one was deleted
// (another program put it there) belongs to no run of userconv: it is neither
// written nor removed, and the run refuses. strace makes the delete report
// success and leave the file, which is what the run then finds.
TEST(UserconvRun, TemporaryThatAppearsAfterTheDeleteIsLeftAlone)
{
    REQUIRE_STRACE();
    ScratchDir dir, logs;
    write_files(dir, untouched());
    dir.write("USER-QZ.TMP", STALE_TEMPORARY);
    RunOptions options;
    options.input = "y";
    // Only the first delete: a removal after the refusal must really happen to show.
    RunResult run = run_traced(Program::userconv, dir.path(), logs.file("trace"),
                               {"-f", "-qq", "-e", "trace=unlink,unlinkat", "-e",
                                "inject=unlink,unlinkat:retval=0:when=1"},
                               options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Unable to open temporary user file.\r\n");
    expect_files(dir, {{"BOOTH.QZ", BOOTHS},
                       {"USER.QZ", OLD_USERS},
                       {"USER-QZ.TMP", STALE_TEMPORARY},
                       {"USER-QZ.BAK", std::nullopt}});
    EXPECT_TRUE(std::regex_search(read_file(logs.file("trace")),
                                  std::regex(R"("USER-QZ\.TMP".*= 0 \(INJECTED\))")))
        << "the delete of the stale file was not reached";
}

// A backup that is still there after its delete is never replaced by the
// rename: both the release 1.3 data and the converted data stay on disk.
TEST(UserconvRun, RenameNeverReplacesTheBackup)
{
    REQUIRE_STRACE();
    ScratchDir dir;
    write_files(dir, untouched());
    dir.write("USER-QZ.BAK", OLD_BACKUP);
    RunOptions options;
    options.input = "y";
    // Every delete reports success and leaves the file where it is.
    RunResult run = run_traced(
        Program::userconv, dir.path(), "/dev/null",
        {"-f", "-qq", "-e", "trace=unlink,unlinkat", "-e", "inject=unlink,unlinkat:retval=0"},
        options);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("could not be renamed"), std::string::npos) << run.err;
    expect_files(dir,
                 {{"USER.QZ", OLD_USERS}, {"USER-QZ.BAK", OLD_BACKUP}, {"USER-QZ.TMP", NEW_USERS}});
}

// With standard output on the terminal too, the screen shows the warning,
// the prompt before the key is awaited, the echo and the progress, in order.
TEST(UserconvRun, WholeScreenOnATerminal)
{
    ScratchDir dir;
    write_files(dir, untouched());
    RunOptions options;
    options.stdin_terminal = true;
    options.stdout_terminal = true;
    options.keys = "Y";
    options.wait_for = "(y/n)? "; // never typed if the prompt were held back
    options.timeout_seconds = 20;
    RunResult run = run_userconv(dir.path(), options);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.terminal, WARNING + "Y" + "\r\n" + progress(2));
    EXPECT_EQ(run.out, "");
    expect_files(dir, expected_files(ANSWERS[1]));
}
#endif

TEST(UserconvRun, WithoutATerminalTheEchoIsDroppedAndTheBoothMessageGoesToStandardError)
{
    ScratchDir dir;
    dir.write("USER.QZ", OLD_USERS);
    RunOptions options;
    options.no_terminal = true;
    options.input = "y";
    RunResult run = run_userconv(dir.path(), options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, WARNING + "\r\n");
    EXPECT_EQ(run.err, "Unable to open data file.\n\r");
    EXPECT_FALSE(dir.exists("USER-QZ.TMP"));
}

// The converted USER.QZ keeps the old one's protection: a read-only file
// (no write bit; the read-only attribute, given at its creation) is
// converted, and both it and the backup stay read-only.
TEST(UserconvRun, ReadOnlyUserFileIsConvertedIntoAReadOnlyFile)
{
    ScratchDir dir;
    write_files(dir, untouched());
    dir.make_read_only("USER.QZ");
    RunOptions options;
    options.no_terminal = true;
    options.input = "y";
    RunResult run = run_userconv(dir.path(), options);
    EXPECT_EQ(run.status, 0) << run.err;
    expect_files(dir, expected_files(ANSWERS[0]));
    for (const char* name : {"USER.QZ", "USER-QZ.BAK"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(std::filesystem::status(dir.file(name)).permissions() &
                      std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                      std::filesystem::perms::others_read);
    }
}

// The conversion followed by votefix: votefix finds nothing to tidy and
// counts the votes that the conversion kept.
TEST(UserconvRun, VotefixRunsCleanlyOnTheConvertedFile)
{
    ScratchDir dir;
    write_files(dir, untouched());
    RunOptions answer;
    answer.input = "y";
    ASSERT_EQ(run_userconv(dir.path(), answer).status, 0);
    ASSERT_EQ(dir.read("USER.QZ"), NEW_USERS);

    RunResult votefix = run_votefix(dir.path());
    EXPECT_EQ(votefix.status, 0) << votefix.err;
    EXPECT_EQ(votefix.err, "");
    EXPECT_EQ(votefix.out.substr(votefix.out.size() - 9), "Finished.");
    EXPECT_EQ(dir.read("USER.QZ"), NEW_USERS);
    EXPECT_EQ(dir.read("BOOTH.QZ"), BOOTHS_AFTER_VOTEFIX);
}

// The bundled release 1.3 example: converted, then tidied and counted.
TEST(UserconvRun, ExampleDataThroughBothPrograms)
{
    const std::string examples = std::string(QZ_SOURCE_DIR) + "/examples/release-1.3/";
    const std::string booths_before = read_file(examples + "BOOTH.QZ");
    const std::string old_users = read_file(examples + "USER.QZ");
    std::vector<BoothSpec> booths = parse_booth_file(booths_before);
    const std::string converted = converted_user_file(old_users, booths);
    const std::string tidied = tidied_user_file(converted, booths);

    ScratchDir dir;
    dir.write("BOOTH.QZ", booths_before);
    dir.write("USER.QZ", old_users);
    RunOptions answer;
    answer.input = "Y";
    RunResult conversion = run_userconv(dir.path(), answer);
    ASSERT_EQ(conversion.status, 0) << conversion.err;
    EXPECT_EQ(conversion.out, WARNING + "\r\n" + progress(announced_users(old_users)));
    EXPECT_EQ(dir.read("USER.QZ"), converted);
    EXPECT_EQ(dir.read("USER-QZ.BAK"), old_users);
    EXPECT_EQ(dir.read("BOOTH.QZ"), booths_before);

    RunResult votefix = run_votefix(dir.path());
    ASSERT_EQ(votefix.status, 0) << votefix.err;
    EXPECT_EQ(votefix.err, "");
    EXPECT_EQ(dir.read("USER.QZ"), tidied);
    EXPECT_EQ(dir.read("BOOTH.QZ"), booth_file(counted_booths(booths, tidied)));
}

} // namespace
