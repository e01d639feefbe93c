// votefix: brings BOOTH.QZ and USER.QZ back into agreement.

#include "votefix_run.hpp"

#include "qzdata/drivers/driver.hpp"
#include "qzdata/drivers/step_runner.hpp"
#include "qzdata/formats/booth_file.hpp"
#include "qzdata/platform/platform.hpp"

#include <cstdio>
#include <cstring>

namespace {

qz::BoothTable booth_table;
qz::BoothEdits booth_edits = qz::BoothEdits::refuse;
qz::DirectoryArgument directory;
char problem[300];

const char* take_arguments(int count, char** words)
{
    bool options_end = false;
    for (int i = 0; i < count; ++i) {
        const char* word = words[i];
        qz::BoothEdits edits;
        if (!options_end && std::strcmp(word, "--") == 0) {
            options_end = true;
            continue;
        }
        // The system's own switch for help need not begin with a dash.
        if (!options_end && qz::stands_alone(word)) {
            std::snprintf(problem, sizeof problem, "'%s' stands alone, without other arguments",
                          word);
            return problem;
        }
        if (options_end || !qz::is_option(word)) {
            if (const char* wrong = directory.take(word))
                return wrong;
            continue;
        }
        if (std::strcmp(word, "--keep-slots") == 0) {
            edits = qz::BoothEdits::keep_slots;
        } else if (std::strcmp(word, "--move-votes") == 0) {
            edits = qz::BoothEdits::move_votes;
        } else {
            std::snprintf(problem, sizeof problem, "unrecognized argument '%s'", word);
            return problem;
        }
        if (booth_edits != qz::BoothEdits::refuse && booth_edits != edits)
            return "--keep-slots and --move-votes exclude each other";
        booth_edits = edits;
    }
    return nullptr;
}

constexpr qz::ProgramInfo VOTEFIX = {
    .name = "votefix",
    .description = "Brings BOOTH.QZ and USER.QZ in DIRECTORY (the current directory by default)\n"
                   "back into agreement: resets every vote that names no choice of its booth,\n"
                   "recounts the tallies and writes them to BOOTH.QZ. Where booths were moved,\n"
                   "replaced or had choices edited in the middle of BOOTH.QZ, it stops and says\n"
                   "so, unless told --move-votes (every vote goes with its booth and choice\n"
                   "first) or --keep-slots (every vote stays in its slot).\n"
                   "Run qzcheck first: it shows what this run would change.\n",
    .arguments = "[--keep-slots | --move-votes] [DIRECTORY]",
    .take_arguments = take_arguments,
};

struct Run {
    qz::Directory data;
};

qz::Finding open_data_directory(Run& run)
{
    if (qz::Error error = qz::open_directory(nullptr, directory.path(), run.data))
        return qz::Finding(qz::ProblemCode::data_directory_not_locked).set(error);
    return {};
}

qz::Finding fix(Run& run)
{
    return qz::run_votefix(run.data, booth_table, qz::standard_output(), booth_edits);
}

constexpr qz::Step<Run> STEPS[] = {
    {qz::Aftermath::nothing_changed, open_data_directory},
    {qz::Aftermath::none, fix}, // its own steps say what became of the files
};

} // namespace

int main(int argc, char** argv)
{
    return qz::run_steps(argc, argv, VOTEFIX, [] {
        Run run;
        return qz::take_steps(run, STEPS);
    });
}
