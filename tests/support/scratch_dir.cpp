/*
 * Gives a test a directory of its own and the file operations it needs there. The constructor
 * claims a randomly named directory and the destructor removes it; the methods in between turn an
 * entry's name into a path and mostly hand it to the free functions further down, which work on
 * any path. A failed read is recorded as a GoogleTest failure and the test goes on, while a failed
 * write or set-up throws.
 */
#include "scratch_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

// Under the system's temporary directory (TMPDIR on POSIX, the user's
// temporary folder on Windows), a name no other test has taken.
ScratchDir::ScratchDir()
{
    const fs::path base = fs::temp_directory_path();
    std::random_device seed;
    std::mt19937_64 random(seed());
    const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = "qz-test-";
        // `sizeof letters` counts the ending null, so the remainder is taken by 62 and the index
        // stays within 0 to 61.
        for (int i = 0; i < 6; ++i)
            name += letters[random() % (sizeof letters - 1)];
        // False means the directory was already there, so making it is also what claims the name;
        // another is then tried.
        if (fs::create_directory(base / name)) {
            path_ = (base / name).string();
            return;
        }
    }
    throw std::runtime_error("no scratch directory could be made in " + base.string());
}

// Links are passed over because fs::permissions follows them and would change their target,
// perhaps outside this directory.
ScratchDir::~ScratchDir()
{
    std::error_code ignored;
    // Read-only entries would stop nothing for root, but do for anyone else
    // (and on Windows for everyone).
    for (const auto& entry : fs::recursive_directory_iterator(path_, ignored))
        if (!entry.is_symlink())
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

void ScratchDir::write(const std::string& name, const std::string& bytes) const
{
    write_file(file(name), bytes);
}

std::string ScratchDir::read(const std::string& name) const
{
    return read_file(file(name));
}

bool ScratchDir::exists(const std::string& name) const
{
    std::error_code ignored;
    // The link itself is looked at, so a dangling one still exists here.
    return fs::exists(fs::symlink_status(file(name), ignored));
}

// No write bit on POSIX; the read-only attribute on Windows.
void ScratchDir::make_read_only(const std::string& name) const
{
    fs::permissions(file(name),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::replace);
}

void ScratchDir::remove(const std::string& name) const
{
    std::error_code ignored;
    const fs::path entry = file(name);
    // A missing entry only sets `ignored`, here and in the removal.
    if (!fs::is_symlink(fs::symlink_status(entry, ignored)))
        fs::permissions(entry, fs::perms::owner_write, fs::perm_options::add, ignored);
    fs::remove(entry, ignored);
}

// The current directory belongs to the whole process, so nested objects must end in reverse order.
InDirectory::InDirectory(const std::string& path) : previous_(fs::current_path().string())
{
    std::error_code error;
    fs::current_path(path, error);
    if (error)
        throw std::runtime_error("cannot change to " + path);
}

InDirectory::~InDirectory()
{
    std::error_code ignored;
    fs::current_path(previous_, ignored);
}

unsigned long long file_number(const std::string& path)
{
#ifdef _WIN32
    // Access 0 asks for attributes only, and the backup flag is what lets a directory be opened.
    HANDLE file = ::CreateFileW(fs::path(path).c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    BY_HANDLE_FILE_INFORMATION info{};
    BOOL known = ::GetFileInformationByHandle(file, &info);
    ::CloseHandle(file);
    // Widened before the shift, which would otherwise overflow 32 bits: high 1 and low 5 give
    // 4294967301.
    return known ? static_cast<unsigned long long>(info.nFileIndexHigh) << 32 | info.nFileIndexLow
                 : 0;
#else
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 ? static_cast<unsigned long long>(status.st_ino) : 0;
#endif
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "cannot read " << path;
        return {};
    }
    std::ostringstream bytes;
    // An empty file sets the fail bit on `bytes`, yet str() still gives the right empty string.
    bytes << in.rdbuf();
    return bytes.str();
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::map<std::string, std::string> snapshot(const ScratchDir& dir)
{
    std::map<std::string, std::string> entries;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir.path(), error)) {
        std::string name = entry.path().filename().string();
        // A link to a directory is not marked as one, and a dangling link fails the test in
        // read().
        entries[name] = fs::is_directory(fs::symlink_status(entry.path()))
                            ? std::string("<directory>")
                            : dir.read(name);
    }
    if (error)
        ADD_FAILURE() << "cannot list " << dir.path();
    return entries;
}
