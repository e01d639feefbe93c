// qzcheck's verdict against what the program then does. Each row makes a
// state of the data directory that the programs refuse (or take), as root
// or as an operator who is not root; qzcheck looks at it first, then the
// program the files call for (votefix for release 1.4 records, userconv for
// release 1.3 ones) runs on the same files. Where the program refuses,
// qzcheck exits with status 2 and gives the program's own message as the
// first of its troubles, and neither changed a file; where the program
// completes, qzcheck's counts are what it changed, and both agree with the
// files worked out from the formats alone: qzcheck and the programs share
// their rules, so that a fault in one shows only there. Every row that
// refuses runs again with a stale temporary file of each name beside the
// data files, which the refusal must leave in place: a stale file goes only
// once every check has passed.

#include "accounts.hpp"
#include "entry_state.hpp"
#include "expected_files.hpp"
#include "fixtures.hpp"
#include "run_program.hpp"
#include "sample_files.hpp"
#include "scratch_dir.hpp"
#include "small_file_system.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <linux/fs.h>
#include <map>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

using Json = nlohmann::json;

// The operator who runs the tools where they are not run as root, and
// another account that can write the data directory.
constexpr unsigned OTHER = 1001;
// Used only as a file's group, with the operator as owner. The rows expect the operator to be
// outside this group, so that an unprivileged run cannot pass the group on to a replacement file.
constexpr unsigned OTHER_GROUP = 1002;

enum class Runner { root, operator_account };

// Picks the USER.QZ sample and the program that runs after qzcheck: votefix for 1.4, userconv for
// 1.3. BOOTH.QZ starts from the same sample in both.
enum class Data { release_1_4, release_1_3 };

// Sets or clears the immutable and append-only marks of a file or directory.
void mark(const std::string& path, int flags)
{
    const int error = change_file_flags(path, FS_IMMUTABLE_FL | FS_APPEND_FL, flags);
    EXPECT_EQ(error, 0) << path << ": " << std::strerror(error);
}

void set_attribute(const std::string& path, const char* name, const std::string& value)
{
    EXPECT_EQ(::setxattr(path.c_str(), name, value.data(), value.size(), 0), 0)
        << path << ": " << std::strerror(errno);
}

// The place of one row: a data directory of the runner's, on the disk or on
// a small file system of its own, and whatever the row puts around it.
class Scene {
public:
    Scene(Runner runner, bool own_file_system) : runner_(runner)
    {
        data_ = scratch_.file("data");
        if (own_file_system) {
            disk_.emplace(scratch_.file("disk"), "size=256k,nr_inodes=64");
            data_ = disk_->path() + "/data";
        }
        EXPECT_EQ(::mkdir(data_.c_str(), 0755), 0);
        give(scratch_.path(), uid(), uid());
        give(data_, uid(), uid());
    }
    ~Scene()
    {
        for (const std::string& path : marked_)
            mark(path, 0);
        for (int lock : locks_)
            ::close(lock);
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    bool usable() const { return !disk_ || disk_->error() == 0; }
    // The file system of its own, of a scene that has one.
    const SmallFileSystem& disk() const { return *disk_; }
    unsigned uid() const { return runner_ == Runner::root ? 0 : OPERATOR; }
    const std::string& data() const { return data_; }
    // Every entry of the scene, the data directory and whatever lies around it.
    std::map<std::string, EntryState> tree() const { return tree_state(scratch_.path()); }
    std::string file(const std::string& name) const { return data_ + "/" + name; }
    std::string elsewhere(const std::string& name) const { return scratch_.file(name); }

    // A file of the runner's (or of `owner`) in the data directory.
    void write(const std::string& name, const std::string& bytes, mode_t mode = 0644) const
    {
        write_as(name, bytes, uid(), uid(), mode);
    }
    void write_as(const std::string& name, const std::string& bytes, unsigned owner, unsigned group,
                  mode_t mode = 0644) const
    {
        write_file(file(name), bytes);
        EXPECT_EQ(::chmod(file(name).c_str(), mode), 0);
        give(file(name), owner, group);
    }
    void link(const std::string& target, const std::string& name, unsigned owner) const
    {
        EXPECT_EQ(::symlink(target.c_str(), file(name).c_str()), 0) << name;
        give(file(name), owner, owner);
    }
    void mark_path(const std::string& path, int flags)
    {
        mark(path, flags);
        marked_.push_back(path);
    }
    // Another program holds the lock of the data directory, or of another.
    void hold_lock(int mode = LOCK_EX) { hold_lock_of(data_, mode); }
    void hold_lock_of(const std::string& directory, int mode)
    {
        locks_.push_back(::open(directory.c_str(), O_RDONLY | O_DIRECTORY));
        EXPECT_EQ(::flock(locks_.back(), mode | LOCK_NB), 0) << directory;
    }
    // Writes a file as root until the file system has no room or no entry left.
    void fill() const
    {
        for (int n = 0;; ++n) {
            const std::string name = disk_->path() + "/filler" + std::to_string(n);
            int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd < 0)
                return;
            const std::string block(4096, 'F');
            while (::write(fd, block.data(), block.size()) > 0) {
            }
            ::close(fd);
        }
    }

    // Shared by the qzcheck run and the program run, so both act as the same user. For the root
    // runner no user is set, since the test itself goes on only when it runs as root.
    RunOptions options(std::vector<std::string> args = {}) const
    {
        RunOptions options;
        options.no_terminal = true; // the console's message then reaches standard error
        options.input = "y";
        options.args = std::move(args);
        if (runner_ == Runner::operator_account)
            (void)run_as(options, OPERATOR, OPERATOR);
        return options;
    }

private:
    Runner runner_;
    ScratchDir scratch_;
    std::string data_;
    std::optional<SmallFileSystem> disk_;
    std::vector<std::string> marked_;
    std::vector<int> locks_;
};

struct Row {
    const char* name;
    Data data = Data::release_1_4;
    bool as_root = true;
    bool as_operator = true;
    bool own_file_system = false; // the data directory on a small file system of its own
    // Makes the state once the data files are there.
    std::function<void(Scene&)> make = [](Scene&) {};
    // A part of the program's refusal; empty: the program completes.
    std::string refusal;
    // votefix's option for booths edited in the middle, given to qzcheck too.
    std::vector<std::string> args = {};
    // The tallies in BOOTH.QZ do not count the votes, so that a complete
    // run changes some (the sample files have them so).
    bool stale_tallies = true;
};

// BOOTH.QZ a link of the runner's into another directory, whose lock
// another program holds.
void booth_file_elsewhere_locked(Scene& s, int mode)
{
    const std::string shared = s.elsewhere("shared");
    ::mkdir(shared.c_str(), 0755);
    give(shared, s.uid(), s.uid());
    ::rename(s.file("BOOTH.QZ").c_str(), (shared + "/BOOTH.QZ").c_str());
    s.link("../shared/BOOTH.QZ", "BOOTH.QZ", s.uid());
    s.hold_lock_of(shared, mode);
}

std::string example_users()
{
    return read_file(std::string(QZ_SOURCE_DIR) + "/examples/USER.QZ");
}

std::string example_old_users()
{
    return read_file(std::string(QZ_SOURCE_DIR) + "/examples/release-1.3/USER.QZ");
}

std::string booth_files_cut_short()
{
    return sample::BOOTHS.substr(0, 40);
}

// A stale temporary file `name` left by a killed run, marked with `flags`
// (immutable, append-only).
std::function<void(Scene&)> marked_stale(const char* name, int flags)
{
    return [name, flags](Scene& s) {
        s.write(name, "left by a killed run");
        s.mark_path(s.file(name), flags);
    };
}

// A stale temporary file `name` of another user in a data directory of
// root's with the sticky bit, whose other files are the runner's.
std::function<void(Scene&)> another_users_stale_in_a_sticky_directory(const char* name)
{
    return [name](Scene& s) {
        give(s.data(), 0, 0);
        ::chmod(s.data().c_str(), 01777);
        s.write_as(name, "left by a killed run", OTHER, OTHER, 0666);
    };
}

// BOOTH.QZ, the operator's, in a directory of root's of mode `mode`, and in
// the data directory the operator's link to it.
void booth_file_in_a_spool(Scene& s, mode_t mode)
{
    ::mkdir(s.elsewhere("spool").c_str(), mode);
    ::chmod(s.elsewhere("spool").c_str(), mode);
    write_file(s.elsewhere("spool/BOOTH.QZ"), sample::BOOTHS);
    give(s.elsewhere("spool/BOOTH.QZ"), OPERATOR, OPERATOR);
    ::unlink(s.file("BOOTH.QZ").c_str());
    s.link(s.elsewhere("spool/BOOTH.QZ"), "BOOTH.QZ", OPERATOR);
}

// Two booths swapped since their tallies were counted: each booth's tallies
// are the votes of the other's slot.
void write_swapped_booths(const Scene& s)
{
    BoothSpec first = simple_booth(7, 3), second = simple_booth(9, 2);
    first.tallies = {2, 1, 0};
    second.tallies = {0, 3};
    s.write("BOOTH.QZ", booth_file({first, second}));
    s.write("USER.QZ", user_file({{"Ann", {}, votes({1, 0})},
                                  {"Bob", {}, votes({1, 0})},
                                  {"Cid", {}, votes({1, 1})}}));
}

// Two booths whose tallies both name the votes of slot 5, where no booth
// stands: which of them came from there is not clear.
void write_booths_claiming_one_slot(const Scene& s)
{
    BoothSpec first = simple_booth(7, 2), second = simple_booth(9, 2);
    first.tallies = {2, 1};
    second.tallies = {2, 1};
    s.write("BOOTH.QZ", booth_file({first, second}));
    s.write("USER.QZ", user_file({{"Ann", {}, votes({-1, -1, -1, -1, -1, 0})},
                                  {"Bob", {}, votes({-1, -1, -1, -1, -1, 0})},
                                  {"Cid", {}, votes({-1, -1, -1, -1, -1, 1})}}));
}

std::vector<Row> rows()
{
    using R = Data;
    const auto release_1_3 = R::release_1_3;
    return {
        // What the programs take.
        {.name = "release_1_4_files_that_votefix_takes", .refusal = ""},
        {.name = "release_1_3_files_that_userconv_takes", .data = release_1_3, .refusal = ""},
        {.name = "a_stale_writable_booth_temporary_is_replaced",
         .make = [](Scene& s) { s.write("BOOTH-QZ.TMP", "half a booth file"); },
         .refusal = ""},
        {.name = "a_stale_booth_temporary_that_is_a_link_is_removed_not_followed",
         .make =
             [](Scene& s) {
                 write_file(s.elsewhere("kept"), "not to be touched");
                 ::chmod(s.elsewhere("kept").c_str(), 0444);
                 s.link(s.elsewhere("kept"), "BOOTH-QZ.TMP", s.uid());
             },
         .refusal = ""},
        {.name = "a_stale_user_temporary_that_is_a_link_to_a_read_only_file_is_removed",
         .data = release_1_3,
         .make =
             [](Scene& s) {
                 write_file(s.elsewhere("kept"), "not to be touched");
                 ::chmod(s.elsewhere("kept").c_str(), 0444);
                 s.link(s.elsewhere("kept"), "USER-QZ.TMP", s.uid());
             },
         .refusal = ""},
        {.name = "a_stale_writable_user_temporary_is_replaced",
         .data = release_1_3,
         .make = [](Scene& s) { s.write("USER-QZ.TMP", "half a converted file"); },
         .refusal = ""},
        {.name = "the_operators_own_link_to_a_booth_file_elsewhere",
         .make =
             [](Scene& s) {
                 const std::string target = s.elsewhere("shared/BOOTH.QZ");
                 ::mkdir(s.elsewhere("shared").c_str(), 0755);
                 write_file(target, sample::BOOTHS);
                 give(s.elsewhere("shared"), s.uid(), s.uid());
                 give(target, s.uid(), s.uid());
                 ::unlink(s.file("BOOTH.QZ").c_str());
                 s.link(target, "BOOTH.QZ", s.uid());
             },
         .refusal = ""},
        // The new file takes the old one's attribute before its bits, which
        // would not let its owner set one.
        {.name = "a_booth_file_without_its_owners_write_bit_that_carries_an_attribute",
         .make =
             [](Scene& s) {
                 set_attribute(s.file("BOOTH.QZ"), "user.x", "1");
                 ::chmod(s.file("BOOTH.QZ").c_str(), 0464);
             },
         .refusal = ""},
        {.name = "a_user_file_without_its_owners_write_bit_that_carries_an_attribute",
         .data = release_1_3,
         .make =
             [](Scene& s) {
                 set_attribute(s.file("USER.QZ"), "user.DOSATTRIB", "\x01");
                 ::chmod(s.file("USER.QZ").c_str(), 0444);
             },
         .refusal = ""},
        {.name = "a_sticky_directory_where_the_files_are_the_runners",
         .make = [](Scene& s) { ::chmod(s.data().c_str(), 01777); },
         .refusal = ""},
        {.name = "a_sticky_directory_where_the_files_are_the_runners_conversion",
         .data = release_1_3,
         .make = [](Scene& s) { ::chmod(s.data().c_str(), 01777); },
         .refusal = ""},
        // What the owner of the booth file could do there too.
        {.name = "booth_file_in_a_sticky_directory_of_roots",
         .as_operator = false,
         .make = [](Scene& s) { booth_file_in_a_spool(s, 01777); },
         .refusal = ""},

        // The booth file.
        {.name = "booth_file_missing",
         .make = [](Scene& s) { ::unlink(s.file("BOOTH.QZ").c_str()); },
         .refusal = "Unable to open booth data file."},
        {.name = "booth_file_missing_for_the_conversion",
         .data = release_1_3,
         .make = [](Scene& s) { ::unlink(s.file("BOOTH.QZ").c_str()); },
         .refusal = "Unable to open data file."},
        {.name = "booth_file_a_directory",
         .make =
             [](Scene& s) {
                 ::unlink(s.file("BOOTH.QZ").c_str());
                 ::mkdir(s.file("BOOTH.QZ").c_str(), 0755);
             },
         .refusal = "Unable to open booth data file."},
        {.name = "booth_file_cut_short",
         .make = [](Scene& s) { s.write("BOOTH.QZ", booth_files_cut_short()); },
         .refusal = "BOOTH.QZ ends after line 6, in booth 1 of 2, before its text lines"},
        {.name = "booth_file_cut_short_for_the_conversion",
         .data = release_1_3,
         .make = [](Scene& s) { s.write("BOOTH.QZ", booth_files_cut_short()); },
         .refusal = "BOOTH.QZ ends after line 6"},
        {.name = "booth_count_outside_the_table",
         .make = [](Scene& s) { s.write("BOOTH.QZ", "21\r\n"); },
         .refusal = "BOOTH.QZ announces 21 booths (line 1), outside 0 to 20"},
        {.name = "booth_file_read_only",
         .make = [](Scene& s) { ::chmod(s.file("BOOTH.QZ").c_str(), 0444); },
         .refusal = "BOOTH.QZ is read-only, so it cannot be rewritten; no file was changed."},
        {.name = "booth_file_immutable",
         .make = [](Scene& s) { s.mark_path(s.file("BOOTH.QZ"), FS_IMMUTABLE_FL); },
         .refusal = "BOOTH.QZ is immutable or append-only"},
        {.name = "directory_append_only",
         .make = [](Scene& s) { s.mark_path(s.data(), FS_APPEND_FL); },
         .refusal = "The directory of BOOTH.QZ is immutable or append-only"},
        {.name = "stale_booth_temporary_read_only",
         .make = [](Scene& s) { s.write("BOOTH-QZ.TMP", "kept", 0444); },
         .refusal = "a read-only BOOTH-QZ.TMP stands beside it, which is kept"},
        {.name = "stale_booth_temporary_a_directory",
         .make = [](Scene& s) { ::mkdir(s.file("BOOTH-QZ.TMP").c_str(), 0755); },
         .refusal = "a directory named BOOTH-QZ.TMP stands beside it"},
        {.name = "stale_booth_temporary_immutable",
         .make = marked_stale("BOOTH-QZ.TMP", FS_IMMUTABLE_FL),
         .refusal = "BOOTH.QZ could not be rewritten: the BOOTH-QZ.TMP beside it is immutable or "
                    "append-only, so it cannot be removed; no file was changed."},
        {.name = "stale_booth_temporary_of_another_user_in_a_sticky_directory",
         .as_root = false,
         .make = another_users_stale_in_a_sticky_directory("BOOTH-QZ.TMP"),
         .refusal = "BOOTH.QZ could not be rewritten: its directory lets only the owner of a "
                    "file, or of the directory, remove the BOOTH-QZ.TMP beside it, and "
                    "BOOTH-QZ.TMP belongs to " +
                    user_name(OTHER) + ", not to " + user_name(OPERATOR) +
                    "; no file was changed."},
        // A second name of USER.QZ left by a conversion cut off, in a
        // directory that lets nobody remove it: the file keeps both names,
        // which a run as root refuses before anything changes (it used to
        // tidy USER.QZ, fail to drop the name and refuse at the recount).
        {.name = "user_file_second_name_that_cannot_be_removed",
         .as_operator = false,
         .make =
             [](Scene& s) {
                 // BOOTH.QZ lies elsewhere, so that the mark stops only the removal.
                 const std::string booths = s.elsewhere("booths");
                 EXPECT_EQ(::mkdir(booths.c_str(), 0755), 0);
                 EXPECT_EQ(::rename(s.file("BOOTH.QZ").c_str(), (booths + "/BOOTH.QZ").c_str()), 0);
                 s.link("../booths/BOOTH.QZ", "BOOTH.QZ", 0);
                 EXPECT_EQ(::link(s.file("USER.QZ").c_str(), s.file("USER-QZ.TMP").c_str()), 0);
                 s.mark_path(s.data(), FS_APPEND_FL);
             },
         .refusal = "USER.QZ has more than one hard link, so a run as root does not use it; no "
                    "file was changed."},
        // A stale name is never taken from a data file: here the operator's
        // USER.QZ, whose second name an operator's run uses.
        {.name = "stale_booth_temporary_another_name_of_the_user_file",
         .as_root = false,
         .make =
             [](Scene& s) {
                 EXPECT_EQ(::link(s.file("USER.QZ").c_str(), s.file("BOOTH-QZ.TMP").c_str()), 0);
             },
         .refusal = "BOOTH.QZ could not be rewritten: the BOOTH-QZ.TMP beside it is another name "
                    "of a data file of this run, so it is not removed as a stale file; no file "
                    "was changed."},
        // The data directory's user file is a link to the stale temporary
        // file beside the booth file that BOOTH.QZ links to: removed as stale,
        // it would take the user data with it.
        {.name = "user_file_a_link_to_a_stale_booth_temporary_elsewhere",
         .make =
             [](Scene& s) {
                 ::mkdir(s.elsewhere("o").c_str(), 0755);
                 give(s.elsewhere("o"), s.uid(), s.uid());
                 write_file(s.elsewhere("o/BOOTH.QZ"), sample::BOOTHS);
                 write_file(s.elsewhere("o/BOOTH-QZ.TMP"), sample::USERS);
                 give(s.elsewhere("o/BOOTH.QZ"), s.uid(), s.uid());
                 give(s.elsewhere("o/BOOTH-QZ.TMP"), s.uid(), s.uid());
                 ::unlink(s.file("BOOTH.QZ").c_str());
                 ::unlink(s.file("USER.QZ").c_str());
                 s.link("../o/BOOTH.QZ", "BOOTH.QZ", s.uid());
                 s.link("../o/BOOTH-QZ.TMP", "USER.QZ", s.uid());
             },
         .refusal = "USER.QZ leads to a file named BOOTH-QZ.TMP, the name of a temporary file "
                    "that a run removes, so it is not used; no file was changed."},
        // Root's run does, in a directory other than the data directory, only
        // what the booth file's owner could do there: a root-owned directory
        // like a mail spool, and the operator's link to the operator's file in it.
        {.name = "booth_file_in_a_sticky_directory_of_roots_beside_roots_stale_temporary",
         .as_operator = false,
         .make =
             [](Scene& s) {
                 booth_file_in_a_spool(s, 01777);
                 write_file(s.elsewhere("spool/BOOTH-QZ.TMP"), "left by a killed run of root's");
             },
         .refusal = "BOOTH.QZ could not be rewritten: it lies outside the data directory, where a "
                    "run as root does only what the file's owner, " +
                    user_name(OPERATOR) +
                    ", could do, and its directory lets only the owner of a file, or of the "
                    "directory, remove the BOOTH-QZ.TMP beside it, which belongs to root; no "
                    "file was changed."},
        {.name = "booth_file_in_a_directory_of_roots_where_its_owner_may_not_make_files",
         .as_operator = false,
         .make = [](Scene& s) { booth_file_in_a_spool(s, 0755); },
         .refusal = "BOOTH.QZ could not be rewritten: it lies outside the data directory, where a "
                    "run as root does only what the file's owner, " +
                    user_name(OPERATOR) + ", could do, and " + user_name(OPERATOR) +
                    " may not make files in its directory; no file was changed."},
        {.name = "directory_the_operator_may_not_write",
         .as_root = false,
         .make =
             [](Scene& s) {
                 give(s.data(), 0, 0);
                 ::chmod(s.data().c_str(), 0755);
             },
         .refusal = "this user may not make files in its directory (Permission denied)"},
        {.name = "read_only_mount",
         .own_file_system = true,
         .make =
             [](Scene& s) {
                 const int error = s.disk().remount(true);
                 EXPECT_EQ(error, 0) << std::strerror(error);
             },
         .refusal = "its directory is on a file system mounted read-only"},
        {.name = "sticky_directory_and_another_users_booth_file",
         .as_root = false,
         .make =
             [](Scene& s) {
                 give(s.data(), 0, 0);
                 ::chmod(s.data().c_str(), 01777);
                 s.write_as("BOOTH.QZ", sample::BOOTHS, OTHER, OTHER, 0666);
             },
         .refusal = "its directory lets only the owner of a file, or of the directory, replace "
                    "it, and BOOTH.QZ belongs to " +
                    user_name(OTHER) + ", not to " + user_name(OPERATOR)},
        {.name = "booth_file_of_another_owner",
         .as_root = false,
         .make =
             [](Scene& s) {
                 ::chmod(s.data().c_str(), 0777);
                 s.write_as("BOOTH.QZ", sample::BOOTHS, OTHER, OTHER, 0666);
             },
         .refusal = "BOOTH.QZ belongs to " + user_name(OTHER) + "; a run by " +
                    user_name(OPERATOR) + " cannot give the new file that owner"},
        {.name = "booth_file_of_root",
         .as_root = false,
         .make =
             [](Scene& s) {
                 ::chmod(s.data().c_str(), 0777);
                 s.write_as("BOOTH.QZ", sample::BOOTHS, 0, 0, 0666);
             },
         .refusal = "BOOTH.QZ belongs to " + user_name(0) + "; a run by " + user_name(OPERATOR) +
                    " cannot give the new file that owner, and the voting program could lose "
                    "access to it. Run votefix as root. No file was changed."},
        {.name = "booth_file_of_another_group",
         .as_root = false,
         .make =
             [](Scene& s) { s.write_as("BOOTH.QZ", sample::BOOTHS, OPERATOR, OTHER_GROUP, 0664); },
         .refusal = "BOOTH.QZ belongs to the group " + group_name(OTHER_GROUP) + "; a run by " +
                    user_name(OPERATOR) + ", who is not in that group"},
        {.name = "disk_full",
         .own_file_system = true,
         .make = [](Scene& s) { s.fill(); },
         .refusal = "the new booth file takes up to"},
        {.name = "booth_file_a_link_of_another_user",
         .make =
             [](Scene& s) {
                 write_file(s.elsewhere("booths"), sample::BOOTHS);
                 give(s.elsewhere("booths"), s.uid(), s.uid());
                 ::unlink(s.file("BOOTH.QZ").c_str());
                 s.link(s.elsewhere("booths"), "BOOTH.QZ", OTHER);
             },
         .refusal = "BOOTH.QZ is a symbolic link whose owner is neither root"},
        {.name = "booth_file_a_second_name_of_another_users_file",
         .make =
             [](Scene& s) {
                 write_file(s.elsewhere("booths"), sample::BOOTHS);
                 give(s.elsewhere("booths"), OTHER, OTHER);
                 ::unlink(s.file("BOOTH.QZ").c_str());
                 EXPECT_EQ(::link(s.elsewhere("booths").c_str(), s.file("BOOTH.QZ").c_str()), 0);
             },
         .refusal = "BOOTH.QZ has more than one hard link"},
        // Shared by a hard link with another directory, whose name the new
        // file would not take: refused for its owner too.
        {.name = "the_runners_booth_file_with_a_second_name",
         .as_root = false,
         .make =
             [](Scene& s) {
                 EXPECT_EQ(::link(s.file("BOOTH.QZ").c_str(), s.elsewhere("BOOTH.QZ").c_str()), 0);
             },
         .refusal = "BOOTH.QZ has more than one hard link, so it is not rewritten"},
        {.name = "booth_file_a_link_to_a_temporary_files_name",
         .make =
             [](Scene& s) {
                 ::mkdir(s.elsewhere("shared").c_str(), 0755);
                 give(s.elsewhere("shared"), s.uid(), s.uid());
                 write_file(s.elsewhere("shared/BOOTH-QZ.TMP"), sample::BOOTHS);
                 give(s.elsewhere("shared/BOOTH-QZ.TMP"), s.uid(), s.uid());
                 ::unlink(s.file("BOOTH.QZ").c_str());
                 s.link(s.elsewhere("shared/BOOTH-QZ.TMP"), "BOOTH.QZ", s.uid());
             },
         .refusal = "BOOTH.QZ leads to a file named BOOTH-QZ.TMP"},

        // The user file.
        {.name = "user_file_missing",
         .make = [](Scene& s) { ::unlink(s.file("USER.QZ").c_str()); },
         .refusal = "Error opening USER.QZ file."},
        {.name = "user_file_read_only",
         .make = [](Scene& s) { ::chmod(s.file("USER.QZ").c_str(), 0444); },
         .refusal = "Error opening USER.QZ file."},
        // The names as the voting program may have written them: found
        // as the programs find them.
        {.name = "lower_case_names_and_the_user_file_read_only",
         .make =
             [](Scene& s) {
                 ::rename(s.file("BOOTH.QZ").c_str(), s.file("booth.qz").c_str());
                 ::rename(s.file("USER.QZ").c_str(), s.file("User.Qz").c_str());
                 ::chmod(s.file("User.Qz").c_str(), 0444);
             },
         .refusal = "Error opening USER.QZ file."},
        {.name = "user_file_append_only",
         .make = [](Scene& s) { s.mark_path(s.file("USER.QZ"), FS_APPEND_FL); },
         .refusal = "Error opening USER.QZ file."},
        {.name = "user_file_the_operator_may_not_write",
         .as_root = false,
         .make = [](Scene& s) { s.write_as("USER.QZ", sample::USERS, OTHER, OTHER, 0644); },
         .refusal = "Error opening USER.QZ file."},
        {.name = "user_file_shorter_than_its_count",
         .make = [](Scene& s) { s.write("USER.QZ", sample::USERS.substr(0, 90)); },
         .refusal = "USER.QZ is shorter than its user count"},
        // Records of the other release than the size fits.
        {.name = "user_file_of_release_1_3_records_counted_one_short",
         .make = [](Scene& s) { s.write("USER.QZ", with_user_count(example_old_users(), 11)); },
         .refusal = "USER.QZ's size fits release 1.4 but its records read as release 1.3"},
        {.name = "user_file_of_release_1_4_records_of_the_size_of_release_1_3_records",
         .data = release_1_3,
         .make =
             [](Scene& s) {
                 s.write("USER.QZ", with_user_count(repeated_records(example_users(), 33), 17));
             },
         .refusal = "USER.QZ's size fits release 1.3 but its records read as release 1.4"},
        {.name = "user_file_of_release_1_3_records_counted_one_short_for_the_conversion",
         .data = release_1_3,
         .make = [](Scene& s) { s.write("USER.QZ", with_user_count(example_old_users(), 11)); },
         .refusal = "USER.QZ's size fits release 1.4 but its records read as release 1.3"},
        {.name = "user_file_a_fifo",
         .make =
             [](Scene& s) {
                 ::unlink(s.file("USER.QZ").c_str());
                 EXPECT_EQ(::mkfifo(s.file("USER.QZ").c_str(), 0644), 0);
                 give(s.file("USER.QZ"), s.uid(), s.uid());
             },
         .refusal = "USER.QZ is not a regular file"},
        {.name = "user_file_a_link_of_another_user",
         .make =
             [](Scene& s) {
                 write_file(s.elsewhere("users"), sample::USERS);
                 give(s.elsewhere("users"), s.uid(), s.uid());
                 ::unlink(s.file("USER.QZ").c_str());
                 s.link(s.elsewhere("users"), "USER.QZ", OTHER);
             },
         .refusal = "USER.QZ is a symbolic link whose owner is neither root"},
        {.name = "the_lock_held_by_another_program",
         .make = [](Scene& s) { s.hold_lock(); },
         .refusal = "The data directory is in use"},
        // A reader's shared lock keeps out the exclusive one of a run that acts.
        {.name = "the_lock_held_shared_by_another_program",
         .make = [](Scene& s) { s.hold_lock(LOCK_SH); },
         .refusal = "The data directory is in use"},
        {.name = "the_lock_of_the_booth_files_directory_held_by_another_program",
         .make = [](Scene& s) { booth_file_elsewhere_locked(s, LOCK_EX); },
         .refusal = "The directory of BOOTH.QZ is in use"},

        // Booths edited in the middle.
        {.name = "booths_edited_in_the_middle",
         .make = write_swapped_booths,
         .refusal = "Booth 7 in slot 0 of BOOTH.QZ was moved there from slot 1: its tallies are "
                    "the votes of that slot.\r\nBooth 9 in slot 1 of BOOTH.QZ was moved there "
                    "from slot 0: its tallies are the votes of that slot.\r\nPut BOOTH.QZ back as "
                    "it was"},
        {.name = "booths_edited_in_the_middle_votes_kept_in_their_slots",
         .make = write_swapped_booths,
         .refusal = "",
         .args = {"--keep-slots"}},
        {.name = "booths_edited_in_the_middle_votes_moved",
         .make = write_swapped_booths,
         .refusal = "",
         .args = {"--move-votes"},
         .stale_tallies = false},
        {.name = "an_edit_that_is_not_clear_and_votes_to_move",
         .make = write_booths_claiming_one_slot,
         .refusal = "Booth 9 in slot 1 of BOOTH.QZ was edited, but how is not clear: more than "
                    "one edit fits its tallies, or another booth's tallies claim the same "
                    "votes.\r\nvotefix --move-votes cannot tell where the votes of the booths "
                    "above belong.",
         .args = {"--move-votes"}},
        {.name = "a_stale_writable_moved_user_file_is_replaced",
         .make =
             [](Scene& s) {
                 write_swapped_booths(s);
                 s.write("USER-MV.TMP", "half a user file");
             },
         .refusal = "",
         .args = {"--move-votes"},
         .stale_tallies = false},
        {.name = "stale_moved_user_file_read_only",
         .make =
             [](Scene& s) {
                 write_swapped_booths(s);
                 s.write("USER-MV.TMP", "kept", 0444);
             },
         .refusal = "USER.QZ could not be rewritten: a read-only USER-MV.TMP stands beside it, "
                    "which is kept; no file was changed.",
         .args = {"--move-votes"}},
        {.name = "stale_moved_user_file_a_directory",
         .make =
             [](Scene& s) {
                 write_swapped_booths(s);
                 ::mkdir(s.file("USER-MV.TMP").c_str(), 0755);
             },
         .refusal = "a directory named USER-MV.TMP stands beside it",
         .args = {"--move-votes"}},
        {.name = "user_file_of_another_owner_when_votes_move",
         .as_root = false,
         .make =
             [](Scene& s) {
                 write_swapped_booths(s);
                 ::chmod(s.data().c_str(), 0777);
                 give(s.file("USER.QZ"), OTHER, OTHER);
                 ::chmod(s.file("USER.QZ").c_str(), 0666);
             },
         .refusal = "USER.QZ belongs to " + user_name(OTHER) + "; a run by " + user_name(OPERATOR) +
                    " cannot give the new file that owner",
         .args = {"--move-votes"}},
        {.name = "user_file_a_link_into_another_directory_when_votes_move",
         .make =
             [](Scene& s) {
                 write_swapped_booths(s);
                 ::mkdir(s.elsewhere("shared").c_str(), 0755);
                 give(s.elsewhere("shared"), s.uid(), s.uid());
                 write_file(s.elsewhere("shared/users"), read_file(s.file("USER.QZ")));
                 give(s.elsewhere("shared/users"), s.uid(), s.uid());
                 ::unlink(s.file("USER.QZ").c_str());
                 s.link(s.elsewhere("shared/users"), "USER.QZ", s.uid());
             },
         .refusal = "USER.QZ is a symbolic link into another directory",
         .args = {"--move-votes"}},

        // The conversion.
        {.name = "old_backup_read_only",
         .data = release_1_3,
         .make = [](Scene& s) { s.write("USER-QZ.BAK", "an older backup", 0444); },
         .refusal = "USER-QZ.BAK is read-only, so it is not deleted"},
        {.name = "old_backup_a_directory",
         .data = release_1_3,
         .make = [](Scene& s) { ::mkdir(s.file("USER-QZ.BAK").c_str(), 0755); },
         .refusal = "USER-QZ.BAK is a directory"},
        {.name = "old_backup_immutable",
         .data = release_1_3,
         .make =
             [](Scene& s) {
                 s.write("USER-QZ.BAK", "an older backup");
                 s.mark_path(s.file("USER-QZ.BAK"), FS_IMMUTABLE_FL);
             },
         .refusal = "USER-QZ.BAK is immutable or append-only"},
        {.name = "old_backup_a_link_of_another_user",
         .data = release_1_3,
         .make =
             [](Scene& s) {
                 write_file(s.elsewhere("backup"), "the operator's file");
                 give(s.elsewhere("backup"), s.uid(), s.uid());
                 s.link(s.elsewhere("backup"), "USER-QZ.BAK", OTHER);
             },
         .refusal = "USER-QZ.BAK is a symbolic link whose owner is neither root"},
        {.name = "stale_user_temporary_read_only",
         .data = release_1_3,
         .make = [](Scene& s) { s.write("USER-QZ.TMP", "kept", 0444); },
         .refusal = "Unable to open temporary user file."},
        {.name = "stale_user_temporary_a_directory",
         .data = release_1_3,
         .make = [](Scene& s) { ::mkdir(s.file("USER-QZ.TMP").c_str(), 0755); },
         .refusal = "Unable to open temporary user file."},
        {.name = "stale_user_temporary_immutable",
         .data = release_1_3,
         .make = marked_stale("USER-QZ.TMP", FS_IMMUTABLE_FL),
         .refusal = "Unable to open temporary user file."},
        {.name = "stale_user_temporary_append_only",
         .data = release_1_3,
         .make = marked_stale("USER-QZ.TMP", FS_APPEND_FL),
         .refusal = "Unable to open temporary user file."},
        {.name = "stale_user_temporary_another_name_of_the_booth_file",
         .data = release_1_3,
         .as_root = false,
         .make =
             [](Scene& s) {
                 EXPECT_EQ(::link(s.file("BOOTH.QZ").c_str(), s.file("USER-QZ.TMP").c_str()), 0);
             },
         .refusal = "Unable to open temporary user file."},
        {.name = "stale_user_temporary_of_another_user_in_a_sticky_directory",
         .data = release_1_3,
         .as_root = false,
         .make = another_users_stale_in_a_sticky_directory("USER-QZ.TMP"),
         .refusal = "Unable to open temporary user file."},
        {.name = "directory_the_operator_may_not_write_for_the_conversion",
         .data = release_1_3,
         .as_root = false,
         .make =
             [](Scene& s) {
                 give(s.data(), 0, 0);
                 ::chmod(s.data().c_str(), 0755);
             },
         .refusal = "Unable to open temporary user file."},
        {.name = "read_only_mount_for_the_conversion",
         .data = release_1_3,
         .own_file_system = true,
         .make = [](Scene& s) { EXPECT_EQ(s.disk().remount(true), 0); },
         .refusal = "Unable to open temporary user file."},
        {.name = "user_file_immutable_for_the_conversion",
         .data = release_1_3,
         .make = [](Scene& s) { s.mark_path(s.file("USER.QZ"), FS_IMMUTABLE_FL); },
         .refusal = "USER.QZ is immutable or append-only, so it cannot be renamed"},
        {.name = "sticky_directory_and_another_users_user_file",
         .data = release_1_3,
         .as_root = false,
         .make =
             [](Scene& s) {
                 give(s.data(), 0, 0);
                 ::chmod(s.data().c_str(), 01777);
                 s.write_as("USER.QZ", sample::OLD_USERS, OTHER, OTHER, 0666);
             },
         .refusal = "its directory lets only the owner of a file, or of the directory, rename it"},
        {.name = "user_file_of_another_owner",
         .data = release_1_3,
         .as_root = false,
         .make = [](Scene& s) { s.write_as("USER.QZ", sample::OLD_USERS, OTHER, OTHER, 0644); },
         .refusal = "USER.QZ belongs to " + user_name(OTHER) + "; a run by " + user_name(OPERATOR) +
                    " cannot give the new file that owner"},
        {.name = "user_file_of_root",
         .data = release_1_3,
         .as_root = false,
         .make = [](Scene& s) { s.write_as("USER.QZ", sample::OLD_USERS, 0, 0, 0666); },
         .refusal = "USER.QZ belongs to " + user_name(0) + "; a run by " + user_name(OPERATOR) +
                    " cannot give the new file that owner, and the voting program could lose "
                    "access to it. Run userconv as root. No file was changed."},
        {.name = "user_file_of_another_group",
         .data = release_1_3,
         .as_root = false,
         .make =
             [](Scene& s) {
                 s.write_as("USER.QZ", sample::OLD_USERS, OPERATOR, OTHER_GROUP, 0664);
             },
         .refusal = "USER.QZ belongs to the group " + group_name(OTHER_GROUP) + "; a run by " +
                    user_name(OPERATOR) + ", who is not in that group"},
        {.name = "disk_full_for_the_conversion",
         .data = release_1_3,
         .own_file_system = true,
         .make = [](Scene& s) { s.fill(); },
         .refusal = "USER.QZ could not be converted: the converted file takes"},
        {.name = "the_lock_held_by_another_program_for_the_conversion",
         .data = release_1_3,
         .make = [](Scene& s) { s.hold_lock(); },
         .refusal = "The data directory is in use"},
        {.name = "the_lock_held_shared_by_another_program_for_the_conversion",
         .data = release_1_3,
         .make = [](Scene& s) { s.hold_lock(LOCK_SH); },
         .refusal = "The data directory is in use"},
        // userconv only reads there, and locks only the data directory.
        {.name = "the_lock_of_the_booth_files_directory_held_for_the_conversion",
         .data = release_1_3,
         .make = [](Scene& s) { booth_file_elsewhere_locked(s, LOCK_EX); },
         .refusal = ""},
    };
}

// Holds a copy of the row, since the vector that rows() returns is gone once cases() is done.
struct Case {
    Row row;
    Runner runner;
};

// GoogleTest finds this by the type's namespace and uses it in failure messages; without it a case
// would be shown as raw bytes.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.row.name;
}

// A row gives one case for each runner it allows: disk_full gives two, booth_file_of_another_owner
// only the operator's.
std::vector<Case> cases()
{
    std::vector<Case> all;
    for (const Row& row : rows()) {
        if (row.as_root)
            all.push_back({row, Runner::root});
        if (row.as_operator)
            all.push_back({row, Runner::operator_account});
    }
    return all;
}

// Counts the 85-byte records that differ, however many bytes differ within one. The first two
// bytes are skipped. With files of 172 bytes, records at 2 and 87 are compared; an incomplete
// record at the end, or one present in only one of the files, is not counted.
int records_changed(const std::string& before, const std::string& after)
{
    int changed = 0;
    for (std::size_t at = 2; at + 85 <= before.size() && at + 85 <= after.size(); at += 85)
        changed += before.compare(at, 85, after, at, 85) != 0;
    return changed;
}

// The votes of slot `slot` that differ between two user files, of records of
// `record_before` bytes with their votes at `votes_before` before, and of
// release 1.4 records after.
int votes_changed_in_slot(const std::string& before, std::size_t record_before,
                          std::size_t votes_before, const std::string& after, int slot)
{
    int changed = 0;
    for (int u = 0; u < announced_users(before); ++u) {
        const std::size_t at = user_layout::record_at(u, record_before) + votes_before +
                               2 * static_cast<std::size_t>(slot);
        changed += le16_at(before, at) != votes_of(after, u)[static_cast<std::size_t>(slot)];
    }
    return changed;
}

// The votes of slot `slot` of a release 1.3 file, other than -1.
int votes_cast_in_slot(const std::string& old_users, int slot)
{
    int cast = 0;
    for (int u = 0; u < announced_users(old_users); ++u)
        cast += le16_at(old_users, user_layout::record_at(u, user_layout::OLD_RECORD) +
                                       user_layout::OLD_VOTES +
                                       2 * static_cast<std::size_t>(slot)) != -1;
    return cast;
}

// votefix's files after a complete run, and qzcheck's counts of them, against
// those worked out from the formats alone.
void expect_tidied_and_counted(const Json& report, const Scene& scene,
                               const std::string& booths_before, const std::string& users_before)
{
    const std::vector<BoothSpec> booths = parse_booth_file(booths_before);
    const std::string tidied = tidied_user_file(users_before, booths);
    const std::vector<BoothSpec> counted = counted_booths(booths, tidied);
    EXPECT_EQ(read_file(scene.file("USER.QZ")), tidied);
    EXPECT_EQ(read_file(scene.file("BOOTH.QZ")), booth_file(counted));
    const Json& votefix = report["votefix"];
    EXPECT_EQ(votefix["records_rewritten"], records_changed(users_before, tidied));
    Json differences = Json::array();
    for (std::size_t b = 0; b < booths.size(); ++b) {
        const int slot = static_cast<int>(b);
        EXPECT_EQ(votefix["slots"][b]["votes_reset"],
                  votes_changed_in_slot(users_before, user_layout::RECORD, user_layout::VOTES,
                                        tidied, slot))
            << "slot " << slot;
        for (std::size_t k = 0; k < booths[b].tallies.size(); ++k)
            if (booths[b].tallies[k] != counted[b].tallies[k])
                differences.push_back({{"slot", slot},
                                       {"id", booths[b].id},
                                       {"choice", k},
                                       {"file", booths[b].tallies[k]},
                                       {"counted", counted[b].tallies[k]}});
    }
    EXPECT_EQ(votefix["tally_differences"], differences);
    int unoccupied = 0;
    for (int slot = static_cast<int>(booths.size()); slot < user_layout::SLOTS; ++slot)
        unoccupied += votes_changed_in_slot(users_before, user_layout::RECORD, user_layout::VOTES,
                                            tidied, slot);
    EXPECT_EQ(votefix["unoccupied_slot_votes"], unoccupied);
}

// userconv's new file after a complete run, and qzcheck's counts of it,
// against the one worked out from the formats alone.
void expect_converted(const Json& report, const Scene& scene, const std::string& users_before)
{
    const std::vector<BoothSpec> booths = parse_booth_file(sample::BOOTHS);
    const std::string converted = converted_user_file(users_before, booths);
    EXPECT_EQ(read_file(scene.file("USER.QZ")), converted);
    const Json& userconv = report["userconv"];
    EXPECT_EQ(userconv["converted_size"], converted.size());
    for (std::size_t b = 0; b < booths.size(); ++b) {
        const int slot = static_cast<int>(b);
        const int dropped = votes_changed_in_slot(users_before, user_layout::OLD_RECORD,
                                                  user_layout::OLD_VOTES, converted, slot);
        EXPECT_EQ(userconv["slots"][b]["dropped"], dropped) << "slot " << slot;
        EXPECT_EQ(userconv["slots"][b]["kept"], votes_cast_in_slot(users_before, slot) - dropped)
            << "slot " << slot;
    }
}

// A stale temporary file of each name, beside the data files, where the row
// has made none.
void add_stale_temporaries(Scene& scene)
{
    for (const char* name : {"BOOTH-QZ.TMP", "USER-QZ.TMP"}) {
        struct stat status;
        if (::lstat(scene.file(name).c_str(), &status) != 0)
            scene.write(name, "left by a killed run");
    }
}

void check_row(const Row& row, Runner runner, bool with_stale_temporaries)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the rows make their states as root";
    Scene scene(runner, row.own_file_system);
    if (!scene.usable())
        GTEST_SKIP() << "no file system can be mounted here";
    const bool conversion = row.data == Data::release_1_3;
    scene.write("BOOTH.QZ", sample::BOOTHS);
    scene.write("USER.QZ", conversion ? sample::OLD_USERS : sample::USERS);
    // A file system of its own may be made full or read-only by the row.
    if (with_stale_temporaries && row.own_file_system)
        add_stale_temporaries(scene);
    row.make(scene);
    if (with_stale_temporaries && !row.own_file_system)
        add_stale_temporaries(scene);
    const auto before = scene.tree();
    const auto data_before = directory_state(scene.data());
    const std::string users_before =
        data_before.contains("USER.QZ") ? data_before.at("USER.QZ").bytes : "";
    const std::string booths_before =
        data_before.contains("BOOTH.QZ") ? read_file(scene.file("BOOTH.QZ")) : "";

    std::vector<std::string> check_args = {"--json"};
    check_args.insert(check_args.end(), row.args.begin(), row.args.end());
    RunResult check = run_qzcheck(scene.data(), scene.options(check_args));
    EXPECT_EQ(scene.tree(), before) << "qzcheck changed a file";
    RunResult program = conversion ? run_userconv(scene.data(), scene.options())
                                   : run_votefix(scene.data(), scene.options(row.args));

    if (!row.refusal.empty()) {
        ASSERT_EQ(program.status, 1) << program.err;
        EXPECT_NE(program.err.find(row.refusal), std::string::npos)
            << "the program stopped for another reason: " << program.err;
        EXPECT_EQ(scene.tree(), before) << "the refusing program changed a file";
        EXPECT_EQ(check.status, 2) << check.err;
        // Each line of the message, after qzcheck's name (a message for the
        // console ends in LF CR, the others' lines in CR LF).
        const std::string said = without_line_end(program.err);
        std::string foreseen;
        for (std::size_t at = 0; at <= said.size();) {
            const std::size_t end = std::min(said.find("\r\n", at), said.size());
            foreseen += "qzcheck: " + said.substr(at, end - at) + "\n";
            at = end + 2;
        }
        EXPECT_EQ(check.err.substr(0, foreseen.size()), foreseen)
            << "qzcheck does not give the program's own message first";
        // The text report says the same, on standard error and in the
        // report, whose lines of 80 columns go on indented; only a run that
        // another's exclusive lock keeps out reports nothing.
        const RunResult text = run_qzcheck(scene.data(), scene.options(row.args));
        EXPECT_EQ(text.status, 2);
        EXPECT_EQ(text.err, check.err);
        std::string joined = text.out;
        for (std::size_t at; (at = joined.find("\n    ")) != std::string::npos;)
            joined.replace(at, 5, " ");
        for (std::size_t at; (at = joined.find("\n  ")) != std::string::npos;)
            joined.replace(at, 3, " ");
        if (text.out.empty())
            EXPECT_EQ(said.find("The data directory is in use"), 0u) << "no report";
        else
            EXPECT_NE(joined.find(said.substr(0, said.find("\r\n"))), std::string::npos)
                << text.out;
        EXPECT_EQ(scene.tree(), before) << "qzcheck changed a file";
        return;
    }
    ASSERT_EQ(program.status, 0) << program.err;
    ASSERT_EQ(check.status, 1) << check.err;
    EXPECT_EQ(check.err, "");
    const Json report = Json::parse(check.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << check.out;
    if (conversion) {
        // userconv converts; votefix's refusal of the release 1.3 file stands beside it.
        EXPECT_EQ(report["userconv"]["converted_size"], read_file(scene.file("USER.QZ")).size());
        EXPECT_EQ(read_file(scene.file("USER-QZ.BAK")), users_before);
        // A file that votefix cannot open for update it does not measure.
        bool release_refused = false;
        for (const Json& refused : report["votefix"]["refusals"])
            for (const char* start :
                 {"USER.QZ looks like the release 1.3 layout", "Error opening USER.QZ file."})
                release_refused =
                    release_refused || refused.get<std::string>().rfind(start, 0) == 0;
        EXPECT_TRUE(release_refused) << report["votefix"]["refusals"];
        expect_converted(report, scene, users_before);
    } else {
        EXPECT_EQ(report["votefix"]["records_rewritten"],
                  records_changed(users_before, read_file(scene.file("USER.QZ"))));
        EXPECT_EQ(report["votefix"]["tally_differences"].empty(), !row.stale_tallies);
        // The votes stay in their slots: the tidy and the recount as the
        // formats alone work them out (a move of the votes is the edits'
        // own test's to check).
        if (std::find(row.args.begin(), row.args.end(), "--move-votes") == row.args.end())
            expect_tidied_and_counted(report, scene, booths_before, users_before);
    }
}

// Carries nothing but the parameter type. The scene is built in the test body, which has to skip
// before any state is made.
class QzcheckAgainstTheProgram : public ::testing::TestWithParam<Case> {};

TEST_P(QzcheckAgainstTheProgram, RefusesExactlyWhenTheProgramRefusesInItsWords)
{
    check_row(GetParam().row, GetParam().runner, false);
}

// The refusals again, each with a stale BOOTH-QZ.TMP and USER-QZ.TMP beside
// the data files (where the row made none): the stale files are left as
// they were, since the run refuses before it removes one.
class StaleTemporaryKept : public ::testing::TestWithParam<Case> {};

TEST_P(StaleTemporaryKept, ByEveryRefusal)
{
    check_row(GetParam().row, GetParam().runner, true);
}

std::vector<Case> refusals()
{
    std::vector<Case> refusing;
    for (const Case& c : cases())
        if (!c.row.refusal.empty())
            refusing.push_back(c);
    return refusing;
}

std::string case_name(const ::testing::TestParamInfo<Case>& info)
{
    return std::string(info.param.row.name) +
           (info.param.runner == Runner::root ? "_as_root" : "_as_an_operator");
}

INSTANTIATE_TEST_SUITE_P(States, QzcheckAgainstTheProgram, ::testing::ValuesIn(cases()), case_name);
INSTANTIATE_TEST_SUITE_P(StatesWithStaleTemporaries, StaleTemporaryKept,
                         ::testing::ValuesIn(refusals()), case_name);

} // namespace
