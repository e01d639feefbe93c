// qz_peak_memory RESULT_FILE PROGRAM [ARGUMENT...]
//
// Runs PROGRAM and writes the largest resident set it reached, in KiB, to
// RESULT_FILE; ends as PROGRAM ended. A test cannot read that off a program
// it forks itself: the count that the system keeps carries the test's own
// memory over the exec. Started afresh, this one forks PROGRAM with its own
// few pages, so the count is PROGRAM's.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: qz_peak_memory RESULT_FILE PROGRAM [ARGUMENT...]\n");
        return 125;
    }
    const pid_t child = ::fork();
    if (child < 0)
        return 125;
    if (child == 0) {
        ::execv(argv[2], argv + 2);
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    while (::wait4(child, &status, 0, &usage) < 0)
        if (errno != EINTR)
            return 125;
    std::FILE* result = std::fopen(argv[1], "w");
    if (result == nullptr)
        return 125;
    const bool written = std::fprintf(result, "%ld\n", usage.ru_maxrss) > 0;
    if (std::fclose(result) != 0 || !written)
        return 125;
    if (WIFSIGNALED(status)) {
        std::signal(WTERMSIG(status), SIG_DFL);
        std::raise(WTERMSIG(status));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 125;
}
