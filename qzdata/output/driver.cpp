/*
 * Turns a program's arguments into one request, then either answers it at once or runs the
 * program's steps between a common start and end. Both run_steps overloads go through
 * settle_request: -1 lets the steps run, while zero or more is the exit status to return. A
 * Failure thrown by the steps is caught here, reported, and becomes the program's failure_status.
 */
#include "qzdata/output/driver.hpp"

#include "qzdata/output/failure.hpp"
#include "qzdata/output/output_channel.hpp"

#include "qzdata/platform/platform.hpp"

#include <cstdio>
#include <cstring>

#ifndef QZ_VERSION
#error "QZ_VERSION must name the release"
#endif

namespace qz {

namespace {

// Help and usage are for today's terminals and scripts, not the voting
// system's screens: plain LF line ends, written straight to the descriptor.
void write_text(StandardStream stream, const char* text)
{
    write_standard(stream, text, std::strlen(text));
}

void write_usage(StandardStream stream, const ProgramInfo& program)
{
    // Longer usage lines are cut at 255 characters; the description is written on its own, so its
    // length does not matter.
    char usage[256];
    if (program.arguments != nullptr)
        std::snprintf(usage, sizeof usage, "Usage: %s %s\n       %s --help | --version\n",
                      program.name, program.arguments, program.name);
    else
        std::snprintf(usage, sizeof usage, "Usage: %s [--help | --version]\n", program.name);
    write_text(stream, usage);
    write_text(stream, program.description);
    std::snprintf(usage, sizeof usage,
                  program.arguments != nullptr ? "See %s(1).\n"
                                               : "It takes no other arguments. See %s(1).\n",
                  program.name);
    write_text(stream, usage);
}

enum class Request { run, help, version, usage_error };

Request request_of(int argc, char** argv, const ProgramInfo& program)
{
    // Help and version count only as the sole argument: "--help x" makes argc 3 and goes to
    // take_arguments, or is a usage error where there is none.
    if (argc == 2) {
        const char* word = argv[1];
        if (std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0)
            return Request::help;
        if (std::strcmp(word, "--version") == 0)
            return Request::version;
    }
    if (program.take_arguments != nullptr)
        return program.take_arguments(argc - 1, argv + 1) ? Request::run : Request::usage_error;
    return argc <= 1 ? Request::run : Request::usage_error;
}

// What both frames share: -1 to run the steps, otherwise the exit status.
int settle_request(int argc, char** argv, const ProgramInfo& program)
{
    if (!prepare_process())
        return program.failure_status; // no file touched, and maybe nowhere to say so

    switch (request_of(argc, argv, program)) {
    case Request::run: break;
    case Request::help: write_usage(StandardStream::output, program); return 0;
    case Request::version: {
        char version[128];
        std::snprintf(version, sizeof version, "%s (qzutils) %s\n", program.name, QZ_VERSION);
        write_text(StandardStream::output, version);
        return 0;
    }
    case Request::usage_error: write_usage(StandardStream::error, program); return EXIT_USAGE;
    }
    // Needed only by the steps: the answers above go straight to the descriptor and never touch
    // the channels.
    start_output_channels();
    return -1;
}

} // namespace

int run_steps(int argc, char** argv, const ProgramInfo& program, void (*steps)())
{
    int status = settle_request(argc, argv, program);
    if (status >= 0)
        return status;
    try {
        steps();
    } catch (const Failure& failure) {
        report(failure);
        return program.failure_status;
    }
    // When standard output is not a terminal, up to 511 last bytes still wait in the channel's
    // block and would be lost without this.
    standard_output().flush();
    return 0;
}

int run_steps(int argc, char** argv, const ProgramInfo& program, int (*steps)())
{
    int status = settle_request(argc, argv, program);
    if (status >= 0)
        return status;
    try {
        // Replaces the -1 with the steps' own result, which becomes the exit status.
        status = steps();
    } catch (const Failure& failure) {
        report(failure);
        return program.failure_status;
    }
    standard_output().flush();
    return status;
}

} // namespace qz
