/*
 * Takes a program from its arguments to its exit status. The process is prepared first, then the
 * arguments are judged; help, version and usage errors are answered before the output channels
 * start. Only a plain run reaches the caller's steps, which end it early by throwing a Failure.
 */
#include "qzdata/driver.hpp"

#include "qzdata/failure.hpp"
#include "qzdata/output_channel.hpp"

#include "qzdata/platform.hpp"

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
    // Only the lines built around the program name pass through this buffer, where snprintf would
    // cut them at 255 characters; the description is written directly and may be longer.
    char usage[256];
    std::snprintf(usage, sizeof usage, "Usage: %s [--help | --version]\n", program.name);
    write_text(stream, usage);
    write_text(stream, program.description);
    std::snprintf(usage, sizeof usage, "It takes no other arguments. See %s(1).\n", program.name);
    write_text(stream, usage);
}

enum class Request { run, help, version, usage_error };

Request request_of(int argc, char** argv)
{
    // An argc of 0 also counts as a plain run, so argv[1] is read only when it exists.
    if (argc <= 1)
        return Request::run;
    // Two arguments are refused even when the first is --help.
    if (argc > 2)
        return Request::usage_error;
    const char* word = argv[1];
    if (std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0)
        return Request::help;
    if (std::strcmp(word, "--version") == 0)
        return Request::version;
    return Request::usage_error;
}

} // namespace

int run_steps(int argc, char** argv, const ProgramInfo& program, void (*steps)())
{
    if (!prepare_process())
        return 1; // no file has been touched, and there may be nowhere to say so

    switch (request_of(argc, argv)) {
    case Request::run:
        break;
    case Request::help:
        write_usage(StandardStream::output, program);
        return 0;
    case Request::version: {
        char version[128];
        std::snprintf(version, sizeof version, "%s (qzutils) %s\n", program.name, QZ_VERSION);
        write_text(StandardStream::output, version);
        return 0;
    }
    case Request::usage_error:
        write_usage(StandardStream::error, program);
        return EXIT_USAGE;
    }

    start_output_channels();
    try {
        steps();
    } catch (const Failure& failure) {
        // Only Failure is turned into an exit status here; other exceptions leave this function.
        return report(failure);
    }
    standard_output().flush();
    return 0;
}

} // namespace qz
