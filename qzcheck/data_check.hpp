#pragma once

#include "check_report.hpp"

#include "qzdata/platform/platform.hpp"

#include <cstdint>

namespace qz::check {

// Fills `report` from the data files of `data`, found and checked as
// votefix and userconv find and check them: their own checks, in the mode
// that only looks, and their own rules applied to every record. The
// directories are locked shared until release_data_files(); every file is
// opened for reading only and nothing is written anywhere; nothing throws.
// Memory is the same for any number of users: the records pass through one
// fixed buffer.
// `edits`: the run of votefix that is checked (plain, --keep-slots or
// --move-votes).
void check_data_files(const Directory& data, CheckReport& report,
                      BoothEdits edits = BoothEdits::refuse);

// A vote that the program the files call for would change: votefix's reset
// of a release 1.4 record, userconv's drop in a release 1.3 record; where
// votefix would move the votes (report.moves.checked), every vote that the
// move and the tidy after it change.
struct ChangedVote {
    int record;               // from 0
    const std::uint8_t* name; // the record's 41 bytes of name
    int slot;
    std::int16_t vote;
    std::int16_t new_vote;
};
using ChangedVoteVisit = void (*)(void* context, const ChangedVote& vote);

// Walks the records of USER.QZ again, after check_data_files and before
// release_data_files, calling `visit` for each changed vote in record and
// slot order. Refused, as trouble of the check, when a read fails or falls
// short.
Verdict for_each_changed_vote(const CheckReport& report, ChangedVoteVisit visit, void* context);

// Closes the files and gives the locks back.
void release_data_files();

} // namespace qz::check
