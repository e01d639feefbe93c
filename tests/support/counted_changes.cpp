/*
 * Compares a user file before and after a run, record by record and slot by slot, and returns
 * counts of what became of the votes. Votes are read straight from the bytes at the layout's
 * offsets, without a look at the header's count, so both files must hold `users` whole records. A
 * slot at or past the number of booths has no booth, and its votes are counted apart.
 */
#include "counted_changes.hpp"

#include "fixtures.hpp"
#include "little_endian.hpp"

#include <numeric>

namespace {

using user_layout::SLOTS;

std::int16_t vote_at(const std::string& file, std::size_t record_start, std::size_t votes_at,
                     int slot)
{
    return le16_at(file, record_start + votes_at + 2 * static_cast<std::size_t>(slot));
}

} // namespace

VotefixChanges votefix_changes(const std::string& users_before, const std::string& users_after,
                               int users, int booth_count)
{
    VotefixChanges changes;
    for (int u = 0; u < users; ++u) {
        const std::size_t start = user_layout::record_at(u);
        // Compares whole records, name and information included, so a record counts once however
        // many of its votes changed.
        if (users_before.compare(start, user_layout::RECORD, users_after, start,
                                 user_layout::RECORD) != 0)
            ++changes.records_rewritten;
        for (int s = 0; s < SLOTS; ++s) {
            const std::int16_t after = vote_at(users_after, start, user_layout::VOTES, s);
            // Stands before the skip below, so that a vote below -1 that the run left alone is
            // counted too.
            changes.below_no_vote += after < -1 ? 1 : 0;
            if (vote_at(users_before, start, user_layout::VOTES, s) == after)
                continue;
            const auto slot = static_cast<std::size_t>(s);
            if (s < booth_count) {
                ++changes.reset[slot];
            } else {
                ++changes.unoccupied;
                ++changes.unoccupied_in[slot];
            }
        }
    }
    return changes;
}

UserconvChanges userconv_changes(const std::string& old_users, const std::string& converted,
                                 int users, int booth_count)
{
    UserconvChanges changes;
    for (int u = 0; u < users; ++u) {
        // The record sizes of the two releases differ, so record u has to be located in each file
        // by itself.
        const std::size_t old_start = user_layout::record_at(u, user_layout::OLD_RECORD);
        const std::size_t new_start = user_layout::record_at(u);
        for (int s = 0; s < SLOTS; ++s) {
            const std::int16_t now = vote_at(converted, new_start, user_layout::VOTES, s);
            changes.below_no_vote += now < -1 ? 1 : 0;
            const std::int16_t old_vote = vote_at(old_users, old_start, user_layout::OLD_VOTES, s);
            // No vote was cast here, so there is nothing to keep or drop.
            if (old_vote == -1)
                continue;
            const auto slot = static_cast<std::size_t>(s);
            if (s >= booth_count)
                ++changes.unoccupied;
            else
                ++(now == old_vote ? changes.kept : changes.dropped)[slot];
        }
    }
    return changes;
}

int MoveVotesChanges::kept_total() const
{
    return std::accumulate(kept.begin(), kept.end(), 0);
}

int MoveVotesChanges::moved_total() const
{
    return std::accumulate(moved.begin(), moved.end(), 0);
}

MoveVotesChanges move_votes_changes(const std::string& old_users, const std::string& converted,
                                    int users, const std::vector<std::int32_t>& booth_ids)
{
    MoveVotesChanges changes;
    const auto booth_count = static_cast<int>(booth_ids.size());
    for (int u = 0; u < users; ++u) {
        const std::size_t old_start = user_layout::record_at(u, user_layout::OLD_RECORD);
        const std::size_t new_start = user_layout::record_at(u);
        for (int s = 0; s < SLOTS; ++s) {
            // Stands before the skips, so that lost votes and those in slots without a booth count
            // as cast. With 5 cast, 3 kept and 1 left without a booth, dropped() gives 2.
            changes.cast += vote_at(old_users, old_start, user_layout::OLD_VOTES, s) != -1 ? 1 : 0;
            if (vote_at(converted, new_start, user_layout::VOTES, s) == -1)
                continue;
            if (s >= booth_count) {
                ++changes.left_without_a_booth;
                continue;
            }
            const auto slot = static_cast<std::size_t>(s);
            ++changes.kept[slot];
            // The id that the old record holds at this same slot. If it is 202 and the booth here
            // is now 303, the vote was brought from another slot.
            const std::int32_t named =
                le32_at(old_users, old_start + user_layout::OLD_IDS + 4 * slot);
            changes.moved[slot] += named != booth_ids[slot] ? 1 : 0;
        }
    }
    return changes;
}
