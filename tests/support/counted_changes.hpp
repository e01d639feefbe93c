#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// What votefix and userconv changed, counted from a USER.QZ before and after
// the run: the counts that qzcheck must have foreseen. Built from the record
// layouts alone, so that a rule shared by the programs and qzcheck that is
// wrong in both shows here.

// votefix's tidy pass over `users` release 1.4 records, with `booth_count`
// booths.
struct VotefixChanges {
    int records_rewritten = 0;
    std::array<int, 20> reset{};         // votes changed in each booth's slot
    int unoccupied = 0;                  // votes changed in slots without a booth
    std::array<int, 20> unoccupied_in{}; // the same, slot by slot
    int below_no_vote = 0;               // votes below -1 in the file after the run
};
VotefixChanges votefix_changes(const std::string& users_before, const std::string& users_after,
                               int users, int booth_count);

// userconv's conversion of `users` release 1.3 records into `converted`: the
// votes cast (other than -1) kept or dropped in each booth's slot, and those
// in slots without a booth.
struct UserconvChanges {
    std::array<int, 20> kept{};
    std::array<int, 20> dropped{};
    int unoccupied = 0;
    int below_no_vote = 0; // votes below -1 in the converted file
};
UserconvChanges userconv_changes(const std::string& old_users, const std::string& converted,
                                 int users, int booth_count);

// userconv --move-votes: the votes in each booth's slot of `converted`, those
// of them whose old record named another id than the booth's in that slot
// (so they came from another slot), every vote cast in the old file, and the
// votes left in slots without a booth (none, done right).
struct MoveVotesChanges {
    std::array<int, 20> kept{};
    std::array<int, 20> moved{};
    int cast = 0;
    int left_without_a_booth = 0;
    int kept_total() const;
    int moved_total() const;
    int dropped() const { return cast - kept_total(); }
};
MoveVotesChanges move_votes_changes(const std::string& old_users, const std::string& converted,
                                    int users, const std::vector<std::int32_t>& booth_ids);
