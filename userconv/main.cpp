// userconv: converts USER.QZ once from release 1.3 to release 1.4.

#include "user_file_conversion.hpp"

#include "qzdata/drivers/driver.hpp"
#include "qzdata/drivers/step_runner.hpp"
#include "qzdata/files/directory_lock.hpp"
#include "qzdata/formats/booth_file.hpp"
#include "qzdata/output/console.hpp"
#include "qzdata/output/output_channel.hpp"
#include "qzdata/platform/platform.hpp"

#include <cstdio>
#include <cstring>

namespace {

qz::BoothTable booth_table;
qz::VoteRule vote_rule = qz::VoteRule::same_slot;
qz::DirectoryArgument directory;
char problem[300];

// --move-votes, as often as it is given, and a directory. Any other option
// is named as it was before --move-votes existed: the first one, or the one
// after a leading --help or --version.
const char* take_arguments(int count, char** words)
{
    const char* others[2] = {nullptr, nullptr};
    int other_count = 0;
    bool options_end = false;
    for (int i = 0; i < count; ++i) {
        const char* word = words[i];
        if (!options_end && std::strcmp(word, "--") == 0) {
            options_end = true;
        } else if (options_end || (!qz::is_option(word) && !qz::stands_alone(word))) {
            // The system's own switch for help need not begin with a dash.
            if (const char* wrong = directory.take(word))
                return wrong;
        } else if (std::strcmp(word, "--move-votes") == 0) {
            vote_rule = qz::VoteRule::with_its_booth;
        } else if (other_count < 2) {
            others[other_count++] = word;
        }
    }
    if (other_count == 0)
        return nullptr;
    if (!qz::stands_alone(others[0]))
        std::snprintf(problem, sizeof problem, "unrecognized argument '%s'", others[0]);
    else if (other_count > 1)
        std::snprintf(problem, sizeof problem, "unrecognized argument '%s'", others[1]);
    else
        std::snprintf(problem, sizeof problem, "'%s' stands alone, without other arguments",
                      others[0]);
    return problem;
}

constexpr qz::ProgramInfo USERCONV = {
    .name = "userconv",
    .description = "Converts USER.QZ in DIRECTORY (the current directory by default) once from\n"
                   "the release 1.3 layout to release 1.4, keeping the old file as USER-QZ.BAK.\n"
                   "It asks for a one-key confirmation (y) before it opens any file. A vote is\n"
                   "kept where the booth in its slot still bears the id the old record names;\n"
                   "with --move-votes it goes to the slot where the booth of that id now stands.\n"
                   "Run qzcheck first: it shows what this run would change.\n",
    .arguments = "[--move-votes] [DIRECTORY]",
    .take_arguments = take_arguments,
};

// The warning and the question, each one write, the question without a line end.
void write_warning(qz::OutputChannel& out)
{
    out.write("** WARNING **\n\n");
    out.write("This program should only be run ONCE; when you upgrade from QZ1.3\n");
    out.write("to 1.4"
              "\xE1"
              ".  Running it more than once on the same data will DESTROY\n");
    out.write("all users' voting information!\n\n");
    out.write("Continue with USER.QZ conversion (y/n)? ");
}

// Only a to z are upper-cased: y and Y go on, every other key refuses.
bool answer_proceeds(int key)
{
    int upper = key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key;
    return upper == 'Y';
}

// The run's own state: the data directory, and its lock, held to the end.
struct Run {
    qz::Directory data;
    qz::DirectoryLocks locks;
};

// Before the question: a run that is told another is going on asks nothing.
qz::Finding lock(Run& run)
{
    if (qz::Error error = qz::open_directory(nullptr, directory.path(), run.data))
        return qz::Finding(qz::ProblemCode::data_directory_not_locked).set(error);
    return qz::lock_conversion_directory(run.data, run.locks);
}

qz::Finding ask(Run&)
{
    qz::OutputChannel& out = qz::standard_output();
    write_warning(out);
    const int key = qz::read_key();
    if (key >= 0) {
        char echo[qz::KEY_ECHO_SIZE];
        qz::console_write(echo, qz::key_echo(static_cast<unsigned char>(key), echo),
                          qz::WithoutTerminal::drop);
    }
    if (!answer_proceeds(key))
        return qz::Finding(qz::ProblemCode::conversion_aborted);
    out.write("\n");
    return {};
}

qz::Finding convert(Run& run)
{
    return qz::convert_user_file(run.data, booth_table, qz::standard_output(), vote_rule);
}

constexpr qz::Step<Run> STEPS[] = {
    {qz::Aftermath::nothing_changed, lock},
    {qz::Aftermath::nothing_changed, ask},
    {qz::Aftermath::none, convert}, // its own steps say what became of the files
};

} // namespace

int main(int argc, char** argv)
{
    return qz::run_steps(argc, argv, USERCONV, [] {
        Run run;
        return qz::take_steps(run, STEPS);
    });
}
