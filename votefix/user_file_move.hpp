#pragma once

#include "votefix_run.hpp"

#include "qzdata/formats/booth_file.hpp"
#include "qzdata/output/output_channel.hpp"

// The pass of a run that moves the votes with their booths and choices. A
// move is no rewrite in place: each new vote comes from another slot or
// another number of the record as it was, so a pass cut off halfway would
// leave records that a second run would move again. The records go, moved
// and then tidied as the tidy pass does it, to USER-MV.TMP (made by the
// checks, beside the file that USER.QZ stands for, like it), the bytes
// behind the last record with them, and are counted on the way. The new
// file is synced, checked to be still the file this run made while the name
// still holds the file that was read, renamed over it, and the directory is
// synced. Until the rename USER.QZ is as it was; after it, its votes agree
// with the tallies that BOOTH.QZ still holds, so that a run stopped before
// the save leaves files in which a plain run finds no booth edit.

namespace qz {

// Moves, tidies and counts the votes of USER.QZ into its new file, replaces
// USER.QZ with it, clears the tallies of `table` and takes the new counts.
// The problem where a read, a write, a sync or the rename fails, or a name
// came to hold another file; until the rename, USER-MV.TMP is then removed.
Finding move_user_file(VotefixFiles& files, BoothTable& table, OutputChannel& out);

} // namespace qz
