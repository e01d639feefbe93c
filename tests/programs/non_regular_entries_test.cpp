// Entries that are not regular files where the data files belong. A FIFO,
// or a link to a device, as BOOTH.QZ or USER.QZ is refused in the programs'
// words, by qzcheck too, without being opened; USER-QZ.TMP and USER-QZ.BAK
// are only looked at. A run without a controlling terminal, whose data
// files lead to a pseudo-terminal that the test holds, never takes that
// terminal as its own: strace holds the program at its exit, and the test
// asks the terminal's master side which session the terminal belongs to.

#include "entry_state.hpp"
#include "expected_files.hpp"
#include "fixtures.hpp"
#include "run_program.hpp"
#include "sample_files.hpp"
#include "scratch_dir.hpp"
#include "strace_log.hpp"
#include "traced_run.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

#ifdef STRACE_PATH

using sample::BOOTHS;
using sample::OLD_USERS;
using sample::USERS;

// The refusal, in the words of the program (qzcheck's on a line of its own).
std::string not_regular(Program program, const std::string& name)
{
    const std::string message = name + " is not a regular file (a FIFO, a socket or a device), "
                                       "so it is not used; no file was changed.";
    return program == Program::qzcheck ? "qzcheck: " + message + "\n" : message + "\r\n";
}

// The data files for each program: userconv's USER.QZ in the release 1.3 layout.
void write_data(const ScratchDir& dir, Program program)
{
    dir.write("BOOTH.QZ", BOOTHS);
    dir.write("USER.QZ", program == Program::userconv ? OLD_USERS : USERS);
}

// ---------------------------------------------------------------------------
// A FIFO where a data file belongs: refused, and never opened (strace traces
// every open of the name).

struct Fifo {
    const char* name;
    Program program;
    const char* file;
};

void PrintTo(const Fifo& fifo, std::ostream* out)
{
    *out << fifo.name;
}

class FifoAsADataFile : public ::testing::TestWithParam<Fifo> {};

TEST_P(FifoAsADataFile, IsRefusedWithoutBeingOpened)
{
    REQUIRE_STRACE();
    const Fifo& c = GetParam();
    ScratchDir dir, logs;
    // The same trace of a run on the regular file shows its open, so that an
    // empty trace below means that the FIFO was never opened.
    {
        ScratchDir regular;
        write_data(regular, c.program);
        TracedRun control(c.program, regular.path(),
                          {"-e", "trace=open,openat", "-P", c.file, "-P", regular.file(c.file)},
                          logs.file("control"), quiet({}, "y"));
        (void)control.result();
        ASSERT_NE(read_file(logs.file("control")), "") << "the trace shows no open of " << c.file;
    }
    write_data(dir, c.program);
    dir.remove(c.file);
    ASSERT_EQ(::mkfifo(dir.file(c.file).c_str(), 0644), 0);
    const auto before = directory_state(dir.path());

    TracedRun run(c.program, dir.path(),
                  {"-e", "trace=open,openat", "-P", c.file, "-P", dir.file(c.file)},
                  logs.file("trace"), quiet({}, "y"));
    RunResult result = run.result();

    EXPECT_EQ(result.status, c.program == Program::qzcheck ? 2 : 1);
    EXPECT_EQ(result.err, not_regular(c.program, c.file));
    EXPECT_EQ(result.out.find("Processing"), std::string::npos) << result.out;
    EXPECT_EQ(read_file(logs.file("trace")), "") << c.file << " was opened";
    EXPECT_EQ(directory_state(dir.path()), before);
}

const Fifo FIFOS[] = {
    {"votefix_user_file", Program::votefix, "USER.QZ"},
    {"votefix_booth_file", Program::votefix, "BOOTH.QZ"},
    {"userconv_user_file", Program::userconv, "USER.QZ"},
    {"userconv_booth_file", Program::userconv, "BOOTH.QZ"},
    {"qzcheck_user_file", Program::qzcheck, "USER.QZ"},
    {"qzcheck_booth_file", Program::qzcheck, "BOOTH.QZ"},
};

INSTANTIATE_TEST_SUITE_P(Fifos, FifoAsADataFile, ::testing::ValuesIn(FIFOS),
                         [](const ::testing::TestParamInfo<Fifo>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// A pseudo-terminal, its master side held by the test, its slave side the
// device that a data file leads to.

class PseudoTerminal {
public:
    PseudoTerminal()
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[PATH_MAX] = {};
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0 &&
            ::ptsname_r(master_, name, sizeof name) == 0)
            slave_ = name;
    }
    ~PseudoTerminal()
    {
        if (master_ >= 0)
            ::close(master_);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool ready() const { return !slave_.empty(); }
    const std::string& slave() const { return slave_; }

    // The session whose controlling terminal it is; 0 for none. Asked on the
    // master side, which answers for the slave whoever asks.
    pid_t session() const
    {
        pid_t session = 0;
        return ::ioctl(master_, TIOCGSID, &session) == 0 ? session : 0;
    }

private:
    int master_ = -1;
    std::string slave_;
};

// A run held by strace at its exit, while the test asks the terminal whose
// it is. strace runs as the program's grandchild (-D), so that the program
// itself leads the new session that RunOptions::no_terminal starts, and
// would get as its controlling terminal the first terminal it opens without
// O_NOCTTY. Every open is traced, with the files of the descriptors (-y).
struct HeldAtExit {
    RunResult result;
    pid_t session = 0; // of the terminal while the program was held
    bool held = false;
    std::string trace;
};

HeldAtExit run_held_at_exit(const std::string& program, const std::string& directory,
                            const PseudoTerminal& terminal, const RunOptions& options)
{
    ScratchDir logs;
    TracedRun run(program, directory,
                  {"-D", "-y", "-e", "trace=open,openat,exit_group", "-e",
                   "inject=exit_group:delay_enter=2000000"},
                  logs.file("trace"), options);
    HeldAtExit held;
    const bool at_exit = run.wait_for_trace("exit_group(");
    held.session = terminal.session();
    held.held = at_exit && !run.finished();
    held.result = run.result();
    held.trace = read_file(logs.file("trace"));
    return held;
}

std::string real_path(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? resolved : path;
}

// The opens of a name in `directory`: relative to a descriptor of it (the
// current directory included), or by a path within it. The trace is made
// with -y, which shows each descriptor's file as "3</path>".
std::vector<std::string> opens_in(const std::string& trace, const std::string& directory)
{
    std::vector<std::string> found;
    for (const TracedCall& call : traced_calls(trace)) {
        const bool at = call.name == "openat";
        if (!at && call.name != "open")
            continue;
        const std::string& line = call.line;
        const std::size_t quote = line.find('"');
        const std::size_t end = line.find('"', quote + 1);
        if (quote == std::string::npos || end == std::string::npos)
            continue;
        const std::string path = line.substr(quote + 1, end - quote - 1);
        const std::string from = line.substr(0, quote);
        if (path.rfind('/', 0) == 0 ? path.rfind(directory + "/", 0) == 0
                                    : !at || from.find("<" + directory + ">") != std::string::npos)
            found.push_back(line);
    }
    return found;
}

// Whether an open could take a terminal: without O_NOCTTY, and not of a
// directory (O_DIRECTORY fails on anything else).
bool could_take_a_terminal(const std::string& open)
{
    return open.find("O_NOCTTY") == std::string::npos &&
           open.find("O_DIRECTORY") == std::string::npos;
}

// Whether the observation can see a terminal taken: a shell that opens it
// for a redirection, without O_NOCTTY, gets it.
TEST(NoControllingTerminal, TheHeldRunShowsATerminalThatAShellTakes)
{
    REQUIRE_STRACE();
    PseudoTerminal terminal;
    ASSERT_TRUE(terminal.ready()) << "no pseudo-terminal";
    ScratchDir dir;
    RunOptions options = quiet({}, "y");
    options.args = {"-c", ": < " + terminal.slave()};

    HeldAtExit run = run_held_at_exit("/bin/sh", dir.path(), terminal, options);

    ASSERT_TRUE(run.held) << "the shell ended before the terminal was asked: " << run.trace;
    EXPECT_NE(run.session, 0) << "the shell's terminal is not seen: " << run.trace;
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(terminal.session(), 0) << "the terminal outlived the shell's session";
}

struct TerminalLink {
    const char* name;
    Program program;
    const char* link; // the data directory's entry that leads to the terminal
    // USER-QZ.TMP and USER-QZ.BAK are only looked at, and the run goes on.
    bool refused;
};

void PrintTo(const TerminalLink& c, std::ostream* out)
{
    *out << c.name;
}

class DataFileLeadsToATerminal : public ::testing::TestWithParam<TerminalLink> {};

TEST_P(DataFileLeadsToATerminal, IsNeverTheRunsControllingTerminal)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the link and the terminal are root's, and so must the run be for the "
                        "link rules to let it through to the kind of file";
    REQUIRE_STRACE();
    const TerminalLink& c = GetParam();
    PseudoTerminal terminal;
    ASSERT_TRUE(terminal.ready()) << "no pseudo-terminal";
    ScratchDir dir;
    // qzcheck on the files of a conversion, so that it looks at userconv's
    // USER-QZ.TMP and USER-QZ.BAK too.
    write_data(dir, c.program == Program::qzcheck ? Program::userconv : c.program);
    dir.remove(c.link);
    ASSERT_EQ(::symlink(terminal.slave().c_str(), dir.file(c.link).c_str()), 0);
    const auto before = directory_state(dir.path());
    const EntryState device_before = entry_state(terminal.slave());

    HeldAtExit run =
        run_held_at_exit(program_path(c.program), dir.path(), terminal, quiet({}, "y"));

    ASSERT_TRUE(run.held) << "the program ended before the terminal was asked: " << run.trace;
    EXPECT_EQ(run.session, 0) << "the program took the terminal as its controlling terminal";
    EXPECT_EQ(run.trace.find("<" + terminal.slave() + ">"), std::string::npos)
        << "the terminal was opened: " << run.trace;
    // Every name of the data directory is opened with O_NOCTTY.
    const std::vector<std::string> opens = opens_in(run.trace, real_path(dir.path()));
    for (const std::string& open : opens)
        EXPECT_FALSE(could_take_a_terminal(open)) << open;
    EXPECT_EQ(entry_state(terminal.slave()), device_before);

    const RunResult& result = run.result;
    const auto after = directory_state(dir.path());
    if (c.refused) {
        EXPECT_EQ(result.status, c.program == Program::qzcheck ? 2 : 1);
        EXPECT_EQ(result.err, not_regular(c.program, c.link));
        EXPECT_EQ(after, before);
        return;
    }
    EXPECT_FALSE(opens.empty()) << "the trace shows no open of a data file: " << run.trace;
    const std::vector<BoothSpec> booths = parse_booth_file(BOOTHS);
    switch (c.program) {
    case Program::qzcheck:
        EXPECT_EQ(result.status, 1) << result.err; // userconv would convert
        EXPECT_EQ(after, before);
        break;
    case Program::votefix: {
        ASSERT_EQ(result.status, 0) << result.err;
        const std::string tidied = tidied_user_file(USERS, booths);
        EXPECT_TRUE(dir.read("USER.QZ") == tidied);
        EXPECT_TRUE(dir.read("BOOTH.QZ") == booth_file(counted_booths(booths, tidied)));
        EXPECT_EQ(after.at(c.link), before.at(c.link)) << "the link was touched";
        break;
    }
    case Program::userconv:
        // The old backup or the stale temporary file goes, as the link it is.
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(dir.read("USER.QZ") == converted_user_file(OLD_USERS, booths));
        EXPECT_EQ(after.at("USER-QZ.BAK").inode, before.at("USER.QZ").inode);
        EXPECT_FALSE(after.contains("USER-QZ.TMP"));
        break;
    }
}

const TerminalLink TERMINAL_LINKS[] = {
    {"votefix_booth_file", Program::votefix, "BOOTH.QZ", true},
    {"votefix_user_file", Program::votefix, "USER.QZ", true},
    {"votefix_temporary_user_file", Program::votefix, "USER-QZ.TMP", false},
    {"userconv_booth_file", Program::userconv, "BOOTH.QZ", true},
    {"userconv_user_file", Program::userconv, "USER.QZ", true},
    {"userconv_temporary_user_file", Program::userconv, "USER-QZ.TMP", false},
    {"userconv_backup", Program::userconv, "USER-QZ.BAK", false},
    {"qzcheck_booth_file", Program::qzcheck, "BOOTH.QZ", true},
    {"qzcheck_user_file", Program::qzcheck, "USER.QZ", true},
    {"qzcheck_temporary_user_file", Program::qzcheck, "USER-QZ.TMP", false},
    {"qzcheck_backup", Program::qzcheck, "USER-QZ.BAK", false},
};

INSTANTIATE_TEST_SUITE_P(Links, DataFileLeadsToATerminal, ::testing::ValuesIn(TERMINAL_LINKS),
                         [](const ::testing::TestParamInfo<TerminalLink>& info) {
                             return std::string(info.param.name);
                         });

#endif // STRACE_PATH

} // namespace
