#pragma once

#include <map>
#include <ostream>
#include <string>

// What a run must leave as it was: an entry's kind, its bytes (a link's
// target), permission bits, owner, group, inode and number of hard links.
// A file rewritten with the same bytes, or given another owner, differs.
struct EntryState {
    std::string kind; // "missing", "file", "link", "directory" or "other"
    std::string bytes;
    unsigned mode = 0;
    unsigned owner = 0;
    unsigned group = 0;
    unsigned long long inode = 0;
    unsigned long long links = 0;
    friend bool operator==(const EntryState&, const EntryState&) = default;
};

std::ostream& operator<<(std::ostream& out, const EntryState& state);

// The entry itself: a symbolic link is not followed.
EntryState entry_state(const std::string& path);

// Every entry of a directory by name.
std::map<std::string, EntryState> directory_state(const std::string& directory);

// Every entry below a directory by its path relative to it, directories
// walked into and links not followed.
std::map<std::string, EntryState> tree_state(const std::string& directory);
