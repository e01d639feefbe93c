#pragma once

#include "fixtures.hpp"

#include <cstddef>
#include <string>
#include <vector>

// What the programs must leave in the data files and write on standard
// output, worked out from the file formats alone, so that a run on realistic
// data (or on any bytes at all) can be checked whole.

// Reads a booth file in normal form (CR LF after every line). Throws
// std::invalid_argument, saying where, when the text is not in normal form.
std::vector<BoothSpec> parse_booth_file(const std::string& text);

// Number of records that the header of a user file announces (0 for a
// negative count, and for a file shorter than its header).
int announced_users(const std::string& users);

// Whether a user file holds its header and every announced record of
// `record_size` bytes; an empty file counts as a file of no users.
bool holds_announced_records(const std::string& users, std::size_t record_size);

// Whether a user file is exactly as long as the release 1.3 records it
// announces, at least one: votefix takes it for one not yet converted.
bool has_release_1_3_size(const std::string& users);

// The release 1.4 user file once every vote fits its booth: a vote at or
// above its booth's choice count, and every vote in a slot without a booth,
// becomes -1. Everything else stays byte for byte.
std::string tidied_user_file(const std::string& users, const std::vector<BoothSpec>& booths);

// The booths with each tally set to the number of users whose vote names
// that choice.
std::vector<BoothSpec> counted_booths(std::vector<BoothSpec> booths, const std::string& users);

// The release 1.4 record for the release 1.3 record that starts at `at` of
// `old_bytes`: the name up to its first zero byte, then zeros; the user
// information; each vote kept only where the booth at its slot still has
// the id that the old record names, -1 elsewhere.
std::string converted_user_record(const std::string& old_bytes, std::size_t at,
                                  const std::vector<BoothSpec>& booths);

// A release 1.3 user file converted to release 1.4: the header, then each
// announced record converted; bytes behind the last counted record dropped.
std::string converted_user_file(const std::string& old_users, const std::vector<BoothSpec>& booths);

// The same with userconv --move-votes: each booth's slot receives the vote
// that the old record holds beside that booth's id, where no other booth
// bears the id and the record names it in one slot only; -1 elsewhere.
std::string moved_user_record(const std::string& old_bytes, std::size_t at,
                              const std::vector<BoothSpec>& booths);
std::string moved_user_file(const std::string& old_users, const std::vector<BoothSpec>& booths);

// One tick of a progress spinner: back over the last frame, then the frame
// of `counter` ("|/-\\" in turn).
std::string spinner_tick(int counter);

// What votefix's tidy pass writes on standard output, redirected, over
// `users` records: its caption, 20 ticks per user (counters u to u + 19)
// and the close of the line.
std::string tidy_pass_output(int users);

// What userconv writes on standard output before it reads the answer.
extern const std::string USERCONV_WARNING;

// What votefix writes on standard output, redirected, in a complete run over
// booths with these choice counts and `users` records: one tick per user
// and slot in the tidy pass, per choice in the clearing, per user and booth
// in the count.
std::string complete_votefix_output(const std::vector<int>& choice_counts, int users);
