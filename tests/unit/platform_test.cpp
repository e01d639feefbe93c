// The platform layer under the data files: how a data file's name is found,
// and the file operations that must never replace or change a protected file.

#include "fixtures.hpp"
#include "unit_support.hpp"

#include "qzdata/files/data_file_name.hpp"
#include "qzdata/files/loaded_booth_file.hpp"
#include "qzdata/formats/booth_file.hpp"
#include "qzdata/output/console.hpp"
#include "qzdata/platform/platform.hpp"
#include "qzdata/platform/system_calls.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>
#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

// The names in the current directory as the directory spells them.
std::vector<std::string> entry_names()
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator("."))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class DataFileName : public InScratchDir {};

TEST_F(DataFileName, ExactNameOrTheOneEntryThatDiffersOnlyInCase)
{
    struct Case {
        const char* what;
        std::vector<std::string> entries;
        std::string found;
    };
    std::vector<Case> cases = {
        {"no entry", {}, "BOOTH.QZ"},
        {"exact name", {"BOOTH.QZ"}, "BOOTH.QZ"},
        {"lower case only", {"booth.qz"}, "booth.qz"},
        {"mixed case only", {"Booth.Qz"}, "Booth.Qz"},
        {"longer and shorter names do not match",
         {"booth.qzx", "xbooth.qz", "booth.q", "BOOTH"},
         "BOOTH.QZ"},
        {"other files around one match", {"USER.QZ", "user-qz.bak", "booth.QZ"}, "booth.QZ"},
    };
#ifndef _WIN32
    // Only where the file system tells names apart by their case.
    cases.push_back({"exact name beside another case", {"booth.qz", "BOOTH.QZ"}, "BOOTH.QZ"});
    cases.push_back({"two matches: neither is taken", {"booth.qz", "Booth.QZ"}, "BOOTH.QZ"});
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir entries;
        InDirectory in(entries.path());
        for (const auto& name : c.entries)
            entries.write(name, "x");
        EXPECT_STREQ(qz::find_data_file("BOOTH.QZ").text, c.found.c_str());
    }
}

TEST_F(DataFileName, BoothFileInLowerCaseIsReadAndRewrittenUnderItsName)
{
    BoothSpec booth = simple_booth(4, 1);
    dir.write("booth.qz", booth_file({booth}));
    qz::BoothTable table{};
    qz::LoadedBoothFile loaded;
    qz::load_booths(table, "none\n\r", loaded);
    ASSERT_EQ(table.booth_count, 1);
    table.booths[0].tallies[0] = 6;
    qz::save_booths(table, loaded);

    booth.tallies = {6};
    EXPECT_EQ(dir.read("booth.qz"), booth_file({booth}));
    // The replacement keeps the spelling, also where names ignore case.
    EXPECT_EQ(entry_names(), std::vector<std::string>{"booth.qz"});
}

class FileOps : public InScratchDir {};

using Kind = qz::Error::Kind;

TEST_F(FileOps, RenameNeverReplaces)
{
    dir.write("USER.QZ", "old data");
    dir.write("USER-QZ.BAK", "older backup");
    EXPECT_TRUE(qz::rename_no_replace("USER.QZ", "USER-QZ.BAK").is(Kind::already_exists));
    EXPECT_EQ(dir.read("USER.QZ"), "old data");
    EXPECT_EQ(dir.read("USER-QZ.BAK"), "older backup");

#ifdef _WIN32
    // Names ignore case: another spelling of the backup's name is the backup.
    EXPECT_TRUE(qz::rename_no_replace("USER.QZ", "user-qz.bak").is(Kind::already_exists));
    EXPECT_EQ(dir.read("USER.QZ"), "old data");
    EXPECT_EQ(dir.read("USER-QZ.BAK"), "older backup");
#else
    // Not even a dangling symbolic link is replaced.
    ASSERT_EQ(::symlink("nowhere", "USER-QZ.TMP"), 0);
    EXPECT_TRUE(qz::rename_no_replace("USER.QZ", "USER-QZ.TMP").is(Kind::already_exists));
    EXPECT_EQ(dir.read("USER.QZ"), "old data");
#endif

    EXPECT_TRUE(qz::rename_no_replace("missing", "NEW.QZ").is(Kind::not_found));
    EXPECT_FALSE(dir.exists("NEW.QZ"));

    EXPECT_FALSE(qz::rename_no_replace("USER.QZ", "NEW.QZ"));
    EXPECT_FALSE(dir.exists("USER.QZ"));
    EXPECT_EQ(dir.read("NEW.QZ"), "old data");
}

TEST_F(FileOps, ReadOnlyFilesAreRefusedForUpdateAndDelete)
{
    dir.write("USER.QZ", "protected");
    dir.make_read_only("USER.QZ");
    EXPECT_TRUE(qz::is_read_only("USER.QZ"));

    qz::File file;
    EXPECT_TRUE(qz::open_for_update("USER.QZ", file).is(Kind::read_only));
    EXPECT_FALSE(file.is_open());
    EXPECT_TRUE(qz::delete_file("USER.QZ").is(Kind::read_only));
    EXPECT_EQ(dir.read("USER.QZ"), "protected");
    EXPECT_FALSE(qz::open_for_reading("USER.QZ", file)) << "reading a read-only file is allowed";
    EXPECT_TRUE(file.is_open());

    dir.write("W.QZ", "w");
    {
        // Closed before the deletes: Windows removes the name of an open file only at its close.
        qz::File writable;
        EXPECT_FALSE(qz::open_for_update("W.QZ", writable));
    }
    // Any one write bit keeps a file from being read-only; Windows has only
    // the one attribute, which the owner's write bit stands for.
#ifdef _WIN32
    const unsigned write_modes[] = {0200u};
#else
    const unsigned write_modes[] = {0200u, 0020u, 0002u};
#endif
    for (unsigned mode : write_modes) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        dir.write("W.QZ", "w");
        fs::permissions("W.QZ", static_cast<fs::perms>(mode), fs::perm_options::replace);
        EXPECT_FALSE(qz::is_read_only("W.QZ"));
        EXPECT_FALSE(qz::delete_file("W.QZ"));
        EXPECT_FALSE(dir.exists("W.QZ"));
    }
    EXPECT_TRUE(qz::delete_file("W.QZ").is(Kind::not_found));
}

TEST_F(FileOps, OnlyRegularFilesOpenAsDataFiles)
{
#ifdef _WIN32
    const char* const null_device = "NUL";
#else
    const char* const null_device = "/dev/null";
#endif
    ASSERT_TRUE(fs::create_directory("USER.QZ"));
    qz::File file;
    EXPECT_TRUE(qz::open_for_reading("USER.QZ", file).is(Kind::is_directory));
    EXPECT_TRUE(qz::open_for_update("USER.QZ", file).is(Kind::is_directory));
    EXPECT_TRUE(qz::open_for_reading(null_device, file).is(Kind::not_regular));
    EXPECT_TRUE(qz::open_for_update(null_device, file).is(Kind::not_regular));
    EXPECT_TRUE(qz::open_for_update("missing", file).is(Kind::not_found));
    EXPECT_FALSE(file.is_open());
}

// One run at a time in a directory: an exclusive lock keeps out every
// other, shared ones only an exclusive one; nothing of a lock stays behind.
TEST_F(FileOps, DirectoryLockKeepsOtherRunsOutAndLeavesNothingBehind)
{
    using qz::LockMode;
    dir.write("USER.QZ", "data");
    const std::vector<std::string> before = entry_names();
    {
        qz::Directory first, second;
        ASSERT_FALSE(first.open("."));
        ASSERT_FALSE(second.open("."));
        ASSERT_FALSE(qz::lock_directory(first, LockMode::exclusive));
        EXPECT_TRUE(qz::lock_directory(second, LockMode::exclusive).is(Kind::busy));
        EXPECT_TRUE(qz::lock_directory(second, LockMode::shared).is(Kind::busy));
        first.close();
        EXPECT_EQ(entry_names(), before);

        ASSERT_FALSE(first.open("."));
        ASSERT_FALSE(qz::lock_directory(first, LockMode::shared));
        EXPECT_FALSE(qz::lock_directory(second, LockMode::shared)) << "shared runs only look";
        qz::Directory third;
        ASSERT_FALSE(third.open("."));
        EXPECT_TRUE(qz::lock_directory(third, LockMode::exclusive).is(Kind::busy));
        first.close();
        EXPECT_TRUE(qz::lock_directory(third, LockMode::exclusive).is(Kind::busy))
            << "the second shared lock still holds";
        second.close();
        EXPECT_FALSE(qz::lock_directory(third, LockMode::exclusive));
    }
    EXPECT_EQ(entry_names(), before);
    EXPECT_EQ(dir.read("USER.QZ"), "data");
}

// A test hook on the table of system functions sees each call under the
// system's own name and can fail it as the system would.
struct HookRecord {
    std::string fail; // the call to fail
    std::vector<std::string> calls;
};

qz::system_calls::Injection record_and_fail(const char* call, void* context)
{
    auto& record = *static_cast<HookRecord*>(context);
    record.calls.emplace_back(call);
    return record.fail == call ? qz::system_calls::Injection::fail
                               : qz::system_calls::Injection::none;
}

class Hooked {
public:
    explicit Hooked(HookRecord& record) { qz::system_calls::set_hook(record_and_fail, &record); }
    ~Hooked() { qz::system_calls::set_hook(nullptr, nullptr); }
};

TEST_F(FileOps, InjectedFailuresLookAsTheSystemsOwn)
{
#ifdef _WIN32
    const std::string open_call = "CreateFileW", write_call = "WriteFile";
#else
    const std::string open_call = "openat", write_call = "write";
#endif
    dir.write("USER.QZ", "data");
    qz::File file;
    HookRecord failed_open{open_call, {}};
    qz::Error error;
    {
        Hooked hooked(failed_open);
        error = qz::open_for_update("USER.QZ", file);
    }
    EXPECT_TRUE(error.is(Kind::read_only)) << error.text();
    EXPECT_FALSE(file.is_open());
    EXPECT_NE(std::find(failed_open.calls.begin(), failed_open.calls.end(), open_call),
              failed_open.calls.end());

    ASSERT_FALSE(qz::open_for_update("USER.QZ", file));
    HookRecord failed_write{write_call, {}};
    {
        Hooked hooked(failed_write);
        error = qz::write_fully(file, "x", 1);
    }
    EXPECT_TRUE(error.is(Kind::no_space)) << error.text();
    EXPECT_STRNE(error.text(), "");
    EXPECT_EQ(failed_write.calls, std::vector<std::string>{write_call});
    EXPECT_FALSE(file.close());
    EXPECT_EQ(dir.read("USER.QZ"), "data");
}

// What the console shows of a key: a control byte written raw would make
// the terminal start an escape sequence and swallow what follows it.
TEST(KeyEcho, ControlBytesInCaretNotationOthersAsTheyAre)
{
    struct Case {
        unsigned char key;
        std::string echo;
    };
    const std::vector<Case> cases = {
        {'y', "y"},     {'Y', "Y"},     {' ', " "},     {'~', "~"},     {7, "\a"},
        {8, "\b"},      {10, "\n"},     {13, "\r"},     {0, "^@"},      {3, "^C"},
        {4, "^D"},      {27, "^["},     {31, "^_"},     {127, "^?"},    {0x80, "M-^@"},
        {0x9B, "M-^["}, {0x9F, "M-^_"}, {0xA0, "\xA0"}, {0xE1, "\xE1"}, {0xFF, "\xFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.key));
        char echo[qz::KEY_ECHO_SIZE];
        std::size_t length = qz::key_echo(c.key, echo);
        EXPECT_EQ(std::string(echo, length), c.echo);
    }
}

} // namespace
