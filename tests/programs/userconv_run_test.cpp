// userconv run as a whole, in scratch directories: the confirmation key on a
// terminal and from a pipe, the conversion with its backup and temporary
// files, the console messages, and votefix on the converted file.

#include "expected_files.hpp"
#include "fixtures.hpp"
#include "run_program.hpp"
#include "scratch_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

const std::string WARNING =
    "** WARNING **\r\n\r\n"
    "This program should only be run ONCE; when you upgrade from QZ1.3\r\n"
    "to 1.4\xE1.  Running it more than once on the same data will DESTROY\r\n"
    "all users' voting information!\r\n\r\n"
    "Continue with USER.QZ conversion (y/n)? ";
const std::string ABORTED = "\r\n\r\nConversion aborted.\r\n";
const std::string BACKUP_NOTICE = "\r\nBacking up old USER.QZ as USER-QZ.BAK\r\n";

// The progress line of a conversion of `users` records, and the notice after it.
std::string progress(int users)
{
    std::string line = "Processing " + std::to_string(users) + " users [ ]\b";
    for (int i = 0; i < users; ++i)
        line += std::string("\b") + "|/-\\"[i % 4];
    return line + BACKUP_NOTICE;
}

std::array<std::int32_t, 20> ids(std::initializer_list<std::int32_t> first)
{
    std::array<std::int32_t, 20> result{};
    std::copy(first.begin(), first.end(), result.begin());
    return result;
}

// Booths of ids 7 and 9. Ann voted in booths 7, 9 and 7 at slots 0 to 2:
// slot 2 lies at the booth count, so only her first two votes survive. Bob's
// ids 9 and 7 no longer stand at his slots, so none of his do.
const std::string BOOTHS = booth_file({simple_booth(7, 3), simple_booth(9, 2)});
const std::string OLD_USERS =
    old_user_file({{"Ann", {1, 2, 3, 4}, ids({7, 9, 7}), votes({1, 0, 2})},
                   {"Bob", {5, 6, 7, 8}, ids({9, 7}), votes({1, 1})}});
const std::string NEW_USERS =
    user_file({{"Ann", {1, 2, 3, 4}, votes({1, 0})}, {"Bob", {5, 6, 7, 8}, votes({})}});
const std::string BOOTHS_AFTER_VOTEFIX = [] {
    BoothSpec first = simple_booth(7, 3), second = simple_booth(9, 2);
    first.tallies = {0, 1, 0};
    second.tallies = {1, 0};
    return booth_file({first, second});
}();

using Files = std::map<std::string, std::optional<std::string>>; // none: must not exist

void write_files(const ScratchDir& dir, const Files& files)
{
    for (const auto& [name, bytes] : files)
        if (bytes)
            dir.write(name, *bytes);
}

void expect_files(const ScratchDir& dir, const Files& files)
{
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        if (bytes)
            EXPECT_EQ(dir.read(name), *bytes);
        else
            EXPECT_FALSE(dir.exists(name));
    }
}

// Every file of a run that was refused or stopped before the conversion.
Files untouched()
{
    return {{"BOOTH.QZ", BOOTHS}, {"USER.QZ", OLD_USERS}, {"USER-QZ.TMP", std::nullopt},
            {"USER-QZ.BAK", std::nullopt}};
}

#ifndef _WIN32
void expect_same_mode(const termios& after, const termios& before)
{
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    for (int i = 0; i < NCCS; ++i)
        EXPECT_EQ(after.c_cc[i], before.c_cc[i]) << "control character " << i;
    EXPECT_EQ(cfgetispeed(&after), cfgetispeed(&before));
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
}
#endif

// The answer key. A function key sends its first byte, then the rest of its
// sequence a moment later, as a terminal does.
struct Answer {
    const char* name;
    std::string key;
    std::string rest_of_key;
    std::string echo; // what the console shows of it
    bool proceeds;
};

const Answer ANSWERS[] = {
    {"y", "y", "", "y", true},
    {"Y", "Y", "", "Y", true},
    {"n", "n", "", "n", false},
    {"N", "N", "", "N", false},
    {"Enter", "\r", "", "\r", false},
    {"Escape", "\x1b", "", "^[", false},
    {"Blank", " ", "", " ", false},
    {"CtrlC", "\x03", "", "^C", false},
    {"CtrlD", "\x04", "", "^D", false},
    {"F1", "\x1b", "[11~", "^[", false},
    {"F1Application", "\x1b", "OP", "^[", false},
};

void PrintTo(const Answer& answer, std::ostream* os) { *os << answer.name; }

std::string expected_out(const Answer& answer)
{
    return WARNING + (answer.proceeds ? "\r\n" + progress(2) : ABORTED);
}

Files expected_files(const Answer& answer)
{
    if (!answer.proceeds)
        return untouched();
    return {{"BOOTH.QZ", BOOTHS}, {"USER.QZ", NEW_USERS}, {"USER-QZ.TMP", std::nullopt},
            {"USER-QZ.BAK", OLD_USERS}};
}

class UserconvAnswer : public ::testing::TestWithParam<Answer> {
protected:
    // The answer (and the rest of its key) on standard input, a pipe, with a
    // controlling terminal or without one; checks what both runs share.
    RunResult answer_from_a_pipe(bool no_terminal)
    {
        const Answer& answer = GetParam();
        write_files(dir, untouched());
        RunOptions options;
        options.no_terminal = no_terminal;
        options.input = answer.key + answer.rest_of_key;
        RunResult run = run_userconv(dir.path(), options);

        EXPECT_EQ(run.status, answer.proceeds ? 0 : 1) << run.err;
        EXPECT_EQ(run.out, expected_out(answer));
        EXPECT_EQ(run.err, "");
        expect_files(dir, expected_files(answer));
        return run;
    }

    ScratchDir dir;
};

#ifndef _WIN32
TEST_P(UserconvAnswer, TypedOnTheTerminal)
{
    const Answer& answer = GetParam();
    write_files(dir, untouched());

    RunOptions options;
    options.stdin_terminal = true;
    options.keys = answer.key;
    options.later_keys = answer.rest_of_key;
    options.inspect_terminal = true;
    options.timeout_seconds = 20;
    RunResult run = run_userconv(dir.path(), options);

    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, answer.proceeds ? 0 : 1) << run.err;
    EXPECT_EQ(run.out, expected_out(answer));
    EXPECT_EQ(run.err, "");
    // Only the echo: the rest of a function key is neither echoed by the
    // terminal nor left for the shell to read.
    EXPECT_EQ(run.terminal, answer.echo);
    EXPECT_EQ(run.unread_input, "");
    expect_same_mode(run.mode_after, run.mode_before);
    expect_files(dir, expected_files(answer));
}

TEST_P(UserconvAnswer, ReadFromAPipe)
{
    EXPECT_EQ(answer_from_a_pipe(false).terminal, GetParam().echo);
}
#endif

// Without a console (always so on Windows) the echo has nowhere to go.
TEST_P(UserconvAnswer, ReadFromAPipeWithoutATerminal)
{
    EXPECT_EQ(answer_from_a_pipe(true).terminal, "");
}

INSTANTIATE_TEST_SUITE_P(Keys, UserconvAnswer, ::testing::ValuesIn(ANSWERS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UserconvRun, EndOfInputRefuses)
{
    ScratchDir dir;
    write_files(dir, untouched());
    RunResult run = run_userconv(dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, WARNING + ABORTED);
    EXPECT_EQ(run.terminal, "");
    expect_files(dir, untouched());
}

#ifndef _WIN32
// A signal that ends the program while it waits for the key leaves the
// terminal in the mode it found it in.
TEST(UserconvRun, SignalWhileWaitingRestoresTheTerminal)
{
    ScratchDir dir;
    write_files(dir, untouched());
    RunOptions options;
    options.stdin_terminal = true;
    options.stdout_terminal = true; // the prompt shows that the key is awaited
    options.inspect_terminal = true;
    // timeout stays in the foreground group, so the program may set the mode.
    options.prefix = {"timeout", "--foreground", "-s", "TERM", "1"};
    RunResult run = run_userconv(dir.path(), options);
    EXPECT_EQ(run.status, 124) << "the program did not wait for the key";
    EXPECT_EQ(run.terminal, WARNING);
    expect_same_mode(run.mode_after, run.mode_before);
    expect_files(dir, untouched());
}
#endif

// Whole conversions, answered with y from a pipe.
struct Conversion {
    const char* name;
    Files before;
    std::vector<std::string> read_only;
    int status;
    std::string out;     // after the warning
    std::string err;     // a part of the line on standard error; empty: nothing there
    std::string console; // after the echo of the key
    Files after;
};

void PrintTo(const Conversion& conversion, std::ostream* os) { *os << conversion.name; }

class UserconvConversion : public ::testing::TestWithParam<Conversion> {
protected:
    // Runs the conversion answered with y, with a controlling terminal or
    // without one, and checks what all runs share.
    RunResult run_checked(bool no_terminal)
    {
        const Conversion& c = GetParam();
        write_files(dir, c.before);
        for (const auto& name : c.read_only)
            dir.make_read_only(name);

        RunOptions options;
        options.no_terminal = no_terminal;
        options.input = "y";
        RunResult run = run_userconv(dir.path(), options);

        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, WARNING + c.out);
        expect_files(dir, c.after);
        return run;
    }

    void expect_error_line(const std::string& err) const
    {
        const Conversion& c = GetParam();
        if (c.err.empty()) {
            EXPECT_EQ(err, "");
        } else {
            EXPECT_NE(err.find(c.err), std::string::npos) << err;
            EXPECT_EQ(err.find("\r\n"), err.size() - 2) << "one line: " << err;
        }
    }

    ScratchDir dir;
};

#ifndef _WIN32
TEST_P(UserconvConversion, FilesAfterTheRun)
{
    RunResult run = run_checked(false);
    expect_error_line(run.err);
    EXPECT_EQ(run.terminal, "y" + GetParam().console);
}
#endif

// Without a console (always so on Windows) the echo is dropped and a
// console message reaches standard error.
TEST_P(UserconvConversion, FilesAfterARunWithoutATerminal)
{
    RunResult run = run_checked(true);
    const std::string& console = GetParam().console;
    if (console.empty())
        expect_error_line(run.err);
    else
        EXPECT_EQ(run.err, console);
    EXPECT_EQ(run.terminal, "");
}

const std::string OLD_BACKUP = "an earlier backup";
const std::string STALE_TEMPORARY(2000, 'T');
const std::string TRAILING = "bytes behind the last record";

std::string shortened(std::string bytes)
{
    bytes.pop_back();
    return bytes;
}

const Conversion CONVERSIONS[] = {
    {"TwoUsers",
     {{"BOOTH.QZ", BOOTHS}, {"USER.QZ", OLD_USERS}},
     {},
     0,
     "\r\n" + progress(2),
     "",
     "",
     {{"USER.QZ", NEW_USERS}, {"USER-QZ.BAK", OLD_USERS}, {"USER-QZ.TMP", std::nullopt}}},
    {"StaleTemporaryIsEmptied",
     {{"BOOTH.QZ", BOOTHS}, {"USER.QZ", OLD_USERS}, {"USER-QZ.TMP", STALE_TEMPORARY}},
     {},
     0,
     "\r\n" + progress(2),
     "",
     "",
     {{"USER.QZ", NEW_USERS}, {"USER-QZ.BAK", OLD_USERS}, {"USER-QZ.TMP", std::nullopt}}},
    {"OldBackupIsReplaced",
     {{"BOOTH.QZ", BOOTHS}, {"USER.QZ", OLD_USERS}, {"USER-QZ.BAK", OLD_BACKUP}},
     {},
     0,
     "\r\n" + progress(2),
     "",
     "",
     {{"USER.QZ", NEW_USERS}, {"USER-QZ.BAK", OLD_USERS}, {"USER-QZ.TMP", std::nullopt}}},
    // Both the old and the converted data stay on disk.
    {"ReadOnlyBackupIsKept",
     {{"BOOTH.QZ", BOOTHS}, {"USER.QZ", OLD_USERS}, {"USER-QZ.BAK", OLD_BACKUP}},
     {"USER-QZ.BAK"},
     1,
     "\r\n" + progress(2),
     "could not be deleted",
     "",
     {{"USER.QZ", OLD_USERS}, {"USER-QZ.BAK", OLD_BACKUP}, {"USER-QZ.TMP", NEW_USERS}}},
    {"ShortInputMakesNoTemporary",
     {{"BOOTH.QZ", BOOTHS}, {"USER.QZ", shortened(OLD_USERS)}},
     {},
     1,
     "\r\n",
     "shorter than its user count",
     "",
     {{"USER.QZ", shortened(OLD_USERS)}, {"USER-QZ.TMP", std::nullopt},
      {"USER-QZ.BAK", std::nullopt}}},
    {"OneByteInput",
     {{"BOOTH.QZ", BOOTHS}, {"USER.QZ", "\x01"}},
     {},
     1,
     "\r\n",
     "shorter than its user count",
     "",
     {{"USER.QZ", "\x01"}, {"USER-QZ.TMP", std::nullopt}, {"USER-QZ.BAK", std::nullopt}}},
    // What the warning is about: a release 1.4 file given a second time.
    {"ConvertedFileGivenAgain",
     {{"BOOTH.QZ", BOOTHS}, {"USER.QZ", NEW_USERS}, {"USER-QZ.BAK", OLD_USERS}},
     {},
     1,
     "\r\n",
     "release 1.4",
     "",
     {{"USER.QZ", NEW_USERS}, {"USER-QZ.BAK", OLD_USERS}, {"USER-QZ.TMP", std::nullopt}}},
    {"EmptyUserFile",
     {{"BOOTH.QZ", BOOTHS}, {"USER.QZ", ""}},
     {},
     0,
     "\r\n" + progress(0),
     "",
     "",
     {{"USER.QZ", header_bytes(0)}, {"USER-QZ.BAK", ""}, {"USER-QZ.TMP", std::nullopt}}},
    {"BytesBehindTheLastRecordDropped",
     {{"BOOTH.QZ", BOOTHS}, {"USER.QZ", OLD_USERS + TRAILING}},
     {},
     0,
     "\r\n" + progress(2),
     "",
     "",
     {{"USER.QZ", NEW_USERS}, {"USER-QZ.BAK", OLD_USERS + TRAILING}}},
    {"NegativeCountReadsNoRecord",
     {{"BOOTH.QZ", BOOTHS}, {"USER.QZ", header_bytes(-3) + OLD_USERS.substr(2)}},
     {},
     0,
     "\r\nProcessing -3 users [ ]\b" + BACKUP_NOTICE,
     "",
     "",
     {{"USER.QZ", header_bytes(-3)}, {"USER-QZ.BAK", header_bytes(-3) + OLD_USERS.substr(2)}}},
    // The console messages reach the terminal, never the redirected output.
    {"MissingBoothFile",
     {{"USER.QZ", OLD_USERS}},
     {},
     1,
     "\r\n",
     "",
     "Unable to open data file.\n\r",
     {{"USER.QZ", OLD_USERS}, {"USER-QZ.TMP", std::nullopt}, {"USER-QZ.BAK", std::nullopt}}},
    {"MissingUserFile",
     {{"BOOTH.QZ", BOOTHS}},
     {},
     1,
     "\r\n",
     "Unable to open user file.\r\n",
     "",
     {{"USER.QZ", std::nullopt}, {"USER-QZ.TMP", std::nullopt}, {"USER-QZ.BAK", std::nullopt}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, UserconvConversion, ::testing::ValuesIn(CONVERSIONS),
                         [](const auto& info) { return std::string(info.param.name); });

// A backup that is still there after its delete is never replaced by the
// rename: both the release 1.3 data and the converted data stay on disk.
#ifndef _WIN32
TEST(UserconvRun, RenameNeverReplacesTheBackup)
{
    if (::access("/usr/bin/strace", X_OK) != 0)
        GTEST_SKIP() << "strace is needed to make the delete do nothing";
    ScratchDir dir;
    write_files(dir, untouched());
    dir.write("USER-QZ.BAK", OLD_BACKUP);
    RunOptions options;
    options.input = "y";
    // Every delete reports success and leaves the file where it is.
    options.prefix = {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=unlink,unlinkat",
                      "-e", "inject=unlink,unlinkat:retval=0"};
    options.env = {"ASAN_OPTIONS=detect_leaks=0"};
    RunResult run = run_userconv(dir.path(), options);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("could not be renamed"), std::string::npos) << run.err;
    expect_files(dir, {{"USER.QZ", OLD_USERS}, {"USER-QZ.BAK", OLD_BACKUP},
                       {"USER-QZ.TMP", NEW_USERS}});
}

// With standard output on the terminal too, the screen shows the warning,
// the prompt before the key is awaited, the echo and the progress, in order.
TEST(UserconvRun, WholeScreenOnATerminal)
{
    ScratchDir dir;
    write_files(dir, untouched());
    RunOptions options;
    options.stdin_terminal = true;
    options.stdout_terminal = true;
    options.keys = "Y";
    options.wait_for = "(y/n)? "; // never typed if the prompt were held back
    options.timeout_seconds = 20;
    RunResult run = run_userconv(dir.path(), options);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.terminal, WARNING + "Y" + "\r\n" + progress(2));
    EXPECT_EQ(run.out, "");
    expect_files(dir, expected_files(ANSWERS[1]));
}
#endif

TEST(UserconvRun, WithoutATerminalTheEchoIsDroppedAndTheBoothMessageGoesToStandardError)
{
    ScratchDir dir;
    dir.write("USER.QZ", OLD_USERS);
    RunOptions options;
    options.no_terminal = true;
    options.input = "y";
    RunResult run = run_userconv(dir.path(), options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, WARNING + "\r\n");
    EXPECT_EQ(run.err, "Unable to open data file.\n\r");
    EXPECT_FALSE(dir.exists("USER-QZ.TMP"));
}

// The converted USER.QZ keeps the old one's protection: a read-only file
// (no write bit; the read-only attribute, given at its creation) is
// converted, and both it and the backup stay read-only.
TEST(UserconvRun, ReadOnlyUserFileIsConvertedIntoAReadOnlyFile)
{
    ScratchDir dir;
    write_files(dir, untouched());
    dir.make_read_only("USER.QZ");
    RunOptions options;
    options.no_terminal = true;
    options.input = "y";
    RunResult run = run_userconv(dir.path(), options);
    EXPECT_EQ(run.status, 0) << run.err;
    expect_files(dir, expected_files(ANSWERS[0]));
    for (const char* name : {"USER.QZ", "USER-QZ.BAK"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(std::filesystem::status(dir.file(name)).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                      std::filesystem::perms::others_read);
    }
}

// The conversion followed by votefix: votefix finds nothing to tidy and
// counts the votes that the conversion kept.
TEST(UserconvRun, VotefixRunsCleanlyOnTheConvertedFile)
{
    ScratchDir dir;
    write_files(dir, untouched());
    RunOptions answer;
    answer.input = "y";
    ASSERT_EQ(run_userconv(dir.path(), answer).status, 0);
    ASSERT_EQ(dir.read("USER.QZ"), NEW_USERS);

    RunResult votefix = run_votefix(dir.path());
    EXPECT_EQ(votefix.status, 0) << votefix.err;
    EXPECT_EQ(votefix.err, "");
    EXPECT_EQ(votefix.out.substr(votefix.out.size() - 9), "Finished.");
    EXPECT_EQ(dir.read("USER.QZ"), NEW_USERS);
    EXPECT_EQ(dir.read("BOOTH.QZ"), BOOTHS_AFTER_VOTEFIX);
}

// The bundled release 1.3 example: converted, then tidied and counted.
TEST(UserconvRun, ExampleDataThroughBothPrograms)
{
    const std::string examples = std::string(QZ_SOURCE_DIR) + "/examples/release-1.3/";
    const std::string booths_before = read_file(examples + "BOOTH.QZ");
    const std::string old_users = read_file(examples + "USER.QZ");
    std::vector<BoothSpec> booths = parse_booth_file(booths_before);
    const std::string converted = converted_user_file(old_users, booths);
    const std::string tidied = tidied_user_file(converted, booths);

    ScratchDir dir;
    dir.write("BOOTH.QZ", booths_before);
    dir.write("USER.QZ", old_users);
    RunOptions answer;
    answer.input = "Y";
    RunResult conversion = run_userconv(dir.path(), answer);
    ASSERT_EQ(conversion.status, 0) << conversion.err;
    EXPECT_EQ(conversion.out, WARNING + "\r\n" + progress(announced_users(old_users)));
    EXPECT_EQ(dir.read("USER.QZ"), converted);
    EXPECT_EQ(dir.read("USER-QZ.BAK"), old_users);
    EXPECT_EQ(dir.read("BOOTH.QZ"), booths_before);

    RunResult votefix = run_votefix(dir.path());
    ASSERT_EQ(votefix.status, 0) << votefix.err;
    EXPECT_EQ(votefix.err, "");
    EXPECT_EQ(dir.read("USER.QZ"), tidied);
    EXPECT_EQ(dir.read("BOOTH.QZ"), booth_file(counted_booths(booths, tidied)));
}

} // namespace
