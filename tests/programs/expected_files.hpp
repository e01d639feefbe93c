#pragma once

#include "fixtures.hpp"

#include <string>
#include <vector>

// What the programs must leave in the data files, worked out from the file
// formats alone, so that a run on realistic data can be checked whole.

// Reads a booth file in normal form (CR LF after every line). Fails the
// test when the text is not in normal form.
std::vector<BoothSpec> parse_booth_file(const std::string& text);

// The release 1.4 user file once every vote fits its booth: a vote at or
// above its booth's choice count, and every vote in a slot without a booth,
// becomes -1. Everything else stays byte for byte.
std::string tidied_user_file(const std::string& users, const std::vector<BoothSpec>& booths);

// The booths with each tally set to the number of users whose vote names
// that choice.
std::vector<BoothSpec> counted_booths(std::vector<BoothSpec> booths, const std::string& users);

// A release 1.3 user file converted to release 1.4: the name up to its first
// zero byte, then zeros; each vote kept only where the booth at its slot
// still has the id that the old record names; bytes behind the last counted
// record dropped.
std::string converted_user_file(const std::string& old_users, const std::vector<BoothSpec>& booths);

// Number of records that the header of a user file announces (0 for a
// negative count or an empty file).
int announced_users(const std::string& users);
