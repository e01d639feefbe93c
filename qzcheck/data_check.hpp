#pragma once

#include "check_report.hpp"
#include "normal_form_comparison.hpp"
#include "user_file_conversion.hpp"
#include "votefix_run.hpp"

#include "qzdata/files/directory_lock.hpp"
#include "qzdata/files/file_rules.hpp"
#include "qzdata/formats/user_file.hpp"
#include "qzdata/platform/platform.hpp"

#include <cstdint>

namespace qz::check {

// One look at the data files of a directory, found and checked as votefix
// and userconv find and check them: their own checks, in the mode that only
// looks, and their own rules applied to every record. It holds the
// directories locked shared and its files open for as long as it lives, so
// that the walk over the changed votes reads the very files that were
// checked; every file is opened for reading only, nothing is written
// anywhere and nothing throws. Its memory is the same for any number of
// users: the records pass through one fixed buffer, BOOTH.QZ is read once.
class DataCheck final : public ChangedVotes {
public:
    // `data` stays open while the check lives. `edits`: the run of votefix
    // that is checked (plain, --keep-slots or --move-votes).
    explicit DataCheck(const Directory& data, BoothEdits edits = BoothEdits::refuse);
    DataCheck(const DataCheck&) = delete;
    DataCheck& operator=(const DataCheck&) = delete;
    // Closes the files and gives the locks back.
    ~DataCheck() = default;

    const CheckReport& facts() const { return report_; }

    // Walks the records of USER.QZ again (see ChangedVotes). Refused, as
    // trouble of the check, when a read fails or falls short.
    Finding for_each_changed_vote(ChangedVoteVisit visit, void* context) const override;

private:
    // The rules compare a vote only with -1 (no vote), 0 and a number that
    // is a choice count (0 to MAX_CHOICES) or, for a slot without a booth,
    // the lowest vote of all: every vote below -1 fares as -2 does, and
    // every vote above MAX_CHOICES as MAX_CHOICES + 1. So the votes of each
    // slot are counted by class, one column per class.
    static constexpr int LOWEST_CLASS = -2;
    static constexpr int HIGHEST_CLASS = MAX_CHOICES + 1;
    static constexpr int CLASSES = HIGHEST_CLASS - LOWEST_CLASS + 1;
    using VotesByClass = std::int32_t[VOTE_SLOTS][CLASSES];

    void check_files();
    void note_files();
    void add_troubles();
    bool count_votes_by_class(const VoteMoves* moves);
    void note_votefix_facts();
    void check_votefix_changes();
    void check_userconv_changes();
    const UserFilePass* opened_pass() const;

    RunUser user_; // asked once, for every rule of the look
    // Declared first, so that the files close before the locks go.
    DirectoryLocks locks_;
    VotefixFiles votefix_files_;
    ConversionFiles conversion_files_;
    CheckReport report_;
    NormalFormComparison comparison_;
    VotesByClass votes_of_class_;
};

} // namespace qz::check
