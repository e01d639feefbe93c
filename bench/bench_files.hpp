#pragma once

#include <cstdint>
#include <string>

// The data files of a benchmark run, built byte by byte from the file
// formats with the test data helpers (qz_test_data, not the code under
// test), and the file chores around a run.

namespace bench {

inline constexpr int BOOTHS = 20;
inline constexpr int CHOICES = 20;
inline constexpr int FIRST_BOOTH_ID = 1000;

// BOOTH.QZ with BOOTHS booths of CHOICES choices each, ids from FIRST_BOOTH_ID.
void write_booth_file(const std::string& path);

// The booth file above with its tallies counting the votes of the user file
// of `users` users below, then the first booth moved to the end: every booth
// stands a slot away from its votes, as votefix --move-votes finds them.
void write_moved_booth_file(const std::string& path, int users);

// A release 1.4 USER.QZ of `users` users. About half the votes are valid,
// a quarter -1, and the rest at or above their booth's choices (with a few
// below -1), so that the tidy pass has records to change.
void write_user_file(const std::string& path, int users);

// A release 1.3 USER.QZ of `users` users for the booth file above: most
// booth ids still match their slot, some name a booth that is gone.
void write_old_user_file(const std::string& path, int users);

// Copies a file and makes the copy durable, so that no dirty page of the
// copy is left for the measured program to write out.
void copy_synced(const std::string& from, const std::string& to);

std::uint64_t size_of(const std::string& path);
bool exists(const std::string& path);
void remove_if_present(const std::string& path);
void make_directory(const std::string& path);
// Removes a directory and everything in it.
void remove_tree(const std::string& path);

// The name of the file system that holds `path` (for the report).
std::string file_system_of(const std::string& path);

// End the benchmark with status 2: a finding, or a system call that failed.
[[noreturn]] void fail(const std::string& what);
[[noreturn]] void fail_system(const std::string& what);

} // namespace bench
