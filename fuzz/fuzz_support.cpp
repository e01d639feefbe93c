/*
 * Gives the fuzz targets a private scratch directory to work in, along with file helpers that take
 * bare names, and ways to check, compare and describe booth tables. Control starts in
 * LLVMFuzzerInitialize, which makes path arguments absolute while the process is still in its
 * starting directory. The first begin_input then makes the scratch directory, changes into it and
 * opens it as the shared directory object, and later calls only empty it. The file helpers and
 * data_directory depend on that working directory, so begin_input must come before them. The table
 * helpers keep no state and read only what they are given.
 */
#include "fuzz_support.hpp"

#include "qzdata/output/output_channel.hpp"
#include "qzdata/problems/problem_table.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

namespace qz_fuzz {

std::string words_of(const qz::Finding& found)
{
    char text[8192];
    qz::finding_words(found, text, sizeof text);
    return text;
}

namespace {

// Stays empty when getcwd fails; paths are then left as given, and remove_scratch does not change
// directory.
std::string started_in; // the directory the fuzzer was started in
// While this is empty, begin_input takes the scratch directory as not made yet.
std::string scratch;    // this process's scratch directory, once made
qz::Directory scratch_opened;

// Needed because enter_scratch changes the working directory, after which a relative path would
// lead into the scratch directory. Started in /work, "corpus" becomes "/work/corpus", while
// "/tmp/x" and an empty path stay as they are.
std::string absolute(const std::string& path)
{
    if (path.empty() || path[0] == '/' || started_in.empty())
        return path;
    return started_in + "/" + path;
}

// The command line as rewritten by prepare_arguments; libFuzzer keeps using it.
std::vector<std::string> argument_texts;
// These point into the strings of argument_texts, so those strings must not be moved or changed
// once the pointers are taken.
std::vector<char*> argument_pointers;

// Flags of libFuzzer whose value is a path.
constexpr std::string_view PATH_FLAGS[] = {
    "-artifact_prefix=",    "-exact_artifact_path=", "-dict=",        "-features_dir=",
    "-merge_control_file=", "-stop_file=",           "-seed_inputs=",
};

std::string absolute_argument(const std::string& argument)
{
    if (argument.empty())
        return argument;
    if (argument[0] != '-')
        return absolute(argument); // a corpus directory or an input file
    // Each entry ends in "=", so a flag matches only by its whole name. Flags not in the list,
    // such as -runs=100, pass through unchanged.
    for (std::string_view flag : PATH_FLAGS) {
        if (argument.compare(0, flag.size(), flag) != 0)
            continue;
        std::string value = argument.substr(flag.size());
        if (flag == "-seed_inputs=") {
            // A list of files, or @ and a file that lists them.
            if (!value.empty() && value[0] == '@')
                return std::string(flag) + "@" + absolute(value.substr(1));
            std::string list;
            std::size_t start = 0;
            // With /work as the start, "a,b" (size 3) gives "/work/a" and start 2, then "/work/b"
            // and start 4, which ends the loop. The last item has no comma after it, so the end of
            // the value stands in for one.
            while (start <= value.size()) {
                std::size_t comma = value.find(',', start);
                if (comma == std::string::npos)
                    comma = value.size();
                if (!list.empty())
                    list += ',';
                list += absolute(value.substr(start, comma - start));
                start = comma + 1;
            }
            return std::string(flag) + list;
        }
        return std::string(flag) + absolute(value);
    }
    return argument;
}

// Runs as an exit handler. A failed check ends in abort, which runs no exit handlers, so the
// scratch directory then stays on disk.
void remove_scratch()
{
    if (scratch.empty())
        return;
    // With an error code, remove_all reports a failure here instead of throwing out of an exit
    // handler.
    std::error_code ignored;
    if (!started_in.empty())
        (void)::chdir(started_in.c_str());
    std::filesystem::remove_all(scratch, ignored);
}

bool in_memory(const std::string& directory)
{
#ifdef __linux__
    // A path that statfs cannot examine counts as not in memory, so a system without /dev/shm
    // simply passes over it.
    struct statfs system;
    return ::statfs(directory.c_str(), &system) == 0 &&
           (system.f_type == TMPFS_MAGIC || system.f_type == RAMFS_MAGIC);
#else
    (void)directory;
    return false;
#endif
}

// Every save syncs its file and its directory, and every input makes and
// removes the data files: on a file system in memory both cost little, so the
// scratch directory goes there when the system has one.
std::vector<std::string> scratch_bases()
{
    // In order of preference, each tried only when mkdtemp fails in the one before. The last entry
    // is added whatever its file system, so the list is never empty.
    std::vector<std::string> bases;
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir != nullptr && *tmpdir != '\0' && in_memory(tmpdir))
        bases.emplace_back(tmpdir);
    if (in_memory("/dev/shm"))
        bases.emplace_back("/dev/shm");
    std::error_code error;
    const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
    bases.push_back(error ? std::string(".") : temporary.string());
    return bases;
}

void enter_scratch()
{
    int made_error = 0;
    for (const std::string& base : scratch_bases()) {
        // mkdtemp overwrites the six X's with the name it chose, so it needs a writable,
        // zero-terminated copy of the pattern.
        std::string pattern = base + "/qz-fuzz-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()) != nullptr) {
            scratch = name.data();
            break;
        }
        // Saved at once, since later calls may overwrite errno. The message below reports the last
        // base that failed.
        made_error = errno;
    }
    FUZZ_CHECK(!scratch.empty(),
               std::string("cannot make a scratch directory: ") + std::strerror(made_error));
    // From here on, bare file names resolve inside the scratch directory. The "." opened below
    // relies on this step having been done.
    FUZZ_CHECK(::chdir(scratch.c_str()) == 0, std::strerror(errno));
    std::atexit(remove_scratch);
    const qz::Error error_opening = qz::open_directory(nullptr, ".", scratch_opened);
    FUZZ_CHECK(!error_opening,
               std::string("cannot open the scratch directory: ") + error_opening.text());

    // The spinner writes for every record; nobody needs to see it here.
    qz::standard_output().attach([](void*, const char*, std::size_t) {}, nullptr,
                                 qz::OutputChannel::Mode::buffered);
}

} // namespace

// Does not return. libFuzzer catches the abort and saves the current input as a crash artifact.
void fail(const char* file, int line, const char* condition, const std::string& detail)
{
    std::fprintf(stderr, "%s:%d: check failed: %s\n  %s\n", file, line, condition, detail.c_str());
    std::fflush(stderr);
    std::abort();
}

// Must run before the first begin_input, because getcwd would otherwise return the scratch
// directory. The program name, argument 0, is kept as it was.
void prepare_arguments(int* argc, char*** argv)
{
    char here[4096];
    if (::getcwd(here, sizeof here) != nullptr)
        started_in = here;

    bool has_artifact_prefix = false;
    argument_texts.clear();
    for (int i = 0; i < *argc; ++i) {
        std::string argument = (*argv)[i];
        if (argument.rfind("-artifact_prefix=", 0) == 0)
            has_artifact_prefix = true;
        argument_texts.push_back(i == 0 ? argument : absolute_argument(argument));
    }
    // libFuzzer writes artifacts to the working directory by default. That would be the scratch
    // directory, which is emptied for each input and removed at exit.
    if (!has_artifact_prefix && !started_in.empty())
        argument_texts.push_back("-artifact_prefix=" + started_in + "/");

    // Taken only after the last push_back, because a growing vector moves its strings and would
    // leave earlier pointers dangling.
    argument_pointers.clear();
    for (std::string& text : argument_texts)
        argument_pointers.push_back(text.data());
    // The argument array ends in a null pointer that argc does not count.
    argument_pointers.push_back(nullptr);
    *argc = static_cast<int>(argument_texts.size());
    *argv = argument_pointers.data();
}

void begin_input()
{
    // The harness's own file work runs for every input, beside the code under
    // test: plain system calls, and the directory read through one stream.
    static DIR* listing = nullptr;
    // Made on the first input, after the arguments were rewritten. The listing is opened after
    // enter_scratch so that "." means the scratch directory, and the one stream is rewound for
    // each input.
    if (scratch.empty()) {
        enter_scratch();
        listing = ::opendir(".");
        FUZZ_CHECK(listing != nullptr, std::strerror(errno));
    }
    ::rewinddir(listing);
    while (const dirent* entry = ::readdir(listing)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        // Enough for plain files. What unlink refuses, such as a directory, goes to the slower
        // remove_all.
        if (::unlink(name) == 0)
            continue;
        std::error_code error;
        std::filesystem::remove_all(name, error);
        FUZZ_CHECK(!error, "cannot empty the scratch directory: " + error.message());
    }
}

// Opened by the first begin_input, so it is of use only after that call.
const qz::Directory& data_directory()
{
    return scratch_opened;
}

void write_file(const char* name, const std::string& bytes)
{
    const int file = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    FUZZ_CHECK(file >= 0, std::string(name) + ": " + std::strerror(errno));
    std::size_t written = 0;
    // write may take fewer bytes than asked, so the loop goes on from where it stopped. A count of
    // 0 fails the check too, as the loop would otherwise never end. Empty content leaves an empty
    // file.
    while (written < bytes.size()) {
        const ssize_t count = ::write(file, bytes.data() + written, bytes.size() - written);
        FUZZ_CHECK(count > 0, std::string(name) + ": " + std::strerror(errno));
        written += static_cast<std::size_t>(count);
    }
    FUZZ_CHECK(::close(file) == 0, std::string(name) + ": " + std::strerror(errno));
}

std::string read_file(const char* name)
{
    const int file = ::open(name, O_RDONLY | O_CLOEXEC);
    FUZZ_CHECK(file >= 0, std::string(name) + ": " + std::strerror(errno));
    struct stat status;
    FUZZ_CHECK(::fstat(file, &status) == 0, std::string(name) + ": " + std::strerror(errno));
    // Sized by fstat, then read to the end: one read for the whole file.
    std::string bytes(static_cast<std::size_t>(status.st_size) + 1, '\0');
    std::size_t got = 0;
    for (;;) {
        // A read with no room left would return 0 and pass for the end of the file, so a full
        // buffer is doubled first. For a file of 100 bytes the buffer has 101: one read can take
        // all 100, and the next, with one byte of room, returns 0.
        if (got == bytes.size())
            bytes.resize(2 * bytes.size());
        const ssize_t count = ::read(file, bytes.data() + got, bytes.size() - got);
        FUZZ_CHECK(count >= 0, std::string(name) + ": " + std::strerror(errno));
        if (count == 0)
            break;
        got += static_cast<std::size_t>(count);
    }
    ::close(file);
    // Cuts off the spare room, leaving only bytes that were read.
    bytes.resize(got);
    return bytes;
}

// Any failure of access counts as absent.
bool file_exists(const char* name)
{
    return ::access(name, F_OK) == 0;
}

qz::Release records_release(const std::string& users)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(users.data());
    qz::ReleaseEvidence evidence(qz::user_count_of(bytes, users.size()));
    // For a file shorter than its header the subtraction would wrap round to a huge length. Such a
    // file feeds no record bytes, and the reading rests on the user count alone.
    if (users.size() > user_layout::HEADER)
        evidence.feed(bytes + user_layout::HEADER, users.size() - user_layout::HEADER);
    return evidence.reading();
}

// The bytes 03 00 a b c d give "abc" and "d". Input of fewer than two bytes gives two empty files.
TwoFiles split_input(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return {};
    std::size_t first = static_cast<std::size_t>(data[0] | data[1] << 8);
    std::size_t rest = size - 2;
    // A length beyond the input is cut to what is there: FF FF with 4 bytes after it asks for
    // 65535, gets all 4, and leaves the second file empty.
    if (first > rest)
        first = rest;
    const char* bytes = reinterpret_cast<const char*>(data + 2);
    return {std::string(bytes, first), std::string(bytes + first, rest - first)};
}

namespace {

bool terminated(const char* text, std::size_t capacity)
{
    return std::memchr(text, 0, capacity) != nullptr;
}

// Compares up to the terminator only, so leftover bytes behind it make no difference. A field
// without a terminator is compared over its whole capacity.
bool same_text(const char* a, const char* b, std::size_t capacity)
{
    std::size_t length = ::strnlen(a, capacity);
    return length == ::strnlen(b, capacity) && std::memcmp(a, b, length) == 0;
}

} // namespace

// Each count is checked before it bounds a loop, so a bad count is reported instead of leading
// past the arrays. Booths and choices beyond the counts are not looked at.
void check_table_in_range(const qz::BoothTable& table)
{
    FUZZ_CHECK(table.booth_count >= 0 && table.booth_count <= qz::MAX_BOOTHS,
               "booth_count " + std::to_string(table.booth_count));
    for (int b = 0; b < table.booth_count; ++b) {
        const qz::Booth& booth = table.booths[b];
        auto where = [b] { return "booth " + std::to_string(b); }; // only when a check fails
        FUZZ_CHECK(booth.choice_count >= 0 && booth.choice_count <= qz::MAX_CHOICES,
                   where() + " choice_count " + std::to_string(booth.choice_count));
        FUZZ_CHECK(terminated(booth.short_text, sizeof booth.short_text), where() + " short_text");
        FUZZ_CHECK(terminated(booth.long_text, sizeof booth.long_text), where() + " long_text");
        for (const char* line : booth.text_lines)
            FUZZ_CHECK(terminated(line, qz::LINE_BUFFER), where() + " text line");
        for (int k = 0; k < booth.choice_count; ++k)
            FUZZ_CHECK(terminated(booth.choices[k], qz::LINE_BUFFER),
                       where() + " choice " + std::to_string(k));
    }
}

// Returns an empty string when the tables agree, otherwise words for the first difference. Counts
// are compared before the entries they cover, so one index serves both tables. Both should have
// passed check_table_in_range, as the counts are used here without a range check.
std::string first_difference(const qz::BoothTable& a, const qz::BoothTable& b, bool with_tallies)
{
    if (a.booth_count != b.booth_count)
        return "booth_count " + std::to_string(a.booth_count) + " against " +
               std::to_string(b.booth_count);
    for (int i = 0; i < a.booth_count; ++i) {
        const qz::Booth& x = a.booths[i];
        const qz::Booth& y = b.booths[i];
        auto where = [i] { return "booth " + std::to_string(i) + ": "; };
        if (x.id != y.id)
            return where() + "id " + std::to_string(x.id) + " against " + std::to_string(y.id);
        if (!same_text(x.short_text, y.short_text, sizeof x.short_text))
            return where() + "short_text";
        if (!same_text(x.long_text, y.long_text, sizeof x.long_text))
            return where() + "long_text";
        for (int t = 0; t < 3; ++t)
            if (!same_text(x.text_lines[t], y.text_lines[t], qz::LINE_BUFFER))
                return where() + "text line " + std::to_string(t);
        if (x.choice_count != y.choice_count)
            return where() + "choice_count " + std::to_string(x.choice_count) + " against " +
                   std::to_string(y.choice_count);
        for (int k = 0; k < x.choice_count; ++k) {
            if (!same_text(x.choices[k], y.choices[k], qz::LINE_BUFFER))
                return where() + "choice " + std::to_string(k);
            if (with_tallies && x.tallies[k] != y.tallies[k])
                return where() + "tally " + std::to_string(k) + ": " +
                       std::to_string(x.tallies[k]) + " against " + std::to_string(y.tallies[k]);
        }
        if (x.final_value != y.final_value)
            return where() + "final_value " + std::to_string(x.final_value) + " against " +
                   std::to_string(y.final_value);
    }
    return {};
}

std::vector<BoothSpec> booths_of(const qz::BoothTable& table)
{
    // Stops at the terminator or at the field's capacity, whichever comes first, so an
    // unterminated field is not read past its end.
    auto text = [](const char* field, std::size_t capacity) {
        return std::string(field, ::strnlen(field, capacity));
    };
    std::vector<BoothSpec> booths;
    for (int b = 0; b < table.booth_count; ++b) {
        const qz::Booth& booth = table.booths[b];
        BoothSpec described;
        described.id = booth.id;
        described.short_text = text(booth.short_text, sizeof booth.short_text);
        described.long_text = text(booth.long_text, sizeof booth.long_text);
        for (std::size_t t = 0; t < described.text_lines.size(); ++t)
            described.text_lines[t] = text(booth.text_lines[t], qz::LINE_BUFFER);
        // Choices and tallies are added in pairs, so both lists have choice_count entries in the
        // same order.
        for (int k = 0; k < booth.choice_count; ++k) {
            described.choices.push_back(text(booth.choices[k], qz::LINE_BUFFER));
            described.tallies.push_back(booth.tallies[k]);
        }
        described.final_value = booth.final_value;
        booths.push_back(described);
    }
    return booths;
}

std::vector<int> choice_counts(const qz::BoothTable& table)
{
    // A negative count cast to std::size_t would ask for an enormous vector, so -1 gives an empty
    // one.
    std::vector<int> counts(table.booth_count < 0 ? 0
                                                  : static_cast<std::size_t>(table.booth_count));
    for (std::size_t b = 0; b < counts.size(); ++b)
        counts[b] = table.booths[b].choice_count;
    return counts;
}

// The untyped pointer must be that of a std::string. The parameters are those of the output
// function attached in enter_scratch; bytes are added by count, zero bytes included.
void append_to(void* text, const char* bytes, std::size_t count)
{
    static_cast<std::string*>(text)->append(bytes, count);
}

} // namespace qz_fuzz

// Shared by every target: libFuzzer calls it once before the first input.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qz_fuzz::prepare_arguments(argc, argv);
    return 0;
}
