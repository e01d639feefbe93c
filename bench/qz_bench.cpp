// qz_bench: votefix, userconv and qzcheck at the file format's maximum,
// against the floor of the input and output that their job cannot avoid.
//
//   qz_bench [--scratch DIR] [--runs N] [--users N] [--only votefix|userconv|qzcheck]
//            [--votefix PATH] [--userconv PATH] [--qzcheck PATH] [--keep]
//            [--baseline-votefix PATH]
//
// For each program: wall time with standard output redirected to a file and
// (votefix) on a pseudo-terminal, the number of write(2) calls (counted in a
// separate run under strace), and memory for 1 user, 1000 users (every fixed
// buffer filled once) and the full file: ru_maxrss from wait4, and the
// resident set counted page by page at the exit stop under ptrace. The floors are this program
// itself, started exactly like the measured one (qz_bench --floor KIND ...), so that they pay for
// the same process start:
//   votefix, redirected: read BOOTH.QZ, read USER.QZ and write its records
//     back in place, fsync it, read it again, write the new BOOTH.QZ through
//     a synced temporary file and a rename, sync the directory, and write as
//     many progress bytes as votefix wrote, in 512-byte blocks;
//   votefix, terminal: as many two-byte writes to the terminal as the
//     progress line needs (one a tick, one a caption or close);
//   userconv, redirected: read the answer, BOOTH.QZ and the release 1.3
//     USER.QZ, write the release 1.4 file to USER-QZ.TMP and fsync it, write
//     as many bytes to standard output as userconv did, in 512-byte blocks,
//     then the delete, the two renames and the directory sync;
//   qzcheck, redirected: read BOOTH.QZ and USER.QZ once each, and write as
//     many bytes to standard output as qzcheck did, in 512-byte blocks;
//   votefix --move-votes, redirected, on a BOOTH.QZ whose every booth stands
//     a slot away from its votes: read BOOTH.QZ, read USER.QZ once and write
//     it once through a new file that is synced and renamed over it, sync the
//     directory, then the new BOOTH.QZ and the progress bytes as for votefix.
// userconv is measured with --move-votes too, against the same floor.
// Plain votefix is also measured side by side with the votefix of an older
// commit (--baseline-votefix PATH), the two runs alternating, against the
// goal of at most 1.1 times its time.
// The targets: userconv at most 1.2 times its floor (with or without
// --move-votes), votefix --move-votes 1.2, votefix on a terminal 1.05.
// votefix redirected and qzcheck are held to be no slower, against their
// floors, than the programs of an older commit run in the same session
// (--votefix PATH and so on): their old ratios moved between 1.3 and 1.5
// with the machine's load from one session to the next, too much for a
// fixed figure, so the loose bounds printed for them only catch a gross
// regression.

#include "bench_files.hpp"
#include "bench_process.hpp"
#include "fixtures.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using bench::fail;

struct Options {
    std::string scratch;
    int runs = 5;
    int users = 32767;
    bool keep = false;
    std::string only; // one program alone, or both when empty
    std::string votefix = VOTEFIX_PATH;
    std::string userconv = USERCONV_PATH;
    std::string qzcheck = QZCHECK_PATH;
    std::string baseline_votefix; // an older commit's votefix, or none
};

Options parse_options(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        bool has_value = i + 1 < argc;
        if (word == "--scratch" && has_value) {
            options.scratch = argv[++i];
        } else if (word == "--runs" && has_value) {
            options.runs = std::max(1, std::atoi(argv[++i]));
        } else if (word == "--users" && has_value) {
            options.users = std::clamp(std::atoi(argv[++i]), 1, 32767);
        } else if (word == "--only" && has_value) {
            options.only = argv[++i];
        } else if (word == "--votefix" && has_value) {
            options.votefix = argv[++i];
        } else if (word == "--userconv" && has_value) {
            options.userconv = argv[++i];
        } else if (word == "--qzcheck" && has_value) {
            options.qzcheck = argv[++i];
        } else if (word == "--baseline-votefix" && has_value) {
            options.baseline_votefix = argv[++i];
        } else if (word == "--keep") {
            options.keep = true;
        } else {
            std::fprintf(stderr, "usage: qz_bench [--scratch DIR] [--runs N] [--users N] "
                                 "[--only votefix|userconv|qzcheck] [--votefix PATH] "
                                 "[--userconv PATH] [--qzcheck PATH] [--keep] "
                                 "[--baseline-votefix PATH]\n");
            std::exit(2);
        }
    }
    return options;
}

// ---- the floors --------------------------------------------------------------

constexpr std::size_t CHUNK = 64 * 1024;
constexpr std::size_t STDOUT_BLOCK = 512;
unsigned char chunk[CHUNK];

bool read_whole(const char* name)
{
    int fd = ::open(name, O_RDONLY);
    if (fd < 0)
        return false;
    ssize_t got;
    while ((got = ::read(fd, chunk, CHUNK)) > 0) {
    }
    return ::close(fd) == 0 && got == 0;
}

bool write_new_file(const char* name, std::uint64_t bytes)
{
    int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0)
        return false;
    while (bytes > 0) {
        std::size_t part = bytes < CHUNK ? static_cast<std::size_t>(bytes) : CHUNK;
        if (::write(fd, chunk, part) != static_cast<ssize_t>(part))
            return false;
        bytes -= part;
    }
    return ::fsync(fd) == 0 && ::close(fd) == 0;
}

bool write_progress_bytes(std::uint64_t bytes)
{
    char block[STDOUT_BLOCK];
    for (std::size_t i = 0; i < STDOUT_BLOCK; i += 2) {
        block[i] = 8;
        block[i + 1] = '|';
    }
    while (bytes > 0) {
        std::size_t part = bytes < STDOUT_BLOCK ? static_cast<std::size_t>(bytes) : STDOUT_BLOCK;
        if (::write(1, block, part) != static_cast<ssize_t>(part))
            return false;
        bytes -= part;
    }
    return true;
}

bool sync_current_directory()
{
    int fd = ::open(".", O_RDONLY | O_DIRECTORY);
    return fd >= 0 && ::fsync(fd) == 0 && ::close(fd) == 0;
}

// Reads USER.QZ and writes its records back where they were, then syncs it.
bool rewrite_in_place(const char* name)
{
    int fd = ::open(name, O_RDWR);
    if (fd < 0)
        return false;
    off_t offset = 0;
    ssize_t got;
    while ((got = ::pread(fd, chunk, CHUNK, offset)) > 0) {
        off_t skip = offset == 0 ? 2 : 0; // the header is never written
        ssize_t part = got - skip;
        if (::pwrite(fd, chunk + skip, static_cast<std::size_t>(part), offset + skip) != part)
            return false;
        offset += got;
    }
    return got == 0 && ::fsync(fd) == 0 && ::close(fd) == 0;
}

int votefix_floor_redirected(std::uint64_t booth_bytes_written, std::uint64_t progress_bytes)
{
    bool ok = read_whole("BOOTH.QZ") && rewrite_in_place("USER.QZ") && read_whole("USER.QZ") &&
              write_new_file("BOOTH-QZ.TMP", booth_bytes_written) &&
              ::rename("BOOTH-QZ.TMP", "BOOTH.QZ") == 0 && sync_current_directory() &&
              write_progress_bytes(progress_bytes);
    return ok ? 0 : 1;
}

// Reads USER.QZ once and writes it once, to a new file that is synced and
// renamed over it; the directory is synced.
bool replace_through_temporary(const char* name, const char* temporary)
{
    int in = ::open(name, O_RDONLY);
    int out = ::open(temporary, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (in < 0 || out < 0)
        return false;
    ssize_t got;
    while ((got = ::read(in, chunk, CHUNK)) > 0)
        if (::write(out, chunk, static_cast<std::size_t>(got)) != got)
            return false;
    return got == 0 && ::close(in) == 0 && ::fsync(out) == 0 && ::close(out) == 0 &&
           ::rename(temporary, name) == 0 && sync_current_directory();
}

int move_floor(std::uint64_t booth_bytes_written, std::uint64_t progress_bytes)
{
    bool ok = read_whole("BOOTH.QZ") && replace_through_temporary("USER.QZ", "USER-MV.TMP") &&
              write_new_file("BOOTH-QZ.TMP", booth_bytes_written) &&
              ::rename("BOOTH-QZ.TMP", "BOOTH.QZ") == 0 && sync_current_directory() &&
              write_progress_bytes(progress_bytes);
    return ok ? 0 : 1;
}

int terminal_floor(long writes)
{
    for (long i = 0; i < writes; ++i) {
        const char pair[2] = {8, "|/-\\"[i % 4]};
        if (::write(1, pair, 2) != 2)
            return 1;
    }
    return 0;
}

int userconv_floor(std::uint64_t converted_bytes, std::uint64_t output_bytes)
{
    char answer;
    bool ok = ::read(0, &answer, 1) == 1 && read_whole("BOOTH.QZ") && read_whole("USER.QZ") &&
              write_new_file("USER-QZ.TMP", converted_bytes) && write_progress_bytes(output_bytes);
    ok = ok && ::unlink("USER-QZ.BAK") != 0 && errno == ENOENT;
    ok = ok && ::rename("USER.QZ", "USER-QZ.BAK") == 0 && ::rename("USER-QZ.TMP", "USER.QZ") == 0 &&
         sync_current_directory();
    return ok ? 0 : 1;
}

int qzcheck_floor(std::uint64_t output_bytes)
{
    bool ok = read_whole("BOOTH.QZ") && read_whole("USER.QZ") && write_progress_bytes(output_bytes);
    return ok ? 0 : 1;
}

// ---- the scratch directory -------------------------------------------------

struct Scratch {
    std::string root;
    std::string work; // the measured program's current directory
    std::string stdout_path;
    std::string stderr_path;
    std::string trace_path;

    std::string master(const std::string& name) const { return root + "/" + name; }
    std::string in_work(const std::string& name) const { return work + "/" + name; }

    void empty_work() const
    {
        for (const char* name :
             {"BOOTH.QZ", "BOOTH-QZ.TMP", "USER.QZ", "USER-QZ.TMP", "USER-QZ.BAK", "USER-MV.TMP"})
            bench::remove_if_present(in_work(name));
    }

    // A fresh copy of the files, on disk, so that the run pays for no write of ours.
    void prepare(const std::string& user_master, const std::string& booth_master = "BOOTH.QZ") const
    {
        empty_work();
        bench::copy_synced(master(booth_master), in_work("BOOTH.QZ"));
        bench::copy_synced(master(user_master), in_work("USER.QZ"));
        int fd = ::open(work.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0 || ::syncfs(fd) != 0)
            bench::fail_system("cannot sync " + work);
        ::close(fd);
    }
};

std::string user_master_name(const char* release, int users)
{
    return std::string("USER-") + release + "-" + std::to_string(users) + ".QZ";
}

bench::Launch program_launch(const Scratch& scratch, const std::string& program, bool terminal)
{
    bench::Launch launch;
    launch.argv = {program};
    launch.directory = scratch.work;
    launch.stdout_path = scratch.stdout_path;
    launch.stderr_path = terminal ? "" : scratch.stderr_path;
    launch.terminal = terminal;
    return launch;
}

std::string own_path;

bench::Launch floor_launch(const Scratch& scratch, const char* kind, std::uint64_t first,
                           std::uint64_t second, bool terminal)
{
    bench::Launch launch = program_launch(scratch, own_path, terminal);
    launch.argv = {own_path, "--floor", kind, std::to_string(first), std::to_string(second)};
    return launch;
}

// `qz_bench --floor KIND A B`, as started by floor_launch.
int run_floor(int argc, char** argv)
{
    if (argc != 5)
        return 2;
    std::string kind = argv[2];
    auto first = std::strtoull(argv[3], nullptr, 10);
    auto second = std::strtoull(argv[4], nullptr, 10);
    if (kind == "votefix")
        return votefix_floor_redirected(first, second);
    if (kind == "terminal")
        return terminal_floor(static_cast<long>(first));
    if (kind == "userconv")
        return userconv_floor(first, second);
    if (kind == "qzcheck")
        return qzcheck_floor(first);
    if (kind == "move")
        return move_floor(first, second);
    return 2;
}

bench::Launch with_answer(bench::Launch launch)
{
    launch.input = "y";
    launch.has_input = true;
    return launch;
}

std::string read_text(const std::string& path)
{
    std::string text;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            text.append(buffer, got);
        std::fclose(file);
    }
    return text;
}

bench::Outcome must_succeed(const bench::Outcome& outcome, const Scratch& scratch, const char* what,
                            int expected_status = 0)
{
    if (outcome.status != expected_status) {
        std::string err = read_text(scratch.stderr_path);
        std::fprintf(stderr, "qz_bench: %s ended with status %d (signal %d)\n%s", what,
                     outcome.status, outcome.signal, err.c_str());
        std::exit(2);
    }
    return outcome;
}

// ---- figures ----------------------------------------------------------------

struct Series {
    std::vector<double> seconds;
    long least_kb = 0;
    long most_kb = 0;

    void add(const bench::Outcome& outcome)
    {
        seconds.push_back(outcome.seconds);
        least_kb = seconds.size() == 1 ? outcome.peak_kb : std::min(least_kb, outcome.peak_kb);
        most_kb = std::max(most_kb, outcome.peak_kb);
    }
    double median() const
    {
        std::vector<double> sorted = seconds;
        std::sort(sorted.begin(), sorted.end());
        std::size_t n = sorted.size();
        return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
    double min() const { return *std::min_element(seconds.begin(), seconds.end()); }
    std::string peak_range() const
    {
        return least_kb == most_kb ? std::to_string(most_kb)
                                   : std::to_string(least_kb) + "-" + std::to_string(most_kb);
    }
};

std::string count_text(const bench::WriteCount& count, bool pwrite)
{
    if (!count.available)
        return "n/a";
    return std::to_string(pwrite ? count.pwrite_calls : count.write_calls);
}

void print_header()
{
    std::printf("  %-48s %9s %9s %9s %9s %11s\n", "", "median ms", "min ms", "write(2)", "pwrite64",
                "peak KB");
}

void print_row(const std::string& label, const Series& series, const bench::WriteCount* count)
{
    std::printf("  %-48s %9.2f %9.2f %9s %9s %11s\n", label.c_str(), series.median() * 1e3,
                series.min() * 1e3, count != nullptr ? count_text(*count, false).c_str() : "",
                count != nullptr ? count_text(*count, true).c_str() : "",
                series.peak_range().c_str());
}

void print_ratio(const char* label, const Series& program, const Series& floor, double target)
{
    double ratio = program.median() / floor.median();
    std::printf("  %-48s %9.2f   (medians; target at most %.2f: %s)\n", label, ratio, target,
                ratio <= target ? "met" : "MISSED");
}

void print_count_note(const bench::WriteCount& count)
{
    if (!count.available)
        std::printf("  write(2) counts not available: %s\n", count.why_not.c_str());
}

// The user counts at which memory is measured: 1 user; enough users to fill
// every fixed buffer of the programs once; the full file.
std::vector<int> memory_user_counts(int users)
{
    std::vector<int> counts = {1};
    if (users > 1000)
        counts.push_back(1000);
    if (users > 1)
        counts.push_back(users);
    return counts;
}

struct MemoryFigures {
    std::vector<Series> peaks;         // ru_maxrss, for each of memory_user_counts
    std::vector<bench::Outcome> exits; // resident set at the exit stop, likewise
};

// Every vote of the tidied file names a choice of its booth, -1, or lies
// below -1. Read record by record: the benchmark keeps its own memory small,
// since a forked child starts out with its parent's resident pages counted.
void check_tidied(const std::string& path, int users)
{
    if (bench::size_of(path) != user_layout::record_at(users))
        fail("votefix changed the length of USER.QZ");
    std::FILE* file = std::fopen(path.c_str(), "rb");
    std::string record(user_layout::RECORD, '\0');
    if (file == nullptr || std::fseek(file, user_layout::HEADER, SEEK_SET) != 0)
        bench::fail_system("cannot read " + path);
    for (int u = 0; u < users; ++u) {
        if (std::fread(record.data(), 1, record.size(), file) != record.size())
            bench::fail_system("cannot read " + path);
        for (std::int16_t vote : record_votes(record))
            if (vote >= bench::CHOICES)
                fail("votefix left a vote past its booth's choices in USER.QZ");
    }
    std::fclose(file);
}

// The last `count` bytes of a file, read without holding the file in memory.
std::string tail_of(const std::string& path, std::size_t count)
{
    std::string tail;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        if (std::fseek(file, 0, SEEK_END) == 0 && std::ftell(file) >= static_cast<long>(count) &&
            std::fseek(file, -static_cast<long>(count), SEEK_END) == 0) {
            tail.resize(count);
            tail.resize(std::fread(tail.data(), 1, count, file));
        }
        std::fclose(file);
    }
    return tail;
}

MemoryFigures measure_memory(const Options& options, const Scratch& scratch,
                             const bench::Launch& launch, const char* release,
                             int expected_status = 0)
{
    MemoryFigures figures;
    bench::Launch stopped = launch;
    stopped.stop_at_exit = true;
    for (int users : memory_user_counts(options.users)) {
        const std::string master = user_master_name(release, users);
        Series peaks;
        for (int run = 0; run < options.runs; ++run) {
            scratch.prepare(master);
            peaks.add(
                must_succeed(bench::run(launch), scratch, launch.argv[0].c_str(), expected_status));
        }
        figures.peaks.push_back(peaks);
        scratch.prepare(master);
        figures.exits.push_back(
            must_succeed(bench::run(stopped), scratch, launch.argv[0].c_str(), expected_status));
    }
    return figures;
}

void print_memory_header(int users)
{
    std::printf("  %-20s", "");
    for (int n : memory_user_counts(users))
        std::printf(" %18s", (std::to_string(n) + (n == 1 ? " user" : " users")).c_str());
    std::printf("\n");
}

void print_memory(const char* program, int users, const MemoryFigures& figures,
                  std::uint64_t record_size)
{
    std::printf("  %-20s", (std::string(program) + " ru_maxrss").c_str());
    for (const Series& peaks : figures.peaks)
        std::printf(" %15s KB", peaks.peak_range().c_str());
    std::printf("\n  %-20s", (std::string(program) + " at exit").c_str());
    for (const bench::Outcome& exit : figures.exits)
        std::printf(" %9ld/%5ld KB", exit.exit_rss_kb, exit.exit_anonymous_kb);
    std::printf("\n");
    if (figures.exits.size() >= 2) {
        const bench::Outcome& last = figures.exits.back();
        const bench::Outcome& before = figures.exits[figures.exits.size() - 2];
        std::printf("  %-20s anonymous memory from %d to %d users: %+ld KB (the whole user file "
                    "would be %llu KB)\n",
                    "", memory_user_counts(users)[figures.exits.size() - 2], users,
                    last.exit_anonymous_kb - before.exit_anonymous_kb,
                    static_cast<unsigned long long>(record_size *
                                                    static_cast<std::uint64_t>(users) / 1024));
    }
}

// ---- the two programs -------------------------------------------------------

MemoryFigures bench_votefix(const Options& options, const Scratch& scratch)
{
    const int users = options.users;
    const std::string full = user_master_name("1.4", users);
    // A first run checks the job and yields the sizes that the floors copy.
    scratch.prepare(full);
    must_succeed(bench::run(program_launch(scratch, options.votefix, false)), scratch, "votefix");
    if (tail_of(scratch.stdout_path, 9) != "Finished.")
        fail("votefix did not end its output with \"Finished.\"");
    check_tidied(scratch.in_work("USER.QZ"), users);
    const std::uint64_t progress_bytes = bench::size_of(scratch.stdout_path);
    const std::uint64_t booth_bytes_written = bench::size_of(scratch.in_work("BOOTH.QZ"));
    // One write a tick (20 a user in each pass, one a choice while clearing),
    // and one for each of the three captions and three closes.
    const long terminal_writes = 2L * 20 * users + bench::BOOTHS * bench::CHOICES + 6;

    Series redirected, redirected_floor, terminal, terminal_floor_series;
    std::uint64_t terminal_bytes = 0;
    for (int run = 0; run < options.runs; ++run) {
        scratch.prepare(full);
        redirected.add(must_succeed(bench::run(program_launch(scratch, options.votefix, false)),
                                    scratch, "votefix"));
        scratch.prepare(full);
        redirected_floor.add(
            must_succeed(bench::run(floor_launch(scratch, "votefix", booth_bytes_written,
                                                 progress_bytes, false)),
                         scratch, "the redirected floor"));
        scratch.prepare(full);
        bench::Outcome on_terminal =
            must_succeed(bench::run(program_launch(scratch, options.votefix, true)), scratch,
                         "votefix on a terminal");
        terminal.add(on_terminal);
        terminal_bytes = on_terminal.terminal_bytes;
        scratch.prepare(full);
        terminal_floor_series.add(must_succeed(
            bench::run(floor_launch(scratch, "terminal",
                                    static_cast<std::uint64_t>(terminal_writes), 0, true)),
            scratch, "the terminal floor"));
    }

    scratch.prepare(full);
    bench::WriteCount redirected_count =
        bench::count_writes(program_launch(scratch, options.votefix, false), scratch.trace_path);
    scratch.prepare(full);
    bench::WriteCount terminal_count =
        bench::count_writes(program_launch(scratch, options.votefix, true), scratch.trace_path);

    std::printf("\nvotefix (%s): USER.QZ %llu bytes, BOOTH.QZ %llu bytes, %llu progress bytes\n",
                options.votefix.c_str(),
                static_cast<unsigned long long>(bench::size_of(scratch.master(full))),
                static_cast<unsigned long long>(bench::size_of(scratch.master("BOOTH.QZ"))),
                static_cast<unsigned long long>(progress_bytes));
    print_header();
    print_row("standard output redirected to a file", redirected, &redirected_count);
    print_row("floor: same file I/O and syncs, 512-byte blocks", redirected_floor, nullptr);
    print_ratio("votefix / floor", redirected, redirected_floor, 2.0);
    print_row("standard output on a pseudo-terminal", terminal, &terminal_count);
    print_row("floor: " + std::to_string(terminal_writes) + " two-byte writes to the terminal",
              terminal_floor_series, nullptr);
    print_ratio("votefix / floor", terminal, terminal_floor_series, 1.05);
    std::printf("  (%llu bytes reached the terminal in the last run)\n",
                static_cast<unsigned long long>(terminal_bytes));
    print_count_note(redirected_count);
    std::fflush(stdout);

    return measure_memory(options, scratch, program_launch(scratch, options.votefix, false), "1.4");
}

const char MOVED_BOOTHS[] = "BOOTH-moved.QZ";

// votefix --move-votes against its floor; plain votefix against an older
// commit's, side by side.
void bench_votefix_edits(const Options& options, const Scratch& scratch)
{
    const int users = options.users;
    const std::string full = user_master_name("1.4", users);
    bench::Launch moving = program_launch(scratch, options.votefix, false);
    moving.argv.emplace_back("--move-votes");
    // A first run checks the job: every vote moved and tidied, and nothing
    // left that a plain run would find moved.
    scratch.prepare(full, MOVED_BOOTHS);
    must_succeed(bench::run(moving), scratch, "votefix --move-votes");
    if (tail_of(scratch.stdout_path, 9) != "Finished.")
        fail("votefix --move-votes did not end its output with \"Finished.\"");
    check_tidied(scratch.in_work("USER.QZ"), users);
    if (bench::size_of(scratch.in_work("USER.QZ")) != bench::size_of(scratch.master(full)) ||
        bench::exists(scratch.in_work("USER-MV.TMP")))
        fail("votefix --move-votes did not replace USER.QZ with a file of its length");
    const std::uint64_t progress_bytes = bench::size_of(scratch.stdout_path);
    const std::uint64_t booth_bytes_written = bench::size_of(scratch.in_work("BOOTH.QZ"));
    must_succeed(bench::run(program_launch(scratch, options.votefix, false)), scratch,
                 "plain votefix after votefix --move-votes");

    Series moved, moved_floor;
    for (int run = 0; run < options.runs; ++run) {
        scratch.prepare(full, MOVED_BOOTHS);
        moved.add(must_succeed(bench::run(moving), scratch, "votefix --move-votes"));
        scratch.prepare(full, MOVED_BOOTHS);
        moved_floor.add(must_succeed(
            bench::run(floor_launch(scratch, "move", booth_bytes_written, progress_bytes, false)),
            scratch, "the floor of a move"));
    }
    scratch.prepare(full, MOVED_BOOTHS);
    bench::WriteCount count = bench::count_writes(moving, scratch.trace_path);
    std::printf("\nvotefix --move-votes (%s): every booth a slot away from its votes\n",
                options.votefix.c_str());
    print_header();
    print_row("standard output redirected to a file", moved, &count);
    print_row("floor: USER.QZ read once, written once anew", moved_floor, nullptr);
    print_ratio("votefix --move-votes / floor", moved, moved_floor, 1.2);
    print_count_note(count);

    if (options.baseline_votefix.empty()) {
        std::printf("  plain votefix against an older commit: no --baseline-votefix given\n");
        std::fflush(stdout);
        return;
    }
    Series plain, baseline;
    const bench::Launch older = program_launch(scratch, options.baseline_votefix, false);
    for (int run = 0; run < options.runs; ++run) {
        scratch.prepare(full);
        plain.add(must_succeed(bench::run(program_launch(scratch, options.votefix, false)), scratch,
                               "votefix"));
        scratch.prepare(full);
        baseline.add(must_succeed(bench::run(older), scratch, "the older votefix"));
    }
    std::printf("\nplain votefix (%s) beside the older one (%s)\n", options.votefix.c_str(),
                options.baseline_votefix.c_str());
    print_header();
    print_row("votefix, standard output redirected", plain, nullptr);
    print_row("older votefix, the same files", baseline, nullptr);
    print_ratio("votefix / older votefix", plain, baseline, 1.1);
    std::fflush(stdout);
}

MemoryFigures bench_userconv(const Options& options, const Scratch& scratch)
{
    const int users = options.users;
    const std::string full = user_master_name("1.3", users);
    const bench::Launch launch = with_answer(program_launch(scratch, options.userconv, false));
    scratch.prepare(full);
    must_succeed(bench::run(launch), scratch, "userconv");
    const std::uint64_t converted_bytes = user_layout::record_at(users);
    if (bench::size_of(scratch.in_work("USER.QZ")) != converted_bytes ||
        bench::size_of(scratch.in_work("USER-QZ.BAK")) != bench::size_of(scratch.master(full)))
        fail("userconv did not leave the converted USER.QZ and the old one as USER-QZ.BAK");
    const std::uint64_t output_bytes = bench::size_of(scratch.stdout_path);
    // With --move-votes: the same file I/O, and each vote placed by the id
    // its record names.
    bench::Launch moving_launch = launch;
    moving_launch.argv.push_back("--move-votes");
    scratch.prepare(full);
    must_succeed(bench::run(moving_launch), scratch, "userconv --move-votes");
    if (bench::size_of(scratch.in_work("USER.QZ")) != converted_bytes ||
        bench::size_of(scratch.stdout_path) != output_bytes)
        fail("userconv --move-votes did not write what userconv writes");

    Series conversion, moving, conversion_floor;
    for (int run = 0; run < options.runs; ++run) {
        scratch.prepare(full);
        conversion.add(must_succeed(bench::run(launch), scratch, "userconv"));
        scratch.prepare(full);
        moving.add(must_succeed(bench::run(moving_launch), scratch, "userconv --move-votes"));
        scratch.prepare(full);
        conversion_floor.add(
            must_succeed(bench::run(with_answer(floor_launch(scratch, "userconv", converted_bytes,
                                                             output_bytes, false))),
                         scratch, "the conversion floor"));
    }
    scratch.prepare(full);
    bench::WriteCount count = bench::count_writes(launch, scratch.trace_path);
    scratch.prepare(full);
    bench::WriteCount moving_count = bench::count_writes(moving_launch, scratch.trace_path);

    std::printf("\nuserconv (%s): release 1.3 USER.QZ %llu bytes, release 1.4 result %llu "
                "bytes, %llu bytes on standard output\n",
                options.userconv.c_str(),
                static_cast<unsigned long long>(bench::size_of(scratch.master(full))),
                static_cast<unsigned long long>(converted_bytes),
                static_cast<unsigned long long>(output_bytes));
    print_header();
    print_row("answer y on a pipe, output redirected", conversion, &count);
    print_row("the same with --move-votes", moving, &moving_count);
    print_row("floor: same file I/O, syncs and renames", conversion_floor, nullptr);
    print_ratio("userconv / floor", conversion, conversion_floor, 1.2);
    print_ratio("userconv --move-votes / floor", moving, conversion_floor, 1.2);
    print_count_note(count);
    std::fflush(stdout);

    return measure_memory(options, scratch, launch, "1.3");
}

// Compared a block at a time, to keep the benchmark's own memory small.
bool same_bytes(const std::string& a, const std::string& b)
{
    std::FILE* first = std::fopen(a.c_str(), "rb");
    std::FILE* second = std::fopen(b.c_str(), "rb");
    bool same = first != nullptr && second != nullptr;
    static unsigned char other[CHUNK];
    while (same) {
        std::size_t got = std::fread(chunk, 1, CHUNK, first);
        same = std::fread(other, 1, CHUNK, second) == got && std::memcmp(chunk, other, got) == 0;
        if (got < CHUNK)
            break;
    }
    for (std::FILE* file : {first, second})
        if (file != nullptr)
            std::fclose(file);
    return same;
}

// qzcheck on each layout of the full user file: it reads both files once,
// so its floor is that read and its output. A run takes a few milliseconds,
// in which the machine's other work weighs more: it is measured four times
// as often as the other programs, alternating with its floor.
MemoryFigures bench_qzcheck(const Options& options, const Scratch& scratch)
{
    const int users = options.users;
    std::printf("\nqzcheck (%s): BOOTH.QZ %llu bytes\n", options.qzcheck.c_str(),
                static_cast<unsigned long long>(bench::size_of(scratch.master("BOOTH.QZ"))));
    print_header();
    for (const char* release : {"1.4", "1.3"}) {
        const std::string full = user_master_name(release, users);
        bench::Launch launch = program_launch(scratch, options.qzcheck, false);
        // votefix would reset votes; userconv would convert the file.
        scratch.prepare(full);
        must_succeed(bench::run(launch), scratch, "qzcheck", 1);
        if (!same_bytes(scratch.in_work("USER.QZ"), scratch.master(full)) ||
            !same_bytes(scratch.in_work("BOOTH.QZ"), scratch.master("BOOTH.QZ")))
            fail("qzcheck changed a data file");
        const std::uint64_t output_bytes = bench::size_of(scratch.stdout_path);

        Series check, check_floor;
        for (int run = 0; run < 4 * options.runs; ++run) {
            scratch.prepare(full);
            check.add(must_succeed(bench::run(launch), scratch, "qzcheck", 1));
            scratch.prepare(full);
            check_floor.add(
                must_succeed(bench::run(floor_launch(scratch, "qzcheck", output_bytes, 0, false)),
                             scratch, "the check floor"));
        }
        scratch.prepare(full);
        bench::WriteCount count = bench::count_writes(launch, scratch.trace_path, 1);
        const std::string label = std::string("release ") + release + " USER.QZ of " +
                                  std::to_string(bench::size_of(scratch.master(full))) + " bytes";
        print_row(label, check, &count);
        print_row("floor: read both files, " + std::to_string(output_bytes) + " bytes out",
                  check_floor, nullptr);
        print_ratio("qzcheck / floor", check, check_floor, 1.5);
        print_count_note(count);
    }
    std::fflush(stdout);
    return measure_memory(options, scratch, program_launch(scratch, options.qzcheck, false), "1.4",
                          1);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--floor") == 0)
        return run_floor(argc, argv);
    char path[4096];
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        bench::fail_system("cannot find the benchmark's own program file");
    own_path.assign(path, static_cast<std::size_t>(length));

    Options options = parse_options(argc, argv);
    bool made_scratch = options.scratch.empty();
    if (made_scratch) {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/qz-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            bench::fail_system("cannot create a scratch directory");
        options.scratch = pattern;
    } else {
        bench::make_directory(options.scratch);
    }

    Scratch scratch;
    scratch.root = options.scratch;
    scratch.work = scratch.root + "/work";
    scratch.stdout_path = scratch.root + "/stdout.out";
    scratch.stderr_path = scratch.root + "/stderr.out";
    scratch.trace_path = scratch.root + "/strace.out";
    bench::make_directory(scratch.work);

    const int users = options.users;
    bench::write_booth_file(scratch.master("BOOTH.QZ"));
    bench::write_moved_booth_file(scratch.master(MOVED_BOOTHS), users);
    for (int n : memory_user_counts(users)) {
        bench::write_user_file(scratch.master(user_master_name("1.4", n)), n);
        bench::write_old_user_file(scratch.master(user_master_name("1.3", n)), n);
    }

    std::printf("qz_bench: %d users, %d booths of %d choices, %d runs of each; scratch %s (%s)\n",
                users, bench::BOOTHS, bench::CHOICES, options.runs, scratch.root.c_str(),
                bench::file_system_of(scratch.root).c_str());
    std::fflush(stdout);

    bool votefix = options.only.empty() || options.only == "votefix";
    bool userconv = options.only.empty() || options.only == "userconv";
    bool qzcheck = options.only.empty() || options.only == "qzcheck";
    MemoryFigures votefix_memory, userconv_memory, qzcheck_memory;
    if (votefix) {
        votefix_memory = bench_votefix(options, scratch);
        bench_votefix_edits(options, scratch);
    }
    if (userconv)
        userconv_memory = bench_userconv(options, scratch);
    if (qzcheck)
        qzcheck_memory = bench_qzcheck(options, scratch);

    scratch.empty_work();
    long nothing_kb =
        must_succeed(bench::run(program_launch(scratch, "true", false)), scratch, "true").peak_kb;
    std::printf("\nmemory: ru_maxrss from wait4, least-most of %d runs (a program that does "
                "nothing, started\nthe same way: %ld KB); at exit: resident/anonymous, counted "
                "page by page (smaps_rollup)\nat the exit stop under ptrace\n",
                options.runs, nothing_kb);
    print_memory_header(users);
    if (votefix)
        print_memory("votefix", users, votefix_memory, user_layout::RECORD);
    if (userconv)
        print_memory("userconv", users, userconv_memory, user_layout::OLD_RECORD);
    if (qzcheck)
        print_memory("qzcheck", users, qzcheck_memory, user_layout::RECORD);

    if (!options.keep) {
        bench::remove_tree(scratch.work);
        for (const std::string& file :
             {scratch.stdout_path, scratch.stderr_path, scratch.trace_path,
              scratch.master("BOOTH.QZ"), scratch.master(MOVED_BOOTHS)})
            bench::remove_if_present(file);
        for (int n : memory_user_counts(users)) {
            bench::remove_if_present(scratch.master(user_master_name("1.4", n)));
            bench::remove_if_present(scratch.master(user_master_name("1.3", n)));
        }
        if (made_scratch)
            ::rmdir(scratch.root.c_str());
    }
    return 0;
}
