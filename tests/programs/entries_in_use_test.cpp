// Windows lets an entry be removed or renamed only by a user with the right
// to delete it (its own, or the right of its directory to delete any of its
// entries), and only while no handle on it keeps others from deleting it. A
// run that would meet that refusal at its rename or removal must meet it
// before it changes anything, and qzcheck must foresee it in the run's
// words. Wine keeps no access control lists, so here another program's
// handle that shares reading and writing but not deletion stands in the
// way, as the voting program's own can; once it is closed, the run
// completes.

#include "fault_cases.hpp"
#include "run_program.hpp"
#include "scratch_dir.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// A handle of another program on a file: others may read and write the
// file meanwhile, but not delete or rename it.
class HeldOpen {
public:
    explicit HeldOpen(const std::string& path)
        : handle_(::CreateFileW(std::filesystem::path(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr))
    {}
    ~HeldOpen() { close(); }
    HeldOpen(const HeldOpen&) = delete;
    HeldOpen& operator=(const HeldOpen&) = delete;

    bool held() const { return handle_ != INVALID_HANDLE_VALUE; }
    void close()
    {
        if (held())
            ::CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_;
};

std::set<std::string> names_in(const ScratchDir& dir)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.insert(entry.path().filename().string());
    return names;
}

// The system's words for a handle that keeps others from deleting a file,
// in English, as the programs put them in parentheses: without the line
// end and the full stop.
std::string in_use()
{
    char words[256] = {};
    DWORD length =
        ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                         ERROR_SHARING_VIOLATION, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                         words, sizeof words, nullptr);
    std::string text(words, length);
    while (!text.empty() && std::string("\r\n .").find(text.back()) != std::string::npos)
        text.pop_back();
    return text;
}

struct Row {
    const char* name;
    Program program;
    std::vector<std::string> args;
    std::map<std::string, std::string> files;
    std::string held;
    std::string message; // without its line end
};

void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

std::vector<Row> rows()
{
    const VotefixData& fix = votefix_data();
    const VotefixMoveData& move = votefix_move_data();
    const UserconvData& conversion = userconv_data();
    const std::string stale = "left by a run that was killed";
    const std::string reason = in_use();
    return {
        {"BoothFileOfVotefix",
         Program::votefix,
         {},
         {{"BOOTH.QZ", fix.booth_before}, {"USER.QZ", fix.user_before}},
         "BOOTH.QZ",
         "BOOTH.QZ could not be rewritten: this user may not replace BOOTH.QZ there (" + reason +
             "); no file was changed."},
        {"StaleBoothTemporary",
         Program::votefix,
         {},
         {{"BOOTH.QZ", fix.booth_before}, {"USER.QZ", fix.user_before}, {"BOOTH-QZ.TMP", stale}},
         "BOOTH-QZ.TMP",
         "BOOTH.QZ could not be rewritten: this user may not remove the BOOTH-QZ.TMP beside it (" +
             reason + "); no file was changed."},
        {"UserFileWhoseVotesMove",
         Program::votefix,
         {"--move-votes"},
         {{"BOOTH.QZ", move.booth_before}, {"USER.QZ", move.user_before}},
         "USER.QZ",
         "USER.QZ could not be rewritten: this user may not replace USER.QZ there (" + reason +
             "); no file was changed."},
        {"UserFileOfTheConversion",
         Program::userconv,
         {},
         {{"BOOTH.QZ", conversion.booth}, {"USER.QZ", conversion.user_before}},
         "USER.QZ",
         "USER.QZ could not be converted: this user may not replace USER.QZ there (" + reason +
             "); no file was changed."},
        {"OldBackup",
         Program::userconv,
         {},
         {{"BOOTH.QZ", conversion.booth},
          {"USER.QZ", conversion.user_before},
          {"USER-QZ.BAK", conversion.old_backup}},
         "USER-QZ.BAK",
         "USER-QZ.BAK could not be deleted: this user may not remove USER-QZ.BAK there (" + reason +
             "); no file was changed."},
        {"StaleConversionTemporary",
         Program::userconv,
         {},
         {{"BOOTH.QZ", conversion.booth},
          {"USER.QZ", conversion.user_before},
          {"USER-QZ.TMP", conversion.stale_temporary}},
         "USER-QZ.TMP",
         "Unable to open temporary user file."},
        {"SwapCutOffBetweenItsRenames",
         Program::userconv,
         {},
         {{"BOOTH.QZ", conversion.booth},
          {"USER-QZ.BAK", conversion.user_before},
          {"USER-QZ.TMP", conversion.user_after}},
         "USER-QZ.TMP",
         "USER-QZ.TMP could not be renamed to USER.QZ to finish the conversion that an earlier run "
         "cut off between its renames: this user may not rename USER-QZ.TMP there (" +
             reason + "); no file was changed."},
    };
}

class EntryInUse : public ::testing::TestWithParam<Row> {};

TEST_P(EntryInUse, StopsTheRunBeforeAnyChangeAndQzcheckForeseesIt)
{
    const Row& row = GetParam();
    ScratchDir dir;
    for (const auto& [name, bytes] : row.files)
        dir.write(name, bytes);
    const std::set<std::string> names = names_in(dir);
    RunOptions options;
    options.args = row.args;
    if (row.program == Program::userconv)
        options.input = "y";

    HeldOpen holder(dir.file(row.held));
    ASSERT_TRUE(holder.held()) << row.held;
    RunOptions look;
    look.args = row.args;
    RunResult check = run_qzcheck(dir.path(), look);
    EXPECT_EQ(check.status, 2) << check.out;
    EXPECT_EQ(check.err.rfind("qzcheck: " + row.message + "\n", 0), 0u) << check.err;

    RunResult run = run_program(row.program, dir.path(), options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, row.message + "\r\n");
    for (const auto& [name, bytes] : row.files)
        EXPECT_TRUE(dir.read(name) == bytes) << name << " changed";
    EXPECT_EQ(names_in(dir), names);

    // Nothing else stood in the way.
    holder.close();
    RunResult again = run_program(row.program, dir.path(), options);
    EXPECT_EQ(again.status, 0) << again.err;
}

INSTANTIATE_TEST_SUITE_P(Programs, EntryInUse, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
