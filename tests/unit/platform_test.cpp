// The platform seam under the data files and the rules above it: how a data
// file's name is found and resolved, the entries the rules keep, the lock,
// and failures injected through the table of system functions.

#include "fixtures.hpp"
#include "unit_support.hpp"

#include "qzdata/files/data_file_name.hpp"
#include "qzdata/files/file_rules.hpp"
#include "qzdata/files/loaded_booth_file.hpp"
#include "qzdata/files/temporary_file.hpp"
#include "qzdata/formats/booth_file.hpp"
#include "qzdata/output/console.hpp"
#include "qzdata/platform/platform.hpp"
#include "qzdata/platform/system_calls.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "qzdata/platform/windows/link_target.hpp"
#else
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
        Here here;
        EXPECT_STREQ(qz::find_data_file(here.directory, "BOOTH.QZ").text, c.found.c_str());
    }
}

TEST_F(DataFileName, BoothFileInLowerCaseIsReadAndRewrittenUnderItsName)
{
    BoothSpec booth = simple_booth(4, 1);
    dir.write("booth.qz", booth_file({booth}));
    qz::BoothTable table{};
    LoadedHere loaded;
    expect_none(loaded.load(table));
    ASSERT_EQ(table.booth_count, 1);
    table.booths[0].tallies[0] = 6;
    expect_none(loaded.save(table));

    booth.tallies = {6};
    EXPECT_EQ(dir.read("booth.qz"), booth_file({booth}));
    // The replacement keeps the spelling, also where names ignore case.
    EXPECT_EQ(entry_names(), std::vector<std::string>{"booth.qz"});
}

class FileOps : public InScratchDir {};

using Kind = qz::Error::Kind;

qz::Error rename_no_replace(const char* from, const char* to)
{
    Here here;
    return qz::rename_entry(here.directory, from, to, qz::Replace::no);
}

TEST_F(FileOps, RenameNeverReplaces)
{
    dir.write("USER.QZ", "old data");
    dir.write("USER-QZ.BAK", "older backup");
    EXPECT_TRUE(rename_no_replace("USER.QZ", "USER-QZ.BAK").is(Kind::already_exists));
    EXPECT_EQ(dir.read("USER.QZ"), "old data");
    EXPECT_EQ(dir.read("USER-QZ.BAK"), "older backup");

#ifdef _WIN32
    // Names ignore case: another spelling of the backup's name is the backup.
    EXPECT_TRUE(rename_no_replace("USER.QZ", "user-qz.bak").is(Kind::already_exists));
    EXPECT_EQ(dir.read("USER.QZ"), "old data");
    EXPECT_EQ(dir.read("USER-QZ.BAK"), "older backup");
#else
    // Not even a dangling symbolic link is replaced.
    ASSERT_EQ(::symlink("nowhere", "USER-QZ.TMP"), 0);
    EXPECT_TRUE(rename_no_replace("USER.QZ", "USER-QZ.TMP").is(Kind::already_exists));
    EXPECT_EQ(dir.read("USER.QZ"), "old data");
#endif

    EXPECT_TRUE(rename_no_replace("missing", "NEW.QZ").is(Kind::not_found));
    EXPECT_FALSE(dir.exists("NEW.QZ"));

    EXPECT_FALSE(rename_no_replace("USER.QZ", "NEW.QZ"));
    EXPECT_FALSE(dir.exists("USER.QZ"));
    EXPECT_EQ(dir.read("NEW.QZ"), "old data");
}

qz::Finding open_as_data_file(const char* name, qz::Access access, qz::File& file)
{
    Here here;
    qz::ResolvedFile resolved;
    return qz::open_data_file(here.directory, qz::find_data_file(here.directory, name), access,
                              access, resolved, file, qz::ProblemCode::user_file_unopenable);
}

// What the rule of a stale temporary file makes of `name` here, in
// votefix's words: what it keeps, and whether anything stands there.
struct Stale {
    qz::Finding kept;
    bool present = false;
};
Stale stale_here(const char* name)
{
    Here here;
    Stale stale;
    stale.kept = qz::stale_temporary(here.directory, name, {}, qz::REWRITE_TEMPORARY_PROBLEMS,
                                     "BOOTH.QZ", stale.present);
    return stale;
}

// A file without any write permission bit is read-only: never updated, and
// a stale temporary file of that kind is kept; any one write bit makes a
// file writable.
TEST_F(FileOps, ReadOnlyFilesAreNeverUpdatedNorRemovedAsStale)
{
    dir.write("USER.QZ", "protected");
    dir.make_read_only("USER.QZ");
    Here here;
    qz::EntryInfo info;
    ASSERT_FALSE(qz::describe(here.directory, "USER.QZ", qz::Follow::no, info));
    EXPECT_TRUE(info.read_only);

    qz::File file;
    const qz::Finding refusal = open_as_data_file("USER.QZ", qz::Access::update, file);
    EXPECT_TRUE(refusal.is(qz::ProblemCode::user_file_unopenable)) << words_of(refusal);
    EXPECT_FALSE(file.is_open());
    EXPECT_FALSE(open_as_data_file("USER.QZ", qz::Access::read, file))
        << "reading a read-only file is allowed";
    EXPECT_TRUE(file.is_open());
    (void)file.close();

    dir.write("USER-QZ.TMP", "left by a killed run");
    dir.make_read_only("USER-QZ.TMP");
    EXPECT_TRUE(stale_here("USER-QZ.TMP").kept.is(qz::ProblemCode::stale_temporary_read_only));
    dir.remove("USER-QZ.TMP");

    // Windows has only the one attribute, which the owner's write bit stands for.
#ifdef _WIN32
    const unsigned write_modes[] = {0200u};
#else
    const unsigned write_modes[] = {0200u, 0020u, 0002u};
#endif
    for (unsigned mode : write_modes) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        dir.write("W.QZ", "w");
        fs::permissions("W.QZ", static_cast<fs::perms>(mode), fs::perm_options::replace);
        ASSERT_FALSE(qz::describe(here.directory, "W.QZ", qz::Follow::no, info));
        EXPECT_FALSE(info.read_only);
        const Stale stale = stale_here("W.QZ");
        EXPECT_FALSE(stale.kept) << words_of(stale.kept);
        EXPECT_TRUE(stale.present);
        dir.remove("W.QZ");
    }
    const Stale none = stale_here("W.QZ");
    EXPECT_FALSE(none.kept);
    EXPECT_FALSE(none.present);
}

TEST_F(FileOps, OnlyRegularFilesAreDataFiles)
{
    using qz::ProblemCode;
    Here here;
    qz::ResolvedFile resolved;
    auto resolve = [&](const char* name) {
        return qz::resolve_data_file(here.directory, qz::find_data_file(here.directory, name),
                                     resolved, ProblemCode::user_file_unopenable)
            .code();
    };
    EXPECT_EQ(resolve("USER.QZ"), ProblemCode::user_file_unopenable);
    ASSERT_TRUE(fs::create_directory("USER.QZ"));
    EXPECT_EQ(resolve("USER.QZ"), ProblemCode::user_file_unopenable);
#ifndef _WIN32
    ASSERT_EQ(::symlink("/dev/null", "BOOTH.QZ"), 0);
    EXPECT_EQ(resolve("BOOTH.QZ"), ProblemCode::not_a_regular_file);
    ASSERT_EQ(::mkfifo("fifo", 0644), 0);
    ASSERT_EQ(::symlink("fifo", "USER-QZ.BAK"), 0);
    EXPECT_EQ(resolve("USER-QZ.BAK"), ProblemCode::not_a_regular_file);
    // A link to a file that bears a temporary file's name, which a run
    // removes as stale.
    dir.write("booth-qz.tmp", "1\r\n");
    dir.remove("BOOTH.QZ");
    ASSERT_EQ(::symlink("booth-qz.tmp", "BOOTH.QZ"), 0);
    EXPECT_EQ(resolve("BOOTH.QZ"), ProblemCode::temporary_file_name);
#endif
    dir.write("DATA.QZ", "data");
    EXPECT_EQ(resolve("DATA.QZ"), ProblemCode::none);
    EXPECT_STREQ(resolved.name, "DATA.QZ");
}

// The lock taken: no error, and not held by another.
::testing::AssertionResult locks(const qz::Directory& directory, qz::LockMode mode, qz::File& lock)
{
    bool held = true;
    qz::Error error = qz::lock_directory(directory, mode, lock, held);
    if (error || held || !lock.is_open())
        return ::testing::AssertionFailure()
               << "not locked: " << (error ? error.text() : "no error") << (held ? ", held" : "");
    return ::testing::AssertionSuccess();
}

// Kept out by another run's lock: held, with the system's error for it.
::testing::AssertionResult kept_out(const qz::Directory& directory, qz::LockMode mode,
                                    qz::File& lock)
{
    bool held = false;
    qz::Error error = qz::lock_directory(directory, mode, lock, held);
    if (!held || !error || lock.is_open())
        return ::testing::AssertionFailure()
               << "not kept out: " << (error ? error.text() : "no error")
               << (held ? ", held" : ", not held");
    return ::testing::AssertionSuccess();
}

// One run at a time in a directory: an exclusive lock keeps out every
// other, shared ones only an exclusive one; nothing of a lock stays behind.
// On Windows a shared lock that outlives the run that made the lock file
// holds a file that is being deleted, which keeps the others out as well.
TEST_F(FileOps, DirectoryLockKeepsOtherRunsOutAndLeavesNothingBehind)
{
    using qz::LockMode;
    dir.write("USER.QZ", "data");
    const std::vector<std::string> before = entry_names();
    {
        Here here;
        qz::File first, second, third;
        ASSERT_TRUE(locks(here.directory, LockMode::exclusive, first));
        EXPECT_TRUE(kept_out(here.directory, LockMode::exclusive, second));
        EXPECT_TRUE(kept_out(here.directory, LockMode::shared, second));
        (void)first.close();
        EXPECT_EQ(entry_names(), before);

        ASSERT_TRUE(locks(here.directory, LockMode::shared, first));
        EXPECT_TRUE(locks(here.directory, LockMode::shared, second)) << "shared runs only look";
        EXPECT_TRUE(kept_out(here.directory, LockMode::exclusive, third));
        (void)first.close();
        EXPECT_TRUE(kept_out(here.directory, LockMode::exclusive, third))
            << "the second shared lock still holds";
        (void)second.close();
        EXPECT_TRUE(locks(here.directory, LockMode::exclusive, third));
    }
    EXPECT_EQ(entry_names(), before);
    EXPECT_EQ(dir.read("USER.QZ"), "data");
}

#ifdef _WIN32
// On Windows the lock is the share mode of QZ-LOCK.TMP. A file of that name
// that no run made (an operator's, or one left when the system went down)
// locks as well as a run's own, and is neither deleted nor changed.
TEST_F(FileOps, LockFileThatNoRunMadeLocksAndIsKept)
{
    using qz::LockMode;
    const std::string stranger = "not a lock of the tools\r\n\x1a";
    dir.write("QZ-LOCK.TMP", stranger);
    {
        Here here;
        qz::File first, second, third;
        ASSERT_TRUE(locks(here.directory, LockMode::exclusive, first));
        EXPECT_TRUE(kept_out(here.directory, LockMode::exclusive, second));
        EXPECT_TRUE(kept_out(here.directory, LockMode::shared, second));
        (void)first.close();
        EXPECT_EQ(dir.read("QZ-LOCK.TMP"), stranger);

        ASSERT_TRUE(locks(here.directory, LockMode::shared, first));
        EXPECT_TRUE(locks(here.directory, LockMode::shared, second));
        EXPECT_TRUE(kept_out(here.directory, LockMode::exclusive, third));
        (void)first.close();
        (void)second.close();
        EXPECT_TRUE(locks(here.directory, LockMode::exclusive, third));
    }
    EXPECT_EQ(dir.read("QZ-LOCK.TMP"), stranger);
}

// The whole paths that read_link gives for a link's target, and that the
// resolver then builds from them: a whole path with its drive and '/'
// separators, the same from the drive's root, and names under a
// subdirectory. Each reaches the same file from the directory a run opened.
TEST_F(FileOps, NamesMayBeWholePathsAsALinkLeadsThere)
{
    ASSERT_TRUE(fs::create_directory("sub"));
    dir.write("sub/BOOTH.QZ", "booths");
    std::string whole = fs::absolute("sub").string();
    std::replace(whole.begin(), whole.end(), '\\', '/');
    ASSERT_EQ(whole[1], ':') << whole;
    Here here;
    qz::EntryInfo expected;
    ASSERT_FALSE(qz::describe(here.directory, "sub\\BOOTH.QZ", qz::Follow::no, expected));
    EXPECT_EQ(expected.identity.kind, qz::EntryKind::regular);
    for (const std::string& directory :
         {whole, whole.substr(2), std::string("sub"), std::string("./sub/../sub")}) {
        SCOPED_TRACE(directory);
        qz::EntryInfo info;
        ASSERT_FALSE(
            qz::describe(here.directory, (directory + "/BOOTH.QZ").c_str(), qz::Follow::no, info));
        EXPECT_EQ(info.identity, expected.identity);
        EXPECT_FALSE(info.write_access) << info.write_access.text();

        qz::Directory opened;
        ASSERT_FALSE(qz::open_directory(&here.directory, directory.c_str(), opened));
        qz::File file;
        ASSERT_FALSE(qz::open_file(opened, "BOOTH.QZ", qz::Access::update, file));
        char bytes[16] = {};
        qz::Transfer read = qz::read_at(file, 0, bytes, sizeof bytes);
        EXPECT_FALSE(read.error);
        EXPECT_EQ(std::string(bytes, read.count), "booths");
    }
    // A file in the root of a drive lies in the directory "X:/".
    qz::Directory root;
    ASSERT_FALSE(qz::open_directory(&here.directory, whole.substr(0, 3).c_str(), root));
    qz::EntryInfo info;
    ASSERT_FALSE(qz::describe(root, "", qz::Follow::no, info));
    EXPECT_EQ(info.identity.kind, qz::EntryKind::directory);
}

// Names are UTF-8 in the programs and UTF-16 for the system, both ways.
TEST_F(FileOps, NamesBeyondAsciiAreUtf8)
{
    const std::string name = "St\xC3\xA4nde \xE2\x82\xAC.QZ"; // "Stände €.QZ"
    {
        std::ofstream out(fs::path(u8"St\u00e4nde \u20ac.QZ"), std::ios::binary);
        out << "votes";
    }
    Here here;
    std::vector<std::string> listed;
    ASSERT_FALSE(qz::list_directory(
        here.directory,
        [](const char* entry, void* names) {
            static_cast<std::vector<std::string>*>(names)->emplace_back(entry);
        },
        &listed));
    EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end());
    qz::File file;
    ASSERT_FALSE(qz::open_file(here.directory, name.c_str(), qz::Access::read, file));
    char bytes[8] = {};
    EXPECT_EQ(qz::read_at(file, 0, bytes, sizeof bytes).count, 5u);
}

// Where a file is wanted, a directory neither opens nor is removed as one:
// the system refuses access to it, and says so in its own words. The
// read-only attribute, which the system itself keeps a file from being
// deleted for, does not keep this run from removing what the rules remove.
// (Whether it may be opened for writing is the system's to say: Windows
// refuses it, Wine run as root does not.)
TEST_F(FileOps, DirectoriesAndReadOnlyFilesAsTheSystemSeesThem)
{
    ASSERT_TRUE(fs::create_directory("USER.QZ"));
    Here here;
    qz::File file;
    for (qz::Access access : {qz::Access::read, qz::Access::update}) {
        qz::Error error = qz::open_file(here.directory, "USER.QZ", access, file);
        EXPECT_EQ(error.code(), ERROR_ACCESS_DENIED) << error.text();
        EXPECT_TRUE(error.is(Kind::denied));
        EXPECT_FALSE(file.is_open());
    }
    qz::Error removal = qz::remove_entry(here.directory, "USER.QZ");
    EXPECT_EQ(removal.code(), ERROR_ACCESS_DENIED) << removal.text();
    EXPECT_TRUE(fs::is_directory("USER.QZ"));
    qz::EntryInfo info;
    ASSERT_FALSE(qz::describe(here.directory, "USER.QZ", qz::Follow::no, info));
    EXPECT_EQ(info.identity.kind, qz::EntryKind::directory);
    EXPECT_FALSE(info.read_only);
    EXPECT_FALSE(info.write_access) << info.write_access.text();
    EXPECT_FALSE(info.owners_known);

    dir.write("BOOTH.QZ", "kept");
    dir.make_read_only("BOOTH.QZ");
    ASSERT_FALSE(qz::describe(here.directory, "BOOTH.QZ", qz::Follow::no, info));
    EXPECT_TRUE(info.read_only);
    EXPECT_EQ(info.bits & FILE_ATTRIBUTE_READONLY, static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(info.size, 4u);
    EXPECT_EQ(info.links, 1u);
    EXPECT_FALSE(qz::remove_entry(here.directory, "BOOTH.QZ"));
    EXPECT_FALSE(dir.exists("BOOTH.QZ"));
    EXPECT_TRUE(qz::remove_entry(here.directory, "BOOTH.QZ").is(Kind::not_found));
}

// The read-only attribute taken off for a delete that then fails all the
// same is put back: the file that stays is as read-only as it was.
TEST_F(FileOps, ReadOnlyFileThatCouldNotBeRemovedStaysReadOnly)
{
    dir.write("BOOTH.QZ", "kept");
    ASSERT_TRUE(::SetFileAttributesW(L"BOOTH.QZ", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    Here here;
    // The first delete meets the attribute; the second, without it, fails.
    struct SecondDelete {
        int deletes = 0;
        static qz::system_calls::Injection hook(const char* call, void* context)
        {
            auto& plan = *static_cast<SecondDelete*>(context);
            if (std::string(call) != "DeleteFileW")
                return qz::system_calls::Injection::none;
            return ++plan.deletes == 2 ? qz::system_calls::Injection::fail
                                       : qz::system_calls::Injection::none;
        }
    } plan;
    qz::system_calls::set_hook(&SecondDelete::hook, &plan);
    qz::Error error = qz::remove_entry(here.directory, "BOOTH.QZ");
    qz::system_calls::set_hook(nullptr, nullptr);
    EXPECT_EQ(plan.deletes, 2);
    EXPECT_EQ(error.code(), ERROR_IO_DEVICE) << error.text();
    ASSERT_TRUE(dir.exists("BOOTH.QZ"));
    EXPECT_EQ(dir.read("BOOTH.QZ"), "kept");
    EXPECT_EQ(::GetFileAttributesW(L"BOOTH.QZ") & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
              static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    qz::EntryInfo info;
    ASSERT_FALSE(qz::describe(here.directory, "BOOTH.QZ", qz::Follow::no, info));
    EXPECT_TRUE(info.read_only);
}

// A file made to replace another takes the attributes the old code kept:
// read-only, hidden and system as the model has them, and its handle
// writes all the same.
TEST_F(FileOps, CreatedFileTakesTheModelsAttributes)
{
    const DWORD shown = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    const DWORD cases[] = {0, FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM,
                           FILE_ATTRIBUTE_READONLY,
                           FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN};
    Here here;
    for (DWORD attributes : cases) {
        SCOPED_TRACE("attributes " + std::to_string(attributes));
        dir.write("MODEL.QZ", "model");
        ASSERT_TRUE(::SetFileAttributesW(L"MODEL.QZ",
                                         attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL));
        qz::File model, created, again;
        ASSERT_FALSE(qz::open_file(here.directory, "MODEL.QZ", qz::Access::read, model));
        ASSERT_FALSE(qz::create_file(here.directory, "NEW.QZ", model, created));
        EXPECT_EQ(qz::write_at(created, 0, "new", 3).count, 3u);
        EXPECT_FALSE(created.close());
        EXPECT_EQ(::GetFileAttributesW(L"NEW.QZ") & shown, attributes);
        EXPECT_EQ(dir.read("NEW.QZ"), "new");
        EXPECT_TRUE(
            qz::create_file(here.directory, "new.qz", model, again).is(Kind::already_exists))
            << "names ignore case";
        EXPECT_FALSE(again.is_open());
        EXPECT_FALSE(qz::remove_entry(here.directory, "NEW.QZ"));
        EXPECT_FALSE(dir.exists("NEW.QZ"));
        (void)model.close();
        dir.remove("MODEL.QZ");
    }
}

// Room in whole clusters; Windows counts no free entries.
TEST_F(FileOps, FreeSpaceInClustersWithoutACountOfEntries)
{
    Here here;
    qz::FreeSpace space;
    ASSERT_FALSE(qz::free_space(here.directory, space));
    EXPECT_GT(space.bytes, 0u);
    EXPECT_GE(space.block, 512u);
    EXPECT_EQ(space.block & (space.block - 1), 0u) << space.block << " is no cluster size";
    EXPECT_EQ(space.entries, UINT64_MAX);
}
#endif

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

#ifdef _WIN32
// Another program's handle on a file that lets others read and write it,
// but not delete it; or, with `delete_shared`, lets them do everything, as
// the programs' own handles do.
HANDLE hold(const wchar_t* name, bool delete_shared)
{
    const DWORD sharing =
        FILE_SHARE_READ | FILE_SHARE_WRITE | (delete_shared ? FILE_SHARE_DELETE : 0);
    return ::CreateFileW(name, GENERIC_READ, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
}

// What removal_access says of an entry is what a rename of it then meets;
// the look itself changes nothing. A read-only file may be renamed away
// (only a rename over it is refused), and a handle that shares deletion
// does not stand in the way.
TEST_F(FileOps, RemovalAccessIsWhatTheRenameMeets)
{
    struct Case {
        const char* what;
        bool read_only;
        bool held;
        bool delete_shared;
        Kind refusal;
    };
    const Case cases[] = {
        {"a plain file", false, false, false, Kind::none},
        {"a read-only file", true, false, false, Kind::none},
        {"held, deletion shared", false, true, true, Kind::none},
        {"held, deletion not shared", false, true, false, Kind::busy},
    };
    Here here;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("BOOTH.QZ", "booths");
        if (c.read_only)
            dir.make_read_only("BOOTH.QZ");
        HANDLE holder = c.held ? hold(L"BOOTH.QZ", c.delete_shared) : INVALID_HANDLE_VALUE;
        ASSERT_EQ(c.held, holder != INVALID_HANDLE_VALUE);

        qz::Error look = qz::removal_access(here.directory, "BOOTH.QZ");
        EXPECT_EQ(look.kind(), c.refusal) << look.text();
        EXPECT_EQ(dir.read("BOOTH.QZ"), "booths");
        qz::Error rename =
            qz::rename_entry(here.directory, "BOOTH.QZ", "MOVED.QZ", qz::Replace::no);
        EXPECT_EQ(bool(rename), bool(look)) << rename.text();
        EXPECT_EQ(dir.exists("MOVED.QZ"), !look);

        if (holder != INVALID_HANDLE_VALUE)
            ::CloseHandle(holder);
        dir.remove("BOOTH.QZ");
        dir.remove("MOVED.QZ");
    }
}

// The entry's own access control list decides first; where it refuses,
// the directory's right to delete any of its entries is asked, and where
// that is refused too the entry's refusal stands. Any other failure of
// the entry's open is the answer at once. (Wine keeps no access control
// lists: the refusals are the hook's.)
TEST_F(FileOps, RemovalAccessAsksTheDirectoryWhereTheEntryRefuses)
{
    using qz::system_calls::Injection;
    struct Plan {
        Injection entry, directory;
        std::vector<std::string> calls;
        static Injection hook(const char* call, void* context)
        {
            auto& plan = *static_cast<Plan*>(context);
            plan.calls.emplace_back(call);
            if (plan.calls.back() == "CreateFileW")
                return plan.entry;
            return plan.calls.back() == "NtOpenFile" ? plan.directory : Injection::none;
        }
    };
    struct Case {
        const char* what;
        Injection entry, directory;
        Kind answer;
        bool directory_asked;
    };
    const Case cases[] = {
        {"the entry lets it", Injection::none, Injection::fail, Kind::none, false},
        {"the directory lets it", Injection::fail, Injection::none, Kind::none, true},
        {"neither lets it", Injection::fail, Injection::fail, Kind::denied, true},
        {"another failure", Injection::unsupported, Injection::none, Kind::not_supported, false},
    };
    dir.write("USER.QZ", "users");
    Here here;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Plan plan{c.entry, c.directory, {}};
        qz::system_calls::set_hook(&Plan::hook, &plan);
        qz::Error answer = qz::removal_access(here.directory, "USER.QZ");
        qz::system_calls::set_hook(nullptr, nullptr);
        EXPECT_EQ(answer.kind(), c.answer) << answer.text();
        if (c.answer == Kind::denied) {
            EXPECT_EQ(answer.code(), ERROR_ACCESS_DENIED);
        }
        EXPECT_EQ(std::count(plan.calls.begin(), plan.calls.end(), "NtOpenFile"),
                  c.directory_asked ? 1 : 0);
        EXPECT_EQ(dir.read("USER.QZ"), "users");
    }
}

// A token whose groups cannot be asked may be an administrator's: the run
// counts as privileged, which follows no link (Windows tells no owners of
// links apart), rather than as anyone else, which follows every link.
TEST(RunningUser, TokenThatCannotBeAskedCountsAsAdministrator)
{
    for (const char* failing : {"CheckTokenMembership", "CreateWellKnownSid"}) {
        SCOPED_TRACE(failing);
        HookRecord record{failing, {}};
        qz::RunningUser user;
        {
            Hooked hooked(record);
            qz::running_user(user);
        }
        EXPECT_NE(std::find(record.calls.begin(), record.calls.end(), failing), record.calls.end());
        EXPECT_TRUE(user.privileged);
        EXPECT_FALSE(user.ids_known);
    }
}

// Reparse data as the system gives it, little-endian: the tag, the length
// of what follows the header, the offsets and lengths of the substitute and
// the print name, a symbolic link's flags, and the names.
std::vector<unsigned char> reparse_data(unsigned long tag, const std::wstring& substitute,
                                        std::uint32_t flags = 0)
{
    const std::wstring print = L"shown";
    std::vector<unsigned char> data;
    auto put = [&data](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            data.push_back(static_cast<unsigned char>(value >> (8 * i)));
    };
    const bool symbolic = tag == qz::windows::SYMBOLIC_LINK_TAG;
    const auto substitute_bytes = static_cast<std::uint32_t>(2 * substitute.size());
    const auto print_bytes = static_cast<std::uint32_t>(2 * print.size());
    put(static_cast<std::uint32_t>(tag), 4);
    put((symbolic ? 12 : 8) + substitute_bytes + print_bytes, 2);
    put(0, 2);
    put(0, 2);
    put(substitute_bytes, 2);
    put(substitute_bytes, 2);
    put(print_bytes, 2);
    if (symbolic)
        put(flags, 4);
    for (wchar_t c : substitute + print)
        put(static_cast<std::uint32_t>(c), 2);
    return data;
}

// One hop, as the link names it, in the forms the resolver takes: a whole
// path with its drive or server and '/' separators, another whole path as
// the system takes it, a relative one, and one from the root of the link's
// own drive; nothing for a reparse point that is no link, for data cut
// short, or for a target that does not fit.
TEST(LinkTarget, OneHopAsTheLinkNamesIt)
{
    using qz::windows::JUNCTION_TAG;
    using qz::windows::SYMBOLIC_LINK_TAG;
    struct Case {
        const char* what;
        std::vector<unsigned char> data;
        std::wstring link;
        std::wstring target;
    };
    const std::wstring here = L"D:\\votes\\BOOTH.QZ";
    std::vector<Case> cases = {
        {"whole path", reparse_data(SYMBOLIC_LINK_TAG, L"\\??\\C:\\data\\BOOTH.QZ"), here,
         L"C:/data/BOOTH.QZ"},
        {"on a server", reparse_data(SYMBOLIC_LINK_TAG, L"\\??\\UNC\\server\\share\\BOOTH.QZ"),
         here, L"//server/share/BOOTH.QZ"},
        {"on a volume without a drive",
         reparse_data(SYMBOLIC_LINK_TAG, L"\\??\\Volume{1234}\\BOOTH.QZ"), here,
         L"\\\\?\\Volume{1234}\\BOOTH.QZ"},
        {"relative", reparse_data(SYMBOLIC_LINK_TAG, L"..\\data\\BOOTH.QZ", SYMLINK_FLAG_RELATIVE),
         here, L"../data/BOOTH.QZ"},
        {"from the root of the link's drive",
         reparse_data(SYMBOLIC_LINK_TAG, L"\\data\\BOOTH.QZ", SYMLINK_FLAG_RELATIVE), here,
         L"D:/data/BOOTH.QZ"},
        {"from the root of the link's share",
         reparse_data(SYMBOLIC_LINK_TAG, L"\\data\\BOOTH.QZ", SYMLINK_FLAG_RELATIVE),
         L"\\\\server\\share\\votes\\BOOTH.QZ", L"//server/share/data/BOOTH.QZ"},
        {"junction", reparse_data(JUNCTION_TAG, L"\\??\\C:\\data"), here, L"C:/data"},
        {"another kind of reparse point", reparse_data(0x80000013ul, L"\\??\\C:\\data"), here, L""},
        {"a device path", reparse_data(SYMBOLIC_LINK_TAG, L"\\Device\\Volume1\\data"), here, L""},
    };
    Case cut{"cut short", reparse_data(SYMBOLIC_LINK_TAG, L"\\??\\C:\\data\\BOOTH.QZ"), here, L""};
    cut.data.resize(cut.data.size() - 20);
    cases.push_back(cut);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wchar_t target[64];
        qz::windows::link_target(c.data.data(), c.data.size(), c.link.c_str(), target, 64);
        EXPECT_EQ(std::wstring(target), c.target);
    }
    // Room for the target and its ending zero, and for one code unit less.
    const auto data = reparse_data(SYMBOLIC_LINK_TAG, L"\\??\\C:\\data", 0);
    wchar_t target[8];
    qz::windows::link_target(data.data(), data.size(), here.c_str(), target, 8);
    EXPECT_EQ(std::wstring(target), L"C:/data");
    qz::windows::link_target(data.data(), data.size(), here.c_str(), target, 7);
    EXPECT_EQ(std::wstring(target), L"");
}
#endif

TEST_F(FileOps, InjectedFailuresLookAsTheSystemsOwn)
{
#ifdef _WIN32
    const std::string open_call = "CreateFileW", write_call = "WriteFile";
#else
    const std::string open_call = "openat", write_call = "pwrite";
#endif
    dir.write("USER.QZ", "data");
    Here here;
    qz::File file;
    HookRecord failed_open{open_call, {}};
    qz::Error error;
    {
        Hooked hooked(failed_open);
        error = qz::open_file(here.directory, "USER.QZ", qz::Access::update, file);
    }
    EXPECT_TRUE(error.is(Kind::denied)) << error.text();
    EXPECT_FALSE(file.is_open());
    EXPECT_NE(std::find(failed_open.calls.begin(), failed_open.calls.end(), open_call),
              failed_open.calls.end());

    ASSERT_FALSE(qz::open_file(here.directory, "USER.QZ", qz::Access::update, file));
    HookRecord failed_write{write_call, {}};
    qz::Transfer written;
    {
        Hooked hooked(failed_write);
        written = qz::write_at(file, 0, "x", 1);
    }
    EXPECT_TRUE(written.error.is(Kind::no_space)) << written.error.text();
    EXPECT_EQ(written.count, 0u);
    EXPECT_STRNE(written.error.text(), "");
    EXPECT_EQ(failed_write.calls, std::vector<std::string>{write_call});
    EXPECT_FALSE(file.close());
    EXPECT_EQ(dir.read("USER.QZ"), "data");
}

#ifndef _WIN32
// One hop, as the link names it; a target that leaves no room for its
// ending zero is not given, as a part of it could name another file.
TEST_F(FileOps, LinkTargetIsOneHopAndWholeOrNothing)
{
    ASSERT_EQ(::symlink("sub/BOOTH.QZ", "LINK.QZ"), 0); // 12 bytes
    ASSERT_EQ(::symlink("LINK.QZ", "FIRST.QZ"), 0);
    Here here;
    char target[32];
    ASSERT_FALSE(qz::read_link(here.directory, "FIRST.QZ", target, sizeof target));
    EXPECT_STREQ(target, "LINK.QZ");
    for (std::size_t capacity : {32u, 13u, 12u, 1u}) {
        SCOPED_TRACE("room for " + std::to_string(capacity));
        std::fill(std::begin(target), std::end(target), 'x');
        ASSERT_FALSE(qz::read_link(here.directory, "LINK.QZ", target, capacity));
        EXPECT_STREQ(target, capacity > 12 ? "sub/BOOTH.QZ" : "");
    }
}

// The console is the controlling terminal: a process without one has none
// (the error is the open's, and nothing is written), one with a terminal
// writes there and hears of a write that fails. In a child that makes its
// own session, so that the terminal is the test's pseudo-terminal.
TEST(Console, WritesOnTheControllingTerminalWithTheErrorOfTheWrite)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setsid() < 0)
            ::_exit(10);
        bool console = true;
        if (!qz::write_console("none", 4, console) || console)
            ::_exit(11); // no terminal, and no error for it
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            ::_exit(12);
        // Opened without O_NOCTTY by a session leader: its controlling terminal.
        const int terminal = ::open(::ptsname(master), O_RDWR);
        if (terminal < 0)
            ::_exit(13);
        if (qz::write_console("shown", 5, console) || !console)
            ::_exit(14);
        char shown[8] = {};
        pollfd ready{master, POLLIN, 0};
        if (::poll(&ready, 1, 5000) != 1 || ::read(master, shown, sizeof shown) != 5 ||
            std::string(shown) != "shown")
            ::_exit(15);
        HookRecord failed_write{"write", {}};
        qz::Error error;
        {
            Hooked hooked(failed_write);
            error = qz::write_console("lost", 4, console);
        }
        if (!console || !error.is(Kind::no_space))
            ::_exit(16);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no session, 11: a console without a terminal, "
                                         "12 and 13: no pseudo-terminal, 14: the terminal not "
                                         "written, 15: other bytes shown, 16: a failed write "
                                         "not reported";
}
#endif

// A write that takes no byte is made again, as a short one is: the system
// then takes the rest, or says why it cannot. Both writes of the seam, to a
// file and to a standard stream. On POSIX a system that takes none time
// after time and says no why stalls the write after a bound, instead of
// holding the run for ever: with no error, since no number of the system's
// says why.
struct WritePlan {
    std::string call;
    std::vector<qz::system_calls::Injection> first; // for the call's first uses
    std::size_t made = 0;

    static qz::system_calls::Injection hook(const char* call, void* context)
    {
        auto& plan = *static_cast<WritePlan*>(context);
        if (plan.call != call)
            return qz::system_calls::Injection::none;
        const std::size_t use = plan.made++;
        return use < plan.first.size() ? plan.first[use] : qz::system_calls::Injection::none;
    }
};

TEST_F(FileOps, WriteThatTakesNothingIsMadeAgain)
{
    using qz::system_calls::Injection;
#ifdef _WIN32
    const std::string file_write = "WriteFile", stream_write = "WriteFile";
#else
    const std::string file_write = "pwrite", stream_write = "write";
#endif
    enum class Ends { complete, no_space, stalled };
    struct Case {
        const char* what;
        std::vector<Injection> first;
        Ends ends;
    };
    const auto nothing_taken = [](int times) {
        return std::vector<Injection>(static_cast<std::size_t>(times), Injection::take_nothing);
    };
    std::vector<Case> cases = {
        {"nothing taken, then all", {Injection::take_nothing}, Ends::complete},
        {"nothing taken twice, then all", nothing_taken(2), Ends::complete},
        {"nothing taken, then the disk is full",
         {Injection::take_nothing, Injection::fail},
         Ends::no_space},
    };
#ifndef _WIN32
    cases.push_back({"nothing taken up to the bound, then all",
                     nothing_taken(qz::WRITES_TAKING_NOTHING - 1), Ends::complete});
    cases.push_back(
        {"nothing taken, ever", nothing_taken(qz::WRITES_TAKING_NOTHING + 4), Ends::stalled});
#endif
    Here here;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("USER.QZ", "data");
        qz::File file;
        ASSERT_FALSE(qz::open_file(here.directory, "USER.QZ", qz::Access::update, file));
        WritePlan to_file{file_write, c.first};
        qz::system_calls::set_hook(&WritePlan::hook, &to_file);
        qz::Transfer written = qz::write_at(file, 0, "abcd", 4);
        qz::system_calls::set_hook(nullptr, nullptr);
        EXPECT_FALSE(file.close());

        WritePlan to_stream{stream_write, c.first};
        qz::system_calls::set_hook(&WritePlan::hook, &to_stream);
        qz::Transfer streamed = qz::write_standard(qz::StandardStream::error, "\n", 1);
        qz::system_calls::set_hook(nullptr, nullptr);

        const std::size_t calls = c.ends == Ends::stalled
                                      ? static_cast<std::size_t>(qz::WRITES_TAKING_NOTHING)
                                      : c.first.size() + (c.ends == Ends::complete ? 1 : 0);
        EXPECT_EQ(to_file.made, calls);
        EXPECT_EQ(to_stream.made, calls);
        EXPECT_EQ(written.stalled, c.ends == Ends::stalled);
        EXPECT_EQ(streamed.stalled, c.ends == Ends::stalled);
        if (c.ends == Ends::complete) {
            EXPECT_FALSE(written.error) << written.error.text();
            EXPECT_EQ(written.count, 4u);
            EXPECT_EQ(dir.read("USER.QZ"), "abcd");
            EXPECT_FALSE(streamed.error) << streamed.error.text();
            EXPECT_EQ(streamed.count, 1u);
        } else {
            EXPECT_EQ(written.error.is(Kind::no_space), c.ends == Ends::no_space)
                << written.error.text();
            EXPECT_EQ(bool(written.error), c.ends == Ends::no_space);
            EXPECT_EQ(written.count, 0u);
            EXPECT_EQ(dir.read("USER.QZ"), "data");
            EXPECT_EQ(streamed.error.is(Kind::no_space), c.ends == Ends::no_space)
                << streamed.error.text();
            EXPECT_EQ(bool(streamed.error), c.ends == Ends::no_space);
            EXPECT_EQ(streamed.count, 0u);
        }
    }
}

// A file where a directory is wanted: the system's own refusal, in its
// words, relative to a directory and to the current one alike.
TEST_F(FileOps, FileIsNoDirectoryInTheSystemsWords)
{
    dir.write("BOOTH.QZ", "booths");
    Here here;
    const qz::Directory* const places[] = {&here.directory, nullptr};
    for (const qz::Directory* at : places) {
        SCOPED_TRACE(at != nullptr ? "in a directory" : "in the current directory");
        qz::Directory opened;
        qz::Error error = qz::open_directory(at, "BOOTH.QZ", opened);
        EXPECT_FALSE(opened.is_open());
#ifdef _WIN32
        EXPECT_EQ(error.code(), ERROR_DIRECTORY) << error.text();
#else
        EXPECT_EQ(error.code(), ENOTDIR) << error.text();
#endif
    }
#ifdef _WIN32
    // The words are the system's answer to the handle opened as a directory.
    HookRecord failed_reopen{"NtOpenFile", {}};
    qz::Directory opened;
    qz::Error error;
    {
        Hooked hooked(failed_reopen);
        error = qz::open_directory(&here.directory, "BOOTH.QZ", opened);
    }
    EXPECT_EQ(error.code(), ERROR_IO_DEVICE) << error.text();
    EXPECT_FALSE(opened.is_open());
#endif
    EXPECT_EQ(dir.read("BOOTH.QZ"), "booths");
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

namespace {

// Every entry point of the seam makes its calls through the table, and
// reports a failure of the system as the system's own: with every call
// failed, each returns an error (or its documented answer for one) and
// calls the table at least once.
struct EveryCallFails {
    std::vector<std::string> calls;
    static qz::system_calls::Injection hook(const char* call, void* context)
    {
        static_cast<EveryCallFails*>(context)->calls.emplace_back(call);
        return qz::system_calls::Injection::fail;
    }
};

TEST_F(FileOps, EveryEntryPointReportsAFailedCall)
{
    dir.write("USER.QZ", "data");
    dir.write("OLD.QZ", "old");
#ifndef _WIN32
    ASSERT_EQ(::symlink("USER.QZ", "LINK.QZ"), 0);
#endif
    Here here;
    qz::File file, model, created, lock;
    ASSERT_FALSE(qz::open_file(here.directory, "USER.QZ", qz::Access::update, file));
    ASSERT_FALSE(qz::open_file(here.directory, "OLD.QZ", qz::Access::read, model));

    struct EntryPoint {
        const char* name;
        std::function<bool()> fails; // true when the failure was reported
    };
    qz::EntryInfo info;
    char buffer[64];
    const std::vector<EntryPoint> entry_points = {
        {"open_directory",
         [&] {
             qz::Directory opened;
             return qz::open_directory(nullptr, ".", opened) && !opened.is_open();
         }},
        {"describe",
         [&] { return bool(qz::describe(here.directory, "USER.QZ", qz::Follow::no, info)); }},
        {"describe of a file", [&] { return bool(qz::describe(file, info)); }},
#ifndef _WIN32
        {"read_link",
         [&] { return bool(qz::read_link(here.directory, "LINK.QZ", buffer, sizeof buffer)); }},
#endif
        {"list_directory",
         [&] {
             return bool(qz::list_directory(
                 here.directory, [](const char*, void*) {}, nullptr));
         }},
        {"open_file",
         [&] {
             qz::File opened;
             return qz::open_file(here.directory, "USER.QZ", qz::Access::read, opened) &&
                    !opened.is_open();
         }},
        {"create_file",
         [&] { return bool(qz::create_file(here.directory, "NEW.QZ", model, created)); }},
#ifndef _WIN32
        // Windows leaves nothing out, and asks the system nothing for it.
        {"attributes_left_out",
         [&] { return bool(qz::attributes_left_out(model, nullptr, buffer, sizeof buffer)); }},
#endif
        {"read_at", [&] { return bool(qz::read_at(file, 0, buffer, 4).error); }},
        {"write_at", [&] { return bool(qz::write_at(file, 0, "abcd", 4).error); }},
        {"resize to cut", [&] { return bool(qz::resize(file, 2, qz::Space::cut)); }},
        {"resize to reserve", [&] { return bool(qz::resize(file, 4096, qz::Space::reserve)); }},
        {"sync of a file", [&] { return bool(qz::sync(file)); }},
#ifndef _WIN32
        {"sync of a directory", [&] { return bool(qz::sync(here.directory)); }},
#endif
        {"remove_entry", [&] { return bool(qz::remove_entry(here.directory, "OLD.QZ")); }},
#ifdef _WIN32
        // POSIX asks the system nothing for it.
        {"removal_access", [&] { return bool(qz::removal_access(here.directory, "OLD.QZ")); }},
#endif
        {"rename_entry replacing",
         [&] {
             return bool(qz::rename_entry(here.directory, "OLD.QZ", "X.QZ", qz::Replace::yes));
         }},
        {"rename_entry never replacing",
         [&] { return bool(qz::rename_entry(here.directory, "OLD.QZ", "X.QZ", qz::Replace::no)); }},
        {"lock_directory",
         [&] {
             bool held = true;
             return qz::lock_directory(here.directory, qz::LockMode::shared, lock, held) && !held &&
                    !lock.is_open();
         }},
        {"free_space",
         [&] {
             qz::FreeSpace space;
             return bool(qz::free_space(here.directory, space));
         }},
        {"write_standard",
         [&] { return bool(qz::write_standard(qz::StandardStream::error, "", 1).error); }},
        {"write_console",
         [&] {
             bool console = true;
             return qz::write_console("x", 1, console) && !console;
         }},
        {"standard_output_is_terminal", [&] { return !qz::standard_output_is_terminal(); }},
        {"read_key", [&] { return qz::read_key() == -1; }},
        // A user who cannot be asked counts as nobody where the system has
        // user numbers, and as an administrator where it cannot tell one
        // from anyone else: either way, as the run the link rules trust
        // with the fewest links.
        {"running_user",
         [&] {
             qz::RunningUser user;
             qz::running_user(user);
             return user.ids_known ? !user.privileged && user.id == 65534 : user.privileged;
         }},
#ifndef _WIN32
        // Windows names no account from a number: its accounts have no ids.
        {"account_name",
         [&] {
             char name[32];
             qz::account_name(qz::Account::user, 0, name, sizeof name);
             return std::string(name) == "0";
         }},
#endif
        {"Handle::close", [&] { return bool(file.close()) && !file.is_open(); }},
    };
    for (const EntryPoint& entry : entry_points) {
        SCOPED_TRACE(entry.name);
        EveryCallFails record;
        bool reported;
        {
            qz::system_calls::set_hook(&EveryCallFails::hook, &record);
            reported = entry.fails();
            qz::system_calls::set_hook(nullptr, nullptr);
        }
        EXPECT_TRUE(reported) << "the failure was not reported";
        EXPECT_FALSE(record.calls.empty()) << "no call went through the table";
    }
    // Nothing changed on disk under the failures.
    EXPECT_EQ(dir.read("USER.QZ"), "data");
    EXPECT_EQ(dir.read("OLD.QZ"), "old");
    EXPECT_FALSE(dir.exists("NEW.QZ"));
    EXPECT_FALSE(dir.exists("X.QZ"));
}

// An error made from the system's number always says what the system said.
TEST(SeamError, TextIsTheSystemsOwnWords)
{
    ScratchDir scratch;
    InDirectory in(scratch.path());
    Here here;
    qz::File missing;
    qz::Error error = qz::open_file(here.directory, "MISSING.QZ", qz::Access::read, missing);
    ASSERT_TRUE(error.is(qz::Error::Kind::not_found));
    EXPECT_NE(error.code(), 0);
    EXPECT_STRNE(error.text(), "");
    EXPECT_EQ(std::string(error.text()).find("Success"), std::string::npos);
}

} // namespace
