// qzcheck: reports what votefix and userconv would do to the data files of a
// directory, without changing a byte.

#include "check_report.hpp"
#include "data_check.hpp"
#include "report_output.hpp"

#include "qzdata/drivers/driver.hpp"
#include "qzdata/output/block_buffer.hpp"
#include "qzdata/platform/platform.hpp"
#include "qzdata/problems/finding.hpp"

#include <cstdio>
#include <cstring>

namespace {

bool json_output = false;
qz::BoothEdits booth_edits = qz::BoothEdits::refuse;
qz::check::ReportOptions options;
qz::DirectoryArgument directory;
// Static storage, because take_arguments returns a pointer to this text and it is read after that
// call has ended. A long word is cut to fit by snprintf.
char problem[300];

const char* take_arguments(int count, char** words)
{
    bool options_end = false;
    for (int i = 0; i < count; ++i) {
        const char* word = words[i];
        if (!options_end && std::strcmp(word, "--") == 0) {
            options_end = true;
        } else if (!options_end && std::strcmp(word, "--json") == 0) {
            json_output = true;
        } else if (!options_end && std::strcmp(word, "--users") == 0) {
            options.users = true;
        } else if (!options_end && (std::strcmp(word, "--keep-slots") == 0 ||
                                    std::strcmp(word, "--move-votes") == 0)) {
            const qz::BoothEdits edits =
                word[2] == 'k' ? qz::BoothEdits::keep_slots : qz::BoothEdits::move_votes;
            if (booth_edits != qz::BoothEdits::refuse && booth_edits != edits)
                return "--keep-slots and --move-votes exclude each other";
            booth_edits = edits;
        } else if (!options_end && qz::stands_alone(word)) {
            std::snprintf(problem, sizeof problem, "'%s' stands alone, without other arguments",
                          word);
            return problem;
        } else if (!options_end && qz::is_option(word)) {
            std::snprintf(problem, sizeof problem, "unrecognized argument '%s'", word);
            return problem;
        } else if (const char* wrong = directory.take(word)) {
            return wrong;
        }
    }
    return nullptr;
}

constexpr qz::ProgramInfo QZCHECK = {
    .name = "qzcheck",
    .description = "Reports what votefix and userconv would do to BOOTH.QZ and USER.QZ in\n"
                   "DIRECTORY (the current directory by default), without changing a byte:\n"
                   "what either would refuse, and which votes and tallies each would change.\n"
                   "--json prints the same facts as one JSON document; --users lists the votes\n"
                   "that would change, record by record; --keep-slots and --move-votes check\n"
                   "the run of votefix with that option. Exit status 0: nothing would change;\n"
                   "1: votefix or userconv would change something; 2: trouble.\n",
    .arguments = "[--json] [--users] [--keep-slots | --move-votes] [DIRECTORY]",
    .take_arguments = take_arguments,
    .failure_status = qz::check::EXIT_TROUBLE,
};

// Standard output as it is: the report is for today's terminals and
// scripts, not the voting system's screens. `stalled` (a bool) says that a
// write stalled (see Transfer): nothing after it goes out, so that no part
// of the report is missing in the middle of what does.
qz::Error to_standard_output(void* stalled, const char* bytes, std::size_t count)
{
    bool& stopped = *static_cast<bool*>(stalled);
    if (stopped)
        return {};
    const qz::Transfer written = qz::write_standard(qz::StandardStream::output, bytes, count);
    stopped = written.stalled;
    return written.error;
}

// The context handed over with this sink must be a BlockBuffer, as the cast is unchecked.
void put_report(void* buffer, const char* bytes, std::size_t count)
{
    static_cast<qz::BlockBuffer*>(buffer)->put(bytes, count);
}

// Each line of the finding's words on a line of its own, after the
// program's name.
void write_error_line(const qz::Finding& found)
{
    char text[qz::check::MESSAGE_SIZE];
    qz::check::message_text(found, text);
    for (const char* start = text; start != nullptr;) {
        const char* end = std::strchr(start, '\n');
        const int part =
            end != nullptr ? static_cast<int>(end - start) : static_cast<int>(std::strlen(start));
        char line[qz::check::MESSAGE_SIZE + 16];
        int length = std::snprintf(line, sizeof line, "qzcheck: %.*s\n", part, start);
        (void)qz::write_standard(qz::StandardStream::error, line,
                                 static_cast<std::size_t>(length) < sizeof line
                                     ? static_cast<std::size_t>(length)
                                     : sizeof line - 1);
        start = end != nullptr ? end + 1 : nullptr;
    }
}

int check()
{
    // In static storage, as the programs keep their tables: the check holds
    // some hundred KiB of fixed-size facts, too much for a thread's stack.
    static qz::Directory data;
    if (qz::Error error = qz::open_directory(nullptr, directory.path(), data)) {
        write_error_line(
            directory.given() != nullptr
                ? qz::Finding(qz::ProblemCode::directory_not_entered)
                      .set(qz::TextField::file, directory.given())
                      .set(error)
                : qz::Finding(qz::ProblemCode::current_directory_not_entered).set(error));
        return qz::check::EXIT_TROUBLE;
    }
    // The files stay open and the directories locked until the check goes,
    // at the end: the list of votes reads the very files that were checked.
    static const qz::check::DataCheck checked(data, booth_edits);
    options.characters = qz::standard_output_takes_utf8() ? qz::check::Characters::utf8
                                                          : qz::check::Characters::ascii;
    const qz::check::CheckReport& report = checked.facts();
    if (report.locked_out) {
        write_error_line(report.lock_refusal);
        return qz::check::EXIT_TROUBLE;
    }

    char block[4096];
    bool stalled = false;
    qz::BlockBuffer out(block, sizeof block, to_standard_output, &stalled);
    const qz::Finding trouble =
        json_output ? qz::check::write_json_report(report, checked, options, put_report, &out)
                    : qz::check::write_text_report(report, checked, options, put_report, &out);
    const qz::Error written = out.flush();

    for (int i = 0; i < report.trouble_count; ++i)
        write_error_line(report.troubles[i]);
    if (trouble)
        write_error_line(trouble);
    // A report that reached nobody is no report.
    if (stalled && !written) {
        write_error_line(
            qz::Finding(qz::ProblemCode::report_not_written).set(qz::Reason::took_nothing));
        return qz::check::EXIT_TROUBLE;
    }
    if (written || qz::standard_output_was_closed()) {
        write_error_line(written ? qz::Finding(qz::ProblemCode::report_not_written).set(written)
                                 : qz::Finding(qz::ProblemCode::report_standard_output_closed));
        return qz::check::EXIT_TROUBLE;
    }
    return trouble ? qz::check::EXIT_TROUBLE : qz::check::exit_status(report);
}

} // namespace

int main(int argc, char** argv)
{
    return qz::run_steps(argc, argv, QZCHECK, check);
}
