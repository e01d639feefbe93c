// votefix's tidy pass writes each batch of USER.QZ's records back where it
// read it. A write that fails stops the run before BOOTH.QZ is saved, and
// the message names the byte where the failing write started: the offset of
// the call that failed, as strace shows it, which is past the start of its
// batch where the system took part of the batch first. USER.QZ holds two
// batches of 64 KiB and more: 1000 records, 772 of 85 bytes in the first.

#include "expected_files.hpp"
#include "fixtures.hpp"
#include "run_program.hpp"
#include "scratch_dir.hpp"
#include "small_file_system.hpp"
#include "strace_log.hpp"
#include "traced_run.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

#if defined(STRACE_PATH) && defined(PRLIMIT_PATH)

struct FailedWrite {
    const char* name;
    std::string injection;       // strace's, for the writes to USER.QZ; or none
    std::string file_size_limit; // prlimit's, in bytes; or none
    std::uint64_t failing_offset;
    std::string reason;
};

void PrintTo(const FailedWrite& write, std::ostream* out)
{
    *out << write.name;
}

// Where each positioned write to USER.QZ started, and whether it failed,
// from a trace of pwrite64(fd, buffer, count, offset) = result.
struct Write {
    std::uint64_t offset;
    bool failed;
};

std::vector<Write> writes_in(const std::string& trace)
{
    std::vector<Write> writes;
    for (const TracedCall& call : traced_calls(trace))
        if (call.name == "pwrite64")
            writes.push_back({call.number_argument(0), call.failed()});
    return writes;
}

class TidyPassWriteFailure : public ::testing::TestWithParam<FailedWrite> {};

TEST_P(TidyPassWriteFailure, NamesTheByteWhereTheFailingWriteStarted)
{
    const FailedWrite& c = GetParam();
    REQUIRE_STRACE();

    // Every record has a vote past its booth's 3 choices, so that every
    // byte the tidy pass writes back tells whether it was written.
    std::vector<UserSpec> users;
    users.reserve(1000);
    for (int u = 0; u < 1000; ++u)
        users.push_back({"Member " + std::to_string(u),
                         {static_cast<std::uint8_t>(u), 1, 2, 3},
                         votes({5, u % 2})});
    // The second booth's tallies count its votes: nothing moved there.
    std::vector<BoothSpec> booths = {simple_booth(7, 3), simple_booth(9, 2)};
    booths[1].tallies = {500, 500};
    const std::string booth_bytes = booth_file(booths);
    const std::string user_bytes = user_file(users);
    ScratchDir dir, logs;
    dir.write("BOOTH.QZ", booth_bytes);
    dir.write("USER.QZ", user_bytes);

    RunOptions untraced;
    untraced.no_terminal = true;
    // The writes on a descriptor of USER.QZ, which strace knows by its whole path.
    std::vector<std::string> strace_options = {"-qq", "-e", "trace=pwrite64", "-P",
                                               dir.file("USER.QZ")};
    if (!c.injection.empty())
        strace_options.insert(strace_options.end(), {"-e", c.injection});
    RunOptions options = under_strace(untraced, logs.file("trace"), strace_options);
    if (!c.file_size_limit.empty()) {
        options.prefix.insert(options.prefix.end(), {PRLIMIT_PATH, "--fsize=" + c.file_size_limit});
        // A write past the limit then fails, rather than ending the program.
        options.ignored_signals = {SIGXFSZ};
    }
    RunResult result = run_votefix(dir.path(), options);

    const std::string trace = read_file(logs.file("trace"));
    const std::vector<Write> writes = writes_in(trace);
    ASSERT_FALSE(writes.empty()) << trace;
    EXPECT_TRUE(writes.back().failed) << "the last write to USER.QZ did not fail: " << trace;
    EXPECT_EQ(writes.back().offset, c.failing_offset) << trace;
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "USER.QZ could not be written at byte " +
                              std::to_string(writes.back().offset) + " (" + c.reason +
                              "); the bytes before it are tidied, those from it on are as they "
                              "were, BOOTH.QZ was not "
                              "saved.\r\n");
    // Tidied up to that byte, as it was from there on.
    const std::string tidied = tidied_user_file(user_bytes, booths);
    const auto cut = static_cast<std::size_t>(c.failing_offset);
    EXPECT_TRUE(dir.read("USER.QZ") == tidied.substr(0, cut) + user_bytes.substr(cut))
        << "USER.QZ is not tidied up to byte " << cut << " alone";
    EXPECT_TRUE(dir.read("BOOTH.QZ") == booth_bytes);
    EXPECT_FALSE(dir.exists("BOOTH-QZ.TMP"));
}

// The batches: 772 records from byte 2, then 228 from byte 2 + 772 * 85.
constexpr std::uint64_t SECOND_BATCH = 2 + 772 * 85;

const FailedWrite FAILED_WRITES[] = {
    {.name = "first_batch",
     .injection = "inject=pwrite64:error=ENOSPC:when=1",
     .file_size_limit = "",
     .failing_offset = 2,
     .reason = "No space left on device"},
    {.name = "second_batch",
     .injection = "inject=pwrite64:error=ENOSPC:when=2",
     .file_size_limit = "",
     .failing_offset = SECOND_BATCH,
     .reason = "No space left on device"},
    // The limit takes 10 records of the second batch, then refuses the rest.
    {.name = "second_batch_cut_short_by_the_file_size_limit",
     .injection = "",
     .file_size_limit = std::to_string(SECOND_BATCH + 10 * 85),
     .failing_offset = SECOND_BATCH + 10 * 85,
     .reason = "File too large"},
};

INSTANTIATE_TEST_SUITE_P(Writes, TidyPassWriteFailure, ::testing::ValuesIn(FAILED_WRITES),
                         [](const ::testing::TestParamInfo<FailedWrite>& info) {
                             return std::string(info.param.name);
                         });

#endif

#ifdef STRACE_PATH

// The save's last step, the rename of BOOTH-QZ.TMP over BOOTH.QZ, fails after
// the tidy pass has rewritten USER.QZ: the message says so, whether
// BOOTH-QZ.TMP is left, and what the next run does, which then saves the
// tallies of the tidied votes. The data directory lies on a file system of
// its own, which a test may remount read-only while strace holds the rename.
struct FailedRename {
    const char* name;
    bool remount; // read-only, while the rename is held; else strace fails it
    std::string message;
    bool temporary_left;
};

void PrintTo(const FailedRename& rename, std::ostream* out)
{
    *out << rename.name;
}

class SaveRenameFailure : public ::testing::TestWithParam<FailedRename> {};

TEST_P(SaveRenameFailure, SaysThatUserQzIsTidiedAndWhatTheNextRunDoes)
{
    const FailedRename& c = GetParam();
    if (::geteuid() != 0)
        GTEST_SKIP() << "a file system of its own is mounted as root";
    REQUIRE_STRACE();
    ScratchDir scratch, logs;
    const SmallFileSystem small(scratch.file("disk"), "size=1m");
    if (small.error() != 0)
        GTEST_SKIP() << "no file system can be mounted here: " << std::strerror(small.error());
    const std::string& disk = small.path();
    const std::string data = disk + "/data";
    ASSERT_EQ(::mkdir(data.c_str(), 0755), 0);
    const std::vector<BoothSpec> booths = {simple_booth(7, 3), simple_booth(9, 2)};
    const std::string booth_bytes = booth_file(booths);
    const std::string user_bytes =
        user_file({{"Ann", {1, 2, 3, 4}, votes({5, 1})}, {"Bob", {5, 6, 7, 8}, votes({2, 7})}});
    const std::string tidied = tidied_user_file(user_bytes, booths);
    write_file(data + "/BOOTH.QZ", booth_bytes);
    write_file(data + "/USER.QZ", user_bytes);

    RunOptions options;
    options.no_terminal = true;
    // votefix renames nothing but BOOTH-QZ.TMP over BOOTH.QZ.
    const std::string injection =
        c.remount ? "inject=renameat:delay_enter=3000000:when=1" : "inject=renameat:error=EIO";
    TracedRun run(Program::votefix, data, {"-e", "trace=renameat", "-e", injection},
                  logs.file("trace"), options);
    if (c.remount) {
        ASSERT_TRUE(run.wait_for_trace("renameat(")) << read_file(logs.file("trace"));
        const int error = small.remount(true);
        ASSERT_EQ(error, 0) << std::strerror(error);
    }
    RunResult result = run.result();

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.message);
    EXPECT_TRUE(read_file(data + "/USER.QZ") == tidied) << "USER.QZ is not tidied";
    EXPECT_TRUE(read_file(data + "/BOOTH.QZ") == booth_bytes) << "BOOTH.QZ changed";
    struct stat status;
    EXPECT_EQ(::lstat((data + "/BOOTH-QZ.TMP").c_str(), &status) == 0, c.temporary_left);

    // The next run, on a file system that can be written, does what the
    // message says.
    if (c.remount) {
        const int error = small.remount(false);
        ASSERT_EQ(error, 0) << std::strerror(error);
    }
    RunResult again = run_votefix(data, options);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(read_file(data + "/USER.QZ") == tidied);
    EXPECT_TRUE(read_file(data + "/BOOTH.QZ") == booth_file(counted_booths(booths, tidied)))
        << "the next run did not save the tallies of the tidied votes";
    EXPECT_NE(::lstat((data + "/BOOTH-QZ.TMP").c_str(), &status), 0)
        << "the next run left BOOTH-QZ.TMP";
}

// votefix --move-votes writes the moved votes to USER-MV.TMP once it has
// made BOOTH-QZ.TMP, each after removing a stale one left by a killed run.
// A write of USER-MV.TMP that fails then leaves both data files as they
// were, and the message says which stale files are gone.
struct StaleFiles {
    const char* name;
    bool booth_temporary;
    bool moved_user_file;
    std::string aftermath;
};

void PrintTo(const StaleFiles& stale, std::ostream* out)
{
    *out << stale.name;
}

class MoveWriteFailure : public ::testing::TestWithParam<StaleFiles> {};

TEST_P(MoveWriteFailure, SaysWhichStaleFilesWereRemovedFirst)
{
    const StaleFiles& c = GetParam();
    REQUIRE_STRACE();
    ScratchDir dir, logs;
    const MovedBoothFiles moved = moved_booth_files();
    const std::string& booth_bytes = moved.booths;
    const std::string& user_bytes = moved.users;
    dir.write("BOOTH.QZ", booth_bytes);
    dir.write("USER.QZ", user_bytes);
    if (c.booth_temporary)
        dir.write("BOOTH-QZ.TMP", "left by a killed run");
    if (c.moved_user_file)
        dir.write("USER-MV.TMP", "left by a killed run");

    RunOptions options;
    options.no_terminal = true;
    options.args = {"--move-votes"};
    std::vector<std::string> strace_options = {"-qq", "-e", "trace=pwrite64", "-e",
                                               "inject=pwrite64:error=ENOSPC:when=1"};
    const std::vector<std::string> paths = traced_paths(dir.path(), {"USER-MV.TMP"});
    strace_options.insert(strace_options.end(), paths.begin(), paths.end());
    const RunResult result =
        run_traced(Program::votefix, dir.path(), logs.file("trace"), strace_options, options);

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "USER-MV.TMP could not be written (No space left on device); " +
                              c.aftermath + ".\r\n");
    EXPECT_TRUE(dir.read("BOOTH.QZ") == booth_bytes) << "BOOTH.QZ changed";
    EXPECT_TRUE(dir.read("USER.QZ") == user_bytes) << "USER.QZ changed";
    EXPECT_FALSE(dir.exists("BOOTH-QZ.TMP"));
    EXPECT_FALSE(dir.exists("USER-MV.TMP"));
}

INSTANTIATE_TEST_SUITE_P(
    Stale, MoveWriteFailure,
    ::testing::Values(
        StaleFiles{"none", false, false, "no file was changed"},
        StaleFiles{"booth_temporary", true, false,
                   "a stale BOOTH-QZ.TMP was removed first, and no other file was changed"},
        StaleFiles{"moved_user_file", false, true,
                   "a stale USER-MV.TMP was removed first, and no other file was changed"},
        StaleFiles{"both", true, true,
                   "a stale BOOTH-QZ.TMP and a stale USER-MV.TMP were removed first, and no "
                   "other file was changed"}),
    [](const ::testing::TestParamInfo<StaleFiles>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Renames, SaveRenameFailure,
    ::testing::Values(
        FailedRename{"remounted_read_only", true,
                     "BOOTH.QZ could not be rewritten: renaming BOOTH-QZ.TMP over it failed "
                     "(Read-only file system); BOOTH.QZ is unchanged and BOOTH-QZ.TMP is left "
                     "beside it, but USER.QZ is tidied already: run votefix again once the file "
                     "system can be written, which removes BOOTH-QZ.TMP and saves the tallies, "
                     "counted anew from USER.QZ.\r\n",
                     true},
        FailedRename{"failed", false,
                     "BOOTH.QZ could not be rewritten: renaming BOOTH-QZ.TMP over it failed "
                     "(Input/output error); BOOTH.QZ is unchanged and BOOTH-QZ.TMP was removed, "
                     "but USER.QZ is tidied already: run votefix again to save the tallies, "
                     "which it counts anew from USER.QZ.\r\n",
                     false}),
    [](const ::testing::TestParamInfo<FailedRename>& info) {
        return std::string(info.param.name);
    });

#endif

} // namespace
