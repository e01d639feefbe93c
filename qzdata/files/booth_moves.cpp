/*
 * Works out from the tallies which booths were edited after the count, and how their votes must
 * move to follow them. A first pass tries the possible edits on each booth that disagrees with its
 * own slot and keeps the first that fits; a second pass, once all findings are known, marks moves
 * that compete for one slot. The findings then go two ways: into a table of moves for move_votes,
 * or one by one into a message. The table ignores the ambiguous mark, so that must be checked
 * before planning.
 */
#include "qzdata/files/booth_moves.hpp"

namespace qz {

namespace {

using Kind = BoothFinding::Kind;

// The booth's tallies over all 20 columns: 0 past its choices, where it has
// no tally.
struct Tallies {
    std::int32_t of[MAX_CHOICES];
};

Tallies tallies_of(const Booth& booth)
{
    Tallies tallies{};
    for (int k = 0; k < booth.choice_count; ++k)
        tallies.of[k] = booth.tallies[k];
    return tallies;
}

bool same(const Tallies& tallies, const std::int32_t (&votes)[MAX_CHOICES])
{
    // All 20 columns count: a single vote for a choice past the booth's last one makes the slot
    // differ.
    for (int k = 0; k < MAX_CHOICES; ++k)
        if (votes[k] != tallies.of[k])
            return false;
    return true;
}

// V_b[k] = T_b[k] for every choice the booth has: nothing that the tidy and
// the recount would get wrong.
bool agrees_with_own_slot(const Booth& booth, const std::int32_t (&votes)[MAX_CHOICES])
{
    // Stops at the booth's last choice, unlike same(), so votes left behind by choices cut at the
    // end raise no finding. A booth without choices agrees with any slot.
    for (int k = 0; k < booth.choice_count; ++k)
        if (votes[k] != booth.tallies[k])
            return false;
    return true;
}

std::int32_t sum(const std::int32_t (&votes)[MAX_CHOICES], int from, int to)
{
    std::int32_t total = 0;
    for (int k = from; k < to; ++k)
        total += votes[k];
    return total;
}

// The edits that explain one booth's tallies, the first of them kept.
class Explanations {
public:
    explicit Explanations(BoothFinding& finding) : finding_(finding) {}

    void add(Kind kind, int from_slot, int choice, int other_choice)
    {
        // Later edits are only counted, so the order in which the explanations are tried decides
        // which one is kept; a count above 1 makes the finding ambiguous.
        if (count_++ > 0)
            return;
        finding_.kind = kind;
        finding_.from_slot = from_slot;
        finding_.choice = choice;
        finding_.other_choice = other_choice;
    }
    int count() const { return count_; }

private:
    BoothFinding& finding_;
    int count_ = 0;
};

void explain_move(const Tallies& tallies, std::int32_t tallied, int b, const VoteCounts& votes,
                  Explanations& explanations)
{
    // Without this floor a booth with no votes would match every empty slot.
    if (tallied < LEAST_VOTES_OF_A_FINDING)
        return;
    // Runs over all vote slots, not just those with a booth: after a deletion the last booth's
    // votes stand past the end of the table. Going upwards keeps the lowest match.
    for (int s = 0; s < VOTE_SLOTS; ++s)
        if (s != b && same(tallies, votes.votes_for[s]))
            explanations.add(Kind::moved, s, 0, 0);
}

// The choices of the booth in its own slot, renumbered by one edit: the
// votes V_b with choice j taken out, a 0 put in at j, or i and j exchanged.
void explain_choice_edits(const Booth& booth, const Tallies& tallies,
                          const std::int32_t (&held)[MAX_CHOICES], Explanations& explanations)
{
    const int n = booth.choice_count;
    std::int32_t edited[MAX_CHOICES];
    // Deleted: the booth had n + 1 choices, so at most 19 now; taking out its
    // last one is a cut at the end.
    for (int j = 0; j < n && n < MAX_CHOICES; ++j) {
        // Votes 5 4 3 2 with j = 1 become 5 3 2, and the 3 + 2 votes behind j meet the floor. With
        // 5 4 4 3, taking out choice 1 or 2 gives the same 5 4 3, so both are added and the
        // finding is ambiguous.
        for (int k = 0; k < MAX_CHOICES; ++k)
            edited[k] = k < j ? held[k] : k + 1 < MAX_CHOICES ? held[k + 1] : 0;
        if (same(tallies, edited) && sum(held, j + 1, MAX_CHOICES) >= LEAST_VOTES_OF_A_FINDING)
            explanations.add(Kind::choice_deleted, 0, j, 0);
    }
    // Inserted: the booth had n - 1 choices; a choice added as the last one is
    // an addition at the end. No vote may stand at 19, which would move past it.
    for (int j = 0; j + 1 < n && held[MAX_CHOICES - 1] == 0; ++j) {
        // Votes 5 4 3 with j = 1 become 5 0 4 3.
        for (int k = 0; k < MAX_CHOICES; ++k)
            edited[k] = k < j ? held[k] : k == j ? 0 : held[k - 1];
        if (same(tallies, edited) && sum(held, j, MAX_CHOICES) >= LEAST_VOTES_OF_A_FINDING)
            explanations.add(Kind::choice_inserted, 0, j, 0);
    }
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) {
            // Exchanging equal counts gives back the votes as held, which are already known to
            // disagree with the tallies.
            if (held[i] == held[j] || held[i] + held[j] < LEAST_VOTES_OF_A_FINDING)
                continue;
            for (int k = 0; k < MAX_CHOICES; ++k)
                edited[k] = k == i ? held[j] : k == j ? held[i] : held[k];
            if (same(tallies, edited))
                explanations.add(Kind::choices_swapped, 0, i, j);
        }
}

} // namespace

void find_booth_moves(const BoothTable& table, const VoteCounts& votes, BoothFindings& found)
{
    found.count = 0;
    bool agrees[MAX_BOOTHS] = {};
    for (int b = 0; b < table.booth_count; ++b) {
        const Booth& booth = table.booths[b];
        const std::int32_t(&held)[MAX_CHOICES] = votes.votes_for[b];
        agrees[b] = agrees_with_own_slot(booth, held);
        if (agrees[b])
            continue;
        BoothFinding finding{};
        finding.slot = b;
        finding.id = booth.id;
        Explanations explanations(finding);
        const Tallies tallies = tallies_of(booth);
        const std::int32_t tallied = sum(tallies.of, 0, MAX_CHOICES);
        explain_move(tallies, tallied, b, votes, explanations);
        bool no_tally = booth.choice_count > 0;
        for (int k = 0; k < booth.choice_count; ++k)
            no_tally = no_tally && booth.tallies[k] == 0;
        // Only votes for choices the booth has now are evidence here, while votes_in_slot below
        // counts all 20 columns and can be larger.
        if (no_tally && sum(held, 0, booth.choice_count) >= LEAST_VOTES_OF_A_FINDING)
            explanations.add(Kind::replaced, 0, 0, 0);
        explain_choice_edits(booth, tallies, held, explanations);
        if (explanations.count() == 0)
            continue;
        finding.votes_in_slot = finding.kind == Kind::replaced ? sum(held, 0, MAX_CHOICES) : 0;
        finding.ambiguous = explanations.count() > 1;
        found.findings[found.count++] = finding;
    }

    // The votes of a slot belong to one booth: to the one standing there
    // when it matches them, or to the one booth whose tallies name them.
    for (int i = 0; i < found.count; ++i) {
        // Needs the full list, since a later booth may claim the same slot. If booths 5 and 7 both
        // point to slot 6, each is marked on its own turn. The slot may lie past the last booth,
        // hence the range test before agrees is read.
        BoothFinding& finding = found.findings[i];
        if (finding.kind != Kind::moved)
            continue;
        const int from = finding.from_slot;
        if (from < table.booth_count && agrees[from])
            finding.ambiguous = true;
        for (int j = 0; j < found.count; ++j)
            if (j != i && found.findings[j].kind == Kind::moved &&
                found.findings[j].from_slot == from)
                finding.ambiguous = true;
    }
}

bool any_ambiguous(const BoothFindings& found)
{
    for (int i = 0; i < found.count; ++i)
        if (found.findings[i].ambiguous)
            return true;
    return false;
}

VoteMoves plan_vote_moves(const BoothTable& table, const BoothFindings& found)
{
    VoteMoves moves{};
    // Starts with every slot and choice mapped to itself, so the findings below only write what
    // differs.
    for (int s = 0; s < VOTE_SLOTS; ++s) {
        moves.from[s] = s;
        for (int k = 0; k < MAX_CHOICES; ++k)
            moves.choice[s][k] = static_cast<std::int16_t>(k);
    }
    bool found_at[VOTE_SLOTS] = {};
    bool carried_away[VOTE_SLOTS] = {};
    for (int i = 0; i < found.count; ++i) {
        const BoothFinding& finding = found.findings[i];
        const int b = finding.slot;
        std::int16_t(&choice)[MAX_CHOICES] = moves.choice[b];
        found_at[b] = true;
        switch (finding.kind) {
        case Kind::moved:
            moves.from[b] = finding.from_slot;
            carried_away[finding.from_slot] = true;
            break;
        case Kind::replaced: moves.cleared[b] = true; break;
        case Kind::choice_deleted:
            // With choice 1 deleted, 0 stays, 1 becomes no vote, 2 becomes 1 and 3 becomes 2.
            choice[finding.choice] = NO_VOTE;
            for (int k = finding.choice + 1; k < MAX_CHOICES; ++k)
                choice[k] = static_cast<std::int16_t>(k - 1);
            break;
        case Kind::choice_inserted:
            // The entry for 19 becomes 20, which is no choice; an insertion is only found while no
            // vote stands at 19, so no counted vote reaches it.
            for (int k = finding.choice; k < MAX_CHOICES; ++k)
                choice[k] = static_cast<std::int16_t>(k + 1);
            break;
        case Kind::choices_swapped:
            choice[finding.choice] = static_cast<std::int16_t>(finding.other_choice);
            choice[finding.other_choice] = static_cast<std::int16_t>(finding.choice);
            break;
        }
    }
    // Keeps votes from being credited twice, to the moved booth and to the one now in its old
    // slot. A slot with a finding of its own is already settled, and slots past the last booth
    // keep their votes.
    for (int s = 0; s < table.booth_count; ++s)
        if (carried_away[s] && !found_at[s])
            moves.cleared[s] = true;
    for (int s = 0; s < VOTE_SLOTS; ++s) {
        moves.clear_bits[s] = static_cast<std::int16_t>(moves.cleared[s] ? -1 : 0);
        for (int k = 0; k < MAX_CHOICES; ++k)
            if (moves.choice[s][k] != k) {
                // One differing entry is enough; leaving the loop lists the slot once, so
                // move_votes does not renumber its vote twice.
                moves.renumbering[moves.renumbering_count++] = s;
                break;
            }
    }
    return moves;
}

Finding edit_finding(const BoothFinding& edit, const BoothEditProblems& problems)
{
    Finding found;
    switch (edit.kind) {
    case BoothFinding::Kind::moved:
        found = Finding(problems.moved).set(Field::from_slot, edit.from_slot);
        break;
    case BoothFinding::Kind::replaced:
        found = Finding(problems.replaced).set(Field::count, edit.votes_in_slot);
        break;
    case BoothFinding::Kind::choice_deleted:
        found = Finding(problems.choice_deleted).set(Field::choice, edit.choice);
        break;
    case BoothFinding::Kind::choice_inserted:
        found = Finding(problems.choice_inserted).set(Field::choice, edit.choice);
        break;
    case BoothFinding::Kind::choices_swapped:
        found = Finding(problems.choices_swapped)
                    .set(Field::choice, edit.choice)
                    .set(Field::other_choice, edit.other_choice);
        break;
    }
    // Id and slot go on every kind, after the switch has chosen the problem and its own fields.
    return found.set(Field::id, edit.id).set(Field::slot, edit.slot);
}

} // namespace qz
