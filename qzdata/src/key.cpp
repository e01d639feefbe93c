#include "qzdata/key.hpp"

#include <cerrno>
#include <csignal>
#include <termios.h>
#include <unistd.h>

namespace qz {

namespace {

// The terminal's mode before the key was awaited, for the signal handler.
termios saved_mode;
volatile sig_atomic_t mode_changed = 0;

constexpr int ENDING_SIGNALS[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM,
                                  SIGUSR1, SIGUSR2};
struct sigaction previous_actions[sizeof ENDING_SIGNALS / sizeof ENDING_SIGNALS[0]];

void restore_mode()
{
    if (mode_changed) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_mode);
        mode_changed = 0;
    }
}

void restore_and_die(int signal_number)
{
    restore_mode();
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

void install_handlers()
{
    struct sigaction action = {};
    action.sa_handler = restore_and_die;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < sizeof ENDING_SIGNALS / sizeof ENDING_SIGNALS[0]; ++i)
        ::sigaction(ENDING_SIGNALS[i], &action, &previous_actions[i]);
}

void remove_handlers()
{
    for (std::size_t i = 0; i < sizeof ENDING_SIGNALS / sizeof ENDING_SIGNALS[0]; ++i)
        ::sigaction(ENDING_SIGNALS[i], &previous_actions[i], nullptr);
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
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &mode) == 0) {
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
    mode_changed = 1;
    int key = -1;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &mode) == 0) {
        key = read_one_byte();
        drain_pending_input(mode);
    }
    restore_mode();
    remove_handlers();
    return key;
}

} // namespace qz
