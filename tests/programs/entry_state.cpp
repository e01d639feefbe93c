/*
 * Takes snapshots of directory entries that can be compared for equality and printed when they
 * differ. tree_state gets one level from directory_state, which reads each entry through
 * entry_state, and calls itself for the directories found. File bytes are kept whole; the digest
 * serves only the printed form, so equality does not rest on it.
 */
#include "entry_state.hpp"

#include "scratch_dir.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Tells two contents apart in a failure message without printing them whole.
std::uint32_t digest(const std::string& bytes)
{
    std::uint32_t hash = 2166136261u; // FNV-1a
    for (unsigned char byte : bytes)
        hash = (hash ^ byte) * 16777619u;
    return hash;
}

} // namespace

std::ostream& operator<<(std::ostream& out, const EntryState& state)
{
    out << state.kind;
    if (state.kind == "missing")
        return out;
    // The base set on a stream stays set, so decimal is restored after the octal mode.
    out << " mode " << std::oct << state.mode << std::dec << " owner " << state.owner << ":"
        << state.group << " inode " << state.inode << " links " << state.links << ", "
        << state.bytes.size() << " bytes";
    if (state.kind == "link")
        out << " -> " << state.bytes;
    else if (!state.bytes.empty())
        out << " #" << std::hex << digest(state.bytes) << std::dec;
    return out;
}

EntryState entry_state(const std::string& path)
{
    EntryState state;
    struct stat status;
    // Any lstat failure counts as missing, and the numbers stay zero, so two missing entries
    // compare equal.
    if (::lstat(path.c_str(), &status) != 0) {
        state.kind = "missing";
        return state;
    }
    // Drops the file type but keeps the set-ID and sticky bits: 0100644 becomes 0644.
    state.mode = status.st_mode & 07777;
    state.owner = status.st_uid;
    state.group = status.st_gid;
    state.inode = status.st_ino;
    state.links = status.st_nlink;
    if (S_ISREG(status.st_mode)) {
        state.kind = "file";
        state.bytes = read_file(path);
    } else if (S_ISLNK(status.st_mode)) {
        state.kind = "link";
        char target[4096];
        // readlink writes no terminating zero, so its returned length bounds the target.
        ssize_t length = ::readlink(path.c_str(), target, sizeof target);
        if (length > 0)
            state.bytes.assign(target, static_cast<std::size_t>(length));
    } else {
        state.kind = S_ISDIR(status.st_mode) ? "directory" : "other";
    }
    return state;
}

std::map<std::string, EntryState> directory_state(const std::string& directory)
{
    std::map<std::string, EntryState> entries;
    DIR* d = ::opendir(directory.c_str());
    if (d == nullptr) {
        ADD_FAILURE() << "cannot list " << directory;
        return entries;
    }
    while (const dirent* entry = ::readdir(d)) {
        // Recording "." would make tree_state descend into the same directory without end.
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            entries[name] = entry_state(directory + "/" += name);
    }
    ::closedir(d);
    return entries;
}

std::map<std::string, EntryState> tree_state(const std::string& directory)
{
    std::map<std::string, EntryState> entries;
    for (const auto& [name, state] : directory_state(directory)) {
        entries[name] = state;
        // A link to a directory has kind "link", so the walk cannot loop through it. A file b in
        // directory a gets the key "a/b".
        if (state.kind == "directory")
            for (const auto& [below, inner] : tree_state(directory + "/" += name))
                entries[name + "/" += below] = inner;
    }
    return entries;
}
