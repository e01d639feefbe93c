#pragma once

#include "record_conversion.hpp"

#include "qzdata/drivers/report.hpp"
#include "qzdata/files/directory_lock.hpp"
#include "qzdata/files/file_rules.hpp"
#include "qzdata/files/loaded_booth_file.hpp"
#include "qzdata/files/temporary_file.hpp"
#include "qzdata/files/user_file_pass.hpp"
#include "qzdata/formats/booth_file.hpp"
#include "qzdata/output/output_channel.hpp"
#include "qzdata/platform/platform.hpp"
#include "qzdata/problems/checks.hpp"
#include "qzdata/problems/finding.hpp"

// The one-time conversion of USER.QZ from release 1.3 records to release 1.4
// records through USER-QZ.TMP, keeping the old file as USER-QZ.BAK: the
// checks, the pass over the records and the swap of names.

namespace qz {

// The data files of a conversion, as its checks find them.
struct ConversionFiles {
    explicit ConversionFiles(const Directory& data_directory) : data(data_directory) {}

    const Directory& data;
    // BOOTH.QZ as another program's checks in the same look have loaded it,
    // into the table given to check_conversion, which then reads it no more;
    // null where the checks load it themselves.
    const LoadedBoothFile* loaded_booths = nullptr;
    bool booths_loaded = false;
    // USER.QZ as another program's checks in the same look found it, or null.
    const DataFileLook* looked_user = nullptr;
    DataFileLook user_look; // as the checks found it
    // No USER.QZ, its data as USER-QZ.BAK and USER-QZ.TMP: a swap cut off
    // between its two renames, which the run finishes.
    CutSwap cut_swap;
    // USER-QZ.BAK or USER-QZ.TMP where it is a second name of USER.QZ: a swap
    // cut off between its link and its rename, or its link and its unlink.
    SecondName second_name;
    UserFilePass user;
    EntryInfo user_entry; // the name USER.QZ itself, which the swap renames
    DataFileName backup{};
    bool backup_exists = false;
    bool stale_present = false; // a stale USER-QZ.TMP stands there, to be removed
    StaleRule stale_rule;       // the data files whose names a stale USER-QZ.TMP must not take
    TemporaryFile temporary;
};

// Locks the one directory userconv writes in, the data directory, before
// the question; BOOTH.QZ is only read, wherever it lies, and its directory
// is not locked. Refused when another run holds the lock.
Finding lock_conversion_directory(const Directory& data, DirectoryLocks& locks);

// Where a run that only looks holds the data directory shared: what
// userconv's lock would have met.
Finding conversion_lock_refusal(const DirectoryLocks& looked);

// Every check userconv makes before it changes anything, in the order the
// run makes them: the booths loaded, USER.QZ opened under the rules, its
// size and the release its first records read as, USER-QZ.BAK under the
// rules and removable, a stale USER-QZ.TMP, and whether this user can put the
// new file in place of USER.QZ. A run that acts stops at the first refusal
// and returns it; one that only looks (`checks`) notes them all. Where a swap
// was cut off between its renames (`cut_swap`), the checks are those of its
// last rename instead.
Finding check_conversion(ConversionFiles& files, BoothTable& table, Checks& checks);

// Once every check has passed: a second name of USER.QZ removed, and
// USER-QZ.TMP made like USER.QZ (a stale one removed first where the rule
// lets it). The first changes of a conversion.
Finding prepare_conversion(ConversionFiles& files);

// Renames USER-QZ.TMP to USER.QZ, finishing the swap that an earlier run
// began (`files.cut_swap`), while USER-QZ.TMP is still the file found. The
// problem, saying where both the release 1.3 and the converted data are,
// when that cannot be done.
Finding finish_cut_swap(ConversionFiles& files, OutputChannel& out = standard_output());

// userconv's notice where the new USER.QZ lacks attributes of the old one
// that only root can set (see attributes_notice): the new file is
// USER-QZ.TMP once it is made; before, what this run would leave out.
Finding conversion_attributes_notice(ConversionFiles& files);

// Writes the converted file to USER-QZ.TMP, synced, each vote placed by
// `rule`, and leaves USER.QZ as it was. The problem where a read or a write
// fails; USER-QZ.TMP is removed then.
Finding convert_to_temporary(ConversionFiles& files, const BoothTable& table,
                             OutputChannel& out = standard_output(),
                             VoteRule rule = VoteRule::same_slot);

// Once both names are checked to hold the files this run found and made:
// deletes USER-QZ.BAK, gives USER.QZ's file the second name USER-QZ.BAK and
// renames USER-QZ.TMP over USER.QZ, so that USER.QZ always names the old
// file or the new one. Where the file system gives no second name, renames
// USER.QZ to USER-QZ.BAK and USER-QZ.TMP to USER.QZ, never replacing a file.
// The problem, saying where both the release 1.3 and the converted data are,
// when a step cannot be done.
Finding swap_user_files(ConversionFiles& files);

// The conversion after the answer: booths, checks, conversion, backup
// notice, swap; or the swap of an earlier run finished. `rule` places the
// votes; nothing else depends on it. The finding that stops it, with what
// has become of the files, or none.
Finding convert_user_file(const Directory& data, BoothTable& table,
                          OutputChannel& out = standard_output(),
                          VoteRule rule = VoteRule::same_slot, Notify notify = tell);

} // namespace qz
