#pragma once

#include "qzdata/drivers/report.hpp"
#include "qzdata/files/booth_moves.hpp"
#include "qzdata/files/directory_lock.hpp"
#include "qzdata/files/loaded_booth_file.hpp"
#include "qzdata/files/temporary_file.hpp"
#include "qzdata/files/user_file_pass.hpp"
#include "qzdata/formats/booth_file.hpp"
#include "qzdata/output/output_channel.hpp"
#include "qzdata/platform/platform.hpp"
#include "qzdata/problems/checks.hpp"
#include "qzdata/problems/finding.hpp"

// votefix's run: lock, load the booths, look at USER.QZ, tidy it in place,
// recount the tallies and save BOOTH.QZ, each step once, in this order. Where
// the look finds booths moved, replaced or with choices edited in the middle
// (booth_moves.hpp), the run stops, or keeps every vote in its slot, or first
// moves every vote with its booth and choice: then USER.QZ is written anew,
// moved and tidied, through USER-MV.TMP, and counted on the way.

namespace qz {

// What a run does where booths were edited in the middle of BOOTH.QZ.
enum class BoothEdits {
    refuse,     // stops, naming each edit and the ways through
    keep_slots, // every vote stays in its slot (--keep-slots), as before the look
    move_votes, // every vote goes with its booth and choice (--move-votes)
};

// The data files of a run, as its checks find them.
struct VotefixFiles {
    explicit VotefixFiles(const Directory& data_directory) : data(data_directory) {}

    const Directory& data;
    LoadedBoothFile booth;
    bool booths_loaded = false;
    // USER-QZ.TMP where it is a second name of USER.QZ: a conversion cut
    // off in its last rename.
    SecondName second_name;
    DataFileLook user_look; // USER.QZ as the checks found it
    UserFilePass user;
    // What the look at USER.QZ found; for a run that moves the votes, the
    // moves and the new USER.QZ (USER-MV.TMP, beside the file USER.QZ
    // stands for), which it makes once every check has passed.
    BoothFindings edits{};
    bool moving = false;
    VoteMoves moves{};
    TemporaryFile moved_user;
};

// Locks the directories votefix writes in: the data directory first, before
// any data file is looked at, then, where BOOTH.QZ really lies in another
// one, both in the order of their identities, BOOTH.QZ resolved again once
// they are held. Refused when another run holds a lock (shared, the lock
// of the data directory: see DirectoryLocks::lock).
Finding lock_votefix_directories(VotefixFiles& files, DirectoryLocks& locks, LockMode mode);

// Where a run that only looks holds those locks shared: what votefix's own
// locks would have met, the data directory's and the booth file's.
Finding votefix_lock_refusal(const DirectoryLocks& looked);

// Every check votefix makes before it changes a byte, in the order the run
// makes them: the booths loaded from BOOTH.QZ, whether BOOTH.QZ can be
// replaced, USER.QZ opened for update under the rules, the release its
// first records read as, its size, and that no stale BOOTH-QZ.TMP is
// another name of it. A run that acts stops at the first refusal and
// returns it; one that only looks (`checks`) notes them all, and opens
// USER.QZ for reading only.
Finding check_votefix(VotefixFiles& files, BoothTable& table, Checks& checks);

// The refusal of a run told `edits` for the booth edits `found`: a line for
// every one of them for a run that refuses, for the ambiguous ones for a run
// that moves the votes (it cannot tell where they go); go otherwise.
Finding booth_edits_verdict(const BoothFindings& found, BoothEdits edits);

// The checks that follow the look at USER.QZ: the booth edits found from
// the votes as they stand (`counts`) against `edits`, and for a run that
// moves the votes, whether USER.QZ can be replaced by a new file beside it
// (its directory locked, this user may make and rename files there, the new
// file can keep the old one's owner and group, no read-only file or
// directory stands as USER-MV.TMP, and the disk has room for a copy).
// USER-MV.TMP is made only once every check has passed.
Finding check_booth_edits(VotefixFiles& files, const BoothTable& table, const VoteCounts& counts,
                          BoothEdits edits, Checks& checks);

// The notice, after the checks, where the new BOOTH.QZ lacks attributes of
// the loaded one that only root can set (see attributes_notice): the new
// file is BOOTH-QZ.TMP once it is made; before, what this run would leave
// out.
Finding votefix_attributes_notice(VotefixFiles& files);

// The whole run on the data files of `data`, into `table`, with the
// progress on `out` and the notices told by `notify`: the finding that
// stops it, with what has become of the files, or none.
Finding run_votefix(const Directory& data, BoothTable& table,
                    OutputChannel& out = standard_output(), BoothEdits edits = BoothEdits::refuse,
                    Notify notify = tell);

} // namespace qz
