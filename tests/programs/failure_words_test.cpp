// The words of what stops a run, each where one call fails: the message of
// the check or pass that met the failure, ending in what has become of the
// files at that step of the run (nothing before the first change; USER.QZ
// tidied, BOOTH.QZ not saved, from the tidy pass on; where the release 1.3
// and the converted data are during userconv's swap). strace fails the k-th
// call of one kind on one path; the message must be exactly today's.

#include "fixtures.hpp"
#include "run_program.hpp"
#include "scratch_dir.hpp"
#include "traced_run.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

#ifdef STRACE_PATH

using Files = std::map<std::string, std::string>;

// Two booths of 3 and 2 choices, whose tallies the recount changes, and two
// users with a vote each past its booth's choices; and the same users in
// release 1.3.
const std::string BOOTHS = booth_file({simple_booth(7, 3), simple_booth(9, 2)});
const std::string USERS =
    user_file({{"Ann", {1, 2, 3, 4}, votes({5, 1})}, {"Bob", {5, 6, 7, 8}, votes({2, 7})}});
const std::string OLD_USERS = old_user_file(
    {{"Ann", {1, 2, 3, 4}, {7, 9}, votes({1, 1})}, {"Bob", {5, 6, 7, 8}, {7, 8}, votes({2, 0})}});

// A booth moved, whose votes votefix --move-votes moves.
const MovedBoothFiles MOVED = moved_booth_files();

struct FailedCall {
    const char* name;
    Program program;
    std::vector<std::string> args;
    Files files;
    std::string call;
    std::string path; // the call's file, relative to the data directory; "." itself
    std::string error;
    int when; // the how-manieth such call on the path
    std::string message;
};

void PrintTo(const FailedCall& failed, std::ostream* out)
{
    *out << failed.name;
}

class FailureWords : public ::testing::TestWithParam<FailedCall> {};

TEST_P(FailureWords, SayWhatBecameOfTheFilesAtThatStep)
{
    const FailedCall& c = GetParam();
    REQUIRE_STRACE();
    ScratchDir dir, logs;
    for (const auto& [name, bytes] : c.files)
        dir.write(name, bytes);
    RunOptions options;
    options.no_terminal = true;
    options.args = c.args;
    options.input = "y"; // userconv's answer
    std::vector<std::string> strace_options = {"-qq", "-e", "trace=" + c.call, "-e",
                                               "inject=" + c.call + ":error=" + c.error +
                                                   ":when=" + std::to_string(c.when)};
    const std::vector<std::string> paths = traced_paths(dir.path(), {c.path});
    strace_options.insert(strace_options.end(), paths.begin(), paths.end());
    const RunResult result =
        run_traced(c.program, dir.path(), logs.file("trace"), strace_options, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.message + "\r\n") << read_file(logs.file("trace"));
}

const Files VOTEFIX_FILES = {{"BOOTH.QZ", BOOTHS}, {"USER.QZ", USERS}};
const Files MOVE_FILES = {{"BOOTH.QZ", MOVED.booths}, {"USER.QZ", MOVED.users}};
const Files USERCONV_FILES = {{"BOOTH.QZ", BOOTHS}, {"USER.QZ", OLD_USERS}};

// The reads of USER.QZ in a plain votefix run: its header, its first records
// weighed for their release, the look at the votes, the tidy pass, and again
// the header and the records for the recount.
const FailedCall FAILED_CALLS[] = {
    {"votefix_lock",
     Program::votefix,
     {},
     VOTEFIX_FILES,
     "flock",
     ".",
     "EIO",
     1,
     "The data directory could not be locked (Input/output error); no file was changed."},
    {"votefix_booth_file_read",
     Program::votefix,
     {},
     VOTEFIX_FILES,
     "pread64",
     "BOOTH.QZ",
     "EIO",
     1,
     "BOOTH.QZ could not be read after line 0 (Input/output error); no file was changed."},
    {"votefix_user_file_header",
     Program::votefix,
     {},
     VOTEFIX_FILES,
     "pread64",
     "USER.QZ",
     "EIO",
     1,
     "USER.QZ could not be read (Input/output error); no file was changed."},
    {"votefix_look",
     Program::votefix,
     {},
     VOTEFIX_FILES,
     "pread64",
     "USER.QZ",
     "EIO",
     3,
     "USER.QZ could not be read at byte 2 (Input/output error); no file was changed."},
    {"votefix_tidy_read",
     Program::votefix,
     {},
     VOTEFIX_FILES,
     "pread64",
     "USER.QZ",
     "EIO",
     4,
     "USER.QZ could not be read at byte 2 (Input/output error); the records before it are "
     "tidied, BOOTH.QZ was not saved."},
    {"votefix_tidy_sync",
     Program::votefix,
     {},
     VOTEFIX_FILES,
     "fsync",
     "USER.QZ",
     "EIO",
     1,
     "USER.QZ could not be written to disk (Input/output error); BOOTH.QZ was not saved."},
    {"votefix_recount_header",
     Program::votefix,
     {},
     VOTEFIX_FILES,
     "pread64",
     "USER.QZ",
     "EIO",
     5,
     "USER.QZ could not be read (Input/output error); USER.QZ is tidied, BOOTH.QZ was not saved."},
    {"votefix_recount_read",
     Program::votefix,
     {},
     VOTEFIX_FILES,
     "pread64",
     "USER.QZ",
     "EIO",
     6,
     "USER.QZ could not be read at byte 2 (Input/output error); BOOTH.QZ was not saved."},
    {"votefix_save_write",
     Program::votefix,
     {},
     VOTEFIX_FILES,
     "pwrite64",
     "BOOTH-QZ.TMP",
     "ENOSPC",
     1,
     "BOOTH.QZ could not be rewritten: writing BOOTH-QZ.TMP failed (No space left on device); "
     "BOOTH.QZ is unchanged."},
    {"votefix_save_directory_sync",
     Program::votefix,
     {},
     VOTEFIX_FILES,
     "fsync",
     ".",
     "EIO",
     1,
     "BOOTH.QZ was rewritten, but its directory could not be synced (Input/output error); the "
     "new contents may not survive a crash."},
    // The header, the weighing, the look, then the header and records of the move.
    {"move_read",
     Program::votefix,
     {"--move-votes"},
     MOVE_FILES,
     "pread64",
     "USER.QZ",
     "EIO",
     5,
     "USER.QZ could not be read at byte 2 (Input/output error); no file was changed."},
    {"move_rename",
     Program::votefix,
     {"--move-votes"},
     MOVE_FILES,
     "renameat",
     "USER-MV.TMP",
     "EIO",
     1,
     "USER.QZ could not be rewritten: renaming USER-MV.TMP over it failed (Input/output error); "
     "USER.QZ and BOOTH.QZ are unchanged."},
    {"move_directory_sync",
     Program::votefix,
     {"--move-votes"},
     MOVE_FILES,
     "fsync",
     ".",
     "EIO",
     1,
     "USER.QZ holds the moved votes, but its directory could not be synced (Input/output error); "
     "BOOTH.QZ was not saved."},
    // The header, the weighing, then the conversion.
    {"userconv_read",
     Program::userconv,
     {},
     USERCONV_FILES,
     "pread64",
     "USER.QZ",
     "EIO",
     3,
     "USER.QZ could not be read at byte 2 (Input/output error); USER-QZ.TMP was removed and "
     "USER.QZ is unchanged."},
    {"userconv_write",
     Program::userconv,
     {},
     USERCONV_FILES,
     "pwrite64",
     "USER-QZ.TMP",
     "ENOSPC",
     1,
     "USER-QZ.TMP could not be written (No space left on device); it was removed and USER.QZ is "
     "unchanged."},
    {"userconv_backup_removal",
     Program::userconv,
     {},
     {{"BOOTH.QZ", BOOTHS}, {"USER.QZ", OLD_USERS}, {"USER-QZ.BAK", "an older backup"}},
     "unlinkat",
     "USER-QZ.BAK",
     "EIO",
     1,
     "USER-QZ.BAK could not be deleted (Input/output error); the release 1.3 data is still in "
     "USER.QZ and the converted data in USER-QZ.TMP."},
    {"userconv_link",
     Program::userconv,
     {},
     USERCONV_FILES,
     "linkat",
     "USER-QZ.BAK",
     "EIO",
     1,
     "USER.QZ could not be renamed to USER-QZ.BAK (Input/output error); the release 1.3 data is "
     "still in USER.QZ and the converted data in USER-QZ.TMP."},
    {"userconv_rename",
     Program::userconv,
     {},
     USERCONV_FILES,
     "renameat",
     "USER-QZ.TMP",
     "EIO",
     1,
     "USER-QZ.TMP could not be renamed to USER.QZ (Input/output error); the release 1.3 data is "
     "still in USER.QZ and the converted data in USER-QZ.TMP."},
    {"userconv_directory_sync",
     Program::userconv,
     {},
     USERCONV_FILES,
     "fsync",
     ".",
     "EIO",
     1,
     "The files were renamed, but the directory could not be synced (Input/output error): "
     "USER.QZ holds the converted data and USER-QZ.BAK the release 1.3 data, unless the system "
     "crashes now."},
};

INSTANTIATE_TEST_SUITE_P(Calls, FailureWords, ::testing::ValuesIn(FAILED_CALLS),
                         [](const ::testing::TestParamInfo<FailedCall>& info) {
                             return std::string(info.param.name);
                         });

#endif

} // namespace
