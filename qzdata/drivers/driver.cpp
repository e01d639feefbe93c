/*
 * Carries a program from its arguments to its exit status. The process is prepared first, then the
 * arguments are sorted into a request: help, the version and usage errors are answered on the
 * spot, and only a request to run starts the output channels and lets the steps go. The two entry
 * points share that first half and differ in what their steps return. The words of a usage error
 * and the closed state of standard output pass between the functions in file-wide variables.
 */
#include "qzdata/drivers/driver.hpp"

#include "qzdata/drivers/report.hpp"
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
    (void)write_standard(stream, text, std::strlen(text));
}

void write_usage(StandardStream stream, const ProgramInfo& program)
{
    char usage[256];
    if (program.arguments != nullptr)
        std::snprintf(usage, sizeof usage, "Usage: %s %s\n       %s --help | --version\n",
                      program.name, program.arguments, program.name);
    else
        std::snprintf(usage, sizeof usage, "Usage: %s [--help | --version]\n", program.name);
    write_text(stream, usage);
    // Written apart from the buffer, so a long description is not cut at 255 characters.
    write_text(stream, program.description);
    std::snprintf(usage, sizeof usage,
                  program.arguments != nullptr ? "See %s%s.\n"
                                               : "It takes no other arguments. See %s%s.\n",
                  program.name, SYSTEM_MANUAL_SUFFIX);
    write_text(stream, usage);
}

enum class Request { run, help, version, usage_error };

bool output_was_closed = false;

// What is wrong with the arguments, for the usage error.
char usage_problem[320];

bool asks_for_help(const char* word)
{
    // The switch may be empty; without the test for that, an empty argument would equal it and
    // bring up the help.
    return std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0 ||
           (SYSTEM_HELP_SWITCH[0] != '\0' && std::strcmp(word, SYSTEM_HELP_SWITCH) == 0);
}

Request request_of(int argc, char** argv, const ProgramInfo& program)
{
    if (argc == 2) {
        const char* word = argv[1];
        if (asks_for_help(word))
            return Request::help;
        if (std::strcmp(word, "--version") == 0)
            return Request::version;
    }
    const char* problem = nullptr;
    // Called even without arguments, with a count of 0, so a program can insist on one.
    if (program.take_arguments != nullptr)
        problem = program.take_arguments(argc - 1, argv + 1);
    else if (argc > 1)
        problem = ""; // worded below
    if (problem == nullptr)
        return Request::run;
    // Without words of its own, the first argument that is not taken.
    if (program.take_arguments == nullptr) {
        // With '--help x' the first word is known and only its company is wrong, so 'x' is named.
        // argv[2] exists here: a lone '--help' has returned above.
        const char* word = stands_alone(argv[1]) ? argv[2] : argv[1];
        std::snprintf(usage_problem, sizeof usage_problem, "unrecognized argument '%s'", word);
    } else {
        std::snprintf(usage_problem, sizeof usage_problem, "%s", problem);
    }
    return Request::usage_error;
}

// What both frames share: -1 to run the steps, otherwise the exit status.
int settle_request(int argc, char** argv, const ProgramInfo& program)
{
    const PreparedProcess prepared = prepare_process();
    if (!prepared.ready)
        return program.failure_status; // no file touched, and maybe nowhere to say so
    output_was_closed = prepared.output_was_closed;

    switch (request_of(argc, argv, program)) {
    case Request::run: break;
    case Request::help: write_usage(StandardStream::output, program); return 0;
    case Request::version: {
        char version[128];
        std::snprintf(version, sizeof version, "%s (qzutils) %s\n", program.name, QZ_VERSION);
        write_text(StandardStream::output, version);
        return 0;
    }
    case Request::usage_error: {
        char text[512];
        std::snprintf(text, sizeof text, "%s: %s\nTry '%s --help' for more information.\n",
                      program.name, usage_problem, program.name);
        write_text(StandardStream::error, text);
        return EXIT_USAGE;
    }
    }
    start_output_channels();
    return -1;
}

} // namespace

bool stands_alone(const char* word)
{
    return asks_for_help(word) || std::strcmp(word, "--version") == 0;
}

bool is_option(const char* word)
{
    return word[0] == '-' && word[1] != '\0';
}

const char* DirectoryArgument::take(const char* word)
{
    // Keeps the pointer, not a copy: the word must live as long as this object is used, as those
    // of argv do.
    if (given_ == nullptr) {
        given_ = word;
        return nullptr;
    }
    std::snprintf(problem_, sizeof problem_, "one directory only: '%s' follows the directory '%s'",
                  word, given_);
    return problem_;
}

bool standard_output_was_closed()
{
    return output_was_closed;
}

int run_steps(int argc, char** argv, const ProgramInfo& program, Finding (*steps)())
{
    int status = settle_request(argc, argv, program);
    // Help and version end with 0, so 0 stops here too; only a negative value lets the steps run.
    if (status >= 0)
        return status;
    // The 1 that report returns is dropped for the program's own status. This path needs no flush,
    // as report ends with one.
    if (const Finding found = steps()) {
        report(found);
        return program.failure_status;
    }
    standard_output().flush();
    return 0;
}

int run_steps(int argc, char** argv, const ProgramInfo& program, int (*steps)())
{
    int status = settle_request(argc, argv, program);
    if (status >= 0)
        return status;
    // Whatever the steps return is the exit status, a failure included; failure_status is used
    // here only when the preparation fails.
    status = steps();
    standard_output().flush();
    return status;
}

} // namespace qz
