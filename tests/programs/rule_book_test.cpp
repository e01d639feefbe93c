// qzcheck's verdict against what the program then does. Each row makes a
// state of the data directory that the programs refuse (or take), as root
// or as an operator who is not root; qzcheck looks at it first, then the
// program the files call for (votefix for release 1.4 records, userconv for
// release 1.3 ones) runs on the same files. Where the program refuses,
// qzcheck exits with status 2 and gives the program's own message as the
// first of its troubles, and neither changed a file; where the program
// completes, qzcheck's counts are what it changed.

#include "accounts.hpp"
#include "entry_state.hpp"
#include "fixtures.hpp"
#include "run_program.hpp"
#include "sample_files.hpp"
#include "scratch_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Json = nlohmann::json;

// The operator who runs the tools where they are not run as root, and
// another account that can write the data directory.
constexpr unsigned OTHER = 1001;
constexpr unsigned OTHER_GROUP = 1002;

enum class Runner { root, operator_account };

enum class Data { release_1_4, release_1_3 };

// Sets or clears the immutable and append-only marks of a file or directory.
void mark(const std::string& path, int flags)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << path;
    int current = 0;
    ASSERT_EQ(::ioctl(fd, FS_IOC_GETFLAGS, &current), 0) << path;
    current = (current & ~(FS_IMMUTABLE_FL | FS_APPEND_FL)) | flags;
    EXPECT_EQ(::ioctl(fd, FS_IOC_SETFLAGS, &current), 0) << path << ": " << std::strerror(errno);
    ::close(fd);
}

// The place of one row: a data directory of the runner's, on the disk or on
// a small file system of its own, and whatever the row puts around it.
class Scene {
public:
    Scene(Runner runner, bool own_file_system) : runner_(runner)
    {
        data_ = scratch_.file("data");
        if (own_file_system) {
            mount_ = scratch_.file("disk");
            EXPECT_EQ(::mkdir(mount_.c_str(), 0755), 0);
            mounted_ = ::mount("qz-rules", mount_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                               "size=256k,nr_inodes=64") == 0;
            data_ = mount_ + "/data";
        }
        EXPECT_EQ(::mkdir(data_.c_str(), 0755), 0);
        give(scratch_.path(), uid(), uid());
        give(data_, uid(), uid());
    }
    ~Scene()
    {
        for (const std::string& path : marked_)
            mark(path, 0);
        if (lock_ >= 0)
            ::close(lock_);
        if (mounted_)
            ::umount2(mount_.c_str(), MNT_DETACH);
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    bool usable() const { return mount_.empty() || mounted_; }
    unsigned uid() const { return runner_ == Runner::root ? 0 : OPERATOR; }
    const std::string& data() const { return data_; }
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
    // Another program holds the data directory's lock.
    void hold_lock()
    {
        lock_ = ::open(data_.c_str(), O_RDONLY | O_DIRECTORY);
        EXPECT_EQ(::flock(lock_, LOCK_EX | LOCK_NB), 0);
    }
    // Writes a file as root until the file system has no room or no entry left.
    void fill() const
    {
        for (int n = 0;; ++n) {
            const std::string name = mount_ + "/filler" + std::to_string(n);
            int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd < 0)
                return;
            const std::string block(4096, 'F');
            while (::write(fd, block.data(), block.size()) > 0) {
            }
            ::close(fd);
        }
    }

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
    std::string mount_;
    bool mounted_ = false;
    std::vector<std::string> marked_;
    int lock_ = -1;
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
};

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
        {.name = "a_sticky_directory_where_the_files_are_the_runners",
         .make = [](Scene& s) { ::chmod(s.data().c_str(), 01777); },
         .refusal = ""},
        {.name = "a_sticky_directory_where_the_files_are_the_runners_conversion",
         .data = release_1_3,
         .make = [](Scene& s) { ::chmod(s.data().c_str(), 01777); },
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
                 EXPECT_EQ(::mount(nullptr, s.data().substr(0, s.data().rfind('/')).c_str(),
                                   nullptr, MS_REMOUNT | MS_RDONLY, nullptr),
                           0)
                     << std::strerror(errno);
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
         .make =
             [](Scene& s) {
                 EXPECT_EQ(::mount(nullptr, s.data().substr(0, s.data().rfind('/')).c_str(),
                                   nullptr, MS_REMOUNT | MS_RDONLY, nullptr),
                           0);
             },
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
    };
}

struct Case {
    Row row;
    Runner runner;
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.row.name;
}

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

std::string first_line(const std::string& text)
{
    return text.substr(0, text.find('\n') + 1);
}

std::string without_line_end(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

int records_changed(const std::string& before, const std::string& after)
{
    int changed = 0;
    for (std::size_t at = 2; at + 85 <= before.size() && at + 85 <= after.size(); at += 85)
        changed += before.compare(at, 85, after, at, 85) != 0;
    return changed;
}

class QzcheckAgainstTheProgram : public ::testing::TestWithParam<Case> {};

TEST_P(QzcheckAgainstTheProgram, RefusesExactlyWhenTheProgramRefusesInItsWords)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the rows make their states as root";
    const Row& row = GetParam().row;
    const Runner runner = GetParam().runner;
    Scene scene(runner, row.own_file_system);
    if (!scene.usable())
        GTEST_SKIP() << "no file system can be mounted here";
    const bool conversion = row.data == Data::release_1_3;
    scene.write("BOOTH.QZ", sample::BOOTHS);
    scene.write("USER.QZ", conversion ? sample::OLD_USERS : sample::USERS);
    row.make(scene);
    const auto before = directory_state(scene.data());
    const std::string users_before = before.contains("USER.QZ") ? before.at("USER.QZ").bytes : "";

    RunResult check = run_qzcheck(scene.data(), scene.options({"--json"}));
    EXPECT_EQ(directory_state(scene.data()), before) << "qzcheck changed the directory";
    RunResult program = conversion ? run_userconv(scene.data(), scene.options())
                                   : run_votefix(scene.data(), scene.options());

    if (!row.refusal.empty()) {
        ASSERT_EQ(program.status, 1) << program.err;
        EXPECT_NE(program.err.find(row.refusal), std::string::npos)
            << "the program stopped for another reason: " << program.err;
        EXPECT_EQ(directory_state(scene.data()), before) << "the refusing program changed a file";
        EXPECT_EQ(check.status, 2) << check.err;
        EXPECT_EQ(first_line(check.err), "qzcheck: " + without_line_end(program.err) + "\n")
            << "qzcheck does not give the program's own message first";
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
        ASSERT_FALSE(report["votefix"]["refusals"].empty());
        EXPECT_EQ(report["votefix"]["refusals"][0].get<std::string>().rfind(
                      "USER.QZ looks like the release 1.3 layout", 0),
                  0u);
    } else {
        EXPECT_EQ(report["votefix"]["records_rewritten"],
                  records_changed(users_before, read_file(scene.file("USER.QZ"))));
        EXPECT_FALSE(report["votefix"]["tally_differences"].empty());
    }
}

INSTANTIATE_TEST_SUITE_P(States, QzcheckAgainstTheProgram, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.row.name) +
                                    (info.param.runner == Runner::root ? "_as_root"
                                                                       : "_as_an_operator");
                         });

} // namespace
