// The process, its standard streams, the terminal and the key on POSIX.

#include "error.hpp"
#include "system_call_table.hpp"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <langinfo.h>
#include <termios.h>
#include <unistd.h>

namespace qz {

using posix::sys;

namespace {

Transfer write_raw(int fd, const char* bytes, std::size_t count)
{
    Transfer done;
    int taking_nothing = 0;
    while (done.count < count) {
        ssize_t written =
            posix::retrying([&] { return sys.write(fd, bytes + done.count, count - done.count); });
        if (written < 0) {
            done.error = posix::last_error();
            break;
        }
        // None taken is a short write like any other: the next one takes
        // more, or fails with the system's reason; a stall as in write_at.
        taking_nothing = written == 0 ? taking_nothing + 1 : 0;
        if (taking_nothing == WRITES_TAKING_NOTHING) {
            done.stalled = true;
            break;
        }
        done.count += static_cast<std::size_t>(written);
    }
    return done;
}

// Whether SIGPIPE is ignored because prepare_process ignored it, not because
// the program was started with it ignored.
bool pipe_ignored_here = false;

bool is_ignore(const struct sigaction& action)
{
    return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
}

int open_device(const char* path, int flags)
{
    return posix::retrying([&] { return sys.open(path, flags | O_NOCTTY | O_CLOEXEC, 0); });
}

} // namespace

PreparedProcess prepare_process()
{
    PreparedProcess prepared;
    for (int fd = 0; fd <= 2; ++fd) {
        if (sys.fcntl_getfd(fd) != -1 || errno != EBADF)
            continue;
        prepared.output_was_closed = prepared.output_was_closed || fd == STDOUT_FILENO;
        // The lowest free number is taken: this one, as those below it are
        // open. Not close-on-exec: it stands for the standard descriptor.
        int opened = posix::retrying([&] { return sys.open("/dev/null", O_RDWR | O_NOCTTY, 0); });
        if (opened < 0)
            return prepared;
        if (opened != fd) {
            int moved = sys.dup2(opened, fd);
            sys.close(opened);
            if (moved != fd)
                return prepared;
        }
    }
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction inherited = {};
    if (sys.sigaction(SIGPIPE, &ignore, &inherited) == 0)
        pipe_ignored_here = !is_ignore(inherited);
    prepared.ready = true;
    return prepared;
}

bool standard_output_is_terminal()
{
    return sys.isatty(STDOUT_FILENO) == 1;
}

bool standard_output_takes_utf8()
{
    // The user's locale for the question alone: the programs' own handling
    // of bytes (the case of a name, say) never depends on it.
    bool utf8 = false;
    if (sys.setlocale(LC_CTYPE, "") != nullptr) {
        const char* codeset = sys.nl_langinfo(CODESET);
        utf8 = codeset != nullptr &&
               (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
    }
    (void)sys.setlocale(LC_CTYPE, "C");
    return utf8;
}

Transfer write_standard(StandardStream stream, const char* bytes, std::size_t count)
{
    return write_raw(stream == StandardStream::output ? STDOUT_FILENO : STDERR_FILENO, bytes,
                     count);
}

void running_user(RunningUser& user)
{
    user = {};
    user.id = sys.geteuid();
    user.privileged = user.id == 0;
    user.ids_known = true;
    // The groups a file of this user's may be given: the effective group and
    // the supplementary ones (which may list it again). Beyond the room
    // here, a group counts as not this user's.
    user.groups[user.group_count++] = sys.getegid();
    int more = sys.getgroups(RunningUser::MAX_GROUPS - 1, user.groups + 1);
    if (more > 0)
        user.group_count += more;
}

void account_user(std::uint32_t id, RunningUser& user)
{
    user = {};
    user.id = id;
    user.privileged = id == 0;
    user.ids_known = true;
    static char entry[16 * 1024];
    struct passwd account;
    struct passwd* result = nullptr;
    if (sys.getpwuid_r(id, &account, entry, sizeof entry, &result) != 0 || result == nullptr)
        return;
    // Beyond the room here, a group counts as not this user's.
    gid_t groups[RunningUser::MAX_GROUPS];
    int count = RunningUser::MAX_GROUPS;
    if (sys.getgrouplist(account.pw_name, account.pw_gid, groups, &count) < 0) {
        user.groups[user.group_count++] = account.pw_gid;
        return;
    }
    for (int i = 0; i < count; ++i)
        user.groups[user.group_count++] = groups[i];
}

void account_name(Account account, std::uint32_t id, char* name, std::size_t capacity)
{
    // Large enough for any entry of the user or group database met in
    // practice; an entry that does not fit is named by its number.
    static char entry[16 * 1024];
    const char* found = nullptr;
    if (account == Account::user) {
        struct passwd user;
        struct passwd* result = nullptr;
        if (sys.getpwuid_r(id, &user, entry, sizeof entry, &result) == 0 && result != nullptr)
            found = user.pw_name;
    } else {
        struct group group;
        struct group* result = nullptr;
        if (sys.getgrgid_r(id, &group, entry, sizeof entry, &result) == 0 && result != nullptr)
            found = group.gr_name;
    }
    if (found != nullptr && std::snprintf(name, capacity, "%s", found) < static_cast<int>(capacity))
        return;
    std::snprintf(name, capacity, "%u", static_cast<unsigned>(id));
}

// The controlling terminal, opened for each message: redirection of
// standard output or standard error never reaches it.
Error write_console(const char* bytes, std::size_t count, bool& console)
{
    int fd = open_device("/dev/tty", O_WRONLY);
    console = fd >= 0;
    if (!console)
        return posix::last_error();
    Error error = write_raw(fd, bytes, count).error;
    sys.close(fd);
    return error;
}

// ---- the key ------------------------------------------------------------------

namespace {

// The terminal's mode before the key was awaited, and the mode this
// program last set, for the signal handlers.
termios saved_mode;
termios active_mode;
volatile sig_atomic_t mode_changed = 0;

// The signals that end the program while the key is awaited have a handler
// that restores the mode first: every signal whose default action is to end
// the process, by terminating it or by dumping core. That is every number
// from 1 to SIGRTMAX (the real-time signals SIGRTMIN to SIGRTMAX, not
// constants but known only at run time, included) but the few below, whose
// default is to ignore the signal, to stop or to continue the process, or
// that no handler can be set for. A number that sigaction refuses, such as
// those between the ordinary and the real-time signals that the C library
// keeps for its threads, is left alone.
constexpr int NOT_ENDING[] = {SIGKILL,  SIGSTOP, SIGCHLD, SIGCONT, SIGURG,
                              SIGWINCH, SIGTSTP, SIGTTIN, SIGTTOU};
// A stop from another terminal (kill -TSTP), a read from the background, or
// a change of the terminal's mode from there (SIGTTOU, which a kill can send
// as well). Ctrl-Z typed while the key is awaited is no signal: it is the
// key 26.
constexpr int STOPPING_SIGNALS[] = {SIGTSTP, SIGTTIN, SIGTTOU};
constexpr std::size_t STOPPING_COUNT = sizeof STOPPING_SIGNALS / sizeof STOPPING_SIGNALS[0];
// The ending signals that have the handler, and their actions before it, by number.
sigset_t handled_ending;
struct sigaction previous_ending[NSIG];
struct sigaction previous_stopping[STOPPING_COUNT];
struct sigaction stop_action;

void restore_mode()
{
    if (mode_changed) {
        sys.tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_mode);
        mode_changed = 0;
    }
}

// Sets `mode` and remembers it; false when the terminal refused it.
bool set_mode(const termios& mode)
{
    active_mode = mode;
    mode_changed = 1;
    // A change from the background stops the program (SIGTTOU) before it is
    // made; the handler gives the shell its mode back, and the change is
    // made once the program is continued, so it is this program's again.
    const bool set = sys.tcsetattr(STDIN_FILENO, TCSANOW, &mode) == 0;
    if (set)
        mode_changed = 1;
    return set;
}

void set_default_action(int signal_number)
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sys.sigaction(signal_number, &action, nullptr);
}

// The signal raised again with its default action is held back while the
// handler runs; it ends the program (with a core dump where that is the
// default) as the handler returns, and the parent sees that signal.
void restore_and_die(int signal_number)
{
    restore_mode();
    set_default_action(signal_number);
    sys.raise(signal_number);
}

// The shell gets its terminal back as it was while the program is stopped,
// and the program its own mode when it is continued in the foreground.
void restore_and_stop(int signal_number)
{
    int saved_errno = errno;
    // Only a mode this program set is set again: a stop after the key was
    // read and the mode restored must not leave the terminal raw.
    const bool was_changed = mode_changed != 0;
    restore_mode();
    set_default_action(signal_number);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    sys.sigprocmask(SIG_UNBLOCK, &only, nullptr);
    sys.raise(signal_number); // stops here until SIGCONT
    sys.sigaction(signal_number, &stop_action, nullptr);
    // In the background the terminal is not ours to set: a read there stops
    // the program again, and it sets its mode when it is brought back.
    if (was_changed && sys.tcgetpgrp(STDIN_FILENO) == sys.getpgrp() &&
        sys.tcsetattr(STDIN_FILENO, TCSANOW, &active_mode) == 0)
        mode_changed = 1;
    errno = saved_errno;
}

// The stops are held back while the handlers and the mode change together,
// so that a stop never finds one without the other. A held-back SIGTTOU
// lets a change of the mode from the background through: that is right for
// the mode given back, but not for the raw mode, which a program in the
// background must not put on the shell's terminal.
enum class Change { to_raw, back };

class StopsHeldBack {
public:
    explicit StopsHeldBack(Change change)
    {
        sigset_t stops;
        sigemptyset(&stops);
        for (int stopping : STOPPING_SIGNALS)
            if (stopping != SIGTTOU || change == Change::back)
                sigaddset(&stops, stopping);
        sys.sigprocmask(SIG_BLOCK, &stops, &previous_);
    }
    ~StopsHeldBack() { sys.sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    StopsHeldBack(const StopsHeldBack&) = delete;
    StopsHeldBack& operator=(const StopsHeldBack&) = delete;

private:
    sigset_t previous_;
};

int last_signal()
{
    return SIGRTMAX < NSIG ? SIGRTMAX : NSIG - 1;
}

bool ends_by_default(int signal_number)
{
    return std::ranges::find(NOT_ENDING, signal_number) == std::ranges::end(NOT_ENDING);
}

// A signal that the program was started with ignored stays ignored: whoever
// started it asked for that signal not to end it (nohup for SIGHUP, a shell
// for the SIGINT and SIGQUIT of a background job), and a signal that ends
// nothing cannot leave the terminal raw; a handler would make it end the
// program. SIGPIPE counts as it was at the start, before prepare_process
// ignored it for writes.
bool ignored_from_the_start(int signal_number, const struct sigaction& action)
{
    return is_ignore(action) && !(signal_number == SIGPIPE && pipe_ignored_here);
}

void install_handlers()
{
    const int last = last_signal();
    sigemptyset(&handled_ending);
    for (int signal_number = 1; signal_number <= last; ++signal_number) {
        if (!ends_by_default(signal_number) ||
            sys.sigaction(signal_number, nullptr, &previous_ending[signal_number]) != 0 ||
            ignored_from_the_start(signal_number, previous_ending[signal_number]))
            continue;
        sigaddset(&handled_ending, signal_number);
    }
    // An ending handler runs with the other ending signals and the stops
    // held back, a stopping one with the ending signals held back, so that
    // no second signal cuts one short.
    struct sigaction action = {};
    action.sa_handler = restore_and_die;
    action.sa_mask = handled_ending;
    for (int stopping : STOPPING_SIGNALS)
        sigaddset(&action.sa_mask, stopping);
    for (int signal_number = 1; signal_number <= last; ++signal_number)
        if (sigismember(&handled_ending, signal_number) == 1 &&
            sys.sigaction(signal_number, &action, nullptr) != 0)
            sigdelset(&handled_ending, signal_number);
    // The other stops are held back too, so that the handler gives the mode
    // back even from the background.
    stop_action = {};
    stop_action.sa_handler = restore_and_stop;
    stop_action.sa_flags = SA_RESTART;
    stop_action.sa_mask = action.sa_mask;
    for (std::size_t i = 0; i < STOPPING_COUNT; ++i)
        sys.sigaction(STOPPING_SIGNALS[i], &stop_action, &previous_stopping[i]);
}

void remove_handlers()
{
    for (std::size_t i = 0; i < STOPPING_COUNT; ++i)
        sys.sigaction(STOPPING_SIGNALS[i], &previous_stopping[i], nullptr);
    const int last = last_signal();
    for (int signal_number = 1; signal_number <= last; ++signal_number)
        if (sigismember(&handled_ending, signal_number) == 1)
            sys.sigaction(signal_number, &previous_ending[signal_number], nullptr);
}

int read_one_byte()
{
    unsigned char byte;
    for (;;) {
        ssize_t got = sys.read(STDIN_FILENO, &byte, 1);
        if (got == 1)
            return byte;
        if (got < 0 && errno == EINTR)
            continue;
        return -1;
    }
}

// The rest of an escape sequence arrives a little after its first byte;
// wait until the input stays quiet for a tenth of a second, then flush.
void drain_pending_input(termios mode)
{
    mode.c_cc[VMIN] = 0;
    mode.c_cc[VTIME] = 1;
    if (set_mode(mode)) {
        unsigned char discard[64];
        for (int rounds = 0; rounds < 50; ++rounds) {
            ssize_t got = sys.read(STDIN_FILENO, discard, sizeof discard);
            if (got <= 0 && !(got < 0 && errno == EINTR))
                break;
        }
    }
    sys.tcflush(STDIN_FILENO, TCIFLUSH);
}

} // namespace

int read_key()
{
    if (sys.isatty(STDIN_FILENO) != 1 || sys.tcgetattr(STDIN_FILENO, &saved_mode) != 0)
        return read_one_byte();

    termios mode = saved_mode;
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    mode.c_iflag &=
        ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP | BRKINT | PARMRK);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;

    bool raw;
    {
        StopsHeldBack held(Change::to_raw);
        install_handlers();
        raw = set_mode(mode);
    }
    int key = -1;
    if (raw) {
        key = read_one_byte();
        drain_pending_input(mode);
    }
    StopsHeldBack held(Change::back);
    restore_mode();
    remove_handlers();
    return key;
}

} // namespace qz
