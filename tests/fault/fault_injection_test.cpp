// The built programs under strace: every file operation on the data files is
// failed in turn (alone, and together with every later one) and the process is
// killed at each of them. After every run the data files must still hold the
// data: the original bytes, the expected final bytes, or for the user file of
// votefix a mix of original and tidied records.
//
// No list of system calls is fixed here: every call that strace attributes to
// a data file, its temporary file or the directory (by name or through a
// descriptor) is counted in a clean run, whether it is a read, a pwrite64, a
// writev or a rename, and strace numbers the calls of each kind separately
// (when=N is the N-th call of that kind on those files).

#include "fixtures.hpp"
#include "run_program.hpp"
#include "scratch_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class Program { votefix, userconv };
// interrupted: the call fails alone with EINTR, as when a signal arrives.
enum class Fault { fail_alone, fail_from, kill, interrupted };

// One data set and the way a program is run on it.
struct Scenario {
    const char* name;
    Program program;
    bool old_backup_and_temporary; // userconv: a USER-QZ.BAK and a stale USER-QZ.TMP lie there
    std::vector<std::string> base_injections; // applied to every run, the clean one too
    std::vector<std::string> required_calls;  // the clean run must show these
    // The names the data files were copied under (operators copy them in either case).
    std::string booth_name = "BOOTH.QZ";
    std::string user_name = "USER.QZ";
    // BOOTH.QZ a symbolic link to a file in another directory.
    bool booth_link = false;
};

const char LINK_DIRECTORY[] = "shared";
const char LINK_TARGET[] = "shared/booth.txt";

// The file that holds the booths, and where its replacement is written.
std::string booth_file_path(const Scenario& scenario)
{
    return scenario.booth_link ? LINK_TARGET : scenario.booth_name;
}

std::string booth_temporary_path(const Scenario& scenario)
{
    return scenario.booth_link ? std::string(LINK_DIRECTORY) + "/BOOTH-QZ.TMP" : "BOOTH-QZ.TMP";
}

// Names that the programs touch; each is traced both as written in the
// system calls (relative) and as the descriptors resolve it (absolute).
std::vector<std::string> traced_names(const Scenario& scenario)
{
    // The upper-case names too: each is looked for first, also where the file
    // lies under another case.
    std::vector<std::string> names = {"BOOTH.QZ", "BOOTH-QZ.TMP", "USER.QZ", "USER-QZ.TMP",
                                      "USER-QZ.BAK", "."};
    for (const auto& name : {scenario.booth_name, scenario.user_name})
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    if (scenario.booth_link)
        names.insert(names.end(), {LINK_DIRECTORY, LINK_TARGET, booth_temporary_path(scenario)});
    return names;
}

// ---------------------------------------------------------------------------
// The votefix data set: wrong tallies, votes at or past their booth's
// choices, votes in slots that no booth occupies, two batches of records and
// bytes behind the last record.

BoothSpec long_booth(std::int32_t id, int choices)
{
    BoothSpec booth;
    booth.id = id;
    booth.short_text = "Booth number " + std::to_string(id);
    booth.long_text = "Which of the following should the club do about question " +
                      std::to_string(id) + "?";
    booth.text_lines = {"The committee asks every member to take part in this vote.",
                        "Votes can be changed until the booth closes at the meeting.",
                        "The result is read out at the annual general meeting."};
    for (int k = 0; k < choices; ++k)
        booth.choices.push_back("Choice number " + std::to_string(k + 1) +
                                " of the booth, with a longer explanation");
    for (int k = 0; k < choices; ++k)
        booth.tallies.push_back(40 + k); // wrong on purpose
    booth.final_value = static_cast<int>(id % 3);
    return booth;
}

struct VotefixData {
    std::string booth_before, booth_after, user_before, user_after;
    std::vector<std::string> records_before, records_after;
    std::string header, trailer;
};

const VotefixData& votefix_data()
{
    static const VotefixData data = [] {
        std::vector<BoothSpec> booths = {long_booth(101, 4), long_booth(202, 0),
                                         long_booth(303, 3)};
        std::vector<UserSpec> before, after;
        for (int u = 0; u < 100; ++u) {
            UserSpec user;
            user.name = "Member " + std::to_string(u);
            user.user_info = {static_cast<std::uint8_t>(u), 1, 2, 3};
            Votes v;
            v[0] = static_cast<std::int16_t>(u == 17 ? 32767 : u % 7 - 1);
            v[1] = static_cast<std::int16_t>(u % 3 - 1);
            v[2] = static_cast<std::int16_t>(u % 5 == 4 ? -2 : u % 4);
            for (std::size_t s = 3; s < v.size(); ++s)
                v[s] = static_cast<std::int16_t>(u % 2 == 0 ? 1 : -1);
            user.votes = v;
            before.push_back(user);
            for (std::size_t s = 0; s < v.size(); ++s)
                if (s >= booths.size() ||
                    v[s] >= static_cast<int>(booths[s].choices.size()))
                    v[s] = -1;
            user.votes = v;
            after.push_back(user);
        }
        std::vector<BoothSpec> recounted = booths;
        for (std::size_t b = 0; b < booths.size(); ++b) {
            recounted[b].tallies.assign(booths[b].choices.size(), 0);
            for (const auto& user : after) {
                int vote = user.votes[b];
                if (vote >= 0 && vote < static_cast<int>(booths[b].choices.size()))
                    ++recounted[b].tallies[static_cast<std::size_t>(vote)];
            }
        }
        VotefixData d;
        d.booth_before = booth_file(booths);
        d.booth_after = booth_file(recounted);
        d.header = header_bytes(static_cast<std::int16_t>(before.size()));
        d.trailer = "left behind the last record";
        for (const auto& user : before)
            d.records_before.push_back(user_record(user));
        for (const auto& user : after)
            d.records_after.push_back(user_record(user));
        d.user_before = user_file(before) + d.trailer;
        d.user_after = user_file(after) + d.trailer;
        return d;
    }();
    return data;
}

// ---------------------------------------------------------------------------
// The userconv data set: booths whose ids the old records name or not, names
// with bytes behind their terminator, two batches of records, bytes behind
// the last record.

struct UserconvData {
    std::string booth, user_before, user_after;
    std::string old_backup = "an older backup that the conversion replaces";
    std::string stale_temporary = "left by an interrupted conversion";
};

const UserconvData& userconv_data()
{
    static const UserconvData data = [] {
        std::vector<BoothSpec> booths = {long_booth(7, 3), long_booth(9, 2), long_booth(11, 4)};
        const std::int32_t ids[3] = {7, 9, 11};
        std::vector<OldUserSpec> before;
        std::vector<UserSpec> after;
        for (int u = 0; u < 70; ++u) {
            OldUserSpec old;
            if (u == 5)
                old.name = std::string(41, 'N'); // no terminator: all 41 bytes carried
            else
                old.name = "User " + std::to_string(u) + std::string(1, '\0') + "stale bytes";
            old.user_info = {9, static_cast<std::uint8_t>(u), 0, 255};
            UserSpec converted;
            converted.name = u == 5 ? old.name : "User " + std::to_string(u);
            converted.user_info = old.user_info;
            for (std::size_t s = 0; s < 20; ++s) {
                bool same = s < 3 && (u + static_cast<int>(s)) % 4 != 0;
                old.booth_ids[s] = s < 3 ? (same ? ids[s] : ids[s] + 1000)
                                         : static_cast<std::int32_t>(500 + s);
                old.votes[s] = static_cast<std::int16_t>(u == 3 ? 25 : u == 4 ? -7 : (u + s) % 3);
                converted.votes[s] = same ? old.votes[s] : static_cast<std::int16_t>(-1);
            }
            before.push_back(old);
            after.push_back(converted);
        }
        UserconvData d;
        d.booth = booth_file(booths);
        d.user_before = old_user_file(before) + "dropped by the conversion";
        d.user_after = user_file(after);
        return d;
    }();
    return data;
}

// ---------------------------------------------------------------------------

void prepare(const Scenario& scenario, const ScratchDir& dir)
{
    if (scenario.program == Program::votefix) {
        if (scenario.booth_link) {
            ::mkdir(dir.file(LINK_DIRECTORY).c_str(), 0755);
            if (::symlink(LINK_TARGET, dir.file(scenario.booth_name).c_str()) != 0)
                ADD_FAILURE() << "cannot make the link";
        }
        dir.write(booth_file_path(scenario), votefix_data().booth_before);
        dir.write(scenario.user_name, votefix_data().user_before);
        return;
    }
    const UserconvData& d = userconv_data();
    dir.write(scenario.booth_name, d.booth);
    dir.write(scenario.user_name, d.user_before);
    if (scenario.old_backup_and_temporary) {
        dir.write("USER-QZ.BAK", d.old_backup);
        dir.write("USER-QZ.TMP", d.stale_temporary);
    }
}

RunResult run(const Scenario& scenario, const ScratchDir& dir, const std::string& log,
              const std::vector<std::string>& injections)
{
    RunOptions options;
    options.no_terminal = true; // console messages then reach standard error
    options.input = "y";
    if (!log.empty()) {
        options.prefix = {STRACE_PATH, "-f", "-o", log};
        for (const auto& name : traced_names(scenario))
            options.prefix.insert(options.prefix.end(),
                                  {"-P", name, "-P", name == "." ? dir.path() : dir.file(name)});
        for (const auto& injection : scenario.base_injections)
            options.prefix.insert(options.prefix.end(), {"-e", "inject=" + injection});
        for (const auto& injection : injections)
            options.prefix.insert(options.prefix.end(), {"-e", "inject=" + injection});
    }
    RunResult result = scenario.program == Program::votefix ? run_votefix(dir.path(), options)
                                                            : run_userconv(dir.path(), options);
    // strace names the relative paths it resolved; that is not the program's output.
    std::istringstream lines(result.err);
    std::string line, kept;
    while (std::getline(lines, line))
        if (line.rfind(std::string(STRACE_PATH) + ": Requested path \"", 0) != 0)
            kept += line + "\n";
    if (!result.err.empty() && result.err.back() != '\n' && !kept.empty())
        kept.pop_back();
    result.err = kept;
    return result;
}

struct TracedCall {
    std::string name;
    std::string line;
};

// The system calls of an strace log, in order.
std::vector<TracedCall> traced_calls(const std::string& log)
{
    std::vector<TracedCall> calls;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        std::size_t at = line.find_first_not_of("0123456789");
        at = line.find_first_not_of(' ', at);
        if (at == std::string::npos || line.compare(at, 3, "+++") == 0 ||
            line.compare(at, 3, "---") == 0)
            continue;
        std::size_t paren = line.find('(', at);
        if (paren == std::string::npos)
            continue;
        calls.push_back({line.substr(at, paren - at), line});
    }
    return calls;
}

const char* injected_error(const std::string& call)
{
    if (call == "openat" || call == "open" || call == "creat")
        return "EACCES";
    if (call.rfind("write", 0) == 0 || call.rfind("pwrite", 0) == 0)
        return "ENOSPC";
    return "EIO";
}

bool is_base_injected(const Scenario& scenario, const std::string& call)
{
    for (const auto& injection : scenario.base_injections)
        if (injection.substr(0, injection.find(':')) == call)
            return true;
    return false;
}

// True when the log shows the removal of `name` failed by an injection: only
// then may a temporary file outlive a run that was not killed.
bool removal_was_failed(const std::string& log, const std::string& name)
{
    for (const auto& call : traced_calls(log))
        if ((call.name == "unlink" || call.name == "unlinkat") &&
            call.line.find(name + "\"") != std::string::npos &&
            call.line.find("(INJECTED)") != std::string::npos)
            return true;
    return false;
}

// One message of one line. A message meant for the console ends in LF CR.
bool one_line(const std::string& text)
{
    std::size_t end = text.find('\n');
    return end != std::string::npos &&
           (end + 1 == text.size() || (end + 2 == text.size() && text.back() == '\r'));
}

// ---------------------------------------------------------------------------
// The invariants.

// Exit status 0 exactly when the run reached the final state; any other
// outcome is status 1 with one line on standard error.
void check_exit_status(const RunResult& result, bool final_state)
{
    if (result.status == 0) {
        EXPECT_TRUE(final_state) << "exit status 0 without the final state";
    } else {
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(one_line(result.err)) << "standard error: [" << result.err << "]";
    }
    if (!final_state) {
        EXPECT_NE(result.status, 0);
    }
}

void check_votefix(const Scenario& scenario, const ScratchDir& dir, const RunResult& result,
                   bool killed, const std::string& log)
{
    const VotefixData& d = votefix_data();
    ASSERT_TRUE(dir.exists(scenario.user_name));
    std::string user = dir.read(scenario.user_name);
    ASSERT_EQ(user.size(), d.user_before.size()) << "USER.QZ changed its length";
    EXPECT_EQ(user.substr(0, 2), d.header);
    EXPECT_EQ(user.substr(user.size() - d.trailer.size()), d.trailer);
    bool user_final = true;
    for (std::size_t u = 0; u < d.records_before.size(); ++u) {
        std::string record = user.substr(2 + 85 * u, 85);
        EXPECT_TRUE(record == d.records_before[u] || record == d.records_after[u])
            << "record " << u << " is neither its original nor its tidied bytes";
        user_final = user_final && record == d.records_after[u];
    }

    ASSERT_TRUE(dir.exists(booth_file_path(scenario))) << "BOOTH.QZ is missing";
    if (scenario.booth_link) {
        struct stat status;
        EXPECT_TRUE(::lstat(dir.file(scenario.booth_name).c_str(), &status) == 0 &&
                    S_ISLNK(status.st_mode))
            << "the link BOOTH.QZ was replaced, not its target";
    }
    std::string booth = dir.read(booth_file_path(scenario));
    EXPECT_TRUE(booth == d.booth_before || booth == d.booth_after)
        << "BOOTH.QZ is neither its original nor its final bytes (" << booth.size() << " bytes)";
    bool final_state = user_final && booth == d.booth_after;

    if (!killed) {
        std::string temporary = booth_temporary_path(scenario);
        EXPECT_TRUE(!dir.exists(temporary) || removal_was_failed(log, temporary))
            << temporary << " left behind";
        check_exit_status(result, final_state);
        // The message tells the truth about the files.
        const std::string& message = result.err;
        if (message.find("no file was changed") != std::string::npos) {
            EXPECT_TRUE(user == d.user_before) << message;
        }
        if (message.find("BOOTH.QZ is unchanged") != std::string::npos ||
            message.find("BOOTH.QZ was not saved") != std::string::npos ||
            message.find("no file was changed") != std::string::npos) {
            EXPECT_TRUE(booth == d.booth_before) << message;
        }
        if (message.find("BOOTH.QZ was rewritten") != std::string::npos) {
            EXPECT_TRUE(booth == d.booth_after) << message;
        }
        std::smatch at;
        if (std::regex_search(message, at,
                              std::regex("at byte ([0-9]+) .*the records before it are tidied"))) {
            std::size_t failed_at = std::stoul(at[1]);
            for (std::size_t u = 0; u < d.records_before.size(); ++u) {
                bool before_it = 2 + 85 * (u + 1) <= failed_at;
                EXPECT_TRUE(user.substr(2 + 85 * u, 85) ==
                            (before_it ? d.records_after[u] : d.records_before[u]))
                    << "record " << u << ": " << message;
            }
        }
    }
}

void check_userconv(const Scenario& scenario, const ScratchDir& dir, const RunResult& result,
                    bool killed)
{
    const UserconvData& d = userconv_data();
    auto content = [&](const char* name) {
        return dir.exists(name) ? std::optional<std::string>(dir.read(name)) : std::nullopt;
    };
    std::optional<std::string> user = content(scenario.user_name.c_str());
    std::optional<std::string> backup = content("USER-QZ.BAK");
    std::optional<std::string> temporary = content("USER-QZ.TMP");

    EXPECT_TRUE(dir.read(scenario.booth_name) == d.booth) << "userconv changed BOOTH.QZ";
    EXPECT_TRUE(user == d.user_before || backup == d.user_before)
        << "the release 1.3 data is under neither USER.QZ nor USER-QZ.BAK";
    if (user) {
        EXPECT_TRUE(*user == d.user_before || *user == d.user_after)
            << "USER.QZ is neither the original nor the converted file (" << user->size()
            << " bytes)";
    } else {
        EXPECT_TRUE(backup == d.user_before && temporary == d.user_after)
            << "with USER.QZ gone, USER-QZ.BAK and USER-QZ.TMP must hold both versions";
    }
    if (scenario.old_backup_and_temporary && backup && *backup != d.user_before) {
        EXPECT_TRUE(*backup == d.old_backup) << "USER-QZ.BAK is neither backup";
    }

    bool final_state = user == d.user_after && backup == d.user_before;
    if (!killed) {
        check_exit_status(result, final_state);
        if (result.status == 0) {
            EXPECT_FALSE(temporary) << "USER-QZ.TMP left behind after a complete run";
        }
        // The message tells the truth about where the data is.
        const std::string& message = result.err;
        auto holds = [&](const std::string& name, const std::string& bytes) {
            std::string path = name == "USER.QZ" ? scenario.user_name : name;
            return dir.exists(path) && dir.read(path) == bytes;
        };
        if (message.find("USER.QZ is unchanged") != std::string::npos ||
            message.find("o file was changed") != std::string::npos) {
            EXPECT_TRUE(user == d.user_before) << message;
        }
        if (message.find("it was removed") != std::string::npos) {
            EXPECT_FALSE(temporary) << message;
        }
        std::smatch where;
        const std::string name = "([A-Za-z.-]+)";
        if (std::regex_search(message, where,
                              std::regex("release 1\\.3 data is (still )?in " + name +
                                         " and the converted data in " + name + "\\."))) {
            EXPECT_TRUE(holds(where[2], d.user_before)) << message;
            EXPECT_TRUE(holds(where[3], d.user_after)) << message;
        }
        if (std::regex_search(message, where,
                              std::regex(name + " holds the converted data and " + name +
                                         " the release 1\\.3 data"))) {
            EXPECT_TRUE(holds(where[1], d.user_after)) << message;
            EXPECT_TRUE(holds(where[2], d.user_before)) << message;
        }
    }
}

// A later run without faults must finish the job from whatever was left.
void check_recovery(const Scenario& scenario, const ScratchDir& dir)
{
    if (scenario.program == Program::votefix) {
        RunResult again = run(scenario, dir, "", {});
        EXPECT_EQ(again.status, 0) << "a clean run after the fault failed: " << again.err;
        EXPECT_TRUE(dir.read(scenario.user_name) == votefix_data().user_after)
            << "a clean run after the fault left USER.QZ untidy";
        EXPECT_TRUE(dir.read(booth_file_path(scenario)) == votefix_data().booth_after)
            << "a clean run after the fault left BOOTH.QZ without the final tallies";
        EXPECT_FALSE(dir.exists(booth_temporary_path(scenario)));
        return;
    }
    // The conversion can be run again only while USER.QZ still holds release 1.3.
    if (!dir.exists(scenario.user_name) ||
        dir.read(scenario.user_name) != userconv_data().user_before)
        return;
    RunResult again = run(scenario, dir, "", {});
    EXPECT_EQ(again.status, 0) << "a clean run after the fault failed: " << again.err;
    EXPECT_TRUE(dir.read(scenario.user_name) == userconv_data().user_after)
        << "a clean run after the fault did not convert USER.QZ";
    EXPECT_TRUE(dir.read("USER-QZ.BAK") == userconv_data().user_before)
        << "a clean run after the fault did not keep the release 1.3 file as USER-QZ.BAK";
    EXPECT_FALSE(dir.exists("USER-QZ.TMP"));
}

// ---------------------------------------------------------------------------

bool strace_can_trace()
{
    ScratchDir dir;
    RunOptions options;
    options.no_terminal = true;
    options.prefix = {STRACE_PATH, "-o", "/dev/null"};
    RunResult result = run_program("true", dir.path(), options);
    return result.status == 0;
}

struct Case {
    Scenario scenario;
    Fault fault;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.scenario.name; }

class EveryFileCall : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite()
    {
        // LeakSanitizer cannot run under ptrace.
        const char* asan = std::getenv("ASAN_OPTIONS");
        std::string options = asan != nullptr ? asan : "";
        ::setenv("ASAN_OPTIONS", (options + (options.empty() ? "" : ":") + "detect_leaks=0").c_str(),
                 1);
    }
};

TEST_P(EveryFileCall, LosesNoData)
{
    static const bool usable = strace_can_trace();
    if (!usable)
        GTEST_SKIP() << "strace cannot trace here (ptrace not permitted)";
    const Scenario& scenario = GetParam().scenario;
    const Fault fault = GetParam().fault;
    ScratchDir logs;
    const std::string log = logs.file("trace");

    // The clean run: it reaches the final state, and its trace is the list
    // of calls to fault.
    std::vector<TracedCall> clean;
    {
        ScratchDir dir;
        prepare(scenario, dir);
        RunResult result = run(scenario, dir, log, {});
        ASSERT_EQ(result.status, 0) << result.err;
        if (scenario.program == Program::votefix) {
            ASSERT_TRUE(dir.read(scenario.user_name) == votefix_data().user_after);
            ASSERT_TRUE(dir.read(booth_file_path(scenario)) == votefix_data().booth_after);
        } else {
            ASSERT_TRUE(dir.read(scenario.user_name) == userconv_data().user_after);
            ASSERT_TRUE(dir.read("USER-QZ.BAK") == userconv_data().user_before);
        }
        clean = traced_calls(read_file(log));
        for (const auto& required : scenario.required_calls) {
            bool seen = false;
            for (const auto& call : clean)
                seen = seen || call.name == required;
            EXPECT_TRUE(seen) << "the clean run shows no " << required << " call";
        }
    }

    std::map<std::string, int> seen_before; // per call: how many came earlier
    int cases = 0;
    for (std::size_t k = 0; k < clean.size(); ++k) {
        const std::string& call = clean[k].name;
        int nth = ++seen_before[call];
        if (is_base_injected(scenario, call))
            continue;
        std::vector<std::string> injections;
        switch (fault) {
        case Fault::fail_alone:
            injections.push_back(call + ":error=" + injected_error(call) +
                                 ":when=" + std::to_string(nth));
            break;
        case Fault::kill:
            injections.push_back(call + ":signal=SIGKILL:when=" + std::to_string(nth));
            break;
        case Fault::interrupted:
            injections.push_back(call + ":error=EINTR:when=" + std::to_string(nth));
            break;
        case Fault::fail_from: {
            // Every traced call from the k-th on, whatever its kind.
            std::map<std::string, int> first_failed;
            std::map<std::string, int> counted;
            for (std::size_t j = 0; j < clean.size(); ++j) {
                int index = ++counted[clean[j].name];
                if (j >= k && !first_failed.count(clean[j].name))
                    first_failed[clean[j].name] = index;
            }
            for (const auto& [name, index] : first_failed)
                if (!is_base_injected(scenario, name))
                    injections.push_back(name + ":error=" + injected_error(name) +
                                         ":when=" + std::to_string(index) + "+");
            break;
        }
        }

        SCOPED_TRACE("call " + std::to_string(k + 1) + " of " + std::to_string(clean.size()) +
                     ": " + clean[k].line + "  injected: " + injections.front() +
                     (injections.size() > 1 ? " ..." : ""));
        ScratchDir dir;
        prepare(scenario, dir);
        RunResult result = run(scenario, dir, log, injections);
        ++cases;
        std::string trace = read_file(log);
        ASSERT_FALSE(result.timed_out);
        EXPECT_EQ(result.err.find("strace:"), std::string::npos) << result.err;
        bool killed = fault == Fault::kill;
        if (killed) {
            EXPECT_EQ(result.signal, SIGKILL) << "the kill did not happen";
        } else {
            EXPECT_NE(trace.find("(INJECTED)"), std::string::npos) << "no call was failed";
        }

        if (scenario.program == Program::votefix)
            check_votefix(scenario, dir, result, killed, trace);
        else
            check_userconv(scenario, dir, result, killed);
        // A transfer or a sync that is interrupted is tried again: the run
        // completes as if nothing had happened.
        if (fault == Fault::interrupted &&
            (call == "read" || call == "pread64" || call == "write" || call == "pwrite64" ||
             call == "fsync")) {
            EXPECT_EQ(result.status, 0) << "an interrupted " << call << " was not retried: "
                                        << result.err;
        }
        check_recovery(scenario, dir);
        if (HasFailure())
            break; // one violation at a time is enough to read
    }
    RecordProperty("fault_cases", cases);
    std::printf("%d fault cases over %zu traced calls\n", cases, clean.size());
}

const Scenario SCENARIOS[] = {
    {"votefix", Program::votefix, false, {},
     {"openat", "pread64", "pwrite64", "read", "write", "fsync", "renameat", "close", "fchmod",
      "fchown", "flock", "fallocate", "ftruncate", "newfstatat", "ioctl"}},
    {"userconv", Program::userconv, false, {},
     {"openat", "read", "write", "fsync", "renameat2", "close", "fchmod", "fchown", "getdents64",
      "flock", "newfstatat"}},
    {"userconv_old_backup", Program::userconv, true, {}, {"renameat2", "unlink", "unlinkat"}},
    // A file system without renameat2: the link-and-unlink way.
    {"userconv_link", Program::userconv, false, {"renameat2:error=EINVAL"}, {"link", "unlink"}},
    // Neither renameat2 nor hard links: check, then rename.
    {"userconv_rename", Program::userconv, false,
     {"renameat2:error=EINVAL", "link:error=EPERM"}, {"rename"}},
    // Names in lower case: found by reading the directory, and kept.
    {"votefix_lower_case", Program::votefix, false, {}, {"getdents64", "renameat"}, "booth.qz",
     "user.qz"},
    {"userconv_lower_case", Program::userconv, false, {}, {"getdents64", "renameat2"},
     "booth.qz", "user.qz"},
    // BOOTH.QZ a link into another directory: the target is replaced there.
    {"votefix_booth_link", Program::votefix, false, {}, {"renameat"}, "BOOTH.QZ", "USER.QZ", true},
};

std::vector<Case> all_cases()
{
    std::vector<Case> cases;
    for (const auto& scenario : SCENARIOS)
        for (Fault fault : {Fault::fail_alone, Fault::fail_from, Fault::kill, Fault::interrupted})
            cases.push_back({scenario, fault});
    return cases;
}

std::string case_name(const ::testing::TestParamInfo<Case>& info)
{
    const char* fault = info.param.fault == Fault::fail_alone    ? "fail_alone"
                        : info.param.fault == Fault::fail_from   ? "fail_from"
                        : info.param.fault == Fault::interrupted ? "interrupted"
                                                                 : "kill";
    return std::string(info.param.scenario.name) + "_" + fault;
}

INSTANTIATE_TEST_SUITE_P(Programs, EveryFileCall, ::testing::ValuesIn(all_cases()), case_name);

} // namespace
