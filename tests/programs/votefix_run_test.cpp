// votefix run as a whole, in scratch directories, with and without a terminal.

#include "expected_files.hpp"
#include "fixtures.hpp"
#include "run_program.hpp"
#include "scratch_dir.hpp"
#ifndef _WIN32
#include "small_file_system.hpp"
#endif
#include "strace_log.hpp"
#include "traced_run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#ifndef _WIN32
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

// Two booths of 3 and 2 choices with stale tallies, and users whose votes
// include some that point past their booth or lie in a slot without one.
struct SmallCase {
    BoothSpec first = simple_booth(7, 3);
    BoothSpec second = simple_booth(9, 2);
    std::vector<UserSpec> users;

    explicit SmallCase(int user_count = 3)
    {
        first.tallies = {5, 5, 5};
        second.tallies = {4, 4};
        for (int u = 0; u < user_count; ++u) {
            UserSpec user{"User " + std::to_string(u),
                          {1, 2, 3, static_cast<std::uint8_t>(u)},
                          votes({u % 4, u % 3, u % 2})};
            user.votes[19] = 1;
            users.push_back(user);
        }
    }
    std::string booths() const { return booth_file({first, second}); }
    std::string user_bytes() const { return user_file(users); }
    void write(const ScratchDir& dir) const
    {
        dir.write("BOOTH.QZ", booths());
        dir.write("USER.QZ", user_bytes());
    }
};

// Runs votefix under strace, which logs the named calls to `log`.
RunResult run_votefix_traced(const std::string& directory, const std::string& log,
                             std::vector<std::string> strace_options,
                             const RunOptions& options = {})
{
    strace_options.insert(strace_options.begin(), {"-f", "-qq"});
    return run_traced(Program::votefix, directory, log, strace_options, options);
}

#ifndef _WIN32
// The byte counts of the writes to standard output in a strace log.
std::vector<int> stdout_write_sizes(const std::string& log)
{
    std::vector<int> sizes;
    for (const TracedCall& call : traced_calls(read_trace(log)))
        if (call.name == "write" && call.line.rfind("write(1, ", 0) == 0 && call.returned() &&
            !call.failed()) {
            EXPECT_EQ(call.number_argument(0), static_cast<std::uint64_t>(call.result()))
                << "a short write: " << call.line;
            sizes.push_back(static_cast<int>(call.result()));
        }
    return sizes;
}
#endif

TEST(VotefixRun, MissingBoothFileGoesToTheConsoleNotToRedirectedOutput)
{
    ScratchDir dir;
    dir.write("USER.QZ", user_file({{"Ann", {}, votes({0})}}));

#ifndef _WIN32
    RunResult on_terminal = run_votefix(dir.path());
    EXPECT_EQ(on_terminal.status, 1);
    EXPECT_EQ(on_terminal.terminal, "Unable to open booth data file.\n\r");
    EXPECT_EQ(on_terminal.out, "");
    EXPECT_EQ(on_terminal.err, "");
#endif

    RunOptions detached;
    detached.no_terminal = true;
    RunResult without_terminal = run_votefix(dir.path(), detached);
    EXPECT_EQ(without_terminal.status, 1);
    EXPECT_EQ(without_terminal.err, "Unable to open booth data file.\n\r");
    EXPECT_EQ(without_terminal.out, "");
    EXPECT_EQ(dir.read("USER.QZ"), user_file({{"Ann", {}, votes({0})}}));
    EXPECT_FALSE(dir.exists("BOOTH.QZ"));
}

TEST(VotefixRun, WholeRunOutputByteForByte)
{
    ScratchDir dir;
    BoothSpec first = simple_booth(7, 3);
    BoothSpec second = simple_booth(9, 2);
    first.tallies = {5, 5, 5};
    dir.write("BOOTH.QZ", booth_file({first, second}));
    dir.write("USER.QZ", user_file({{"Ann", {}, votes({1, -1})}, {"Bob", {}, votes({1, 0})}}));

    RunResult run = run_votefix(dir.path());
    ASSERT_EQ(run.status, 0) << run.err;

    std::string expected = tidy_pass_output(2) +
                           "Clearing votes... [ ]\b\b|\b|\b|\b/\b/\bX\r\n"
                           "Recalculating votes... [ ]\b\b|\b/\b/\b-\bX\r\nFinished.";
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.out, complete_votefix_output({3, 2}, 2)); // the helper the other tests use
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.terminal, "");

    first.tallies = {0, 2, 0};
    second.tallies = {1, 0};
    EXPECT_EQ(dir.read("BOOTH.QZ"), booth_file({first, second}));
}

// The slots from the booth count on hold no booth: every vote there becomes
// -1, a vote below -1 too, while in the last booth's slot a vote below -1
// stays and one below its choice count is counted.
TEST(VotefixRun, EveryVoteInTheSlotAtTheBoothCountIsReset)
{
    ScratchDir dir;
    BoothSpec first = simple_booth(7, 3), last = simple_booth(9, 2);
    dir.write("BOOTH.QZ", booth_file({first, last}));
    dir.write("USER.QZ", user_file({{"Ann", {}, votes({0, 1, 0})},
                                    {"Bob", {}, votes({2, -2, -2})},
                                    {"Cy", {}, votes({-1, 0, 1})}}));

    RunResult run = run_votefix(dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, complete_votefix_output({3, 2}, 3));
    EXPECT_EQ(dir.read("USER.QZ"), user_file({{"Ann", {}, votes({0, 1})},
                                              {"Bob", {}, votes({2, -2})},
                                              {"Cy", {}, votes({-1, 0})}}));
    first.tallies = {1, 0, 1};
    last.tallies = {1, 1};
    EXPECT_EQ(dir.read("BOOTH.QZ"), booth_file({first, last}));
}

TEST(VotefixRun, ReadOnlyBoothFileStopsBeforeTheUserFileIsTouched)
{
    ScratchDir dir;
    SmallCase data;
    data.write(dir);
    dir.make_read_only("BOOTH.QZ");

    RunResult run = run_votefix(dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("read-only"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(dir.read("BOOTH.QZ"), data.booths());
    EXPECT_EQ(dir.read("USER.QZ"), data.user_bytes());
    // Still read-only (on Windows: the attribute, which shows as these bits).
    EXPECT_EQ(fs::status(dir.file("BOOTH.QZ")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

// A directory that takes no new file beside BOOTH.QZ is found out before
// the passes: both files stay as they were.
TEST(VotefixRun, BoothFileThatCannotBeReplacedStopsBeforeTheUserFileIsTouched)
{
    SmallCase data;
    {
        SCOPED_TRACE("temporary name taken by a directory");
        ScratchDir dir;
        data.write(dir);
        ASSERT_TRUE(fs::create_directory(dir.file("BOOTH-QZ.TMP")));
        dir.write("BOOTH-QZ.TMP/keep", "x");

        RunResult run = run_votefix(dir.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("no file was changed"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(dir.read("BOOTH.QZ"), data.booths());
        EXPECT_EQ(dir.read("USER.QZ"), data.user_bytes());
        EXPECT_EQ(dir.read("BOOTH-QZ.TMP/keep"), "x");
    }
    REQUIRE_STRACE();
    {
        // What a directory without write permission does to a user who is not root.
        SCOPED_TRACE("creation of BOOTH-QZ.TMP refused");
        ScratchDir dir, logs;
        data.write(dir);
        RunResult run = run_votefix_traced(dir.path(), logs.file("trace"),
                                           {"-P", "BOOTH-QZ.TMP", "-e", "trace=open,openat", "-e",
                                            "inject=open,openat:error=EACCES"});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("no file was changed"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(dir.read("BOOTH.QZ"), data.booths());
        EXPECT_EQ(dir.read("USER.QZ"), data.user_bytes());
        EXPECT_NE(read_file(logs.file("trace")).find("EACCES"), std::string::npos)
            << "the creation was not reached";
    }
}

#ifndef _WIN32
// A BOOTH.QZ, or its directory, that the system will not let a rename
// replace is found out before the passes: USER.QZ stays as it was.
struct ProtectedBoothFile {
    const char* name;
    bool directory; // the flag is on the directory, not on BOOTH.QZ
    int flag;
};

void PrintTo(const ProtectedBoothFile& c, std::ostream* os)
{
    *os << c.name;
}

class VotefixProtectedBoothFile : public ::testing::TestWithParam<ProtectedBoothFile> {};

TEST_P(VotefixProtectedBoothFile, StopsBeforeTheUserFileIsTouched)
{
    const ProtectedBoothFile& c = GetParam();
    ScratchDir dir;
    SmallCase data;
    data.write(dir);
    FileFlag flag(c.directory ? dir.path() : dir.file("BOOTH.QZ"), c.flag);
    if (flag.error() != 0)
        GTEST_SKIP() << "the flag cannot be set here (it needs root and a file system that keeps "
                        "it): "
                     << std::strerror(flag.error());

    RunResult run = run_votefix(dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.directory
                           ? "The directory of BOOTH.QZ is immutable or append-only, so BOOTH.QZ "
                             "cannot be rewritten; no file was changed.\r\n"
                           : "BOOTH.QZ is immutable or append-only, so it cannot be rewritten; no "
                             "file was changed.\r\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.terminal, "");
    EXPECT_EQ(dir.read("USER.QZ"), data.user_bytes());
    EXPECT_EQ(dir.read("BOOTH.QZ"), data.booths());
    EXPECT_FALSE(dir.exists("BOOTH-QZ.TMP"));
}

INSTANTIATE_TEST_SUITE_P(
    Flags, VotefixProtectedBoothFile,
    ::testing::Values(ProtectedBoothFile{"ImmutableFile", false, FS_IMMUTABLE_FL},
                      ProtectedBoothFile{"AppendOnlyFile", false, FS_APPEND_FL},
                      ProtectedBoothFile{"ImmutableDirectory", true, FS_IMMUTABLE_FL},
                      ProtectedBoothFile{"AppendOnlyDirectory", true, FS_APPEND_FL}),
    [](const auto& info) { return std::string(info.param.name); });

// Booths whose widest BOOTH.QZ, with every tally "-32768", is worked out below.
struct WideCase : SmallCase {
    WideCase()
    {
        first.id = 123456;
        second.final_value = -7;
    }
    // The most bytes the new BOOTH.QZ can take: only the tallies change.
    std::size_t widest_booth_file() const
    {
        BoothSpec wide_first = first, wide_second = second;
        wide_first.tallies.assign(first.choices.size(), -32768);
        wide_second.tallies.assign(second.choices.size(), -32768);
        return booth_file({wide_first, wide_second}).size();
    }
};

std::string reservation_failed(std::size_t bytes)
{
    return "BOOTH.QZ could not be rewritten: reserving " + std::to_string(bytes) +
           " bytes for BOOTH-QZ.TMP failed (No space left on device); no file was changed.\r\n";
}

// The room of the new BOOTH.QZ is taken before the passes: a disk too full
// for it stops the run before USER.QZ is touched, not at the save after it.
TEST(VotefixRun, DiskTooFullForTheNewBoothFileStopsBeforeTheUserFileIsTouched)
{
    REQUIRE_STRACE();
    ScratchDir dir, logs;
    WideCase data;
    data.write(dir);
    RunResult run =
        run_votefix_traced(dir.path(), logs.file("trace"),
                           {"-e", "trace=fallocate", "-e", "inject=fallocate:error=ENOSPC"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, reservation_failed(data.widest_booth_file()));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(dir.read("USER.QZ"), data.user_bytes());
    EXPECT_EQ(dir.read("BOOTH.QZ"), data.booths());
    EXPECT_FALSE(dir.exists("BOOTH-QZ.TMP"));
    EXPECT_TRUE(std::regex_search(read_file(logs.file("trace")),
                                  std::regex("fallocate\\(.*, 0, " +
                                             std::to_string(data.widest_booth_file()) +
                                             "\\) += -1 ENOSPC .*\\(INJECTED\\)")))
        << "the reservation was not reached:\n"
        << read_file(logs.file("trace"));
}

// The same on a file system that is really full: its writes in place keep
// working (the tidy pass needs no new room), a new file gets none.
TEST(VotefixRun, FullFileSystemStopsBeforeTheUserFileIsTouched)
{
    ScratchDir scratch;
    SmallFileSystem disk(scratch.file("disk"));
    if (disk.error() != 0)
        GTEST_SKIP() << "no file system can be mounted here: " << std::strerror(disk.error());
    const std::string directory = scratch.file("disk");
    WideCase data;
    write_file(directory + "/BOOTH.QZ", data.booths());
    write_file(directory + "/USER.QZ", data.user_bytes());
    disk.fill();

    RunResult run = run_votefix(directory);
    EXPECT_EQ(run.status, 1);
    // The room is found missing before the file is made.
    EXPECT_EQ(run.err, "BOOTH.QZ could not be rewritten: the new booth file takes up to " +
                           std::to_string(data.widest_booth_file()) +
                           " bytes (4096 in whole blocks), and its file system has 0 free; no "
                           "file was changed.\r\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(read_file(directory + "/USER.QZ"), data.user_bytes());
    EXPECT_EQ(read_file(directory + "/BOOTH.QZ"), data.booths());
    EXPECT_NE(::access((directory + "/BOOTH-QZ.TMP").c_str(), F_OK), 0);
}

#endif

// The booth file cannot be replaced at the end of the run: it stays as it was.
TEST(VotefixRun, SaveThatCannotCompleteLeavesTheBoothFileAsItWas)
{
    SmallCase data;
    REQUIRE_STRACE();
    {
        SCOPED_TRACE("rename fails");
        ScratchDir dir, logs;
        data.write(dir);
        RunResult run = run_votefix_traced(dir.path(), logs.file("trace"),
                                           {"-e", "trace=rename,renameat,renameat2", "-e",
                                            "inject=rename,renameat,renameat2:error=EIO"});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("BOOTH.QZ is unchanged"), std::string::npos) << run.err;
        EXPECT_EQ(dir.read("BOOTH.QZ"), data.booths());
        EXPECT_FALSE(dir.exists("BOOTH-QZ.TMP"));
        EXPECT_NE(read_file(logs.file("trace")).find("EIO"), std::string::npos)
            << "the rename was not reached";
    }
}

// A count of 0 or below reads no record: the file stays as it is, bytes
// behind the header included, and every tally becomes 0.
class VotefixNoUsers : public ::testing::TestWithParam<std::int16_t> {};

TEST_P(VotefixNoUsers, AllTalliesZeroAndTheUserFileUnchanged)
{
    ScratchDir dir;
    SmallCase data;
    std::string users = header_bytes(GetParam()) + user_record({"Ann", {}, votes({1, 7})});
    dir.write("BOOTH.QZ", data.booths());
    dir.write("USER.QZ", users);

    RunResult run = run_votefix(dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, complete_votefix_output({3, 2}, 0));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(dir.read("USER.QZ"), users);
    data.first.tallies = {0, 0, 0};
    data.second.tallies = {0, 0};
    EXPECT_EQ(dir.read("BOOTH.QZ"), booth_file({data.first, data.second}));
}

INSTANTIATE_TEST_SUITE_P(Counts, VotefixNoUsers, ::testing::Values(0, -1, -32768),
                         [](const auto& info) {
                             return info.param == 0    ? std::string("Zero")
                                    : info.param == -1 ? std::string("MinusOne")
                                                       : std::string("Lowest");
                         });

TEST(VotefixRun, SecondRunChangesNothing)
{
    ScratchDir dir;
    SmallCase data(6);
    // Read under the reading rules, written back in normal form.
    std::string loose_booths =
        "2\n7\nBooth 7\nQuestion of booth 7\n\n\n\n3\n"
        "Choice 1\nChoice 2\nChoice 3\n5\n5\n5\n0\n"
        "9\nBooth 9\nQuestion of booth 9\n\n\n\n2\nChoice 1\nChoice 2\n4\n4\n0";
    dir.write("BOOTH.QZ", loose_booths);
    dir.write("USER.QZ", data.user_bytes() + "trailing bytes");

    RunResult first = run_votefix(dir.path());
    ASSERT_EQ(first.status, 0) << first.err;
    std::string booths_after_first = dir.read("BOOTH.QZ");
    std::string users_after_first = dir.read("USER.QZ");
    ASSERT_NE(booths_after_first, loose_booths);
    ASSERT_NE(users_after_first, data.user_bytes() + "trailing bytes");

    RunResult second = run_votefix(dir.path());
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(dir.read("BOOTH.QZ"), booths_after_first);
    EXPECT_EQ(dir.read("USER.QZ"), users_after_first);
    EXPECT_EQ(second.out, first.out);
}

#ifndef _WIN32
// What a backup tool or rsync sees of a data file: which file the name holds,
// its size and its modification time.
struct Stamp {
    ino_t inode;
    off_t size;
    timespec modified;
};

Stamp stamp_of(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path << ": " << std::strerror(errno);
    return {info.st_ino, info.st_size, info.st_mtim};
}

bool same_stamp(const Stamp& a, const Stamp& b)
{
    return a.inode == b.inode && a.size == b.size && a.modified.tv_sec == b.modified.tv_sec &&
           a.modified.tv_nsec == b.modified.tv_nsec;
}

// Both data files given one old modification time, which any write or new
// file would replace.
void age_data_files(const ScratchDir& dir)
{
    const timespec old[2] = {{1000000000, 123456789}, {1000000000, 123456789}};
    for (const char* name : {"BOOTH.QZ", "USER.QZ"})
        ASSERT_EQ(utimensat(AT_FDCWD, (dir.path() + "/" + name).c_str(), old, 0), 0)
            << name << ": " << std::strerror(errno);
}

// A run leaves alone what is tidy already: a USER.QZ none of whose votes
// changes is not written, a BOOTH.QZ whose new bytes are its old ones is not
// replaced; what does change is written as before, and the output is the
// same whatever the run leaves.
struct LeftAloneCase {
    const char* name;
    bool users_tidy;     // USER.QZ holds no vote that the tidy pass resets
    bool tallies_right;  // BOOTH.QZ's tallies are the recount's
    bool booths_in_form; // and its bytes are the normal form's
};

class VotefixLeavesAlone : public ::testing::TestWithParam<LeftAloneCase> {};

TEST_P(VotefixLeavesAlone, WhatNeedsNoChange)
{
    const LeftAloneCase& c = GetParam();
    SmallCase data(12);
    const std::vector<BoothSpec> booths = {data.first, data.second};
    const std::string tidied = tidied_user_file(data.user_bytes(), booths);
    ASSERT_NE(tidied, data.user_bytes()) << "the case holds no vote to reset";
    const std::string saved = booth_file(counted_booths(booths, tidied));
    std::string booth_bytes = c.tallies_right ? saved : booth_file(booths);
    ASSERT_NE(booth_file(booths), saved) << "the case's tallies are right already";
    if (!c.booths_in_form) // read alike, written with CR LF again
        booth_bytes = std::regex_replace(booth_bytes, std::regex("\r\n"), "\n");

    ScratchDir dir;
    dir.write("BOOTH.QZ", booth_bytes);
    dir.write("USER.QZ", c.users_tidy ? tidied : data.user_bytes());
    age_data_files(dir);
    const Stamp booth_before = stamp_of(dir.file("BOOTH.QZ"));
    const Stamp user_before = stamp_of(dir.file("USER.QZ"));

    RunResult run = run_votefix(dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, complete_votefix_output({3, 2}, 12));
    EXPECT_EQ(dir.read("USER.QZ"), tidied);
    EXPECT_EQ(dir.read("BOOTH.QZ"), saved);
    EXPECT_FALSE(dir.exists("BOOTH-QZ.TMP"));
    EXPECT_EQ(same_stamp(stamp_of(dir.file("USER.QZ")), user_before), c.users_tidy)
        << "USER.QZ written or left contrary to its votes";
    const bool booths_kept = c.tallies_right && c.booths_in_form;
    const Stamp booth_after = stamp_of(dir.file("BOOTH.QZ"));
    EXPECT_EQ(same_stamp(booth_after, booth_before), booths_kept)
        << "BOOTH.QZ replaced or left contrary to its bytes";
    EXPECT_EQ(booth_after.inode == booth_before.inode, booths_kept);
}

INSTANTIATE_TEST_SUITE_P(Cases, VotefixLeavesAlone,
                         ::testing::Values(LeftAloneCase{"BothTidy", true, true, true},
                                           LeftAloneCase{"VotesToReset", false, true, true},
                                           LeftAloneCase{"TalliesStale", true, false, true},
                                           LeftAloneCase{"BoothFileNotInNormalForm", true, true,
                                                         false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A second run on the example data, which the first made tidy, changes no
// file: the same file under each name, of the same size and time, and under
// strace no write to either file, no BOOTH-QZ.TMP, no rename. The first run's
// trace holds each of them, so that the check sees them where they happen.
TEST(VotefixRun, SecondRunOnTheExampleDataWritesNothing)
{
    REQUIRE_STRACE();
    const std::string examples = std::string(QZ_SOURCE_DIR) + "/examples/";
    ScratchDir dir, logs;
    dir.write("BOOTH.QZ", read_file(examples + "BOOTH.QZ"));
    dir.write("USER.QZ", read_file(examples + "USER.QZ"));
    const std::vector<std::string> calls = {
        "-y", "-e", "trace=write,pwrite64,openat,rename,renameat,renameat2,unlinkat,fallocate"};
    RunResult first = run_votefix_traced(dir.path(), logs.file("first"), calls);
    ASSERT_EQ(first.status, 0) << first.err;
    age_data_files(dir);
    const Stamp booth_before = stamp_of(dir.file("BOOTH.QZ"));
    const Stamp user_before = stamp_of(dir.file("USER.QZ"));
    const std::string booths = dir.read("BOOTH.QZ");
    const std::string users = dir.read("USER.QZ");

    RunResult second = run_votefix_traced(dir.path(), logs.file("second"), calls);
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(second.out, first.out);
    EXPECT_EQ(dir.read("BOOTH.QZ"), booths);
    EXPECT_EQ(dir.read("USER.QZ"), users);
    EXPECT_TRUE(same_stamp(stamp_of(dir.file("BOOTH.QZ")), booth_before)) << "BOOTH.QZ";
    EXPECT_TRUE(same_stamp(stamp_of(dir.file("USER.QZ")), user_before)) << "USER.QZ";

    const std::string first_trace = read_file(logs.file("first"));
    const std::string second_trace = read_file(logs.file("second"));
    for (const char* change :
         {R"(pwrite64\(\d+<[^>]*/USER\.QZ>)", R"(BOOTH-QZ\.TMP)", R"((^|\n)(\d+ +)?rename)"}) {
        EXPECT_TRUE(std::regex_search(first_trace, std::regex(change)))
            << change << " not in the first run's trace:\n"
            << first_trace;
        EXPECT_FALSE(std::regex_search(second_trace, std::regex(change)))
            << change << " in the second run's trace:\n"
            << second_trace;
    }
    EXPECT_FALSE(std::regex_search(second_trace,
                                   std::regex(R"((^|\n)(\d+ +)?p?write(64)?\(\d+<[^>]*\.QZ>)")))
        << second_trace;
}
#endif

#ifdef _WIN32
// On Windows a run locks its directory with the share mode of QZ-LOCK.TMP.
// The file it makes for that is gone when it ends; a file of that name that
// it did not make (another program's, or one left when the system went
// down) is used as it is, and left byte for byte as it was.
TEST(VotefixRun, LockFileThatTheRunDidNotMakeIsLeftAsItWas)
{
    using namespace std::string_literals;
    SmallCase data;
    ScratchDir plain, with_stranger;
    data.write(plain);
    data.write(with_stranger);
    const std::string stranger = "QZ-LOCK.TMP of another program\r\n\x1a\0and more"s;
    with_stranger.write("QZ-LOCK.TMP", stranger);

    RunResult made = run_votefix(plain.path());
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_FALSE(plain.exists("QZ-LOCK.TMP")) << "the run's own lock file stayed";
    EXPECT_NE(plain.read("BOOTH.QZ"), data.booths());

    RunResult found = run_votefix(with_stranger.path());
    ASSERT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(found.out, made.out);
    EXPECT_EQ(with_stranger.read("QZ-LOCK.TMP"), stranger);
    EXPECT_EQ(with_stranger.read("BOOTH.QZ"), plain.read("BOOTH.QZ"));
    EXPECT_EQ(with_stranger.read("USER.QZ"), plain.read("USER.QZ"));
}
#endif

#ifndef _WIN32
// The same bytes reach a terminal and a redirected output; on a terminal
// each spinner operation is one write, redirected the writes are 512 bytes.
TEST(VotefixRun, StandardOutputOnATerminalAndRedirected)
{
    constexpr int USERS = 30;
    const std::string expected = complete_votefix_output({3, 2}, USERS);
    ASSERT_GT(expected.size(), 2 * 512u);
    SmallCase data(USERS);

    ScratchDir on_terminal_dir, redirected_dir, logs;
    data.write(on_terminal_dir);
    data.write(redirected_dir);

    RunOptions terminal;
    terminal.stdout_terminal = true;
    RunResult on_terminal = run_votefix(on_terminal_dir.path(), terminal);
    RunResult redirected = run_votefix(redirected_dir.path());
    ASSERT_EQ(on_terminal.status, 0) << on_terminal.err;
    ASSERT_EQ(redirected.status, 0) << redirected.err;
    EXPECT_EQ(on_terminal.terminal, expected);
    EXPECT_EQ(redirected.out, expected);
    EXPECT_EQ(on_terminal_dir.read("USER.QZ"), redirected_dir.read("USER.QZ"));
    EXPECT_EQ(on_terminal_dir.read("BOOTH.QZ"), redirected_dir.read("BOOTH.QZ"));

    // Redirected to a regular file rather than a pipe: the same bytes.
    data.write(redirected_dir);
    RunOptions to_file;
    to_file.prefix = {"/bin/sh", "-c", "exec \"$0\" > \"$1\""};
    to_file.args = {logs.file("stdout")};
    RunResult into_file = run_votefix(redirected_dir.path(), to_file);
    ASSERT_EQ(into_file.status, 0) << into_file.err;
    EXPECT_EQ(read_file(logs.file("stdout")), expected);

    REQUIRE_STRACE();
    data.write(on_terminal_dir);
    data.write(redirected_dir);
    std::vector<std::string> writes = {"-e", "trace=write"};
    RunResult traced_terminal =
        run_votefix_traced(on_terminal_dir.path(), logs.file("terminal"), writes, terminal);
    RunResult traced_redirected =
        run_votefix_traced(redirected_dir.path(), logs.file("redirected"), writes);
    ASSERT_EQ(traced_terminal.status, 0) << traced_terminal.err;
    ASSERT_EQ(traced_redirected.status, 0) << traced_redirected.err;
    EXPECT_EQ(traced_terminal.terminal, expected);
    EXPECT_EQ(traced_redirected.out, expected);

    // Unbuffered: a write for each caption, tick and close.
    const int ticks = USERS * 20 + (3 + 2) + USERS * 2;
    std::vector<int> sizes = stdout_write_sizes(logs.file("terminal"));
    EXPECT_EQ(sizes.size(), static_cast<std::size_t>(3 + ticks + 3));
    EXPECT_EQ(std::count(sizes.begin(), sizes.end(), 2), ticks);
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes.front(), static_cast<int>(std::string("Tidying up user file... [ ]\b").size()));
    EXPECT_EQ(sizes.back(), static_cast<int>(std::string("\bX\r\nFinished.").size()));

    // Buffered: whole 512-byte blocks, then the rest at the end.
    sizes = stdout_write_sizes(logs.file("redirected"));
    ASSERT_EQ(sizes.size(), (expected.size() + 511) / 512);
    for (std::size_t i = 0; i + 1 < sizes.size(); ++i)
        EXPECT_EQ(sizes[i], 512) << "write " << i;
    EXPECT_EQ(sizes.back(), static_cast<int>((expected.size() - 1) % 512 + 1));
}
#endif

// The bundled example data: the invalid votes become -1, every tally equals
// the count of the votes for its choice.
TEST(VotefixRun, ExampleData)
{
    const std::string examples = std::string(QZ_SOURCE_DIR) + "/examples/";
    const std::string booths_before = read_file(examples + "BOOTH.QZ");
    const std::string users_before = read_file(examples + "USER.QZ");
    std::vector<BoothSpec> booths = parse_booth_file(booths_before);
    ASSERT_FALSE(booths.empty());
    const std::string users_after = tidied_user_file(users_before, booths);
    ASSERT_NE(users_after, users_before) << "the example holds no invalid vote";
    const std::string booths_after = booth_file(counted_booths(booths, users_after));
    ASSERT_NE(booths_after, booths_before) << "the example's tallies are already right";

    ScratchDir dir;
    dir.write("BOOTH.QZ", booths_before);
    dir.write("USER.QZ", users_before);
    RunResult run = run_votefix(dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::vector<int> choice_counts;
    choice_counts.reserve(booths.size());
    for (const auto& booth : booths)
        choice_counts.push_back(static_cast<int>(booth.choices.size()));
    EXPECT_EQ(run.out, complete_votefix_output(choice_counts, announced_users(users_before)));
    EXPECT_EQ(dir.read("USER.QZ"), users_after);
    EXPECT_EQ(dir.read("BOOTH.QZ"), booths_after);
}

} // namespace
