#pragma once

#include <termios.h>

// The mode a shell leaves a terminal in: line mode, echo, signals. Output
// processing (LF sent as CR LF) only when asked for, so that a test can see
// the bytes a program wrote exactly.
inline termios shell_terminal_mode(bool output_processing)
{
    termios mode{};
    cfmakeraw(&mode);
    mode.c_iflag = ICRNL | IXON | BRKINT;
    mode.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN;
    mode.c_oflag = output_processing ? (OPOST | ONLCR) : 0;
    mode.c_cflag = CS8 | CREAD;
    cfsetispeed(&mode, B38400);
    cfsetospeed(&mode, B38400);
    mode.c_cc[VINTR] = 3;
    mode.c_cc[VQUIT] = 28;
    mode.c_cc[VERASE] = 127;
    mode.c_cc[VKILL] = 21;
    mode.c_cc[VEOF] = 4;
    mode.c_cc[VMIN] = 1;
    return mode;
}
