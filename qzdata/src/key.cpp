#include "qzdata/key.hpp"

#include <cerrno>
#include <csignal>
#include <termios.h>
#include <unistd.h>

namespace qz {

namespace {

// The terminal's mode before the key was awaited, and the mode this
// program last set, for the signal handlers.
termios saved_mode;
termios active_mode;
volatile sig_atomic_t mode_changed = 0;

constexpr int ENDING_SIGNALS[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM,
                                  SIGUSR1, SIGUSR2};
// A stop from another terminal (kill -TSTP) or a read from the background.
// Ctrl-Z typed while the key is awaited is no signal: it is the key 26.
constexpr int STOPPING_SIGNALS[] = {SIGTSTP, SIGTTIN};
constexpr std::size_t ENDING_COUNT = sizeof ENDING_SIGNALS / sizeof ENDING_SIGNALS[0];
constexpr std::size_t STOPPING_COUNT = sizeof STOPPING_SIGNALS / sizeof STOPPING_SIGNALS[0];
struct sigaction previous_ending[ENDING_COUNT];
struct sigaction previous_stopping[STOPPING_COUNT];
struct sigaction stop_action;

void restore_mode()
{
    if (mode_changed) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_mode);
        mode_changed = 0;
    }
}

// Sets `mode` and remembers it; false when the terminal refused it.
bool set_mode(const termios& mode)
{
    active_mode = mode;
    mode_changed = 1;
    return ::tcsetattr(STDIN_FILENO, TCSANOW, &mode) == 0;
}

void restore_and_die(int signal_number)
{
    restore_mode();
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

// The shell gets its terminal back as it was while the program is stopped,
// and the program its own mode when it is continued in the foreground.
void restore_and_stop(int signal_number)
{
    int saved_errno = errno;
    restore_mode();
    ::signal(signal_number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal_number); // stops here until SIGCONT
    ::sigaction(signal_number, &stop_action, nullptr);
    // In the background the terminal is not ours to set: a read there stops
    // the program again, and it sets its mode when it is brought back.
    if (::tcgetpgrp(STDIN_FILENO) == ::getpgrp() &&
        ::tcsetattr(STDIN_FILENO, TCSANOW, &active_mode) == 0)
        mode_changed = 1;
    errno = saved_errno;
}

void install_handlers()
{
    struct sigaction action = {};
    action.sa_handler = restore_and_die;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < ENDING_COUNT; ++i)
        ::sigaction(ENDING_SIGNALS[i], &action, &previous_ending[i]);
    stop_action = {};
    stop_action.sa_handler = restore_and_stop;
    stop_action.sa_flags = SA_RESTART;
    sigemptyset(&stop_action.sa_mask);
    for (int ending : ENDING_SIGNALS)
        sigaddset(&stop_action.sa_mask, ending);
    for (std::size_t i = 0; i < STOPPING_COUNT; ++i)
        ::sigaction(STOPPING_SIGNALS[i], &stop_action, &previous_stopping[i]);
}

void remove_handlers()
{
    for (std::size_t i = 0; i < STOPPING_COUNT; ++i)
        ::sigaction(STOPPING_SIGNALS[i], &previous_stopping[i], nullptr);
    for (std::size_t i = 0; i < ENDING_COUNT; ++i)
        ::sigaction(ENDING_SIGNALS[i], &previous_ending[i], nullptr);
}

int read_one_byte()
{
    unsigned char byte;
    for (;;) {
        ssize_t got = ::read(STDIN_FILENO, &byte, 1);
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
            ssize_t got = ::read(STDIN_FILENO, discard, sizeof discard);
            if (got <= 0 && !(got < 0 && errno == EINTR))
                break;
        }
    }
    ::tcflush(STDIN_FILENO, TCIFLUSH);
}

} // namespace

int read_key()
{
    if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &saved_mode) != 0)
        return read_one_byte();

    termios mode = saved_mode;
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    mode.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP |
                                           BRKINT | PARMRK);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;

    install_handlers();
    int key = -1;
    if (set_mode(mode)) {
        key = read_one_byte();
        drain_pending_input(mode);
    }
    restore_mode();
    remove_handlers();
    return key;
}

} // namespace qz
