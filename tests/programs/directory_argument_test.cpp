// votefix DIRECTORY and userconv DIRECTORY work on that directory as a run
// started there does: the same bytes on standard output and standard error,
// the same exit status, and the same files after, whether the run completes,
// refuses or finds the directory locked. Nothing is made where they were
// started. The directory is named as an operator names it: relative to where
// the run starts, and after "--" where it begins with a dash.

#include "fixtures.hpp"
#include "run_program.hpp"
#include "scratch_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;

// Every entry of `directory`, a file's bytes or "<directory>".
Files contents(const std::string& directory)
{
    Files found;
    for (const auto& entry : fs::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        found[name] = entry.is_regular_file() ? read_file(entry.path().string()) : "<directory>";
    }
    return found;
}

void write_files(const std::string& directory, const Files& files)
{
    for (const auto& [name, bytes] : files)
        write_file(std::string(directory).append("/").append(name), bytes);
}

const std::string BOOTHS = booth_file({simple_booth(7, 3), simple_booth(9, 2)});
const Files VOTEFIX_FILES = {{"BOOTH.QZ", BOOTHS},
                             {"USER.QZ", user_file({{"Ann", {1, 2, 3, 4}, votes({5, 1})},
                                                    {"Bob", {5, 6, 7, 8}, votes({2, 7})}})}};
const Files USERCONV_FILES = {
    {"BOOTH.QZ", BOOTHS},
    {"USER.QZ", old_user_file({{"Ann", {1, 2, 3, 4}, {7, 9}, votes({1, 1})},
                               {"Bob", {5, 6, 7, 8}, {7, 8}, votes({2, 0})}})}};
// A booth moved: plain votefix refuses, votefix --move-votes moves its votes.
const Files MOVED_FILES = [] {
    const MovedBoothFiles moved = moved_booth_files();
    return Files{{"BOOTH.QZ", moved.booths}, {"USER.QZ", moved.users}};
}();

struct DirectoryCase {
    const char* name;
    Program program;
    std::vector<std::string> options;
    Files files;
    std::string answer;  // userconv's key
    bool locked = false; // another process holds the lock of the directory
};

void PrintTo(const DirectoryCase& c, std::ostream* out)
{
    *out << c.name;
}

class DirectoryArgument : public ::testing::TestWithParam<DirectoryCase> {};

// The lock that another process holds on a directory, as the programs take it.
class HeldLock {
public:
    explicit HeldLock(const std::string& directory)
    {
#ifndef _WIN32
        fd_ = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY);
        EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0) << directory;
#else
        (void)directory;
#endif
    }
    ~HeldLock()
    {
#ifndef _WIN32
        ::close(fd_);
#endif
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

private:
    int fd_ = -1;
};

TEST_P(DirectoryArgument, RunsAsARunStartedThere)
{
    const DirectoryCase& c = GetParam();
    // The same files twice: one directory to start the run in, one to name.
    ScratchDir here, elsewhere;
    const std::vector<std::pair<std::string, std::vector<std::string>>> named = {
        {"data", {"data"}},         // relative to where the run starts
        {"-data", {"--", "-data"}}, // a name that begins like an option
    };
    write_files(here.path(), c.files);
    std::vector<std::unique_ptr<HeldLock>> locks;
    if (c.locked)
        locks.push_back(std::make_unique<HeldLock>(here.path()));
    RunOptions options;
    options.no_terminal = true;
    options.input = c.answer;
    options.args = c.options;
    const RunResult started_there = run_program(c.program, here.path(), options);
    const Files after = contents(here.path());

    for (const auto& [name, words] : named) {
        SCOPED_TRACE(name);
        const std::string there = elsewhere.file(name);
        fs::create_directory(there);
        write_files(there, c.files);
        if (c.locked)
            locks.push_back(std::make_unique<HeldLock>(there));
        RunOptions given = options;
        given.args.insert(given.args.end(), words.begin(), words.end());
        const RunResult run = run_program(c.program, elsewhere.path(), given);
        EXPECT_EQ(run.status, started_there.status);
        EXPECT_EQ(run.out, started_there.out);
        EXPECT_EQ(run.err, started_there.err);
        EXPECT_TRUE(contents(there) == after) << "the files differ from a run started there";
        fs::remove_all(there);
    }
    EXPECT_TRUE(contents(elsewhere.path()).empty()) << "a file was made where the run was started";
}

const DirectoryCase CASES[] = {
    {"votefix_tidies", Program::votefix, {}, VOTEFIX_FILES, ""},
    {"votefix_refuses_a_booth_file_cut_short",
     Program::votefix,
     {},
     {{"BOOTH.QZ", BOOTHS.substr(0, BOOTHS.size() / 2)}, {"USER.QZ", VOTEFIX_FILES.at("USER.QZ")}},
     ""},
    {"votefix_refuses_booths_moved", Program::votefix, {}, MOVED_FILES, ""},
    {"votefix_moves_votes", Program::votefix, {"--move-votes"}, MOVED_FILES, ""},
    {"votefix_without_files", Program::votefix, {}, {}, ""},
    {"userconv_converts", Program::userconv, {}, USERCONV_FILES, "y"},
    {"userconv_told_no", Program::userconv, {}, USERCONV_FILES, "n"},
    {"userconv_refuses_a_converted_file", Program::userconv, {}, VOTEFIX_FILES, "y"},
#ifndef _WIN32
    {"votefix_locked_out", Program::votefix, {}, VOTEFIX_FILES, "", true},
    {"userconv_locked_out", Program::userconv, {}, USERCONV_FILES, "y", true},
#endif
};

INSTANTIATE_TEST_SUITE_P(Runs, DirectoryArgument, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<DirectoryCase>& info) {
                             return std::string(info.param.name);
                         });

// A directory that cannot be entered is the data directory that cannot be
// locked, as for a run whose current directory is gone; a second directory
// is a usage error.
TEST(DirectoryArgumentErrors, NameWhatIsWrong)
{
    ScratchDir dir;
    write_files(dir.path(), VOTEFIX_FILES);
    RunOptions options;
    options.no_terminal = true;
    options.input = "y";
    for (Program program : {Program::votefix, Program::userconv}) {
        const std::string name = program_name(program);
        SCOPED_TRACE(name);
        for (const char* directory : {"missing", "USER.QZ"}) {
            options.args = {directory};
            const RunResult run = run_program(program, dir.path(), options);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err.rfind("The data directory could not be locked (", 0), 0u) << run.err;
            EXPECT_NE(run.err.find("); no file was changed.\r\n"), std::string::npos) << run.err;
        }
        options.args = {".", "other"};
        const RunResult run = run_program(program, dir.path(), options);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, std::string(name)
                               .append(": one directory only: 'other' follows the directory "
                                       "'.'\nTry '")
                               .append(name)
                               .append(" --help' for more information.\n"));
        EXPECT_TRUE(contents(dir.path()) == VOTEFIX_FILES);
    }
}

} // namespace
