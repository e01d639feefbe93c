/*
 * Builds the booth and user files that the measured programs work on, and does the file chores
 * between runs. Each vote comes from vote_for, a pure function of user and slot, so the moved
 * booth file's tallies can be counted without reading a user file and still agree with it. The
 * writers get their bytes from the helpers in fixtures.hpp and send them through Output, which has
 * to be ended with close_synced. Writing, copying and removing end the process on failure, so
 * callers have no error to check.
 */
#include "bench_files.hpp"

#include "fixtures.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

namespace bench {

namespace {

// Deterministic votes: the same files on every run of the benchmark.
std::uint32_t mix(std::uint32_t u, std::uint32_t s)
{
    // The multiplications wrap modulo 2^32, which unsigned arithmetic allows. With s + 1, slot 0
    // also contributes a nonzero term.
    std::uint32_t x = u * 2654435761u ^ (s + 1) * 40503u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    return x;
}

std::int16_t vote_for(int u, int s)
{
    // The low four bits pick the kind of vote and the bits from 8 up its value: r = 0x1705 has low
    // bits 5 and 0x17 = 23, so the vote is 23 % 20 = 3, while 0x170C gives 20 + 23 = 43.
    std::uint32_t r = mix(static_cast<std::uint32_t>(u), static_cast<std::uint32_t>(s));
    switch (r % 16) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7: return static_cast<std::int16_t>((r >> 8) % CHOICES); // valid
    case 8:
    case 9:
    case 10:
    case 11: return -1;
    case 12:
    case 13: return static_cast<std::int16_t>(CHOICES + (r >> 8) % 100); // past the choices
    case 14: return 32767;
    default: return -2; // below -1: left alone and never counted
    }
}

std::string user_name(int u)
{
    return "User number " + std::to_string(u);
}

std::array<std::uint8_t, 4> user_info(int u)
{
    return {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8), 0xA5, 0x5A};
}

// Owns one stdio stream, hence no copying: two owners would close it twice. The destructor closes
// without a check, so only close_synced reports data that failed to reach the disk.
class Output {
public:
    explicit Output(const std::string& path) : path_(path)
    {
        file_ = std::fopen(path.c_str(), "wb");
        if (file_ == nullptr)
            fail_system("cannot create " + path);
    }
    ~Output()
    {
        if (file_ != nullptr)
            std::fclose(file_);
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    void bytes(const void* data, std::size_t count)
    {
        if (std::fwrite(data, 1, count, file_) != count)
            fail_system("cannot write " + path_);
    }
    void text(const std::string& bytes_to_write)
    {
        bytes(bytes_to_write.data(), bytes_to_write.size());
    }
    void close_synced()
    {
        // The order matters: fsync covers only what the kernel holds, so stdio's buffer has to be
        // flushed to it first.
        if (std::fflush(file_) != 0 || ::fsync(::fileno(file_)) != 0 || std::fclose(file_) != 0)
            fail_system("cannot write " + path_);
        // Keeps the destructor from closing the stream a second time.
        file_ = nullptr;
    }

private:
    std::string path_;
    std::FILE* file_ = nullptr;
};

} // namespace

void fail(const std::string& what)
{
    std::fprintf(stderr, "qz_bench: %s\n", what.c_str());
    std::exit(2);
}

// Call it straight after the failed call, before another one can overwrite errno.
void fail_system(const std::string& what)
{
    fail(what + ": " + std::strerror(errno));
}

namespace {

std::vector<BoothSpec> bench_booths()
{
    std::vector<BoothSpec> booths(BOOTHS);
    for (int b = 0; b < BOOTHS; ++b) {
        BoothSpec& booth = booths[static_cast<std::size_t>(b)];
        booth.id = FIRST_BOOTH_ID + b;
        booth.short_text = "Booth " + std::to_string(b);
        booth.long_text =
            "Which of the twenty choices of booth " + std::to_string(b) + " do you prefer?";
        booth.text_lines = {"Opened by the committee.", "One vote per member.", ""};
        for (int k = 0; k < CHOICES; ++k) {
            booth.choices.push_back("Choice " + std::to_string(k) + " of booth " +
                                    std::to_string(b));
            booth.tallies.push_back(k * 7); // stale tallies
        }
    }
    return booths;
}

} // namespace

void write_booth_file(const std::string& path)
{
    Output out(path);
    out.text(booth_file(bench_booths()));
    out.close_synced();
}

void write_moved_booth_file(const std::string& path, int users)
{
    std::vector<BoothSpec> booths = bench_booths();
    for (BoothSpec& booth : booths)
        booth.tallies.assign(CHOICES, 0);
    for (int u = 0; u < users; ++u)
        for (int s = 0; s < BOOTHS; ++s) {
            const int vote = vote_for(u, s);
            // Skips -1, -2 and votes past the choices, which also keeps the index inside the
            // tallies.
            if (vote >= 0 && vote < CHOICES)
                ++booths[static_cast<std::size_t>(s)].tallies[static_cast<std::size_t>(vote)];
        }
    // Rotated only after the counting, so each booth takes along the tallies of its old slot:
    // booth 1000 ends at index 19 and booth 1001 at index 0.
    booths.push_back(booths.front());
    booths.erase(booths.begin());
    Output out(path);
    out.text(booth_file(booths));
    out.close_synced();
}

// Each record is written as it is made: the benchmark holds no whole file.
void write_user_file(const std::string& path, int users)
{
    Output out(path);
    // The header holds the count as a 16-bit signed number, so users may be at most 32767.
    out.text(header_bytes(static_cast<std::int16_t>(users)));
    for (int u = 0; u < users; ++u) {
        UserSpec user{user_name(u), user_info(u), {}};
        for (int s = 0; s < user_layout::SLOTS; ++s)
            user.votes[static_cast<std::size_t>(s)] = vote_for(u, s);
        out.text(user_record(user));
    }
    out.close_synced();
}

void write_old_user_file(const std::string& path, int users)
{
    Output out(path);
    out.text(header_bytes(static_cast<std::int16_t>(users)));
    for (int u = 0; u < users; ++u) {
        OldUserSpec user{user_name(u), user_info(u), {}, {}};
        for (int s = 0; s < user_layout::SLOTS; ++s) {
            // Adding 99 to the slot gives a draw apart from the one behind this slot's vote; about
            // one in eight comes out as gone.
            bool gone =
                mix(static_cast<std::uint32_t>(u), static_cast<std::uint32_t>(s) + 99) % 8 == 0;
            // Ids from 5000 up lie outside the booth file's 1000 to 1019: a gone slot 3 names
            // booth 5003 instead of 1003.
            user.booth_ids[static_cast<std::size_t>(s)] = gone ? 5000 + s : FIRST_BOOTH_ID + s;
            user.votes[static_cast<std::size_t>(s)] = vote_for(u, s);
        }
        out.text(old_user_record(user));
    }
    out.close_synced();
}

void copy_synced(const std::string& from, const std::string& to)
{
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        fail_system("cannot open " + from);
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0)
        fail_system("cannot create " + to);
    struct stat status;
    if (::fstat(in, &status) != 0)
        fail_system("cannot stat " + from);
    auto left = static_cast<std::size_t>(status.st_size);
    while (left > 0) {
        // One call may copy less than asked. The null offsets make it use and advance both files'
        // own positions, so the next round continues where this one stopped.
        ssize_t done = ::copy_file_range(in, nullptr, out, nullptr, left, 0);
        if (done <= 0)
            fail_system("cannot copy " + from + " to " += to);
        left -= static_cast<std::size_t>(done);
    }
    if (::fsync(out) != 0 || ::close(out) != 0)
        fail_system("cannot write " + to);
    ::close(in);
}

std::uint64_t size_of(const std::string& path)
{
    struct stat status;
    if (::stat(path.c_str(), &status) != 0)
        fail_system("cannot stat " + path);
    return static_cast<std::uint64_t>(status.st_size);
}

bool exists(const std::string& path)
{
    struct stat status;
    // lstat does not follow links, so a symbolic link whose target is gone still counts as
    // present.
    return ::lstat(path.c_str(), &status) == 0;
}

void remove_if_present(const std::string& path)
{
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        fail_system("cannot remove " + path);
}

void make_directory(const std::string& path)
{
    // A path that already exists is accepted as it stands, with its contents and mode.
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
        fail_system("cannot create " + path);
}

void remove_tree(const std::string& path)
{
    auto remove_entry = [](const char* name, const struct stat*, int, struct FTW*) {
        return ::remove(name) == 0 ? 0 : -1;
    };
    // FTW_DEPTH visits a directory after its contents, when it is empty and can be removed.
    // FTW_PHYS removes symbolic links themselves and never walks into their targets. The first
    // entry that cannot be removed stops the walk.
    if (exists(path) && ::nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS) != 0)
        fail_system("cannot remove " + path);
}

std::string file_system_of(const std::string& path)
{
    struct statfs status;
    // The name only goes into the report, so a failure here does not end the benchmark.
    if (::statfs(path.c_str(), &status) != 0)
        return "unknown";
    switch (static_cast<unsigned long>(status.f_type)) {
    case 0xEF53: return "ext2/3/4";
    case 0x01021994: return "tmpfs";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    case 0x794C7630: return "overlayfs";
    default: {
        char hex[32];
        std::snprintf(hex, sizeof hex, "type 0x%lx", static_cast<unsigned long>(status.f_type));
        return hex;
    }
    }
}

} // namespace bench
