// qzcheck against the program, over states of the data directory drawn at
// random from a seed: both releases, stale and odd temporary files,
// read-only, immutable and append-only files, extended attributes, access
// control lists, sticky and unwritable directories, links owned by various
// users, names that differ in case, and locks that another process holds.
// Each state is made twice, alike; qzcheck looks at the first, the program
// the files call for (votefix for release 1.4 records, userconv for release
// 1.3 ones) runs on the second, as root or as an operator who is not root.
// qzcheck exits with status 2 exactly when the program refuses, and then
// gives the program's own words first; where the program completes,
// qzcheck's counts are what it changed.
//
// A batch draws QZ_RANDOM_STATES / 16 states (24 by default) from the seeds
// QZ_RANDOM_SEED (1 by default) on; each disagreement fails the batch with
// one line that names its seed, what each program said and how the state
// was made. scripts/random-states runs many of them and counts.

#include "accounts.hpp"
#include "entry_state.hpp"
#include "expected_files.hpp"
#include "fixtures.hpp"
#include "run_program.hpp"
#include "scratch_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <random>
#include <sstream>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

using Json = nlohmann::json;

constexpr int BATCHES = 16;
constexpr unsigned OTHER = 1001; // another account, which may write where the others do
constexpr unsigned OTHER_GROUP = 1002;

enum class Runner { root, operator_account };

unsigned long environment_number(const char* name, unsigned long otherwise)
{
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtoul(text, nullptr, 10) : otherwise;
}

// The choices of one state, drawn from its seed, and how they were made, in
// words: the same seed makes the same state.
class Draw {
public:
    explicit Draw(std::uint64_t seed) : random_(seed) {}

    int below(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }
    bool chance(int percent) { return below(100) < percent; }
    template <typename T> const T& pick(const std::vector<T>& from)
    {
        return from[static_cast<std::size_t>(below(static_cast<int>(from.size())))];
    }

    void note(const std::string& step)
    {
        if (!steps_.empty())
            steps_ += "; ";
        steps_ += step;
    }
    const std::string& steps() const { return steps_; }

private:
    std::mt19937_64 random_;
    std::string steps_;
};

std::string octal(unsigned mode)
{
    std::ostringstream text;
    text << std::oct << mode;
    return text.str();
}

// Sets or clears the immutable and append-only marks of a file or directory.
bool set_marks(const std::string& path, int flags)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0)
        return false;
    int current = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &current) == 0;
    current = (current & ~(FS_IMMUTABLE_FL | FS_APPEND_FL)) | flags;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &current) == 0;
    ::close(fd);
    return done;
}

// One copy of a state: a scratch directory holding the data directory "d"
// and another, "o", into which links lead; the marks it set and the locks
// it holds go with it.
class Scene {
public:
    Scene()
    {
        for (const char* name : {"d", "o"})
            EXPECT_EQ(::mkdir(path(name).c_str(), 0755), 0);
    }
    ~Scene()
    {
        for (int lock : locks_)
            ::close(lock);
        for (auto it = marked_.rbegin(); it != marked_.rend(); ++it)
            set_marks(*it, 0);
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    std::string path(const std::string& name) const { return scratch_.file(name); }
    std::string data() const { return path("d"); }

    void mark(const std::string& name, int flags)
    {
        if (set_marks(path(name), flags))
            marked_.push_back(path(name));
    }
    void hold_lock(const std::string& name, int mode)
    {
        locks_.push_back(::open(path(name).c_str(), O_RDONLY | O_DIRECTORY));
        EXPECT_EQ(::flock(locks_.back(), mode | LOCK_NB), 0) << name;
    }

private:
    ScratchDir scratch_;
    std::vector<std::string> marked_;
    std::vector<int> locks_;
};

// What the program is given to work on, and what its run is compared with.
struct Made {
    bool release_1_3 = false;            // what was drawn; the size may say otherwise
    std::string user_name = "USER.QZ";   // where the program finds USER.QZ, in "d"
    std::string booth_name = "BOOTH.QZ"; // and BOOTH.QZ
};

void put_file(const std::string& path, const std::string& bytes, unsigned owner, unsigned group,
              mode_t mode)
{
    write_file(path, bytes);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
    give(path, owner, group);
}

void set_attribute(const std::string& path, const char* name, const char* value)
{
    EXPECT_EQ(::lsetxattr(path.c_str(), name, value, std::strlen(value), 0), 0)
        << path << " " << name << ": " << std::strerror(errno);
}

void add_acl_entry(const std::string& path, const std::string& entry)
{
    RunOptions options;
    options.no_terminal = true;
    options.args = {"--modify=" + entry, path};
    const RunResult result = run_program(SETFACL_PATH, "/", options);
    EXPECT_EQ(result.status, 0) << path << ": " << result.err;
}

std::vector<BoothSpec> draw_booths(Draw& draw)
{
    std::vector<BoothSpec> booths;
    const int count = draw.below(5);
    for (int b = 0; b < count; ++b) {
        // One draw a statement: the order of a call's arguments is the compiler's.
        const int id = 1001 + b + 10 * draw.below(3);
        BoothSpec booth = simple_booth(id, draw.below(6));
        for (std::size_t k = 0; k < booth.choices.size(); ++k)
            booth.tallies.push_back(draw.below(4));
        booths.push_back(booth);
    }
    return booths;
}

std::string draw_booth_file(Draw& draw, const std::vector<BoothSpec>& booths)
{
    std::string whole = booth_file(booths);
    const int odd = draw.below(100);
    if (odd < 4 && whole.size() > 8) {
        draw.note("BOOTH.QZ cut short");
        return whole.substr(0, whole.size() / 2);
    }
    if (odd < 6) {
        draw.note("BOOTH.QZ announces 21 booths");
        return "21\r\n" + whole.substr(whole.find('\n') + 1);
    }
    return whole;
}

std::string draw_user_file(Draw& draw, const std::vector<BoothSpec>& booths, bool release_1_3)
{
    // A file of no users is one of release 1.4 as well.
    const int users = release_1_3 ? 1 + draw.below(6) : draw.below(7);
    std::string bytes;
    if (release_1_3) {
        std::vector<OldUserSpec> records;
        for (int u = 0; u < users; ++u) {
            OldUserSpec user{"Old user " + std::to_string(u), {1, 2, 3, 4}, {}, {}};
            for (int s = 0; s < user_layout::SLOTS; ++s) {
                const bool booth = s < static_cast<int>(booths.size());
                // A vote where a booth stood, mostly under its id, some under another's.
                const bool voted = booth && draw.chance(60);
                user.votes[s] = static_cast<std::int16_t>(voted ? draw.below(5) : -1);
                user.booth_ids[s] = !voted ? 0 : draw.chance(80) ? booths[s].id : 1999;
            }
            records.push_back(user);
        }
        bytes = old_user_file(records);
    } else {
        std::vector<UserSpec> records;
        for (int u = 0; u < users; ++u) {
            UserSpec user{"User " + std::to_string(u), {5, 6, 7, 8}, {}};
            for (int s = 0; s < user_layout::SLOTS; ++s)
                user.votes[s] = static_cast<std::int16_t>(
                    s < static_cast<int>(booths.size()) + 1 && draw.chance(50) ? draw.below(7)
                                                                               : -1);
            records.push_back(user);
        }
        bytes = user_file(records);
        if (draw.chance(8)) {
            draw.note("bytes behind the last record");
            bytes += std::string(static_cast<std::size_t>(1 + draw.below(40)), '\x7f');
        }
    }
    if (users > 0 && draw.chance(4)) {
        draw.note("USER.QZ cut short");
        bytes.resize(bytes.size() - 10);
    }
    return bytes;
}

// An account that owns something: mostly the runner.
unsigned draw_owner(Draw& draw, unsigned runner)
{
    const int which = draw.below(100);
    return which < 70 ? runner : which < 80 ? VOTING_ACCOUNT : which < 90 ? OTHER : 0;
}

std::string account(unsigned id)
{
    return id == 0 ? "root" : id == VOTING_ACCOUNT ? "voting" : id == OTHER ? "other" : "runner";
}

mode_t draw_file_mode(Draw& draw)
{
    return draw.pick<mode_t>({0644, 0644, 0644, 0664, 0600, 0640, 0666, 0444, 0464, 0400});
}

// A data file in "d" (or, by a link, in "o"), with an owner, group, bits,
// and now and then an attribute or an entry of an access control list.
void place_data_file(Scene& scene, Draw& draw, const std::string& upper, std::string& name,
                     const std::string& bytes, unsigned runner)
{
    const unsigned owner = draw_owner(draw, runner);
    const unsigned group = draw.chance(85) ? owner : OTHER_GROUP;
    const mode_t mode = draw_file_mode(draw);
    const int where = draw.below(100);
    const char* lower = upper == "USER.QZ" ? "user.qz" : "booth.qz";
    std::string lies = "d/" + name;
    if (where < 6) {
        name = lower;
        lies = "d/" + name;
        draw.note(upper + " named " + name);
    } else if (where < 8) {
        // Two names that differ only in case: neither is taken.
        put_file(scene.path("d/" + std::string(lower)), bytes, owner, group, mode);
        lies = "d/" + upper.substr(0, 1) + std::string(lower).substr(1);
        draw.note(upper + " as " + lower + " and " + lies.substr(2));
        name = lies.substr(2);
    }
    std::string contents = lies;
    if (where >= 8 && where < 24) {
        // A symbolic link into "o", of the runner, root or another user.
        const unsigned link_owner = draw_owner(draw, runner);
        contents = "o/" + upper;
        EXPECT_EQ(::symlink(("../" + contents).c_str(), scene.path(lies).c_str()), 0);
        give(scene.path(lies), link_owner, link_owner);
        draw.note(upper + " a link of " + account(link_owner) + " to ../" + contents);
    }
    put_file(scene.path(contents), bytes, owner, group, mode);
    draw.note(upper + " of " + account(owner) + (group == OTHER_GROUP ? ":othergroup" : "") +
              " mode " + octal(mode));
    if (where >= 24 && where < 28) {
        EXPECT_EQ(::link(scene.path(contents).c_str(), scene.path("o/" + upper).c_str()), 0);
        draw.note(upper + " with a second hard link in o");
    }
    if (draw.chance(12)) {
        set_attribute(scene.path(contents), "user.DOSATTRIB", "0x01");
        draw.note(upper + " with user.DOSATTRIB");
    }
    if (draw.chance(8)) {
        set_attribute(scene.path(contents), draw.chance(50) ? "security.qz" : "trusted.qz", "1");
        draw.note(upper + " with a root-only attribute");
    }
    if (draw.chance(8)) {
        add_acl_entry(scene.path(contents), "u:" + std::to_string(VOTING_ACCOUNT) + ":rw");
        draw.note(upper + " with an ACL entry for voting");
    }
    const int marks = draw.below(100);
    if (marks < 4) {
        scene.mark(contents, FS_IMMUTABLE_FL);
        draw.note(upper + " immutable");
    } else if (marks < 8) {
        scene.mark(contents, FS_APPEND_FL);
        draw.note(upper + " append-only");
    }
}

// What stands under a temporary file's or the backup's name, in `directory`.
void place_leftover(Scene& scene, Draw& draw, const std::string& directory, const char* name,
                    unsigned runner)
{
    const std::string path = directory + "/" + name;
    const int kind = draw.below(100);
    const unsigned owner = draw_owner(draw, runner);
    if (kind < 78)
        return;
    if (kind < 86) {
        put_file(scene.path(path), "left by a killed run", owner, owner, 0644);
        draw.note(path + " a file of " + account(owner));
    } else if (kind < 90) {
        put_file(scene.path(path), "kept", owner, owner, 0444);
        draw.note(path + " read-only, of " + account(owner));
    } else if (kind < 93) {
        EXPECT_EQ(::mkdir(scene.path(path).c_str(), 0755), 0);
        give(scene.path(path), owner, owner);
        draw.note(path + " a directory");
    } else if (kind < 97) {
        EXPECT_EQ(::symlink("../o/elsewhere", scene.path(path).c_str()), 0);
        give(scene.path(path), owner, owner);
        draw.note(path + " a link of " + account(owner));
    } else {
        put_file(scene.path(path), "left by a killed run", owner, owner, 0644);
        scene.mark(path, FS_IMMUTABLE_FL);
        draw.note(path + " immutable, of " + account(owner));
    }
}

void place_directory(Scene& scene, Draw& draw, const char* name, unsigned runner)
{
    const unsigned owner = draw_owner(draw, runner);
    const mode_t mode = draw.pick<mode_t>({0755, 0755, 0755, 0775, 01777, 01777, 0555, 0777});
    EXPECT_EQ(::chmod(scene.path(name).c_str(), mode), 0);
    give(scene.path(name), owner, owner);
    draw.note(std::string(name) + " of " + account(owner) + " mode " + octal(mode));
    if (draw.chance(4)) {
        add_acl_entry(scene.path(name), "u:" + std::to_string(runner) + ":rwx");
        draw.note(std::string(name) + " with an ACL entry for the runner");
    }
}

// Makes the state of `seed` in `scene`; the same seed, the same state.
Made make_state(Scene& scene, std::uint64_t seed, unsigned runner, std::string& steps)
{
    Draw draw(seed);
    Made made;
    made.release_1_3 = draw.chance(45);
    draw.note(made.release_1_3 ? "release 1.3" : "release 1.4");
    const std::vector<BoothSpec> booths = draw_booths(draw);
    const std::string booth_bytes = draw_booth_file(draw, booths);
    const std::string user_bytes = draw_user_file(draw, booths, made.release_1_3);

    if (draw.chance(3))
        draw.note("no BOOTH.QZ");
    else
        place_data_file(scene, draw, "BOOTH.QZ", made.booth_name, booth_bytes, runner);
    if (draw.chance(3))
        draw.note("no USER.QZ");
    else
        place_data_file(scene, draw, "USER.QZ", made.user_name, user_bytes, runner);

    // A swap cut off between its link and its unlink leaves a second name.
    // (A file marked immutable or append-only takes no second name.)
    const char* second = made.release_1_3 ? "USER-QZ.BAK" : "USER-QZ.TMP";
    const bool second_name =
        draw.chance(4) && entry_state(scene.path("d/USER.QZ")).kind == "file" &&
        ::link(scene.path("d/USER.QZ").c_str(), scene.path(std::string("d/") + second).c_str()) ==
            0;
    if (second_name)
        draw.note(std::string(second) + " a second name of USER.QZ");
    for (const char* leftover : {"BOOTH-QZ.TMP", "USER-QZ.TMP", "USER-QZ.BAK"})
        if (!second_name || std::strcmp(leftover, second) != 0)
            place_leftover(scene, draw, "d", leftover, runner);
    place_leftover(scene, draw, "o", "BOOTH-QZ.TMP", runner);

    place_directory(scene, draw, "d", runner);
    place_directory(scene, draw, "o", runner);
    for (const char* directory : {"d", "o"}) {
        const int marks = draw.below(100);
        if (marks < 3) {
            scene.mark(directory, FS_IMMUTABLE_FL);
            draw.note(std::string(directory) + " immutable");
        } else if (marks < 6) {
            scene.mark(directory, FS_APPEND_FL);
            draw.note(std::string(directory) + " append-only");
        }
    }
    for (const char* directory : {"d", "o"}) {
        const int lock = draw.below(100);
        if (lock < 4) {
            scene.hold_lock(directory, LOCK_SH);
            draw.note(std::string(directory) + " locked shared by another process");
        } else if (lock < 7) {
            scene.hold_lock(directory, LOCK_EX);
            draw.note(std::string(directory) + " locked by another process");
        }
    }
    steps = draw.steps();
    return made;
}

// ---- what the program did -------------------------------------------------

std::string last_line(const std::string& text)
{
    std::string line;
    std::istringstream lines(text);
    for (std::string next; std::getline(lines, next);) {
        while (!next.empty() && (next.back() == '\r' || next.back() == '\n'))
            next.pop_back();
        if (!next.empty())
            line = next;
    }
    return line;
}

std::string first_line(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

using Snapshot = std::map<std::string, std::map<std::string, EntryState>>;

Snapshot snapshot(const Scene& scene)
{
    return {{"d", directory_state(scene.data())}, {"o", directory_state(scene.path("o"))}};
}

// The bytes a data file's name leads to; empty where it leads to none.
std::string contents(const std::string& path)
{
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) ? read_file(path) : "";
}

// The votes of record `index` of a release 1.3 file.
Votes old_votes_of(const std::string& file, int index)
{
    // record_votes reads the votes at VOTES past where it is told the record starts.
    return record_votes(file, user_layout::record_at(index, user_layout::OLD_RECORD) +
                                  user_layout::OLD_VOTES - user_layout::VOTES);
}

int records_changed(const std::string& before, const std::string& after)
{
    int changed = 0;
    for (std::size_t at = 2; at + 85 <= before.size() && at + 85 <= after.size(); at += 85)
        changed += before.compare(at, 85, after, at, 85) != 0;
    return changed;
}

// The tallies that the new booth file holds in place of the old ones.
Json tally_changes(const std::string& before, const std::string& after)
{
    Json changes = Json::array();
    const std::vector<BoothSpec> old_booths = parse_booth_file(before);
    const std::vector<BoothSpec> new_booths = parse_booth_file(after);
    for (std::size_t b = 0; b < old_booths.size() && b < new_booths.size(); ++b)
        for (std::size_t k = 0; k < old_booths[b].choices.size(); ++k)
            if (old_booths[b].tallies[k] != new_booths[b].tallies[k])
                changes.push_back({{"slot", b},
                                   {"id", old_booths[b].id},
                                   {"choice", k},
                                   {"file", old_booths[b].tallies[k]},
                                   {"counted", new_booths[b].tallies[k]}});
    return changes;
}

// Where qzcheck's counts and what the program changed differ; empty where
// they agree.
std::string count_difference(const Json& report, bool release_1_3, const Made& made,
                             const Scene& scene, const std::string& users_before,
                             const std::string& booths_before)
{
    const std::string users_after = contents(scene.path("d/" + made.user_name));
    std::ostringstream differs;
    if (!release_1_3) {
        const std::string booths_after = contents(scene.path("d/" + made.booth_name));
        const Json& votefix = report["votefix"];
        const bool changed = users_after != users_before || booths_after != booths_before;
        if (report["exit_status"] != (changed ? 1 : 0))
            differs << "qzcheck exits " << report["exit_status"] << " where votefix "
                    << (changed ? "changed" : "left") << " the files";
        else if (changed &&
                 votefix["records_rewritten"] != records_changed(users_before, users_after))
            differs << "records rewritten " << votefix["records_rewritten"] << ", changed "
                    << records_changed(users_before, users_after);
        else if (changed &&
                 votefix["tally_differences"] != tally_changes(booths_before, booths_after))
            differs << "tallies " << votefix["tally_differences"] << ", changed "
                    << tally_changes(booths_before, booths_after);
        return differs.str();
    }
    const Json& userconv = report["userconv"];
    if (report["exit_status"] != 1 || userconv["converted_size"] != users_after.size()) {
        differs << "converted size " << userconv["converted_size"] << ", new USER.QZ "
                << users_after.size() << " bytes (exit status " << report["exit_status"] << ")";
        return differs.str();
    }
    if (contents(scene.path("d/USER-QZ.BAK")) != users_before)
        return "USER-QZ.BAK does not hold the old USER.QZ";
    for (const Json& slot : userconv["slots"]) {
        const int s = slot["slot"];
        const auto at = static_cast<std::size_t>(s);
        int kept = 0, voted = 0;
        for (int r = 0; r < announced_users(users_after); ++r)
            kept += votes_of(users_after, r)[at] != -1;
        for (int r = 0; r < announced_users(users_before); ++r)
            voted += old_votes_of(users_before, r)[at] != -1;
        if (slot["kept"] != kept || slot["dropped"] != voted - kept) {
            differs << "slot " << s << ": kept " << slot["kept"] << ", dropped " << slot["dropped"]
                    << "; the new file keeps " << kept << " of " << voted;
            return differs.str();
        }
    }
    return "";
}

struct Outcome {
    bool agreed = true;
    std::string disagreement;
};

// qzcheck on one copy of the state, the program on the other.
Outcome compare(std::uint64_t seed, const RunOptions& as_runner, unsigned runner,
                std::string& steps)
{
    Scene looked, acted;
    const Made made = make_state(looked, seed, runner, steps);
    std::string again;
    (void)make_state(acted, seed, runner, again);
    // The program the files call for, by the size of USER.QZ where it holds
    // its records in either layout; elsewhere the layout it was drawn in.
    const std::string users = contents(looked.path("d/" + made.user_name));
    const bool release_1_3 =
        has_release_1_3_size(users) ||
        (!holds_announced_records(users, user_layout::RECORD) && made.release_1_3);
    const Program program = release_1_3 ? Program::userconv : Program::votefix;
    const char* name = program_name(program);

    const Snapshot looked_before = snapshot(looked);
    RunOptions look = as_runner;
    look.args = {"--json"};
    const RunResult check = run_qzcheck(looked.data(), look);
    Outcome outcome;
    auto disagree = [&](const std::string& what) {
        outcome.agreed = false;
        outcome.disagreement = what;
        return outcome;
    };
    if (snapshot(looked) != looked_before)
        return disagree("qzcheck changed a file");
    // Locked out, qzcheck looks at nothing and reports only the lock.
    const bool locked_out = check.status == 2 && check.out.empty();
    const Json report = locked_out ? Json::object() : Json::parse(check.out, nullptr, false);
    if (check.status < 0 || report.is_discarded())
        return disagree("qzcheck wrote no report (exit status " + std::to_string(check.status) +
                        "): " + first_line(check.err));

    const Snapshot before = snapshot(acted);
    const std::string users_before = contents(acted.path("d/" + made.user_name));
    const std::string booths_before = contents(acted.path("d/" + made.booth_name));
    RunOptions act = as_runner;
    act.input = "y";
    const RunResult run = run_program(program, acted.data(), act);
    const std::string said = last_line(run.err);
    const std::string first_trouble =
        check.err.rfind("qzcheck: ", 0) == 0 ? first_line(check.err).substr(9) : "";
    const std::string verdicts = std::string(name) + " exits " + std::to_string(run.status) +
                                 (said.empty() ? "" : " \"" + said + "\"") + "; qzcheck exits " +
                                 std::to_string(check.status) +
                                 (first_trouble.empty() ? "" : " \"" + first_trouble + "\"");
    if (run.status != 0 && run.status != 1)
        return disagree(verdicts + " (the program did not end with 0 or 1)");
    if (run.status == 1) {
        if (snapshot(acted) != before)
            return disagree(verdicts + " (the refusing program changed a file)");
        if (check.status != 2)
            return disagree(verdicts);
        // Where USER.QZ fits neither release, qzcheck names both programs'
        // refusals, votefix's first; the program's own is the first of its list.
        // A refusal of several lines (the booth edits) ends in its last.
        const Json own = locked_out ? Json::array() : report[name]["refusals"];
        if (said != first_trouble && (own.empty() || last_line(own[0].get<std::string>()) != said))
            return disagree(verdicts + " (other words)");
        return outcome;
    }
    if (check.status == 2)
        return disagree(verdicts);
    const std::string differs =
        count_difference(report, release_1_3, made, acted, users_before, booths_before);
    if (!differs.empty())
        return disagree(verdicts + " (" + differs + ")");
    return outcome;
}

struct Batch {
    Runner runner;
    int index;
};

void PrintTo(const Batch& batch, std::ostream* out)
{
    *out << (batch.runner == Runner::root ? "root" : "operator") << " " << batch.index;
}

class RandomStates : public ::testing::TestWithParam<Batch> {};

TEST_P(RandomStates, QzcheckExitsTwoExactlyWhenTheProgramRefusesAndCountsItsChanges)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the states are made as root";
    const Batch batch = GetParam();
    const unsigned runner = batch.runner == Runner::root ? 0 : OPERATOR;
    RunOptions as_runner;
    as_runner.no_terminal = true; // the console's message then reaches standard error
    if (batch.runner == Runner::operator_account) {
        ASSERT_TRUE(run_as(as_runner, OPERATOR, OPERATOR));
    }

    const unsigned long total = environment_number("QZ_RANDOM_STATES", 24 * BATCHES);
    const unsigned long per_batch = (total + BATCHES - 1) / BATCHES;
    const std::uint64_t first = environment_number("QZ_RANDOM_SEED", 1) +
                                static_cast<std::uint64_t>(batch.index) * per_batch;
    const char* who = batch.runner == Runner::root ? "root" : "operator";
    int disagreements = 0;
    for (std::uint64_t seed = first; seed < first + per_batch; ++seed) {
        std::string steps;
        const Outcome outcome = compare(seed, as_runner, runner, steps);
        if (outcome.agreed)
            continue;
        ++disagreements;
        ADD_FAILURE() << "DISAGREEMENT seed " << seed << " as " << who << ": "
                      << outcome.disagreement << " | " << steps;
    }
    std::printf("STATES %s %lu %d\n", who, per_batch, disagreements);
}

std::vector<Batch> batches()
{
    std::vector<Batch> all;
    for (Runner runner : {Runner::root, Runner::operator_account})
        for (int index = 0; index < BATCHES; ++index)
            all.push_back({runner, index});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomStates, ::testing::ValuesIn(batches()),
                         [](const ::testing::TestParamInfo<Batch>& info) {
                             return std::string(info.param.runner == Runner::root
                                                    ? "as_root_"
                                                    : "as_an_operator_") +
                                    std::to_string(info.param.index);
                         });

} // namespace
